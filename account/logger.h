// The process-wide output sink: every text of the plug-in goes through it to
// one target at a time: nothing, standard output, a log file, the host's
// window or the debugger.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

// cLogger: the logger.
class cLogger {
public:
    enum Mode : int32_t { Off = 0, StdOut = 1, File = 2, Window = 3, Debugger = 4 };

    // Mode off, threshold 1, then the debug configuration from the command line
    // or the DEBUGLOG variable is applied.
    cLogger();
    ~cLogger();
    cLogger(const cLogger&) = delete;
    cLogger& operator=(const cLogger&) = delete;

    // Closes a log file in use, then selects the new output; returns the mode in force.
    int32_t setOutput(int32_t mode, void* target);
    // Outputs length bytes of text (length 0 or less: up to the NUL) at a level.
    void write(int32_t level, int32_t length, const char* text);
    // Formats into a 1024-byte area; a longer text is cut and ends in "....\r\n".
    void print(int32_t level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    // Hex dump to standard output, only while the threshold is 0 or lower.
    void hexDump(const void* data, int32_t length);

    int32_t mode() const { return m_mode.load(std::memory_order_relaxed); }
    int32_t threshold() const { return m_level.load(std::memory_order_relaxed); }
    void setThreshold(int32_t level) { m_level.store(level, std::memory_order_relaxed); }

    // The configuration text from a command line and the DEBUGLOG value (null:
    // absent); found false when there is none.
    static std::string configurationText(const char* commandLine, const char* environment, bool& found);
    // The key=value pairs of a configuration text, keys in lower case; a key
    // given twice keeps its last value.
    static std::map<std::string, std::string> configurationPairs(const std::string& text);
    // The configuration text the process was started with ("" when none).
    static std::string startupConfiguration();
    // Applies a configuration text (keys m, l, t, path, file).
    void applyConfiguration(const std::string& text);

private:
    void output(const char* text, size_t length);

    std::atomic<int32_t> m_mode{Off};
    std::atomic<int32_t> m_level{1};
    std::atomic<void*> m_target{nullptr};
    char m_openMode[4] = {'w', 'b', 0, 0};
};

cLogger& theLogger();
