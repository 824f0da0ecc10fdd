// Numbers in a locale with a decimal comma: a C-STORE with FL and FD values
// between dcmtk's storescu and storescp on loopback, captured with tcpdump,
// replayed with LC_ALL=C and with LC_ALL=de_DE.UTF-8. The plug-in's account and
// the host's --stats print them alike, with a decimal point.
#include "run_util.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The data set sent: FL 2.5, FD 1.5 and three FD values, explicit VR.
const char kDump[] =
    "(0008,0016) UI =CTImageStorage\n"
    "(0008,0018) UI [2.25.31415926535897932384626433832795.28.12]\n"
    "(0010,0010) PN [LOCALE^TEST]\n"
    "(0010,0020) LO [LOC0001]\n"
    "(0010,9431) FL 2.5\n"
    "(0018,9087) FD 1.5\n"
    "(0018,9089) FD 0.25\\-1234.5\\1e+10\n";

// Stores the data set while tcpdump captures it into DIR/store.pcap.
std::string captureStore(const std::string& dir) {
    std::ofstream(dir + "/fd.dump") << kDump;
    const std::string port = "11193";
    std::ofstream(dir + "/store.sh")
        << "set -e\n"
           "dump2dcm fd.dump fd.dcm\n"
           "mkdir scp\n"
           "storescp -od scp +xe " << port << " >scp.log 2>&1 & scp=$!\n"
           "tcpdump -i lo -U --immediate-mode -B 32768 -w store.pcap 'tcp port " << port << "' 2>tcpdump.log & td=$!\n"
           "trap 'kill $scp $td 2>/dev/null || true' EXIT\n"
           "for i in $(seq 100); do\n"
           "  grep -q 'listening on' tcpdump.log && ss -Hltn 'sport = :" << port << "' | grep -q . && break\n"
           "  sleep 0.1\n"
           "done\n"
           "sleep 0.2\n"
           "timeout 60 storescu -xe 127.0.0.1 " << port << " fd.dcm >scu.log 2>&1\n"
           "sleep 0.5\n"
           "kill -INT $td\n"
           "wait $td || true\n";
    const RunResult r = runIn(dir, "bash", "store.sh");
    return r.status == 0 ? "" : "the store was not captured: " + r.err + readWholeFile(dir + "/scu.log");
}

// The first line where the texts differ, both versions; empty when they are the same.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream left(a), right(b);
    std::string l, r;
    for (int line = 1;; ++line) {
        const bool moreLeft = static_cast<bool>(std::getline(left, l));
        const bool moreRight = static_cast<bool>(std::getline(right, r));
        if (!moreLeft && !moreRight) return "";
        if (moreLeft != moreRight || l != r) return "line " + std::to_string(line) + ": \"" + l + "\" against \"" + r + "\"";
    }
}

}  // namespace

TEST(Locale, FloatValuesAndStatsPrintWithADecimalPoint) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root (or CAP_NET_RAW)";
    const std::string reason = localeUnavailable("de_DE", "UTF-8");
    if (!reason.empty()) GTEST_SKIP() << reason;
    const std::string dir = scratchDirectory("locale");
    const std::string failed = captureStore(dir);
    ASSERT_EQ(failed, "");
    std::string windows[2];
    const char* const locales[] = {"LC_ALL=C", "LC_ALL=de_DE.UTF-8"};
    for (int i = 0; i < 2; ++i) {
        const RunResult r = replay("--raw --clock capture --stats " + dir + "/store.pcap", locales[i]);
        ASSERT_EQ(r.status, 0) << locales[i] << ": " << r.err;
        windows[i] = r.out;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("\nelapsed: [0-9]+\\.[0-9]{3} s\nspeed: [0-9]+\\.[0-9] MB/s\n")))
            << locales[i] << ": " << r.err;
    }
    EXPECT_EQ(firstDifference(windows[1], windows[0]), "");
    EXPECT_NE(windows[0].find("(0010,9431),FL,4,"), std::string::npos) << windows[0];
    EXPECT_NE(windows[0].find("\t2.5 \r\n"), std::string::npos) << windows[0];
    EXPECT_NE(windows[0].find("\t1.5 \r\n"), std::string::npos) << windows[0];
    EXPECT_NE(windows[0].find("\t0.25 -1234.5 1e+10 \r\n"), std::string::npos) << windows[0];
}
