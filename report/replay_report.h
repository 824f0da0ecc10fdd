// What trawlex-replay keeps while it replays for the report it makes at the
// end (--summary, --json, --report): the frames, for the window's Idx values,
// and the window's text as the plug-in wrote it.
#pragma once

#include "report/report.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace capture {
struct ParsedFrame;
}

namespace report {

class ReplayReport {
public:
    explicit ReplayReport(const Options& options) : m_options(options) {}

    bool wanted() const { return m_options.any(); }
    // A capture file (or a live interface) begins: its frames are numbered from 1 again.
    void beginCapture(const std::string& name);
    // A frame as the host parsed it, with its number in the capture (frames a
    // filter left out are never seen and stay unknown).
    void frame(const capture::ParsedFrame& parsed, int64_t seconds, int32_t micros, uint32_t frameNumber);
    ReplayReport(const ReplayReport&) = delete;
    ReplayReport& operator=(const ReplayReport&) = delete;
    ~ReplayReport();
    // The bytes the plug-in wrote to the window.
    void window(const char* bytes, size_t length);
    // Reads the window text and writes the outputs; windowName names it in messages and records.
    // The exit status: 0, or 1 after one line per problem on standard error.
    int finish(const std::string& program, const std::string& windowName, FILE* summaryOut);

private:
    Options m_options;
    Frames m_frames;
    // The window's text waits in an unnamed temporary file (tmpfile), so
    // that the report holds an entry at a time, not the whole account; in
    // memory when no such file can be made.
    FILE* m_windowFile = nullptr;
    bool m_windowFileTried = false;
    int m_windowError = 0;  // errno of the first write to it that failed
    std::string m_window;
};

}  // namespace report
