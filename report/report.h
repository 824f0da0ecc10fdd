// The report reader's outputs, shared by trawlex-report and trawlex-replay:
// a text summary, JSON Lines and a self-contained HTML report.
#pragma once

#include "report/reader.h"
#include "report/records.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace report {

struct Options {
    bool summary = false;
    std::string jsonFile;   // "" for none
    std::string reportDir;  // "" for none
    std::string filesDir;   // the saved .dcm and .jpg files
    std::set<std::string> filesHeldBefore;  // names in filesDir before the run, when known
    bool any() const { return summary || !jsonFile.empty() || !reportDir.empty(); }
};

// The summary: one block per association, then the totals.
void writeSummary(const Account& account, FILE* out);

// JSON Lines, one object per association event and per DIMSE message.
bool writeJson(const Account& account, const std::string& path, std::string& error);

// DIR/index.html (and DIR/page-N.html for long captures). A saved file that does
// not decode is said so in its thumbnail and in warnings, one line each; one
// not rendered for its bounds in its thumbnail and in notices.
bool writeHtml(const Account& account, const Options& options, std::string& error,
               std::vector<std::string>& warnings, std::vector<std::string>& notices);

// Reads the accounts (with the capture's frames for their Idx values) and
// writes every output the options ask for. Errors and warnings go to standard
// error as one line each, behind "program: ". The exit status: 0, or 1.
int run(const std::string& program, const std::vector<AccountText>& texts, const Frames& frames,
        const Options& options, FILE* summaryOut);

}  // namespace report
