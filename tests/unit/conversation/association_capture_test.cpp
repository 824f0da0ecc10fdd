// Real captures of dcmtk associations fed through the plug-in's exports: the
// AE titles, presentation contexts and transfer syntaxes of the account are
// checked against dcmtk's own logs of what was proposed and accepted, the
// association log files against the window, and the negotiated map of each
// requester against what the acceptor accepted.
#include "conversation/analyser.h"
#include "test_files.h"
#include "face/exports.h"
#include "account/log_entry.h"
#include "support/run_names.h"
#include "account/options.h"
#include "tests/scratch.h"

#include "platform/host_api.h"
#include "pdu_test_util.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

const std::string kCaptures = std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures/";

// The UIDs behind the names dcmtk prints in its logs (PS3.6 registry of UIDs).
const struct {
    const char* name;
    const char* uid;
} kDcmtkNames[] = {
    {"VerificationSOPClass", "1.2.840.10008.1.1"},
    {"CTImageStorage", "1.2.840.10008.5.1.4.1.1.2"},
    {"MRImageStorage", "1.2.840.10008.5.1.4.1.1.4"},
    {"FINDStudyRootQueryRetrieveInformationModel", "1.2.840.10008.5.1.4.1.2.2.1"},
    {"FINDModalityWorklistInformationModel", "1.2.840.10008.5.1.4.31"},
    {"LittleEndianImplicit", "1.2.840.10008.1.2"},
    {"LittleEndianExplicit", "1.2.840.10008.1.2.1"},
    {"BigEndianExplicit", "1.2.840.10008.1.2.2"},
};

std::string uidOf(const std::string& dcmtkName) {
    for (const auto& n : kDcmtkNames) {
        if (dcmtkName == n.name) return n.uid;
    }
    return "unmapped:" + dcmtkName;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \r\n"), e = s.find_last_not_of(" \r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// One association as a line that both sides can produce:
// "CALLING>CALLED [id abstract {proposed,...} => accepted] ...".
struct Association {
    std::string calling, called;
    struct Context {
        std::vector<std::string> proposed;
        std::string abstractSyntax, accepted;
    };
    std::map<int, Context> contexts;

    std::string line() const {
        std::string s = calling + ">" + called;
        for (const auto& c : contexts) {
            s += " [" + std::to_string(c.first) + " " + c.second.abstractSyntax + " {";
            for (const std::string& t : c.second.proposed) s += t + ",";
            s += "} => " + c.second.accepted + "]";
        }
        return s;
    }
};

// The associations an acceptor's dcmtk log shows, each from its A-ASSOCIATE-RQ
// block and the A-ASSOCIATE-AC block that answers it.
std::vector<Association> fromDcmtkLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Association> out;
    std::string line, block;
    Association::Context* context = nullptr;
    bool inProposedList = false;
    while (std::getline(in, line)) {
        if (line.find("BEGIN A-ASSOCIATE-RQ") != std::string::npos) {
            out.emplace_back();
            block = "RQ";
        } else if (line.find("BEGIN A-ASSOCIATE-AC") != std::string::npos) {
            block = "AC";
        } else if (line.find("END A-ASSOCIATE") != std::string::npos) {
            block.clear();
        }
        if (block.empty() || out.empty()) continue;
        Association& a = out.back();
        const std::string text = line.size() > 3 ? line.substr(3) : std::string();
        const std::string value = trim(text.substr(text.find(':') + 1));
        if (block == "RQ" && startsWith(text, "Calling Application Name:")) a.calling = value;
        if (block == "RQ" && startsWith(text, "Called Application Name:")) a.called = value;
        if (startsWith(trim(text), "Context ID:")) {
            context = &a.contexts[std::stoi(value)];
            inProposedList = false;
        } else if (context != nullptr && startsWith(trim(text), "Abstract Syntax:")) {
            context->abstractSyntax = uidOf(value.substr(1));
        } else if (block == "RQ" && startsWith(trim(text), "Proposed Transfer Syntax(es):")) {
            inProposedList = true;
        } else if (block == "RQ" && inProposedList && startsWith(trim(text), "=")) {
            context->proposed.push_back(uidOf(trim(text).substr(1)));
        } else if (block == "AC" && context != nullptr && startsWith(trim(text), "Accepted Transfer Syntax:")) {
            context->accepted = uidOf(value.substr(1));
        } else {
            inProposedList = false;
        }
    }
    return out;
}

// An entry of the account: its lines and where it came from.
struct Entry {
    std::string stamp;      // the timestamp line without Idx
    std::string from, to;   // "address:port"
    std::string title;      // e.g. "AA_RQ"
    std::string text;       // the whole entry as the log file holds it
    std::vector<std::string> body;
};

std::vector<Entry> entriesOf(const std::string& window) {
    std::vector<Entry> out;
    size_t pos = 0;
    while ((pos = window.find("[", pos)) != std::string::npos) {
        size_t next = window.find("\r\n\r\n[", pos);
        next = next == std::string::npos ? window.size() : next + 4;
        const std::string raw = window.substr(pos, next - pos);
        pos = next;
        std::istringstream lines(raw);
        std::string stampLine, direction, l;
        std::getline(lines, stampLine);
        std::getline(lines, direction);
        Entry e;
        e.stamp = stampLine.substr(0, stampLine.find(" - ") + 3);
        const size_t arrow = direction.find(" ---> ");
        e.from = direction.substr(0, arrow);
        const size_t space = direction.find(' ', arrow + 6);
        e.to = direction.substr(arrow + 6, space - arrow - 6);
        e.title = trim(direction.substr(space + 1));
        while (std::getline(lines, l)) {
            if (trim(l).size() > 0) e.body.push_back(trim(l));
        }
        e.text = e.stamp + "\r\n" + raw.substr(raw.find("\r\n") + 2);
        out.push_back(e);
    }
    return out;
}

std::string valueAfter(const std::string& line, const std::string& label) {
    return startsWith(line, label) ? trim(line.substr(label.size())) : std::string();
}

// The associations of the account, keyed by the requester's endpoint.
std::map<std::string, Association> fromAccount(const std::vector<Entry>& entries) {
    std::map<std::string, Association> out;
    for (const Entry& e : entries) {
        if (e.title != "AA_RQ" && e.title != "AA_AC") continue;
        const bool request = e.title == "AA_RQ";
        Association& a = out[request ? e.from : e.to];
        Association::Context* context = nullptr;
        for (const std::string& l : e.body) {
            if (request && startsWith(l, "Calling AET:")) a.calling = valueAfter(l, "Calling AET:");
            if (request && startsWith(l, "Called  AET:")) a.called = valueAfter(l, "Called  AET:");
            if (startsWith(l, "Presentation Context ID:"))
                context = &a.contexts[std::stoi(valueAfter(l, "Presentation Context ID:"))];
            if (context == nullptr) continue;
            if (startsWith(l, "AbstractSyntaxName:")) context->abstractSyntax = valueAfter(l, "AbstractSyntaxName:");
            if (startsWith(l, "TransferSyntaxName:")) {
                if (request)
                    context->proposed.push_back(valueAfter(l, "TransferSyntaxName:"));
                else
                    context->accepted = valueAfter(l, "TransferSyntaxName:");
            }
        }
    }
    return out;
}

std::vector<std::string> sortedLines(const std::vector<Association>& list) {
    std::vector<std::string> lines;
    for (const Association& a : list) lines.push_back(a.line());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Feeds every frame of a capture through the exports with the capture's clock,
// as the host does. After each frame that brought an A-ASSOCIATE-AC, the map
// of the requester's record (the frame's destination) is taken.
class CaptureTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDirectory("captures");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        forgetNamesInRun();
        resetRecordingOptions();
        requesterMaps_.clear();
        Trawlex_PlugIn_init(0);
        window_ = std::make_unique<WindowCapture>();
    }
    void TearDown() override {
        Trawlex_PlugIn_init(0);
        window_.reset();
        resetRecordingOptions();
        std::filesystem::current_path("/tmp");
        std::filesystem::remove_all(dir_);
    }

    void replay(const std::string& capture) {
        std::vector<CaptureFrame> frames;
        std::string error;
        ASSERT_TRUE(readCaptureFrames(kCaptures + capture, frames, error)) << error;
        for (const CaptureFrame& f : frames) {
            trawlex_host::set_clock(f.seconds, f.microseconds);
            const size_t before = window_->text().size();
            Trawlex_PlugIn_onDataEx(f.record.data(), f.payload.data(), static_cast<int32_t>(f.payload.size()), f.number);
            if (window_->text().find(" AA_AC\r\n", before) == std::string::npos) continue;
            uint32_t address;
            uint16_t port;
            std::memcpy(&address, f.record.data() + 24, 4);
            std::memcpy(&port, f.record.data() + 30, 2);
            std::map<uint8_t, DcmTransferSyntax> map;
            theAnalyser().transferSyntaxes(makeEndpointKey(address, port), map);
            in_addr a;
            a.s_addr = address;
            requesterMaps_[std::string(inet_ntoa(a)) + ":" + std::to_string(port)] = map;
        }
    }

    std::string dir_;
    std::unique_ptr<WindowCapture> window_;
    std::map<std::string, std::map<uint8_t, DcmTransferSyntax>> requesterMaps_;
};

struct Capture {
    const char* name;
    bool overlapping;  // associations share the acceptor's endpoint at the same time
};
const Capture kCaptureList[] = {
    {"echo", false}, {"store_two", false}, {"reject", false}, {"abort", false}, {"services", false},
    {"two_assoc", true},
};

// The log file name of each request in the account: its time, its titles and,
// for a name used before in the run, _2, _3 ...
std::map<std::string, std::string> logFileNames(const std::vector<Entry>& entries,
                                                const std::map<std::string, Association>& account) {
    std::map<std::string, std::string> names;
    std::map<std::string, int> used;
    for (const Entry& e : entries) {
        if (e.title != "AA_RQ") continue;
        const Association& a = account.at(e.from);
        std::string stamp;
        for (char c : e.stamp) {
            if (c >= '0' && c <= '9') stamp += c;
        }
        std::string base = stamp.substr(0, 8) + "_" + stamp.substr(8, 6) + "_" + a.calling + "_" + a.called;
        const int n = ++used[base];
        names[e.from] = base + (n > 1 ? "_" + std::to_string(n) : "") + ".txt";
    }
    return names;
}

}  // namespace

TEST_F(CaptureTest, AccountMatchesWhatDcmtkProposedAndAccepted) {
    g_autoSaveLog = 1;
    for (const Capture& c : kCaptureList) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        g_autoSaveLog = 1;
        replay(std::string(c.name) + ".pcap");
        const std::vector<Entry> entries = entriesOf(window_->text());
        const std::map<std::string, Association> account = fromAccount(entries);
        const std::vector<Association> dcmtk = fromDcmtkLog(kCaptures + "logs/" + c.name + "_scp.txt");
        ASSERT_FALSE(dcmtk.empty());

        std::vector<Association> seen;
        for (const auto& a : account) seen.push_back(a.second);
        EXPECT_EQ(sortedLines(seen), sortedLines(dcmtk));

        // Each requester decodes its data with what was accepted.
        for (const auto& a : account) {
            std::map<uint8_t, DcmTransferSyntax> accepted;
            for (const auto& context : a.second.contexts) {
                if (!context.second.accepted.empty())
                    accepted[static_cast<uint8_t>(context.first)] = fromUID(context.second.accepted);
            }
            if (accepted.empty()) continue;
            EXPECT_EQ(requesterMaps_[a.first], accepted) << a.first;
        }

        // One log file per association; each holds that connection's entries
        // as the window shows them, without the packet index.
        const std::map<std::string, std::string> names = logFileNames(entries, account);
        size_t fileCount = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) fileCount += e.is_regular_file();
        EXPECT_EQ(fileCount, names.size());
        for (const auto& n : names) {
            ASSERT_TRUE(std::filesystem::exists(n.second)) << n.second;
            if (c.overlapping) continue;
            std::string expected;
            for (const Entry& e : entries) {
                if (e.from == n.first || e.to == n.first) expected += e.text;
            }
            EXPECT_EQ(readFile(n.second), expected) << n.second;
        }
    }
}

TEST_F(CaptureTest, RejectionAndAbortAsTheirLogsTellThem) {
    replay("reject.pcap");
    // reject_scu.txt: "Result: Rejected Permanent, Source: Service User",
    // "Reason: Called AE Title Not Recognized".
    std::vector<Entry> entries = entriesOf(window_->text());
    auto rj = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.title == "AA_RJ"; });
    ASSERT_NE(rj, entries.end());
    EXPECT_EQ(rj->body, (std::vector<std::string>{"Result: 1 - rejected-permanent", "Source: 1 - DICOM UL service-user",
                                                  "Reason: 7 - called-AE-title-not-recognized"}));
    EXPECT_EQ(rj->to, std::find_if(entries.begin(), entries.end(), [](const Entry& e) {
                          return e.title == "AA_RQ";
                      })->from);

    TearDown();
    SetUp();
    replay("abort.pcap");
    // abort_scu.txt: "Aborting Association"; dcmtk's user abort is source 0, reason 0.
    entries = entriesOf(window_->text());
    auto ab = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.title == "AB_RQ"; });
    ASSERT_NE(ab, entries.end());
    EXPECT_EQ(ab->body, std::vector<std::string>{"Source: 0 Reason: 0"});
    const auto rq = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.title == "AA_RQ"; });
    ASSERT_NE(rq, entries.end());
    EXPECT_EQ(ab->from, rq->from);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.title == "AR_RQ"; }), 0);
}

TEST_F(CaptureTest, CategoriesSelectTheServicesOfARealCapture) {
    struct Case {
        uint32_t mask;
        std::vector<std::string> called;  // the associations recorded, by called AE title
    } cases[] = {
        {kRecordWorklist, {"WLMSCP"}},
        {kRecordQueryRetrieve, {"ARCHIVE"}},
        {kRecordStorage, {"ARCHIVE"}},
        {kRecordFilmPrint | kRecordMpps | kRecordStorageCommitment, {}},
        {kRecordAll, {"ARCHIVE", "ARCHIVE", "ARCHIVE", "WLMSCP"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        g_recordMask = c.mask;
        replay("services.pcap");
        const std::map<std::string, Association> account = fromAccount(entriesOf(window_->text()));
        std::vector<std::string> called;
        for (const auto& a : account) called.push_back(a.second.called);
        std::sort(called.begin(), called.end());
        EXPECT_EQ(called, c.called) << "mask " << c.mask;
        for (const auto& a : account) {
            // what was recorded is whole: its request and the answer to it
            for (const auto& context : a.second.contexts) EXPECT_FALSE(context.second.accepted.empty()) << a.first;
        }
    }
}
