// Every image stored over the wire in the real captures is saved as a .dcm file
// whose data set dcmdump shows equal to the file that was sent.
#include "run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// The value dcmdump shows for one tag: "(0008,0018) UI [1.2.3]  # ..." gives 1.2.3.
std::string dumpValue(const std::string& file, const char* tag) {
    const std::string line = commandOutput("dcmdump -q -Un +P " + std::string(tag) + " '" + file + "' 2>&1");
    const size_t open = line.find('['), close = line.find(']');
    return open != std::string::npos && close != std::string::npos ? line.substr(open + 1, close - open - 1) : "";
}

// dcmdump's account of the data set, without what legitimately differs between
// the sent file and ours: the meta group, group lengths, delimiters, length
// forms and the basic offset table of encapsulated pixel data.
std::string dataSetDump(const std::string& file) {
    std::istringstream lines(commandOutput("dcmdump -q -Un '" + file + "' 2>&1"));
    std::string out, line;
    bool skipNextItem = false;
    while (std::getline(lines, line)) {
        const size_t at = line.find('(');
        if (at == std::string::npos || line.compare(0, at, std::string(at, ' ')) != 0) continue;
        const std::string tag = line.substr(at, 11);
        if (tag.compare(1, 4, "0002") == 0 || tag.compare(6, 4, "0000") == 0 || tag == "(fffe,e00d)" ||
            tag == "(fffe,e0dd)")
            continue;
        if (tag == "(fffe,e000)" && skipNextItem) {
            skipNextItem = false;
            continue;
        }
        const size_t comment = line.find(" #");
        if (comment != std::string::npos) line.erase(comment);
        for (const char* form : {"(Sequence with", "(Item with", "(PixelSequence"}) {
            const size_t p = line.find(form);
            if (p != std::string::npos) {
                if (std::string(form) == "(PixelSequence") skipNextItem = true;
                line.erase(p);
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::vector<std::string> dicomFiles(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dcm") == 0) files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

struct StoreCase {
    const char* scenario;
    const char* transferSyntax;  // the one the image crossed the wire in, or empty
};

class SavedImages : public testing::TestWithParam<StoreCase> {};

}  // namespace

TEST_P(SavedImages, EqualToTheSentFile) {
    const StoreCase& c = GetParam();
    const std::string out = scratchDirectory("saved");
    const RunResult r = replay("--save-images --no-window -C " + out + " " + captureFile(std::string(c.scenario) + ".pcap"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> sent = dicomFiles(captureFile("sent/" + std::string(c.scenario)));
    ASSERT_FALSE(sent.empty());
    for (const std::string& file : sent) {
        const std::string uid = dumpValue(file, "0008,0018");
        ASSERT_FALSE(uid.empty()) << file;
        const std::string saved = out + "/" + uid + ".dcm";
        ASSERT_EQ(access(saved.c_str(), F_OK), 0) << c.scenario << ": no " << saved;
        EXPECT_EQ(dataSetDump(saved), dataSetDump(file)) << c.scenario << ": " << file;
        const std::string check = commandOutput("dcmdump -q '" + saved + "' 2>&1 >/dev/null");
        EXPECT_EQ(check, "") << saved;  // dcmdump reads it without complaint
        if (*c.transferSyntax) {
            EXPECT_EQ(dumpValue(saved, "0002,0010"), c.transferSyntax) << saved;
        }
        EXPECT_EQ(dumpValue(saved, "0002,0003"), uid) << saved;
    }
}

INSTANTIATE_TEST_SUITE_P(RealCaptures, SavedImages,
                         testing::Values(StoreCase{"store_two", ""}, StoreCase{"store_implicit", "1.2.840.10008.1.2"},
                                         StoreCase{"store_explicit_le", "1.2.840.10008.1.2.1"},
                                         StoreCase{"store_explicit_be", "1.2.840.10008.1.2.2"},
                                         StoreCase{"store_jpeg", "1.2.840.10008.1.2.4.70"},
                                         StoreCase{"store_rle", "1.2.840.10008.1.2.5"},
                                         StoreCase{"store_compressed", ""}, StoreCase{"store_large", ""},
                                         StoreCase{"store_pdu16k", ""}, StoreCase{"store_pdu64k", ""},
                                         StoreCase{"get", ""}, StoreCase{"move", ""}, StoreCase{"two_assoc", ""},
                                         // Real networks: every byte of every store is in the capture, if
                                         // out of order, twice, or in PDUs longer than 64 KiB.
                                         StoreCase{"net_clean", ""}, StoreCase{"net_loss_before", ""},
                                         StoreCase{"net_loss_after", ""}, StoreCase{"net_duplicates", ""},
                                         StoreCase{"net_jitter", ""}, StoreCase{"net_pdu128k", ""},
                                         StoreCase{"net_pdu116794", ""}, StoreCase{"net_cut_assoc", ""}),
                         [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.scenario); });

namespace {

// Captures with bytes missing: how many stores are whole in them, and the
// line every loss must have in the account.
struct LossCase {
    const char* scenario;
    size_t wholeStores;  // recorded C-STORE requests whose data set is complete
    size_t saved;        // of them saved (their transfer syntax known or soundly inferred)
    const char* line;    // the direction line of the loss
};

class LostBytes : public testing::TestWithParam<LossCase> {};

}  // namespace

// Stores whose bytes are all there are recorded; every saved file is equal to
// one that was sent (none is saved corrupted); every loss has its line.
TEST_P(LostBytes, NothingCorruptIsSavedAndTheLossIsNamed) {
    const LossCase& c = GetParam();
    const std::string out = scratchDirectory("lost");
    const RunResult r = replay("--save-images -C " + out + " " + captureFile(std::string(c.scenario) + ".pcap"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out.substr(0, 3000);
    size_t stores = 0;
    for (size_t at = r.out.find("PDATATF - C_STORE_RQ\n"); at != std::string::npos;
         at = r.out.find("PDATATF - C_STORE_RQ\n", at + 1))
        ++stores;
    EXPECT_GE(stores, c.wholeStores) << c.scenario;
    std::vector<std::string> sent;
    for (const std::string& file : dicomFiles(captureFile("sent/" + std::string(c.scenario))))
        sent.push_back(dataSetDump(file));
    EXPECT_EQ(dicomFiles(out).size(), c.saved) << c.scenario;
    for (const std::string& saved : dicomFiles(out)) {
        const std::string dump = dataSetDump(saved);
        EXPECT_NE(std::find(sent.begin(), sent.end(), dump), sent.end()) << c.scenario << ": " << saved;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealCaptures, LostBytes,
    testing::Values(LossCase{"net_snap200", 0, 0, "10.214.1.1:59552 ---> 10.214.2.1:21417 TCP gap: 8677 bytes missing"},
                    LossCase{"net_cut_assoc", 6, 6, "the association began before the capture; 8167 bytes skipped"},
                    LossCase{"net_cut_command", 4, 4, "Transfer syntax inferred: 1.2.840.10008.1.2.1"},
                    LossCase{"net_cut_data", 3, 3, "the association began before the capture; 4690 bytes skipped"}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.scenario); });

namespace {

// What tests/e2e/capture_truth.py reads in a capture on its own (TCP put back
// in order by sequence number, PDUs found by their framing): per direction
// where its first PDU begins, and every message, whole or not.
struct TruthDirection {
    std::string sender, receiver;
    bool syn = false;
    uint64_t skipped = 0, missing = 0;
    int firstType = 0;
};
struct TruthMessage {
    std::string sender, receiver;
    std::string field, id;  // "?" where the command set was cut
    bool whole = false;
    std::string uid;
};
struct Truth {
    std::vector<TruthDirection> directions;
    std::vector<TruthMessage> messages;
};

std::string truthScript() { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/e2e/capture_truth.py"; }

Truth truthOf(const std::string& capture) {
    Truth truth;
    std::istringstream lines(commandOutput("python3 '" + truthScript() + "' facts '" + capture + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind, sender, receiver;
        in >> kind >> sender >> receiver;
        if (kind == "direction") {
            TruthDirection d;
            std::string syn, first, skipped, missing;
            in >> syn >> first >> skipped >> missing;
            d.sender = sender;
            d.receiver = receiver;
            d.syn = syn == "syn";
            d.skipped = std::stoull(skipped.substr(skipped.find('=') + 1));
            d.missing = std::stoull(missing.substr(missing.find('=') + 1));
            truth.directions.push_back(d);
        } else if (kind == "begins") {
            for (TruthDirection& d : truth.directions)
                if (d.sender == sender && d.receiver == receiver) in >> d.firstType;
        } else if (kind == "message") {
            TruthMessage m;
            std::string state;
            m.sender = sender;
            m.receiver = receiver;
            in >> m.field >> m.id >> state >> m.uid;
            m.whole = state == "whole";
            truth.messages.push_back(m);
        }
    }
    return truth;
}

// The titles of the account's direction lines from sender to receiver.
std::vector<std::string> titlesOf(const std::string& account, const std::string& sender, const std::string& receiver) {
    std::vector<std::string> titles;
    const std::string head = sender + " ---> " + receiver + " ";
    std::istringstream lines(account);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, head.size(), head) == 0) titles.push_back(line.substr(head.size()));
    return titles;
}

size_t countStarting(const std::vector<std::string>& titles, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(titles.begin(), titles.end(), [&](const std::string& t) {
        return t.compare(0, prefix.size(), prefix) == 0;
    }));
}

// The entries that name the data set of the message with this ID lost.
size_t namedLost(const std::vector<std::string>& titles, const std::string& id) {
    const std::string prefix = "message lost: the data set of ", suffix = " (message ID " + id + ")";
    return static_cast<size_t>(std::count_if(titles.begin(), titles.end(), [&](const std::string& t) {
        return t.compare(0, prefix.size(), prefix) == 0 && t.size() >= prefix.size() + suffix.size() &&
               t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
}

// A capture with bytes missing or begun late: a committed one, or one made
// from it by capture_truth.py's derive operations (frames as numbered in it).
struct TruthCase {
    const char* name;
    const char* scenario;  // its capture and its sent files
    const char* derive;    // operations, or empty
};

class TrueLosses : public testing::TestWithParam<TruthCase> {};

}  // namespace

// Checked against the capture as the second reader sees it, never against
// what the plug-in printed before: every direction begun before the capture
// says so once with the exact bytes before its first PDU; the holes add up
// to the bytes missing; every message whose bytes are all there is recorded
// and its store saved equal to the file sent, in that file's transfer
// syntax; every other one is named lost exactly once, with its message ID
// where its command set was read.
TEST_P(TrueLosses, EveryMessageIsSavedOrNamedLostOnce) {
    const TruthCase& c = GetParam();
    const std::string work = scratchDirectory("truth");
    std::string capture = captureFile(std::string(c.scenario) + ".pcap");
    if (*c.derive) {
        const std::string derived = work + "/" + c.name + ".pcap";
        ASSERT_EQ(commandOutput("python3 '" + truthScript() + "' derive '" + capture + "' '" + derived + "' " + c.derive +
                          " 2>&1; echo $?"),
                  "0\n");
        capture = derived;
    }
    const Truth truth = truthOf(capture);
    ASSERT_FALSE(truth.directions.empty()) << c.name;
    const std::string out = work + "/saved";
    const RunResult r = replay("--save-images --clock capture -C " + out + " '" + capture + "'");
    ASSERT_EQ(r.status, 0) << r.err;

    for (const TruthDirection& d : truth.directions) {
        const std::vector<std::string> titles = titlesOf(r.out, d.sender, d.receiver);
        const std::string where = std::string(c.name) + " " + d.sender + " ---> " + d.receiver;
        const bool late = !d.syn && !(d.skipped == 0 && d.firstType >= 1 && d.firstType <= 3);
        const std::string began = "the association began before the capture; ";
        ASSERT_EQ(countStarting(titles, began), late ? 1u : 0u) << where << "\n" << r.out.substr(0, 2000);
        if (late) {
            const std::string said = d.skipped == 0 ? "the capture starts at a PDU, no bytes skipped"
                                                    : std::to_string(d.skipped) + " bytes skipped";
            EXPECT_EQ(countStarting(titles, began + said), 1u) << where;
        }
        uint64_t missing = 0;
        for (const std::string& t : titles)
            if (t.compare(0, 9, "TCP gap: ") == 0) missing += std::stoull(t.substr(9));
        EXPECT_EQ(missing, d.missing) << where;

        size_t lost = 0, commands = 0;
        for (const TruthMessage& m : truth.messages) {
            if (m.sender != d.sender || m.receiver != d.receiver) continue;
            if (m.field == "1") ++commands;
            if (m.whole) {
                EXPECT_EQ(namedLost(titles, m.id), 0u) << where << ": message " << m.id << " is whole";
                continue;
            }
            ++lost;
            if (m.id != "?") {
                EXPECT_EQ(namedLost(titles, m.id), 1u) << where << ": message " << m.id;
            }
        }
        EXPECT_EQ(countStarting(titles, "message lost: "), lost) << where << "\n" << r.out.substr(0, 3000);
        EXPECT_GE(countStarting(titles, "PDATATF - C_STORE_RQ"), commands) << where;
    }

    size_t stores = 0;
    for (const TruthMessage& m : truth.messages) {
        if (m.field != "1" || !m.whole) continue;
        ++stores;
        const std::string saved = out + "/" + m.uid + ".dcm";
        ASSERT_EQ(access(saved.c_str(), F_OK), 0) << c.name << ": message " << m.id << " not saved";
        size_t sent = 0;
        for (const std::string& file : dicomFiles(captureFile("sent/" + std::string(c.scenario)))) {
            if (dumpValue(file, "0008,0018") != m.uid) continue;
            ++sent;
            EXPECT_EQ(dataSetDump(saved), dataSetDump(file)) << saved;
            EXPECT_EQ(dumpValue(saved, "0002,0010"), dumpValue(file, "0002,0010")) << saved;
        }
        EXPECT_EQ(sent, 1u) << c.name << ": " << m.uid << " among the files sent";
    }
    EXPECT_EQ(dicomFiles(out).size(), stores) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    RealCaptures, TrueLosses,
    testing::Values(// The real lossy, reordered and large-PDU captures as they were taken.
                    TruthCase{"net_clean", "net_clean", ""}, TruthCase{"net_loss_before", "net_loss_before", ""},
                    TruthCase{"net_loss_after", "net_loss_after", ""}, TruthCase{"net_duplicates", "net_duplicates", ""},
                    TruthCase{"net_jitter", "net_jitter", ""}, TruthCase{"net_pdu128k", "net_pdu128k", ""},
                    TruthCase{"net_pdu116794", "net_pdu116794", ""},
                    TruthCase{"net_cut_assoc", "net_cut_assoc", ""},
                    TruthCase{"net_cut_command", "net_cut_command", ""},
                    TruthCase{"net_cut_data", "net_cut_data", ""},
                    // The 12 bytes of PDU and PDV header of the second store's command.
                    TruthCase{"command_header_hole", "net_clean", "drop=36"},
                    // ... and the rest of that command PDU: its data set comes whole.
                    TruthCase{"command_lost", "net_clean", "drop=36 trim=37:136"},
                    // The command header, then a segment inside the same message's data set.
                    TruthCase{"command_header_and_data_holes", "net_clean", "drop=36 drop=40"},
                    TruthCase{"two_holes_in_one_data_set", "net_clean", "drop=40 drop=42"},
                    // A hole cuts the last data set's PDU; before the end of that PDU has
                    // come, a second hole takes the header of the next message's command.
                    TruthCase{"data_set_hole_then_next_command_header", "net_clean", "drop=107 drop=112"},
                    // A hole inside the A-ASSOCIATE-RQ, then the first command's header.
                    TruthCase{"request_hole_then_command_header", "net_clean", "drop=8 drop=24"},
                    TruthCase{"request_hole_then_command_header_large", "net_pdu128k", "drop=8 drop=24"},
                    // The segment that begins the second data PDU of the fifth store.
                    TruthCase{"data_pdu_header_hole", "net_clean", "drop=78"},
                    // A hole inside a 131072-byte PDU, and a start inside another.
                    TruthCase{"hole_in_large_pdu", "net_pdu128k", "drop=80"},
                    TruthCase{"start_in_large_pdu", "net_pdu128k", "from=60"},
                    // One direction alone, begun inside a data set, and begun with its A-ASSOCIATE.
                    TruthCase{"one_direction_midstream", "net_cut_data", "src=10.214.1.1"},
                    TruthCase{"one_direction_from_syn", "net_clean", "src=10.214.1.1"},
                    // Starts at a PDU, inside a command, and inside data sets at several depths.
                    TruthCase{"start_at_command_pdu", "net_clean", "from=36"},
                    TruthCase{"start_in_command", "net_clean", "from=26"},
                    TruthCase{"start_in_data_set", "net_clean", "from=39"},
                    TruthCase{"start_in_long_data_set", "net_clean", "from=68"},
                    TruthCase{"start_in_second_data_pdu", "net_clean", "from=79"}),
    [](const testing::TestParamInfo<TruthCase>& info) { return std::string(info.param.name); });

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The dcmtk tool that decompresses a file of this transfer syntax.
const char* decompressor(const std::string& uid) {
    if (uid.compare(0, 21, "1.2.840.10008.1.2.4.8") == 0) return "dcmdjpls";
    if (uid == "1.2.840.10008.1.2.5") return "dcmdrle";
    return "dcmdjpeg";
}

}  // namespace

// Six associations each storing one compressed image (JPEG baseline,
// extended, lossless first-order prediction, JPEG-LS lossless and
// near-lossless, RLE), captured without their A-ASSOCIATEs: each image's
// transfer syntax is told from its first fragment, said in the record, and
// the file saved is the one saved where the A-ASSOCIATE named the syntax.
TEST(InferredCompression, SavedAsWhereTheAssociationNamedIt) {
    const std::string named = scratchDirectory("named"), cut = scratchDirectory("inferred");
    const RunResult withAssociation =
        replay("--save-images --no-window -C " + named + " " + captureFile("store_compressed.pcap"));
    ASSERT_EQ(withAssociation.status, 0) << withAssociation.err;
    const RunResult r = replay("--save-images -C " + cut + " " + captureFile("store_compressed_cut.pcap"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> sent = dicomFiles(captureFile("sent/store_compressed_cut"));
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(dicomFiles(cut).size(), sent.size());
    for (const std::string& file : sent) {
        const std::string uid = dumpValue(file, "0008,0018"), syntax = dumpValue(file, "0002,0010");
        const std::string saved = cut + "/" + uid + ".dcm";
        ASSERT_EQ(access(saved.c_str(), F_OK), 0) << file << ": no " << saved;
        EXPECT_NE(r.out.find("Transfer syntax inferred: " + syntax + "\n"), std::string::npos) << file;
        EXPECT_EQ(dumpValue(saved, "0002,0010"), syntax) << saved;
        EXPECT_EQ(dataSetDump(saved), dataSetDump(file)) << saved;
        EXPECT_EQ(fileBytes(saved), fileBytes(named + "/" + uid + ".dcm")) << saved;
        EXPECT_EQ(commandOutput(std::string(decompressor(syntax)) + " '" + saved + "' " + cut + "/plain 2>&1; echo $?"),
                  "0\n")
            << saved;
    }
}
