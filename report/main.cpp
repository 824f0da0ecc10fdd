// trawlex-report: the plug-in's account (window texts, association log files)
// as a summary, JSON Lines and an HTML report.
#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "trawlex-report";

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: %s [--summary] [--json FILE] [--report DIR] [--capture CAPTURE] [--files DIR] ACCOUNT...\n"
                 "  ACCOUNT     a window text written by trawlex-replay --window (GBK or UTF-8), or an\n"
                 "              association log file written by the plug-in\n"
                 "  --summary   the summary on standard output (the default when nothing else is asked)\n"
                 "  --json FILE JSON Lines: one object per association event and per DIMSE message\n"
                 "  --report DIR  DIR/index.html: overview, sequence diagrams, latency charts, thumbnails\n"
                 "  --capture CAPTURE  the capture the window's Idx values refer to (capture times in µs)\n"
                 "  --files DIR the saved .dcm and .jpg files (default: the directory of the first ACCOUNT)\n",
                 kProgram);
}

}  // namespace

int main(int argc, char** argv) {
    report::Options options;
    std::vector<std::string> captures, accounts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a value\n", kProgram, a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--summary") options.summary = true;
        else if (a == "--json") { if (!value(options.jsonFile)) return 2; }
        else if (a == "--report") { if (!value(options.reportDir)) return 2; }
        else if (a == "--files") { if (!value(options.filesDir)) return 2; }
        else if (a == "--capture") { if (!value(v)) return 2; captures.push_back(v); }
        else if (a == "-h" || a == "--help") { usage(stdout); return 0; }
        else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", kProgram, a.c_str());
            usage(stderr);
            return 2;
        } else accounts.push_back(a);
    }
    if (accounts.empty()) {
        usage(stderr);
        return 2;
    }
    if (!options.any()) options.summary = true;
    if (options.filesDir.empty()) {
        const size_t slash = accounts.front().rfind('/');
        options.filesDir = slash == std::string::npos ? "." : accounts.front().substr(0, slash);
    }
    std::string error;
    report::Frames frames;
    for (const std::string& c : captures)
        if (!report::readFrames(c, frames, error)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            return 1;
        }
    std::vector<report::AccountText> texts;
    for (const std::string& path : accounts) texts.push_back(report::AccountText{path, "", false, path});
    return report::run(kProgram, texts, frames, options, stdout);
}
