// The report reader over an account text: whatever the text (a window text or
// a log file, GBK or UTF-8, cut or garbled), reading it gives records or one
// error, and the summary and the JSON Lines are written from what was read.
#include "report/reader.h"
#include "report/report.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) std::abort();
    report::Frames frames;
    report::Reader reader(frames);
    report::Account account;
    std::string error;
    const report::AccountText text{"account.txt", std::string(reinterpret_cast<const char*>(data), size), false, ""};
    if (!reader.read(text, account, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    reader.finish(account, "/nonexistent", {});
    report::writeSummary(account, sink);
    if (!report::writeJson(account, "/dev/null", error)) std::abort();
    return 0;
}
