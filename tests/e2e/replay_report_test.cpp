// trawlex-replay's --summary, --json and --report: the report reader run in
// the host at the end of the replay gives what trawlex-report gives from the
// window text and the capture.
#include "run_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string reportBinary() { return std::string(TRAWLEX_BIN_DIR) + "/trawlex-report"; }

// The records without the field that names the account they were read from.
std::string withoutAccount(std::string records) {
    for (size_t at = records.find("\"account\":\""); at != std::string::npos; at = records.find("\"account\":\"", at)) {
        const size_t end = records.find('"', at + 11);
        records.erase(at, end + 2 - at);
    }
    return records;
}

}  // namespace

TEST(ReplayReport, TheHostsReportIsTheReadersOfItsWindowText) {
    for (const char* capture : {"move.pcap", "print.pcap", "failures.pcap"}) {
        const std::string work = scratchDirectory("replay_report");
        const RunResult host = runIn(work, replayBinary(),
                                     "--raw --save-images --clock capture -C out --summary --json host.jsonl "
                                     "--report html " + captureFile(capture));
        ASSERT_EQ(host.status, 0) << host.err;
        EXPECT_EQ(host.err, "");
        std::ofstream(work + "/window.txt", std::ios::binary) << host.out.substr(0, host.out.find("Association 1  "));
        const RunResult reader = runIn(work, reportBinary(),
                                       "--summary --json reader.jsonl --files out --capture " + captureFile(capture) +
                                           " window.txt");
        ASSERT_EQ(reader.status, 0) << reader.err;
        // The account, then the summary.
        EXPECT_EQ(host.out.substr(host.out.find("Association 1  ")), reader.out) << capture;
        EXPECT_EQ(withoutAccount(readWholeFile(work + "/host.jsonl")),
                  withoutAccount(readWholeFile(work + "/reader.jsonl")))
            << capture;
        EXPECT_NE(readWholeFile(work + "/html/index.html").find("<img src=\"data:"), std::string::npos) << capture;
    }
}

TEST(ReplayReport, WithoutTheWindowTheSummaryStandsAlone) {
    const std::string work = scratchDirectory("replay_report");
    const RunResult r = runIn(work, replayBinary(), "--no-window --summary " + captureFile("failures.pcap"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Association 1  ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("C-MOVE          0xA801  Refused: MoveDestinationUnknown ×1"), std::string::npos) << r.out;
}

TEST(ReplayReport, SeveralCapturesKeepTheirOwnFrameNumbers) {
    const std::string work = scratchDirectory("replay_report");
    const RunResult r = runIn(work, replayBinary(),
                              "--no-window --json all.jsonl " + captureFile("echo.pcap") + " " +
                                  captureFile("store_two.pcap"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string records = readWholeFile(work + "/all.jsonl");
    EXPECT_NE(records.find("\"association\":2"), std::string::npos);
    EXPECT_EQ(records.find("\"time_source\":\"stamp\""), std::string::npos) << records;
}

// Live, Ctrl-C ends the capture and the summary follows the account, with the
// frames' capture times.
TEST(ReplayReport, CtrlCLiveStillGivesTheSummary) {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (or CAP_NET_RAW)";
    const std::string port = "21391";
    const RunResult r = runShell(
        "storescp " + port + " >scp.log 2>&1 & scp=$!; "
        "$REPLAY -i lo --filter 'tcp port " + port + "' --seconds 60 --summary > out.txt 2>replay.err & rp=$!; "
        "sleep 1; echoscu 127.0.0.1 " + port + " >scu.log 2>&1; "
        "for i in $(seq 100); do grep -q AR_RP out.txt && break; sleep 0.1; done; "
        "kill -INT $rp; wait $rp; echo \"host: $?\"; kill $scp; wait $scp; cat out.txt replay.err >&2");
    EXPECT_NE(r.out.find("host: 0"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("AR_RP"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Totals: 1 association (1 released), 2 messages"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("times to the second"), std::string::npos) << r.err;
}

// The report and dcmtk are in a library of their own, loaded only for a
// report: the program links no dcmtk, runs without the library, and a report
// asked for without it is one line and exit status 1 before any output is made.
TEST(ReplayReport, TheReportLibraryIsLoadedOnlyForAReport) {
    EXPECT_EQ(commandOutput("ldd " + replayBinary() + " | grep -ci dcm"), "0\n");
    const std::string work = scratchDirectory("no_report_library");
    const std::string copy = work + "/trawlex-replay";
    ASSERT_EQ(std::system(("cp " + replayBinary() + " " + copy + " && ln -s " + TRAWLEX_BIN_DIR +
                           "/Trawlex_dicom.so " + work + "/")
                              .c_str()),
              0);
    const RunResult plain = runIn(work, copy, "--window window.txt " + captureFile("echo.pcap"));
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(readWholeFile(work + "/window.txt").find("Calling AET: ECHOSCU"), std::string::npos);
    for (const char* option : {"--summary", "--json records.jsonl", "--report html"}) {
        const RunResult r = runIn(work, copy, std::string(option) + " --window lost.txt " + captureFile("echo.pcap"));
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err.rfind("trawlex-replay: " + work + "/trawlex_replay_report.so: cannot load the report library: ", 0),
                  0u)
            << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(commandOutput("ls " + work), "Trawlex_dicom.so\nrun.stderr\nrun.stdout\ntrawlex-replay\nwindow.txt\n")
            << option;
    }
}
