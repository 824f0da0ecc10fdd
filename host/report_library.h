// The report (--summary, --json, --report) in a library of its own, loaded
// only when one is asked for: a replay without one never maps dcmtk and what
// it pulls in (ICU, Kerberos ...), half of the program's start-up before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace report {
struct Options;
}

namespace capture {
struct ParsedFrame;
}

namespace replay {

using capture::ParsedFrame;

// The library's exports, named in report_module.cpp.
struct ReportFunctions {
    void* (*make)(const report::Options* options);
    void (*free)(void* report);
    void (*beginCapture)(void* report, const std::string* name);
    void (*frame)(void* report, const ParsedFrame* parsed, int64_t seconds, int32_t micros, uint32_t frameNumber);
    void (*window)(void* report, const char* bytes, size_t length);
    int (*finish)(void* report, const std::string* program, const std::string* windowName, FILE* summaryOut);
};

// Stands for report::ReplayReport (report/replay_report.h) in the program.
class ReportLibrary {
public:
    ReportLibrary() = default;
    ~ReportLibrary();
    ReportLibrary(const ReportLibrary&) = delete;
    ReportLibrary& operator=(const ReportLibrary&) = delete;

    // Loads the library at path and makes the report; false with a one-line
    // reason (the path and the cause) in error.
    bool load(const std::string& path, const report::Options& options, std::string& error);

    // Without a report loaded, each of these does nothing.
    bool wanted() const { return m_report != nullptr; }
    void beginCapture(const std::string& name) {
        if (wanted()) m_functions.beginCapture(m_report, &name);
    }
    void frame(const ParsedFrame& parsed, int64_t seconds, int32_t micros, uint32_t frameNumber) {
        if (wanted()) m_functions.frame(m_report, &parsed, seconds, micros, frameNumber);
    }
    void window(const char* bytes, size_t length) {
        if (wanted()) m_functions.window(m_report, bytes, length);
    }
    int finish(const std::string& program, const std::string& windowName, FILE* summaryOut) {
        return wanted() ? m_functions.finish(m_report, &program, &windowName, summaryOut) : 0;
    }

private:
    void* m_handle = nullptr;
    void* m_report = nullptr;
    ReportFunctions m_functions{};
};

}  // namespace replay
