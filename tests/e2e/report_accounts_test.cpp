// trawlex-report reads every account the plug-in writes: the window text and
// the association logs of every bundled capture, in the full and the
// shortened account, and every line that names a loss or an error of the
// plug-in's comes back as a loss event of the records.
#include "run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

namespace {

std::string reportBinary() { return std::string(TRAWLEX_BIN_DIR) + "/trawlex-report"; }

std::vector<std::string> namesIn(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

std::string jsonText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Every line of the window that names what was lost: an error outside the
// entries, or an entry's title naming a gap, a lost message, a start before
// the capture, a PDU skipped or too long.
std::vector<std::string> lossLines(const std::string& window) {
    static const char* const kTitles[] = {"TCP gap: ", "message lost: ", "the association began before the capture",
                                          "PDU of "};
    std::vector<std::string> found;
    for (const std::string& l : lines(window)) {
        if (l.rfind("[Error] ", 0) == 0) {
            found.push_back(l);
            continue;
        }
        const size_t arrow = l.find(" ---> ");
        const size_t title = arrow == std::string::npos ? arrow : l.find(' ', arrow + 6);
        if (title == std::string::npos) continue;
        for (const char* t : kTitles)
            if (l.compare(title + 1, std::string(t).size(), t) == 0) found.push_back(l.substr(title + 1));
    }
    return found;
}

void expectLossEvents(const std::string& window, const std::string& records, const std::string& what) {
    for (const std::string& loss : lossLines(window))
        EXPECT_NE(records.find("\"text\":\"" + jsonText(loss) + "\""), std::string::npos) << what << ": " << loss;
    EXPECT_EQ(records.find("\"note\":\"[Error]"), std::string::npos) << what;
}

// Read whole: success, with nothing on standard error but the host's
// warnings about the capture and the images the page refuses to render
// (hostile_image's), one line each.
void expectReadWhole(const RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& l : lines(r.err))
        EXPECT_TRUE(l.find(": not rendered: ") != std::string::npos || l.rfind("trawlex-replay: warning: ", 0) == 0) << l;
}

class EveryAccount : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryAccount, IsReadWholeWithItsLosses) {
    const std::string capture = captureFile(GetParam());
    for (const char* account : {"", "--simple"}) {
        SCOPED_TRACE(GetParam() + " " + account);
        const std::string work = scratchDirectory("accounts");
        const RunResult host = runIn(work, replayBinary(),
                                     std::string("--clock capture --save-images --auto-log -C out --window window.txt "
                                                 "--json host.jsonl --report html ") +
                                         account + " " + capture);
        expectReadWhole(host);
        const std::string window = readWholeFile(work + "/window.txt");
        expectLossEvents(window, readWholeFile(work + "/host.jsonl"), "the host's records");

        const RunResult text =
            runIn(work, reportBinary(), "--json window.jsonl --files out --capture " + capture + " window.txt");
        expectReadWhole(text);
        expectLossEvents(window, readWholeFile(work + "/window.jsonl"), "the window's records");

        std::string logs;
        for (const std::string& name : namesIn(work + "/out", ".txt")) logs += " 'out/" + name + "'";
        if (logs.empty()) continue;
        const RunResult log = runIn(work, reportBinary(), "--json logs.jsonl --report logs" + logs);
        expectReadWhole(log);
    }
}

std::vector<std::string> bundledCaptures() {
    std::vector<std::string> names = namesIn(std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures", ".pcap");
    for (const std::string& n : namesIn(std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures", ".pcapng"))
        names.push_back(n);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Bundled, EveryAccount, ::testing::ValuesIn(bundledCaptures()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A data set the plug-in could not write is a loss of its C-STORE, in the
// records and red on the page, not a note on whatever message came last.
TEST(ReportAccounts, AFileNotWrittenIsALossOfItsMessage) {
    const RunResult r = runShell("trap '' XFSZ; ulimit -f 64; $REPLAY --clock capture --save-images -C out "
                                 "--window window.txt --json records.jsonl --report html " +
                                 captureFile("store_large.pcap") + "; echo \"host: $?\"; cat records.jsonl");
    EXPECT_NE(r.out.find("host: 1"), std::string::npos) << r.err;
    const std::string line =
        "[Error] Cannot write 2.25.31415926535897932384626433832795.3.3.dcm: No space left on device";
    EXPECT_NE(r.out.find("\"kind\":\"cannot-write\",\"text\":\"" + line + "\",\"message_index\":0}"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\"note\":\"[Error]"), std::string::npos);
}

}  // namespace
