// trawlex-anonymize on the bundled captures, checked with the replay host,
// dcmdump and tshark: the same account but for the profile's values, and no
// original value left anywhere in the output's bytes.
#include "anonymize/blank_frames.h"
#include "anonymize/keyed.h"
#include "anonymize/profile.h"
#include "anonymize/values.h"
#include "tests/e2e/run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include <jpeglib.h>

#include <map>
#include <regex>
#include <set>
#include <vector>

namespace {

std::string anonymizer() { return std::string(TRAWLEX_BIN_DIR) + "/trawlex-anonymize"; }

std::vector<std::string> bundledCaptures() {
    std::vector<std::string> names;
    if (DIR* d = opendir((std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 5 && (n.substr(n.size() - 5) == ".pcap" || n.substr(n.size() - 7 > n.size() ? 0 : n.size() - 7) == ".pcapng"))
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A dump line of the account: "(gggg,eeee),VR,LEN,Name<TAB>value".
const std::regex kDumpLine(R"(^(<*)\(([0-9a-f]{4}),([0-9a-f]{4})\),(..),(\d+),([^\t]*)\t(.*)$)");

uint32_t tagOf(const std::smatch& m) {
    return static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16) << 16 | std::stoul(m[3].str(), nullptr, 16));
}

// A tag whose value the profile changes (private tags are blanked).
bool profiled(uint32_t tag) {
    if ((tag >> 16) & 1) return true;
    const anon::ProfileRow* row = anon::profileRow(tag);
    return row != nullptr && row->action != anon::Action::Keep;
}

struct Anonymized {
    std::string dir, out;
    RunResult run;
};

Anonymized anonymize(const std::string& capture, const std::string& options) {
    Anonymized a;
    a.dir = scratchDirectory("anon");
    std::ofstream(a.dir + "/key") << "a key for the tests";
    a.out = a.dir + "/out.pcap";
    a.run = runIn(a.dir, anonymizer(), "--key key " + options + " " + captureFile(capture) + " out.pcap");
    return a;
}

// Every value of a profiled attribute in an account, at least 6 characters
// (shorter ones may turn up by chance in pixel data).
std::set<std::string> profiledValues(const std::string& account) {
    std::set<std::string> out;
    for (const std::string& line : lines(account)) {
        std::smatch m;
        if (!std::regex_match(line, m, kDumpLine) || !profiled(tagOf(m))) continue;
        const std::string vr = m[4].str();
        if (vr != "PN" && vr != "LO" && vr != "SH" && vr != "DA" && vr != "UI") continue;
        std::string v = m[7].str();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        if (v.size() >= 6) out.insert(v);
    }
    return out;
}

TEST(Anonymize, EveryBundledCaptureKeepsItsEntriesAndSavedFilesButTheProfilesValues) {
    for (const std::string& capture : bundledCaptures()) {
        SCOPED_TRACE(capture);
        // Unknown streams kept, so frame numbers (Idx) stay what they were.
        const Anonymized a = anonymize(capture, "--unknown keep --map map.json");
        ASSERT_EQ(a.run.status, 0) << a.run.err;
        const RunResult before = runIn(a.dir, replayBinary(), "--save-images -C before " + captureFile(capture));
        const RunResult after = runIn(a.dir, replayBinary(), "--save-images -C after out.pcap");
        ASSERT_EQ(before.status, after.status);
        const std::vector<std::string> was = lines(before.out), is = lines(after.out);
        ASSERT_EQ(was.size(), is.size());
        for (size_t i = 0; i < was.size(); ++i) {
            if (was[i] == is[i]) continue;
            std::smatch m, n;
            ASSERT_TRUE(std::regex_match(was[i], m, kDumpLine) && std::regex_match(is[i], n, kDumpLine))
                << was[i] << "\n" << is[i];
            EXPECT_EQ(was[i].substr(0, was[i].find('\t')), is[i].substr(0, is[i].find('\t')));
            EXPECT_TRUE(profiled(tagOf(m))) << was[i];
        }
        // The saved files, by their new names from the map.
        const std::string map = readWholeFile(a.dir + "/map.json");
        const std::string saved = commandOutput("cd " + a.dir + "/before 2>/dev/null && ls *.dcm 2>/dev/null");
        for (const std::string& file : lines(saved)) {
            const std::string uid = file.substr(0, file.size() - 4);
            const std::regex entry("\"" + std::regex_replace(uid, std::regex(R"(\.)"), R"(\.)") + "\": \"([0-9.]+)\"");
            std::smatch m;
            if (!std::regex_search(map, m, entry)) {
                // A connection that was not followed, kept as it came.
                EXPECT_EQ(readWholeFile(a.dir + "/before/" + file), readWholeFile(a.dir + "/after/" + file)) << file;
                continue;
            }
            // Raw values: a conversion to UTF-8 would change the lengths compared.
            const std::string dump = "dcmdump -q +L ";
            const std::vector<std::string> x = lines(commandOutput(dump + a.dir + "/before/" + file));
            const std::vector<std::string> y = lines(commandOutput(dump + a.dir + "/after/" + m[1].str() + ".dcm"));
            ASSERT_EQ(x.size(), y.size()) << file;
            ASSERT_FALSE(x.empty()) << file;
            const std::regex dumpTag(R"(^\s*\(([0-9a-f]{4}),([0-9a-f]{4})\) (..) .*#\s*(\d+),)");
            for (size_t i = 0; i < x.size(); ++i) {
                if (x[i] == y[i]) continue;
                std::smatch t, u;
                ASSERT_TRUE(std::regex_search(x[i], t, dumpTag) && std::regex_search(y[i], u, dumpTag)) << x[i];
                EXPECT_EQ(t[1].str() + t[2].str() + t[3].str() + t[4].str(), u[1].str() + u[2].str() + u[3].str() + u[4].str());
                const uint32_t tag = static_cast<uint32_t>(std::stoul(t[1].str() + t[2].str(), nullptr, 16));
                EXPECT_TRUE(profiled(tag)) << file << ": " << x[i] << " / " << y[i];
            }
        }
    }
}

TEST(Anonymize, NoOriginalValueSurvivesInTheOutput) {
    size_t checked = 0;
    for (const std::string& capture : bundledCaptures()) {
        SCOPED_TRACE(capture);
        const Anonymized a = anonymize(capture, "");
        ASSERT_EQ(a.run.status, 0) << a.run.err;
        const std::string bytes = readWholeFile(a.out);
        const RunResult before = runIn(a.dir, replayBinary(), captureFile(capture));
        for (const std::string& value : profiledValues(before.out)) {
            EXPECT_EQ(bytes.find(value), std::string::npos) << value;
            ++checked;
        }
    }
    EXPECT_GT(checked, 300u);
}

TEST(Anonymize, TsharkSeesNoNewMalformedOrBadChecksums) {
    if (commandOutput("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
    const std::string count =
        " -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE -Y '_ws.malformed || tcp.checksum.status == 0 || "
        "ip.checksum.status == 0' 2>/dev/null | wc -l";
    const std::set<std::string> withAddresses = {"store_two.pcap", "print.pcap", "net_jitter.pcap",
                                                 "two_links.pcapng", "store_large.pcap"};
    for (const std::string& capture : bundledCaptures()) {
        SCOPED_TRACE(capture);
        const std::string before = commandOutput("tshark -n -r " + captureFile(capture) + count);
        for (const char* options : {"--unknown keep", "--unknown keep --ae --addresses"}) {
            if (std::string(options).find("addresses") != std::string::npos && !withAddresses.count(capture)) continue;
            const Anonymized a = anonymize(capture, options);
            ASSERT_EQ(a.run.status, 0) << a.run.err;
            EXPECT_EQ(before, commandOutput("tshark -n -r " + a.out + count)) << options;
        }
    }
}

// On a capture whose checksums were right (taken without offload), the
// rewritten frames' checksums are right too.
TEST(Anonymize, ChecksumsThatWereRightStayRight) {
    if (commandOutput("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
    const std::string dir = scratchDirectory("anon_sums");
    std::ofstream(dir + "/key") << "a key for the tests";
    for (const char* capture : {"store_two.pcap", "net_duplicates.pcap"}) {
        SCOPED_TRACE(capture);
        const std::string fix = "python3 " + std::string(TRAWLEX_SOURCE_DIR) + "/tests/e2e/fix_checksums.py ";
        ASSERT_EQ(std::system((fix + captureFile(capture) + " " + dir + "/right.pcap").c_str()), 0);
        const std::string bad = " -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE -Y "
                                "'tcp.checksum.status != 1 || ip.checksum.status != 1' 2>/dev/null | wc -l";
        ASSERT_EQ(commandOutput("tshark -n -r " + dir + "/right.pcap" + bad), "0\n");
        for (const char* options : {"", "--ae --addresses"}) {
            const RunResult r = runIn(dir, anonymizer(), std::string("--key key ") + options + " right.pcap out.pcap");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(" frames rewritten"), std::string::npos) << r.err;
            EXPECT_EQ(commandOutput("tshark -n -r " + dir + "/out.pcap" + bad), "0\n") << options;
        }
    }
}

TEST(Anonymize, KeyedRunsRepeatByteForByteAndMapEachUidOnce) {
    const Anonymized first = anonymize("services.pcap", "");
    const Anonymized second = anonymize("services.pcap", "");
    ASSERT_EQ(first.run.status, 0) << first.run.err;
    EXPECT_EQ(readWholeFile(first.out), readWholeFile(second.out));
    const std::string other = scratchDirectory("anon");
    std::ofstream(other + "/key") << "another key";
    ASSERT_EQ(runIn(other, anonymizer(), "--key key " + captureFile("services.pcap") + " out.pcap").status, 0);
    EXPECT_NE(readWholeFile(first.out), readWholeFile(other + "/out.pcap"));

    // In commands, data sets and references alike, one old UID, one new UID.
    for (const std::string capture : {"print.pcap", "move.pcap", "get.pcap", "find_study.pcap"}) {
        SCOPED_TRACE(capture);
        const Anonymized a = anonymize(capture, "");
        const std::vector<std::string> was = lines(runIn(a.dir, replayBinary(), captureFile(capture)).out);
        const std::vector<std::string> is = lines(runIn(a.dir, replayBinary(), "out.pcap").out);
        ASSERT_EQ(was.size(), is.size());
        std::map<std::string, std::string> forward, backward;
        for (size_t i = 0; i < was.size(); ++i) {
            std::smatch m, n;
            if (!std::regex_match(was[i], m, kDumpLine) || m[4] != "UI" || !std::regex_match(is[i], n, kDumpLine)) continue;
            if (!profiled(tagOf(m)) || m[5] == "0") continue;
            EXPECT_NE(m[7].str(), n[7].str()) << was[i];
            EXPECT_TRUE(forward.emplace(m[7].str(), n[7].str()).first->second == n[7].str()) << was[i];
            EXPECT_TRUE(backward.emplace(n[7].str(), m[7].str()).first->second == m[7].str()) << is[i];
        }
        EXPECT_FALSE(forward.empty());
    }
}

TEST(Anonymize, StreamsItCannotFollowAreDroppedAndSaid) {
    const Anonymized a = anonymize("mixed.pcap", "");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_NE(a.run.err.find("1 connection not followed (1 not DICOM), 12 frames dropped"), std::string::npos) << a.run.err;
    EXPECT_EQ(commandOutput("tcpdump -nr " + a.out + " port 11180 2>/dev/null | wc -l"), "0\n");
    const Anonymized cut = anonymize("store_compressed_cut.pcap", "");
    EXPECT_NE(cut.run.err.find("6 connections not followed (6 begun before the capture), 78 frames dropped"),
              std::string::npos)
        << cut.run.err;
}

TEST(Anonymize, BadInputIsOneLineExitOneAndNoOutput) {
    struct Case {
        const char* args;
        const char* message;
    };
    const std::string dir = scratchDirectory("anon_bad");
    std::ofstream(dir + "/notacapture") << "plain text, no capture";
    std::ofstream(dir + "/empty.key");
    const Case cases[] = {
        {"missing.pcap out.pcap", "trawlex-anonymize: missing.pcap: No such file or directory\n"},
        {"notacapture out.pcap", "trawlex-anonymize: notacapture: not a readable pcap or pcapng capture: "},
        {". out.pcap", "trawlex-anonymize: .: Is a directory\n"},
        {"--key empty.key notacapture out.pcap", "trawlex-anonymize: empty.key: the key file is empty\n"},
        {"--blank-pixels CAPTURE out.pcap",
         "trawlex-anonymize: CAPTURE: --blank-pixels: no blank frame of the same length can be made in "
         "1.2.840.10008.1.2.4.70\n"},
    };
    for (const Case& c : cases) {
        std::string args = c.args, message = c.message;
        const std::string jpeg = captureFile("store_jpeg.pcap");
        for (std::string* s : {&args, &message})
            if (s->find("CAPTURE") != std::string::npos) s->replace(s->find("CAPTURE"), 7, jpeg);
        const RunResult r = runIn(dir, anonymizer(), args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err.compare(0, message.size(), message), 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(commandOutput("ls " + dir + " | grep -c '^out'"), "0\n") << args;
    }
    const RunResult full = runIn(dir, anonymizer(), captureFile("store_two.pcap") + " /dev/full/out.pcap");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "trawlex-anonymize: /dev/full/out.pcap: Not a directory\n");
    for (const char* input : {"notacapture", "/dev/null"}) {
        const int piped = std::system(("cd " + dir + " && " + anonymizer() + " - out.pcap < " + input + " 2>piped.err").c_str());
        EXPECT_EQ(WEXITSTATUS(piped), 1);
        const std::string err = readWholeFile(dir + "/piped.err");
        EXPECT_EQ(err.compare(0, 35, "trawlex-anonymize: standard input: "), 0) << err;
    }
    EXPECT_EQ(commandOutput("ls " + dir + " | grep -c '^out'"), "0\n");

    // A capture cut off in a frame is read, as the replay reads it, up to its last whole frame.
    ASSERT_EQ(std::system(("head -c 5000 " + captureFile("store_two.pcap") + " > " + dir + "/cut.pcap").c_str()), 0);
    const RunResult cut = runIn(dir, anonymizer(), "cut.pcap out.pcap");
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.err.compare(0, 58, "trawlex-anonymize: warning: cut.pcap: cut off after frame "), 0) << cut.err;
    EXPECT_EQ(readWholeFile(dir + "/out.pcap").find("DOE^JANE"), std::string::npos);
}

TEST(Anonymize, OptionsChangeWhatIsKeptAndWhatIsReplaced) {
    struct Case {
        const char* options;
        std::vector<std::string> present, absent;  // in the account of the output
    };
    const std::string uid = "2.25.31415926535897932384626433832795.1.3";
    const Case cases[] = {
        {"", {"StudyDescription\t\"        \"", "StudyTime\t\"      \"", "Calling AET: MODALITY", "127.0.0.1:"},
         {"DOE^JANE", "PAT0001", "20240105", uid}},
        {"--retain-uids", {uid}, {"DOE^JANE"}},
        // The birth date has no K in the full dates column: it still moves.
        {"--retain-dates", {"StudyDate\t\"20240105\"", "StudyTime\t\"093000\""}, {"DOE^JANE", uid, "19700312"}},
        {"--clean-descriptors", {"StudyDescription\t\"CT HEAD \""}, {"DOE^JANE"}},
        {"--ae", {"Calling AET: ANON"}, {"MODALITY", "STORESCP"}},
        {"--addresses", {"PatientName\t\"ANON^"}, {"127.0.0.1:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Anonymized a = anonymize("store_two.pcap", c.options);
        ASSERT_EQ(a.run.status, 0) << a.run.err;
        const std::string account = runIn(a.dir, replayBinary(), "out.pcap").out;
        for (const std::string& text : c.present) EXPECT_NE(account.find(text), std::string::npos) << text;
        for (const std::string& text : c.absent) EXPECT_EQ(account.find(text), std::string::npos) << text;
    }
    // Prefix-preserving: the two ends of net_clean share as many leading bits after as before.
    const Anonymized a = anonymize("net_clean.pcap", "--addresses");
    const std::string first = commandOutput("tcpdump -nr " + a.out + " -c 1 2>/dev/null");
    const std::regex ends(R"(IP (\d+)\.(\d+)\.(\d+)\.(\d+)\.\d+ > (\d+)\.(\d+)\.(\d+)\.(\d+)\.)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, ends)) << first;
    uint32_t x = 0, y = 0;
    for (int i = 0; i < 4; ++i) {
        x = x << 8 | static_cast<uint32_t>(std::stoul(m[1 + i].str()));
        y = y << 8 | static_cast<uint32_t>(std::stoul(m[5 + i].str()));
    }
    EXPECT_NE(x, 0x0AD60101u);  // 10.214.1.1
    EXPECT_EQ(__builtin_clz(x ^ y), __builtin_clz(0x0AD60101u ^ 0x0AD60201u));
}

// Each replacement keeps its value's length, padding and VM separators, and
// reads as its VR.
TEST(Anonymize, ReplacementsKeepLengthPaddingAndTheirVR) {
    const anon::Keyed keyed("a key for the tests");
    anon::Values values(keyed, -400);
    struct Case {
        std::string value;
        std::string (*replace)(anon::Values&, const std::string&);
        const char* expected;  // a regular expression over the whole replacement
    };
    const Case cases[] = {
        {std::string("1.2.3.4\\1.2.840.5\0", 18), [](anon::Values& v, const std::string& s) { return v.uid(s); },
         R"(2\.25\.[1-9]\d\\2\.25\.[1-9]\d{3}\x00)"},
        {"DOE^JANE  ", [](anon::Values& v, const std::string& s) { return v.pseudonym(s, true); }, R"(ANON\^\d{3}  )"},
        {"PAT1\\PAT22 ", [](anon::Values& v, const std::string& s) { return v.pseudonym(s, false); },
         R"([1-9]\d{3}\\[1-9]\d{4} )"},
        // 400 days back: over a leap day, and a range keeps its hyphen.
        {"20240301-20250101", [](anon::Values& v, const std::string& s) { return v.dates(s, VR_DA); },
         R"(20230126-20231128)"},
        {"19700312\\20000229", [](anon::Values& v, const std::string& s) { return v.dates(s, VR_DA); },
         R"(19690205\\19990125)"},
        {"BAD DATE", [](anon::Values& v, const std::string& s) { return v.dates(s, VR_DA); }, R"(19000101)"},
        {"20240105093000.5+0100 ", [](anon::Values& v, const std::string& s) { return v.dates(s, VR_DT); },
         R"(20221201 {13} )"},
        {"MODALITY        ", [](anon::Values& v, const std::string& s) { return v.aeTitle(s); }, R"(ANON\d{4} {8})"},
    };
    for (const Case& c : cases) {
        const std::string replaced = c.replace(values, c.value);
        EXPECT_EQ(replaced.size(), c.value.size()) << c.value;
        EXPECT_TRUE(std::regex_match(replaced, std::regex(c.expected))) << c.value << " -> " << replaced;
        EXPECT_EQ(c.replace(values, c.value), replaced) << "the same value twice: " << c.value;
    }
}

// Rows of the standard's table (one of each action code it uses, the masked
// rows, the option columns) as the tool reads them.
TEST(Anonymize, ProfileRowsAreTheStandardsTable) {
    using anon::Action;
    struct Case {
        DcmTag tag;
        Action action;
        bool retainUid, retainDate, descriptor;
    };
    const Case cases[] = {
        {0x00100020, Action::Zero, false, false, false},     // Patient ID: Z
        {0x0040A027, Action::Dummy, false, false, false},    // Verifying Organization: D
        {0x00080081, Action::Remove, false, false, false},   // Institution Address: X
        {0x0020000D, Action::Uid, true, false, false},       // Study Instance UID: U
        {0x0040A124, Action::Uid, false, false, false},      // UID: U, no K for Retain UIDs
        {0x00080023, Action::Zero, false, true, false},      // Content Date: Z/D
        {0x00080022, Action::Remove, false, true, false},    // Acquisition Date: X/Z
        {0x00081030, Action::Remove, false, false, true},    // Study Description: X, C for Clean Descriptors
        {0x00180010, Action::Zero, false, false, true},      // Contrast/Bolus Agent: Z/D
        {0x00181030, Action::Remove, false, false, true},    // Protocol Name: X/D
        {0x00081010, Action::Remove, false, false, false},   // Station Name: X/Z/D
        {0x00082112, Action::KeepSeq, true, false, false},   // Source Image Sequence: X/Z/U*
        {0x00081110, Action::KeepSeq, true, false, false},   // Referenced Study Sequence: X/Z, K for Retain UIDs
        {0x00081120, Action::Remove, false, false, false},   // Referenced Patient Sequence: X, X for Retain UIDs
        {0x00100030, Action::Zero, false, false, false},     // Patient's Birth Date: Z, no K for full dates
        {0x00080201, Action::Remove, false, true, false},    // Timezone Offset From UTC: X, K for full dates
        {0x60023000, Action::Remove, false, false, false},   // Overlay Data (60xx,3000)
        {0x601E4000, Action::Remove, false, false, false},   // Overlay Comments (60xx,4000)
        {0x50040005, Action::Remove, false, false, false},   // Curve Data (50xx,xxxx)
        {0x00291010, Action::Remove, false, false, false},   // a private element: odd group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag);
        const anon::ProfileRow* row = anon::profileRow(c.tag);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->action, c.action);
        EXPECT_EQ(row->retainUid, c.retainUid);
        EXPECT_EQ(row->retainDate, c.retainDate);
        EXPECT_EQ(row->descriptor, c.descriptor);
    }
    // Rows, SOP Class UID and an overlay's rows are not in the table.
    for (DcmTag tag : {0x00280010u, 0x00080016u, 0x60000010u}) EXPECT_EQ(anon::profileRow(tag), nullptr) << std::hex << tag;
    // The lookup searches the table by tag: in order, each exact tag once.
    size_t count = 0;
    const anon::ProfileRow* rows = anon::profileRows(count);
    EXPECT_GT(count, 450u);
    for (size_t i = 1; i < count; ++i) EXPECT_LT(rows[i - 1].tag, rows[i].tag) << std::hex << rows[i].tag;
}

// A replacement UID has the old one's length and is a valid UID; its 2.25
// integer stays below 2^128, a long UID going on in a second component.
TEST(Anonymize, ReplacementUidsOfEveryLengthAreValid) {
    const anon::Keyed keyed("a key for the tests");
    const std::regex syntax(R"(2\.25\.([1-9]\d*)(\.(0|[1-9]\d*))*)");
    const std::string limit = "340282366920938463463374607431768211456";  // 2^128
    struct Case {
        size_t length;
        int components;  // after 2.25
    };
    const Case cases[] = {{7, 1}, {20, 1}, {43, 1}, {44, 2}, {45, 2}, {46, 2}, {50, 2}, {64, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string old = "1.2.840.99999." + std::to_string(c.length);
        const std::string uid = keyed.uid(old, c.length);
        EXPECT_EQ(uid.size(), c.length);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(uid, m, syntax)) << uid;
        const std::string integer = m[1].str();
        EXPECT_TRUE(integer.size() < limit.size() || (integer.size() == limit.size() && integer < limit)) << uid;
        EXPECT_EQ(std::count(uid.begin(), uid.end(), '.'), 1 + c.components) << uid;
        EXPECT_EQ(keyed.uid(old, c.length), uid);
    }
    EXPECT_EQ(keyed.uid("1.2.3", 5).size(), 5u);
}

// User identity negotiation, from real dcmtk peers captured on loopback:
// the user name and password are blanked in the output.
TEST(Anonymize, UserIdentityIsBlanked) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root (or CAP_NET_RAW)";
    const std::string dir = scratchDirectory("anon_user");
    const std::string port = "11194";
    const std::string script =
        "cd " + dir + "; tcpdump -i lo -U -w cap.pcap 'tcp port " + port + "' 2>tcpdump.err & td=$!; " +
        "storescp " + port + " >scp.log 2>&1 & scp=$!; " +
        "for i in $(seq 50); do grep -q listening tcpdump.err && break; sleep 0.1; done; sleep 0.5; " +
        "storescu -aet MODALITY --user alice.w --password s3cretpw 127.0.0.1 " + port + " " +
        std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures/sent/store_two/ct8.dcm >scu.log 2>&1; " +
        "status=$?; sleep 0.5; kill $td $scp; wait $td $scp; exit $status";
    std::ofstream(dir + "/capture.sh") << script << "\n";
    ASSERT_EQ(std::system(("bash " + dir + "/capture.sh").c_str()), 0) << readWholeFile(dir + "/scu.log");
    const std::string captured = readWholeFile(dir + "/cap.pcap");
    ASSERT_NE(captured.find("s3cretpw"), std::string::npos);
    const RunResult r = runIn(dir, anonymizer(), "cap.pcap out.pcap");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string written = readWholeFile(dir + "/out.pcap");
    EXPECT_EQ(written.find("s3cretpw"), std::string::npos);
    EXPECT_EQ(written.find("alice.w"), std::string::npos);
    EXPECT_EQ(written.find("DOE^JANE"), std::string::npos);
    const std::string account = runIn(dir, replayBinary(), "out.pcap").out;
    EXPECT_NE(account.find("PDATATF - C_STORE_RSP"), std::string::npos) << account;
}

TEST(Anonymize, BlankedPixelsReadAsZerosInTheSavedFiles) {
    struct Case {
        const char* capture;
        const char* decompress;  // to native pixels, with dcmtk
    };
    for (const Case& c : {Case{"store_implicit.pcap", ""}, Case{"store_rle.pcap", "dcmdrle"}}) {
        SCOPED_TRACE(c.capture);
        const Anonymized a = anonymize(c.capture, "--blank-pixels");
        ASSERT_EQ(a.run.status, 0) << a.run.err;
        ASSERT_EQ(runIn(a.dir, replayBinary(), "--save-images -C after out.pcap").status, 0);
        const std::string native = std::string(c.decompress).empty()
                                       ? "cp after/*.dcm native.dcm"
                                       : std::string(c.decompress) + " after/*.dcm native.dcm";
        const std::string dump = commandOutput("cd " + a.dir + " && " + native + " && dcmdump -q +P 7fe0,0010 native.dcm");
        EXPECT_EQ(dump.find("(7fe0,0010) OW 0000\\0000\\0000"), 0u) << dump;
    }
}

// A blank baseline frame is exactly as long as asked, and decodes as black.
TEST(Anonymize, BlankBaselineFramesHaveTheirLengthAndDecode) {
    const anon::ImageShape shape{16, 16, 1, 8};
    for (uint32_t length : {190u, 191u, 192u, 193u, 4096u, 200001u}) {
        SCOPED_TRACE(length);
        std::string frame, why;
        ASSERT_TRUE(anon::blankFrame(TS_JPEG_BASELINE, shape, length, frame, why)) << why;
        ASSERT_EQ(frame.size(), length);
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        jpeg_start_decompress(&cinfo);
        EXPECT_EQ(cinfo.output_width, 16u);
        EXPECT_EQ(cinfo.output_height, 16u);
        std::vector<JSAMPLE> row(16);
        JSAMPROW rows[1] = {row.data()};
        int brightest = 0;
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows, 1);
            for (JSAMPLE v : row) brightest = std::max<int>(brightest, v);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        EXPECT_LE(brightest, 1);
    }
    std::string frame, why;
    EXPECT_FALSE(anon::blankFrame(TS_JPEG_BASELINE, shape, 100, frame, why));
    EXPECT_EQ(why, "no blank baseline JPEG frame fits in 100 bytes");
}

}  // namespace
