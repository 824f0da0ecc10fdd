// The process-wide output sink: every text of the plug-in goes through it to
// one target at a time: nothing, standard output, a log file, the host's
// window or the debugger.
#pragma once

#include "support/mutex.h"
#include "support/workspace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
    // Inside a call (a cCallScope) the text is collected and goes out with the
    // rest of its log entry.
    void write(int32_t level, int32_t length, const char* text);
    // A log entry begins: inside a call, its texts are kept together.
    void beginEntry();
    // A log entry's last text has been written: the entry goes out in one
    // piece, once it ends in its empty line.
    void endEntry();
    // Outputs every entry left unfinished by earlier calls.
    void flushUnfinished();
    // The last call: what is unfinished goes out, a log file of the debug
    // configuration is closed and the output is off.
    void shutdown();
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
    friend class cCallScope;
    typedef std::pair<uint64_t, uint64_t> Subject;
    struct Waiting {
        HWND window;
        std::string text;
    };

    // terminated: text[length] is a NUL.
    void output(const char* text, size_t length, bool terminated);
    void appendToWindow(HWND window, const char* text);
    // The end of a call: its text goes out, unless it ends in the middle of an
    // entry that a later call about the same subject completes.
    void endCall(Workspace& w, bool subjectEnds) noexcept;
    void resumeCall(Workspace& w);

    // Guards the target against being closed while it is written, the texts
    // waiting for the window, the unfinished entries. Never held across a
    // call that waits for another thread.
    cMutex m_lock;
    bool m_sending = false;  // a thread is appending to the window
    std::vector<Waiting> m_waiting;
    std::map<Subject, std::string> m_unfinished;
    std::atomic<size_t> m_unfinishedCount{0};

    std::atomic<int32_t> m_mode{Off};
    std::atomic<int32_t> m_level{1};
    std::atomic<void*> m_target{nullptr};
    char m_openMode[4] = {'w', 'b', 0, 0};
};

cLogger& theLogger();

// Held by a data export for its call: lends the thread a workspace, in which
// the account's texts of the call collect, and at the end hands them to the
// output. subject names what the call is about (a packet's direction): an
// entry unfinished at the end waits for the next call about it, unless
// subjectEnds says there is none.
class cCallScope {
public:
    cCallScope(uint64_t subjectA, uint64_t subjectB, bool subjectEnds = false) : m_subjectEnds(subjectEnds) {
        Workspace* w = m_lease.workspace();
        if (w == nullptr || !m_lease.outermost()) return;
        w->subject[0] = subjectA;
        w->subject[1] = subjectB;
        cLogger& logger = theLogger();
        if (logger.m_unfinishedCount.load(std::memory_order_acquire) != 0) logger.resumeCall(*w);
    }
    ~cCallScope() {
        Workspace* w = m_lease.workspace();
        if (w != nullptr && m_lease.outermost() && !w->text.empty()) theLogger().endCall(*w, m_subjectEnds);
    }
    cCallScope(const cCallScope&) = delete;
    cCallScope& operator=(const cCallScope&) = delete;

private:
    WorkspaceLease m_lease;
    bool m_subjectEnds;
};
