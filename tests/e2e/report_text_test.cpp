// The report's text: values decoded by their data set's Specific Character
// Set whatever the account's form (the host's UTF-8 window, the raw GBK one,
// the association logs, the host's own records); a BOM accepted; a cut
// account refused in one line; local time with its offset and time_us in UTC.
#include "run_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string reportBinary() { return std::string(TRAWLEX_BIN_DIR) + "/trawlex-report"; }

// The charsets capture's names: ISO_IR 100, ISO_IR 192, GB18030 (valid UTF-8 as bytes).
const char* const kNames[] = {"\"patient_name\":\"MÜLLER^JÖRG\"", "\"patient_name\":\"王^小明\"",
                              "\"patient_name\":\"学习^学习\""};

}  // namespace

TEST(ReportText, ValuesAreDecodedByTheirCharacterSet) {
    const std::string capture = captureFile("charsets.pcap");
    const RunResult r = runShell(
        "$REPLAY --clock capture -C out --auto-log --window window.txt --json host.jsonl " + capture +
        " && $REPLAY --raw --clock capture --window raw.txt " + capture + " && R=" + reportBinary() +
        " && $R --json window.jsonl window.txt && $R --json raw.jsonl raw.txt && $R --json logs.jsonl out/*.txt"
        " && for f in host window raw logs; do echo \"== $f\"; cat $f.jsonl; done");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* input : {"== host", "== window", "== raw", "== logs"}) {
        const size_t from = r.out.find(input);
        ASSERT_NE(from, std::string::npos) << input;
        const std::string records = r.out.substr(from, r.out.find("== ", from + 3) - from);
        for (const char* name : kNames) EXPECT_NE(records.find(name), std::string::npos) << input << ": " << name;
    }
}

TEST(ReportText, ABomIsAcceptedAndACutAccountRefused) {
    const RunResult r = runShell(
        "$REPLAY --clock capture --window window.txt " + captureFile("failures.pcap") + " && R=" + reportBinary() +
        " && $R --json plain.jsonl window.txt && { printf '\\357\\273\\277'; cat window.txt; } >bom.txt"
        " && $R --json bom.jsonl bom.txt && sed 's/bom.txt/window.txt/' bom.jsonl | cmp - plain.jsonl && echo same"
        " && n=$(grep -n '(0000,0900)' window.txt | head -1 | cut -d: -f1) && head -n $n window.txt >cut.txt"
        " && $R cut.txt; echo \"cut: $?\"; echo $n");
    EXPECT_NE(r.out.find("same\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("cut: 1\n"), std::string::npos) << r.out;
    const std::string line = r.out.substr(r.out.rfind("cut: 1\n") + 7);
    EXPECT_EQ(r.err, "trawlex-report: cut.txt: line " + line.substr(0, line.size() - 1) +
                         ": the account ends inside an entry (the file was cut off)\n");
}

TEST(ReportText, LocalTimeWithItsOffsetAndTimeUsInUtc) {
    const RunResult r = runShell(
        "export TZ=Asia/Shanghai; $REPLAY --clock capture -C out --auto-log --window window.txt --summary " +
        captureFile("echo.pcap") + " >summary.txt && head -1 window.txt && grep '^Association 1 ' summary.txt"
        " && R=" + reportBinary() + " && $R --json logs.jsonl out/*.txt && head -1 logs.jsonl");
    ASSERT_EQ(r.status, 0) << r.err;
    // The account's stamp and the summary's time are the same local time, the offset said.
    EXPECT_NE(r.out.find("[2026-12-23 00:26:56] - Idx:4\nAssociation 1  2026-12-23 00:26:56.988124 +08:00  "),
              std::string::npos)
        << r.out;
    // The log's stamp is the same instant: 16:26:56 UTC.
    EXPECT_NE(r.out.find("\"time_us\":1797956816000000,\"time\":\"2026-12-23 00:26:56 +08:00\""), std::string::npos)
        << r.out;
}

TEST(ReportText, ALogNamedInGbkIsNamedInUtf8) {
    const RunResult r = runShell(
        "$REPLAY --clock capture -C out --auto-log --no-window " + captureFile("echo.pcap") +
        " && mv out/*.txt \"$(printf 'out/\\262\\342\\312\\324.txt')\" && " + reportBinary() +
        " --json - out/*.txt | python3 -c 'import json,sys; [json.loads(l) for l in sys.stdin]; print(\"parsed\")'"
        " && " + reportBinary() + " --json - out/*.txt | grep -c '\"account\":\"out/测试.txt\"'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("parsed\n"), std::string::npos) << r.out << r.err;
}

// JSON strings escaped wherever the byte to escape lies: within or past the
// first eight bytes, the writer's plain runs being found eight at a time.
TEST(ReportText, JsonStringsAreEscapedAnywhere) {
    struct Case {
        const char* written;
        const char* json;
    };
    const Case kCases[] = {
        {"A\"B", "A\\\"B"},
        {"ABCDEFGHIJ\\KL", "ABCDEFGHIJ\\\\KL"},
        {"ABCDEFGHI\tJ", "ABCDEFGHI\\tJ"},
        {"ABCDEFGHIJKLMNOPQ\x01", "ABCDEFGHIJKLMNOPQ\\u0001"},
        {"ABCDEFG\x1f", "ABCDEFG\\u001f"},
        {"PLAIN-AE-TITLE-16~", "PLAIN-AE-TITLE-16~"},
    };
    const std::string dir = scratchDirectory("escape");
    std::string account;
    int port = 1000;
    for (const Case& c : kCases)
        account += "[2026-12-22 16:27:15] - \n127.0.0.1:" + std::to_string(++port) + " ---> 127.0.0.1:104 AA_RQ\n" +
                   "Calling AET: " + c.written + "\n\n";
    std::ofstream(dir + "/account.txt") << account;
    const RunResult r = runIn(dir, std::string(TRAWLEX_BIN_DIR) + "/trawlex-report", "--json - account.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : kCases)
        EXPECT_NE(r.out.find(std::string("\"calling_ae\":\"") + c.json + "\","), std::string::npos) << c.json << "\n" << r.out;
}
