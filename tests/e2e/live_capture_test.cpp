// Live capture: on the loopback interface dcmtk's echoscu talks to storescp
// while trawlex-replay -i lo follows the association as it happens; in
// network namespaces of their own a modality stores to a PACS over a veth
// pair while the host captures the PACS's card as tcpdump would.
#include "run_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <vector>

TEST(LiveCapture, FollowsAnAssociationOnLoopback) {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (or CAP_NET_RAW)";
    const std::string dir = scratchDirectory("live");
    const std::string port = "11197";
    // The host stops after 60 frames (three echo associations) or 30 seconds;
    // echoscu goes on calling until it has stopped, so associations made
    // before the capture started (a slow start on a loaded machine) do not matter.
    const std::string script = "cd " + dir + "; storescp -od . " + port + " >scp.log 2>&1 & scp=$!; " +
                               "TZ=UTC " + replayBinary() + " -i lo --filter 'tcp port " + port +
                               "' --count 60 --seconds 30 --stats >" + dir + "/window.txt 2>" + dir +
                               "/replay.err & rp=$!; sleep 1; while kill -0 $rp 2>/dev/null; do echoscu 127.0.0.1 " +
                               port + " >>" + dir + "/scu.log 2>&1; sleep 0.2; done; wait $rp; status=$?; " +
                               "kill $scp; wait $scp; exit $status";
    const std::string scriptFile = dir + "/live.sh";
    FILE* f = std::fopen(scriptFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const int raw = std::system(("bash " + scriptFile).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << readWholeFile(dir + "/replay.err");
    const std::string window = readWholeFile(dir + "/window.txt");
    EXPECT_NE(window.find("AA_RQ"), std::string::npos) << window << readWholeFile(dir + "/replay.err");
    EXPECT_NE(window.find("PDATATF - C_ECHO_RQ"), std::string::npos);
    EXPECT_NE(window.find("PDATATF - C_ECHO_RSP"), std::string::npos);
    const std::string err = readWholeFile(dir + "/replay.err");
    EXPECT_NE(err.find("frames: "), std::string::npos);
    EXPECT_EQ(err.rfind("listening on lo, link-type EN10MB (Ethernet), snapshot length 262144 bytes\n", 0), 0u) << err;
    EXPECT_TRUE(std::regex_search(err, std::regex("\n60 packets captured\n[0-9]+ packets received by filter\n"
                                                  "[0-9]+ packets dropped by kernel\n")))
        << err;
}

TEST(LiveCapture, WritesTheAccountAsItComes) {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (or CAP_NET_RAW)";
    // One echo association while the host keeps capturing: its last entry
    // (the release answer) is in the redirected output before the host ends.
    const std::string port = "21101";
    const RunResult r = runShell(
        "storescp " + port + " >scp.log 2>&1 & scp=$!; "
        "$REPLAY -i lo --filter 'tcp port " + port + "' --seconds 60 > window.txt 2>replay.err & rp=$!; "
        "sleep 1; echoscu 127.0.0.1 " + port + " >scu.log 2>&1; "
        "for i in $(seq 100); do grep -q AR_RP window.txt && break; sleep 0.1; done; "
        "grep -q AR_RP window.txt && kill -0 $rp && seen=yes; kill -INT $rp; wait $rp; kill $scp; wait $scp; "
        "echo \"seen while running: $seen\"; cat window.txt replay.err >&2");
    EXPECT_NE(r.out.find("seen while running: yes"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("C_ECHO_RSP"), std::string::npos) << r.err;
}

// Options that make no sense are refused before anything is opened.
TEST(LiveOptions, RefusesWhatCannotBeCaptured) {
    const struct {
        const char* args;
        const char* error;
    } cases[] = {
        {"-i lo -B 0", "-B takes a whole number of KiB from 1 to 2097151, not '0'"},
        {"-i lo -B 4k", "-B takes a whole number of KiB from 1 to 2097151, not '4k'"},
        {"-i lo --buffer-size=2097152", "--buffer-size takes a whole number of KiB from 1 to 2097151, not '2097152'"},
        {"-i lo -B", "-B needs a value"},
        {"-p x.pcap", "-p and -B go with -i IFACE"},
        {"-B 1024 x.pcap", "-p and -B go with -i IFACE"},
    };
    for (const auto& c : cases) {
        const RunResult r = replay(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, std::string("trawlex-replay: ") + c.error + "\n") << c.args;
    }
}

namespace {

// Runs tests/e2e/live_namespace.sh MODE with the host options; its files
// land in the returned directory.
std::string runNamespace(const std::string& mode, const std::string& hostOptions = "") {
    const std::string dir = scratchDirectory("livens");
    const std::string sent = dir + "/sent";
    const std::string command =
        "mkdir -p " + sent + " && cp " + captureFile("sent/net_clean") + "/*.dcm " +
        captureFile("sent/store_large/large16.dcm") + " " + sent + " && SENT=" + sent + " bash " +
        TRAWLEX_SOURCE_DIR + "/tests/e2e/live_namespace.sh " + replayBinary() + " " + dir + " " + mode + " " +
        hostOptions + " >" + dir + "/script.log 2>&1";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readWholeFile(dir + "/script.log");
    return dir;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Every element of the data set in full, without the file meta group, which
// each writer fills in its own way.
std::string dataSet(const std::string& file) {
    return commandOutput("dcmdump -q -Un +L '" + file + "' 2>&1 | grep -v '^(0002,'");
}

const char kListening[] = "listening on trx1, link-type EN10MB (Ethernet), snapshot length 262144 bytes\n";
const std::regex kCounts("\n[0-9]+ packets? captured\n[0-9]+ packets? received by filter\n0 packets dropped by kernel\n");

}  // namespace

// The card is promiscuous while the host captures, unless -p, as tcpdump.
TEST(LiveNamespace, PromiscuousUnlessAskedNotTo) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces and live capture need root";
    const struct {
        const char* options;
        const char* promiscuity;
    } cases[] = {{"", "1"}, {"-p", "0"}, {"--no-promiscuous-mode -B 1024", "0"}};
    for (const auto& c : cases) {
        const std::string dir = runNamespace("idle", c.options);
        EXPECT_EQ(trimmed(readWholeFile(dir + "/promiscuity")), c.promiscuity) << c.options;
        EXPECT_EQ(trimmed(readWholeFile(dir + "/host.rc")), "0") << c.options;
        const std::string err = readWholeFile(dir + "/replay.err");
        EXPECT_EQ(err.rfind(std::string(kListening) +
                                "0 packets captured\n0 packets received by filter\n0 packets dropped by kernel\n",
                            0),
                  0u)
            << err << c.options;
    }
}

// --seconds ends a capture on a link where nothing moves.
TEST(LiveNamespace, SecondsEndAQuietCapture) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces and live capture need root";
    const std::string dir = runNamespace("timed", "--seconds 0.3");
    EXPECT_NE(access((dir + "/overdue").c_str(), F_OK), 0) << "--seconds 0.3 did not end the capture";
    EXPECT_EQ(trimmed(readWholeFile(dir + "/host.rc")), "0");
    EXPECT_TRUE(std::regex_search(readWholeFile(dir + "/replay.err"), kCounts)) << readWholeFile(dir + "/replay.err");
}

// Ctrl-C the moment the last segment has crossed: the frames the kernel
// still holds are read before the host ends, up to the release answer.
TEST(LiveNamespace, StopRightAfterTheTrafficLosesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces and live capture need root";
    const std::string dir = runNamespace("echo");
    EXPECT_EQ(trimmed(readWholeFile(dir + "/host.rc")), "0");
    const std::string window = readWholeFile(dir + "/window.txt");
    for (const char* entry : {"AA_RQ", "AA_AC", "PDATATF - C_ECHO_RQ", "PDATATF - C_ECHO_RSP", "AR_RQ", "AR_RP"})
        EXPECT_NE(window.find(entry), std::string::npos) << entry << "\n" << window;
    const std::string err = readWholeFile(dir + "/replay.err");
    EXPECT_EQ(err.rfind(kListening, 0), 0u) << err;
    EXPECT_TRUE(std::regex_search(err, kCounts)) << err;
}

// SIGINT while a large image crosses, with logs and images on: the host ends
// cleanly, every image that crossed before is saved as storescp stored it,
// and the store cut short is named.
TEST(LiveNamespace, StopDuringAStoreKeepsWhatCrossed) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces and live capture need root";
    const std::string dir = runNamespace("store");
    EXPECT_EQ(trimmed(readWholeFile(dir + "/host.rc")), "0") << readWholeFile(dir + "/replay.err");
    EXPECT_EQ(trimmed(readWholeFile(dir + "/promiscuity")), "1");
    const std::string err = readWholeFile(dir + "/replay.err");
    EXPECT_EQ(err.rfind(kListening, 0), 0u) << err;
    EXPECT_TRUE(std::regex_search(err, kCounts)) << err;

    std::istringstream stored(readWholeFile(dir + "/stored-at-stop"));
    std::vector<std::string> names;
    for (std::string name; std::getline(stored, name);) names.push_back(name.substr(name.rfind('/') + 1));
    EXPECT_EQ(names.size(), 6u) << "the six small images are stored before the stop";
    for (const std::string& name : names) {
        // storescp names a file MODALITY.UID; the plug-in UID.dcm.
        const std::string uid = name.substr(name.find('.') + 1);
        const std::string ours = dir + "/host/" + uid + ".dcm";
        ASSERT_EQ(access(ours.c_str(), R_OK), 0) << ours << " not saved";
        EXPECT_EQ(dataSet(ours), dataSet(dir + "/scp/" + name)) << uid;
    }
    EXPECT_NE(readWholeFile(dir + "/window.txt").find("the capture ended before its last fragment"), std::string::npos)
        << "the C-STORE cut by the stop is not named";
    EXPECT_FALSE(commandOutput("ls " + dir + "/host/*_MODALITY_STORESCP.txt 2>/dev/null").empty()) << "no association log";
}
