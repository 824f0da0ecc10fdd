// trawlex-report on real accounts: the summary and JSON Lines of the golden
// cases that have report.args, both encodings of the window text, and bad input
// (not an account, the wrong capture, a saved file that does not decode).
#include "run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace {

std::string goldenRoot() { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/golden"; }
std::string reportBinary() { return std::string(TRAWLEX_BIN_DIR) + "/trawlex-report"; }

std::vector<std::string> reportCases() {
    std::vector<std::string> names;
    if (DIR* d = opendir(goldenRoot().c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && !readWholeFile(goldenRoot() + "/" + name + "/report.args").empty())
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Runs trawlex-report in DIR.
RunResult reportIn(const std::string& dir, const std::string& args) { return runIn(dir, reportBinary(), args); }

// Replays a capture into WORK/out with WORK/window.txt, as the goldens are made.
std::string replayInto(const std::string& capture, const std::string& options, bool raw = true) {
    const std::string work = scratchDirectory("report");
    const RunResult r = replay(std::string(raw ? "--raw " : "") + "--clock capture -C " + work + "/out --window " + work +
                               "/window.txt " + options + " " + captureFile(capture));
    EXPECT_EQ(r.status, 0) << r.err;
    return work;
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

class ReportGolden : public testing::TestWithParam<std::string> {};

}  // namespace

// What update-goldens.sh writes for a case with report.args, made again.
TEST_P(ReportGolden, SummaryAndRecordsAreTheGoldens) {
    const std::string dir = goldenRoot() + "/" + GetParam();
    const std::string args = trimmed(readWholeFile(dir + "/replay.args"));
    const size_t space = args.find(' ');
    const std::string capture = args.substr(0, space);
    const std::string work = replayInto(capture, space == std::string::npos ? "" : args.substr(space + 1));
    const std::string source = trimmed(readWholeFile(dir + "/report.args"));
    const std::string accounts = source == "logs" ? "out/*.txt" : "--capture " + captureFile(capture) + " window.txt";
    const RunResult r = reportIn(work, "--summary --json records.jsonl --files out " + accounts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, readWholeFile(dir + "/summary.txt")) << "summary of " << GetParam();
    EXPECT_EQ(readWholeFile(work + "/records.jsonl"), readWholeFile(dir + "/records.jsonl")) << "records of " << GetParam();
    // Readable in a terminal: no line wider than 100 characters.
    std::istringstream text(r.out);
    std::string line;
    while (std::getline(text, line)) {
        size_t width = 0;
        for (unsigned char c : line) width += (c & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_LE(width, 100u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, ReportGolden, testing::ValuesIn(reportCases()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The window text as the plug-in wrote it (GBK, CR LF) and as the host shows
// it (UTF-8, LF) give the same records; the shortened record's Chinese titles
// are read in both.
TEST(Report, GbkAndUtf8WindowTextsGiveTheSameRecords) {
    for (const char* options : {"--save-images", "--save-images --simple"}) {
        const std::string raw = replayInto("store_two.pcap", options, true);
        const std::string utf8 = replayInto("store_two.pcap", options, false);
        EXPECT_NE(readWholeFile(raw + "/window.txt"), readWholeFile(utf8 + "/window.txt"));
        for (const std::string& work : {raw, utf8}) {
            const RunResult r =
                reportIn(work, "--json records.jsonl --files out --capture " + captureFile("store_two.pcap") + " window.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string records = readWholeFile(raw + "/records.jsonl");
        EXPECT_EQ(records, readWholeFile(utf8 + "/records.jsonl")) << options;
        // Both stores, each answered, each image found among the saved files.
        // AA_RQ and AR_RP are not in the shortened record.
        const bool simple = std::string(options).find("--simple") != std::string::npos;
        EXPECT_EQ(lines(records), simple ? 1 + 4 + 1 : 2 + 4 + 2) << records;
        EXPECT_NE(records.find("\"answers\":2,\"latency_us\":"), std::string::npos) << records;
        EXPECT_NE(records.find("\"patient_name\":\"ROE^RICHARD\",\"patient_id\":\"PAT0002\",\"modality\":\"MR\""),
                  std::string::npos);
        EXPECT_NE(records.find("\"command\":\"C-STORE-RQ\""), std::string::npos);
        EXPECT_NE(records.find("\"files\":[\"2.25.31415926535897932384626433832795.2.3.dcm\"]"), std::string::npos);
        EXPECT_NE(records.find("\"status_meaning\":\"Success\""), std::string::npos);
    }
}

// The failures capture: every status other than success with dcmtk's meaning,
// in the summary and in the records.
TEST(Report, StatusesOtherThanSuccessCarryTheirMeanings) {
    const std::string work = replayInto("failures.pcap", "--save-images");
    const RunResult r = reportIn(work, "--summary --json records.jsonl --files out --capture " +
                                           captureFile("failures.pcap") + " window.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text : {"C-STORE         0xA700  Refused: OutOfResources ×1",
                             "C-MOVE          0xA801  Refused: MoveDestinationUnknown ×1",
                             "C-FIND          0xFE00  Cancel: MatchingTerminatedDueToCancelRequest ×1",
                             "1 - rejected-permanent; 1 - DICOM UL service-user; 1 - no-reason-given"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    const std::string records = readWholeFile(work + "/records.jsonl");
    EXPECT_NE(records.find("\"status\":43009,\"status_hex\":\"0xA801\",\"status_meaning\":\"Refused: "
                           "MoveDestinationUnknown\",\"status_kind\":\"failure\""),
              std::string::npos);
    EXPECT_NE(records.find("\"command\":\"C-CANCEL-RQ\""), std::string::npos);
    EXPECT_NE(records.find("\"event\":\"associate-rj\""), std::string::npos);
}

// Bad input: one line naming the file and the cause, exit status 1.
TEST(Report, BadInputGetsOneLineAndExitOne) {
    const std::string work = replayInto("move.pcap", "--save-images");
    struct Case {
        const char* what;
        std::string args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"not an account", captureFile("README.md"), "README.md: line 1: not an account of the plug-in"},
        {"a capture for an account", captureFile("move.pcap"), "move.pcap: line 1: not an account of the plug-in"},
        {"the wrong capture", "--capture " + captureFile("print.pcap") + " window.txt",
         "print.pcap: frame 4 goes between other endpoints, but window.txt line 1 names it for "
         "127.0.0.1:50222 ---> 127.0.0.1:11122: the window text is not from this capture"},
        {"a missing account", "nothing.txt", "nothing.txt: No such file or directory"},
        {"a capture that is not one", "--capture window.txt window.txt",
         "window.txt: not a readable pcap or pcapng capture"},
    };
    for (const Case& c : cases) {
        const RunResult r = reportIn(work, "--summary " + c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(lines(r.err), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind(std::string("trawlex-report: "), 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// --capture reads what the replay reads: pcapng, gzip and standard input
// give the frames of the plain file, to the microsecond.
TEST(Report, TheCaptureIsReadAsTheReplayReadsIt) {
    const std::string work = replayInto("store_two.pcap", "");
    const std::string plain = captureFile("store_two.pcap"), ng = captureFile("store_two.pcapng");
    const RunResult expected = reportIn(work, "--summary --json plain.jsonl --capture " + plain + " window.txt");
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_NE(expected.out.find("Association 1"), std::string::npos) << expected.out;
    const std::string report = reportBinary() + " --summary --json got.jsonl";
    const std::vector<std::string> commands = {
        report + " --capture " + ng + " window.txt",
        "gzip -c " + plain + " > c.pcap.gz && " + report + " --capture c.pcap.gz window.txt",
        "gzip -c " + ng + " > c.pcapng.gz && " + report + " --capture c.pcapng.gz window.txt",
        "gzip -c " + plain + " | " + report + " --capture - window.txt",
    };
    for (const std::string& command : commands) {
        const RunResult r = runIn(work, "bash", "-c '" + command + "'");
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_EQ(r.out, expected.out) << command;
        EXPECT_EQ(readWholeFile(work + "/got.jsonl"), readWholeFile(work + "/plain.jsonl")) << command;
    }
}

// A saved image that does not decode: its thumbnail says so, the report is
// still written, and the one line names the file.
TEST(Report, ASavedFileThatDoesNotDecodeIsSaidSoInItsThumbnail) {
    const std::string work = replayInto("store_two.pcap", "--save-images");
    const std::string broken = work + "/out/2.25.31415926535897932384626433832795.1.3.dcm";
    const std::string bytes = readWholeFile(broken);
    ASSERT_GT(bytes.size(), 400u);
    std::ofstream(broken, std::ios::binary | std::ios::trunc) << bytes.substr(0, 300);
    const RunResult r = reportIn(work, "--report html --files out --capture " + captureFile("store_two.pcap") +
                                           " window.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(broken + ": does not decode: "), std::string::npos) << r.err;
    const std::string page = readWholeFile(work + "/html/index.html");
    EXPECT_NE(page.find("does not decode: "), std::string::npos);
    // The other image still has its thumbnail, linked to its file.
    EXPECT_NE(page.find("<a href=\"../out/2.25.31415926535897932384626433832795.2.3.dcm\"><img src=\"data:image/png;base64,"),
              std::string::npos);
}

// Log files alone: the same associations and messages as the window text,
// with one-second times and no Idx.
TEST(Report, LogFilesGiveTheWindowsRecordsWithoutIdx) {
    const std::string work = replayInto("move.pcap", "--save-images --auto-log");
    const RunResult fromWindow = reportIn(work, "--summary window.txt");
    const RunResult fromLogs = reportIn(work, "--summary out/*_QUERYSCU_ARCHIVE.txt out/*_ARCHIVE_MOVEDEST.txt");
    ASSERT_EQ(fromWindow.status, 0) << fromWindow.err;
    ASSERT_EQ(fromLogs.status, 0) << fromLogs.err;
    // Apart from the log file lines the two summaries agree.
    std::string logsWithoutFiles;
    std::istringstream text(fromLogs.out);
    std::string line;
    while (std::getline(text, line))
        if (line.rfind("  Log file", 0) != 0) logsWithoutFiles += line + "\n";
    EXPECT_EQ(logsWithoutFiles, fromWindow.out);
}

// Thousands of associations: the index lists pages of 50 associations, each
// page has their overview and sections.
TEST(Report, ManyAssociationsArePaginated) {
    const std::string work = replayInto("echo.pcap", "--record all");
    const std::string one = readWholeFile(work + "/window.txt");
    std::string many;
    for (int i = 0; i < 2000; ++i) many += one;
    std::ofstream(work + "/many.txt", std::ios::binary) << many;
    const RunResult r = reportIn(work, "--report html many.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string index = readWholeFile(work + "/html/index.html");
    EXPECT_NE(index.find("<a href=\"page-40.html\">40</a></td><td>1951–2000</td>"), std::string::npos);
    EXPECT_EQ(index.find("<section"), std::string::npos);
    EXPECT_LT(index.size(), 100000u);
    const std::string last = readWholeFile(work + "/html/page-40.html");
    EXPECT_NE(last.find("<a href=\"page-40.html#a2000\">2000</a>"), std::string::npos);
    EXPECT_NE(last.find("<section id=\"a2000\">"), std::string::npos);
    EXPECT_EQ(readWholeFile(work + "/html/page-41.html"), "");
}

// A data set saved under another name than its UID's (the directory already
// held that file): the record's "Saved as" line names the file the report shows.
TEST(Report, TheSavedAsLineNamesTheFile) {
    const std::string work = replayInto("store_two.pcap", "--save-images");
    const RunResult again = replay("--raw --clock capture -C " + work + "/out --window " + work + "/again.txt " +
                                   "--save-images " + captureFile("store_two.pcap"));
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_NE(readWholeFile(work + "/again.txt").find("Saved as "), std::string::npos);
    const RunResult r = reportIn(work, "--json records.jsonl --files out --capture " + captureFile("store_two.pcap") +
                                           " again.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readWholeFile(work + "/records.jsonl").find("\"files\":[\"2.25.31415926535897932384626433832795.1.3_2.dcm\"]"),
              std::string::npos);
}

// A "Saved as" line that names a path, not a bare file name, shows no file,
// even where one lies at that path: the report looks only inside --files.
TEST(Report, TheSavedAsLineNamesOnlyFilesInTheFilesDirectory) {
    const std::string work = replayInto("store_two.pcap", "--save-images");
    const RunResult again = replay("--raw --clock capture -C " + work + "/out --window " + work + "/again.txt " +
                                   "--save-images " + captureFile("store_two.pcap"));
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string saved = "2.25.31415926535897932384626433832795.1.3_2.dcm";
    const std::string text = readWholeFile(work + "/again.txt");
    const size_t line = text.find("Saved as " + saved + ": ");
    ASSERT_NE(line, std::string::npos) << text;
    // --files is out/in; each name below leads to a copy of the saved file.
    ASSERT_EQ(runShell("mkdir -p " + work + "/out/in/deeper && for d in " + work + " " + work + "/out " + work +
                       "/out/in/deeper; do cp " + work + "/out/" + saved + " $d/x.dcm; done")
                  .status,
              0);
    for (const std::string target : {"../../x.dcm", "../x.dcm", "deeper/x.dcm"}) {
        std::string forged = text;
        forged.replace(line + 9, saved.size(), target);
        std::ofstream(work + "/forged.txt", std::ios::binary) << forged;
        const RunResult r = reportIn(work, "--json records.jsonl --files out/in --capture " +
                                               captureFile("store_two.pcap") + " forged.txt");
        ASSERT_EQ(r.status, 0) << target << ": " << r.err;
        const std::string records = readWholeFile(work + "/records.jsonl");
        EXPECT_EQ(records.find("x.dcm"), std::string::npos) << target << ": " << records;
    }
}
