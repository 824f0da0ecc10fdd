// The exports of the report library that trawlex-replay loads for --summary,
// --json and --report (host/report_library.h): report::ReplayReport behind
// C names.
#include "report/replay_report.h"

#define REPORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

report::ReplayReport* of(void* report) { return static_cast<report::ReplayReport*>(report); }

}  // namespace

REPORT_EXPORT void* trawlex_report_make(const report::Options* options) { return new report::ReplayReport(*options); }

REPORT_EXPORT void trawlex_report_free(void* report) { delete of(report); }

REPORT_EXPORT void trawlex_report_begin_capture(void* report, const std::string* name) {
    of(report)->beginCapture(*name);
}

REPORT_EXPORT void trawlex_report_frame(void* report, const capture::ParsedFrame* parsed, int64_t seconds,
                                        int32_t micros, uint32_t frameNumber) {
    of(report)->frame(*parsed, seconds, micros, frameNumber);
}

REPORT_EXPORT void trawlex_report_window(void* report, const char* bytes, size_t length) {
    of(report)->window(bytes, length);
}

REPORT_EXPORT int trawlex_report_finish(void* report, const std::string* program, const std::string* windowName,
                                        FILE* summaryOut) {
    return of(report)->finish(*program, *windowName, summaryOut);
}
