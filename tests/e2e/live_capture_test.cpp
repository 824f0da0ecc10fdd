// Live capture on the loopback interface: dcmtk's echoscu talks to storescp
// while trawlex-replay -i lo follows the association as it happens.
#include "run_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
    EXPECT_NE(readWholeFile(dir + "/replay.err").find("frames: "), std::string::npos);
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
