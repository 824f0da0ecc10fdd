#include "report/report.h"

#include <cstdio>
#include <new>

namespace report {

namespace {

// The records of the last run, left to the process's exit: freeing an
// account's strings one by one took a fifth of a report's time, and a run
// is the last thing its process does. The next run frees them.
Account* g_lastAccount = nullptr;

int runWhole(const std::string& program, const std::vector<AccountText>& texts, const Frames& frames,
             const Options& options, FILE* summaryOut) {
    delete g_lastAccount;
    g_lastAccount = nullptr;
    g_lastAccount = new Account();
    Account& account = *g_lastAccount;
    Reader reader(frames);
    std::string error;
    for (const AccountText& text : texts) {
        if (!reader.read(text, account, error)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            return 1;
        }
    }
    reader.finish(account, options.filesDir, options.filesHeldBefore);
    if (options.summary) writeSummary(account, summaryOut);
    if (!options.jsonFile.empty() && !writeJson(account, options.jsonFile, error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    if (!options.reportDir.empty()) {
        std::vector<std::string> warnings, notices;
        const bool ok = writeHtml(account, options, error, warnings, notices);
        for (const std::string& n : notices) std::fprintf(stderr, "%s: %s\n", program.c_str(), n.c_str());
        for (const std::string& w : warnings) std::fprintf(stderr, "%s: %s\n", program.c_str(), w.c_str());
        if (!ok) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
            return 1;
        }
        // A saved file that does not decode is bad input: said above, the report is still written.
        if (!warnings.empty()) return 1;
    }
    return 0;
}

}  // namespace

int run(const std::string& program, const std::vector<AccountText>& texts, const Frames& frames,
        const Options& options, FILE* summaryOut) {
    // Out of memory is bad input too (an account too large for the address
    // space): one line, never an uncaught exception.
    try {
        return runWhole(program, texts, frames, options, summaryOut);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory reading %s\n", program.c_str(),
                     texts.empty() ? "the account" : texts.front().name.c_str());
        return 1;
    }
}

}  // namespace report
