// P-DATA-TF reassembly: fragment layouts, transfer syntaxes, malformed items,
// and the same byte stream cut into segments of any size.
#include "conversation/analyser.h"
#include "conversation/stream.h"
#include "dimse/pdata_tf.h"
#include "platform/host_api.h"

#include "dimse_message_util.h"
#include "segment_feed.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

const EndpointKey kScu = makeEndpointKey(kLoopback, 40000);
const EndpointKey kScp = makeEndpointKey(kLoopback, 104);

// The records of a window text, in order: their titles and the error lines.
std::vector<std::string> events(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t p = line.find("PDATATF - ");
        if (p != std::string::npos) out.push_back(line.substr(p + 10));
        else if (line == "Unknowed Command" || line.rfind("Failed to decode", 0) == 0) out.push_back(line);
    }
    return out;
}

struct LayoutCase {
    const char* name;
    std::vector<Bytes> feeds;  // each appended and run as one packet
    std::vector<std::string> expected;
};

}  // namespace

TEST(PDataTF, FragmentLayouts) {
    const Bytes cmd = storeCommand(), ds = ctDataSet();
    const Bytes ds1(ds.begin(), ds.begin() + 20), ds2(ds.begin() + 20, ds.begin() + 50), ds3(ds.begin() + 50, ds.end());
    const LayoutCase cases[] = {
        {"command and data set in separate PDUs",
         {pdataTf(pdv(1, 3, cmd)), pdataTf(pdv(1, 2, ds))},
         {"C_STORE_RQ", "DataSet"}},
        {"data set over three PDUs",
         {pdataTf(pdv(1, 3, cmd)), pdataTf(pdv(1, 0, ds1)), pdataTf(pdv(1, 0, ds2)), pdataTf(pdv(1, 2, ds3))},
         {"C_STORE_RQ", "DataSet"}},
        {"command's last fragment and the data set's first in one PDU",
         {pdataTf(pdv(1, 1, Bytes(cmd.begin(), cmd.begin() + 10)) + pdv(1, 3, Bytes(cmd.begin() + 10, cmd.end())) +
                  pdv(1, 0, ds1)),
          pdataTf(pdv(1, 0, ds2) + pdv(1, 2, ds3))},
         {"C_STORE_RQ", "DataSet"}},
        {"two whole messages in one PDU", {pdataTf(pdv(1, 3, cmd) + pdv(1, 2, ds))}, {"C_STORE_RQ", "DataSet"}},
        {"a data set with no command before it", {pdataTf(pdv(1, 2, ds))}, {"Unknowed Command"}},
        {"an empty P-DATA-TF", {pdataTf(Bytes())}, {}},
        {"an item length below 2 skips its PDU",
         {pdataTf(Bytes{0, 0, 0, 1, 1} + pdv(1, 3, cmd)), pdataTf(pdv(1, 3, cmd))},
         {"C_STORE_RQ"}},
        {"an item running past its PDU skips the PDU",
         {pdataTf(Bytes{0, 0, 0x40, 0, 1, 3} + cmd), pdataTf(pdv(1, 3, cmd))},
         {"C_STORE_RQ"}},
        {"a data set cut short fails to decode", {pdataTf(pdv(1, 3, cmd)), pdataTf(pdv(1, 2, Bytes(ds.begin(), ds.end() - 1)))},
         {"C_STORE_RQ", "Failed to decode DataSet: 6!"}},
    };
    for (const LayoutCase& c : cases) {
        WindowCapture window;
        dcmStream stream(0x3f);
        for (const Bytes& f : c.feeds) {
            ASSERT_TRUE(stream.m_buffer.append(f.data(), static_cast<uint32_t>(f.size())));
            EXPECT_TRUE(stream.runPdus({kScu, kScp}, 1)) << c.name;
        }
        EXPECT_EQ(events(window.text()), c.expected) << c.name << "\n" << window.text();
        EXPECT_EQ(stream.m_buffer.length(), 0u) << c.name;
        // A PDU that ends inside a message (or carries none) leaves the reader collecting.
        if (!c.expected.empty()) {
            EXPECT_EQ(stream.m_dimse.reader, nullptr) << c.name;
        }
    }
}

TEST(PDataTF, TransferSyntaxOfThePresentationContext) {
    // Rows = 512 as an explicit VR big endian element: group, element, "US", length 2, value.
    const Bytes bigEndianRows = {0x00, 0x28, 0x00, 0x10, 'U', 'S', 0x00, 0x02, 0x02, 0x00};
    const Bytes implicitRows = implicitElement(0x00280010, usValue(512));
    struct Case {
        const char* name;
        std::string uid;  // for context 3, empty for no entry
        Bytes dataSet;
    } cases[] = {
        {"no entry: implicit little endian", "", implicitRows},
        {"explicit big endian", "1.2.840.10008.1.2.2", bigEndianRows},
        {"a UID with its NUL pad", std::string("1.2.840.10008.1.2.2\0", 20), bigEndianRows},
    };
    for (const Case& c : cases) {
        WindowCapture window;
        dcmStream stream(0x3f);
        if (!c.uid.empty()) {
            stream.association().syntaxes().set(3, reinterpret_cast<const uint8_t*>(c.uid.data()),
                                                       static_cast<uint32_t>(c.uid.size()));
        }
        const Bytes feed = pdataTf(pdv(3, 3, storeCommand())) + pdataTf(pdv(3, 2, c.dataSet));
        stream.m_buffer.append(feed.data(), static_cast<uint32_t>(feed.size()));
        stream.runPdus({kScu, kScp}, 1);
        EXPECT_NE(window.text().find("Presentation Context ID: 3\r\n(0028,0010),US,2,Rows\t0512 \r\n"), std::string::npos)
            << c.name << "\n" << window.text();
    }
}

TEST(PDataTF, NothingIsWrittenForAStreamNotRecorded) {
    WindowCapture window;
    dcmStream stream(0x01);
    const Bytes feed = pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, ctDataSet()));
    stream.m_buffer.append(feed.data(), static_cast<uint32_t>(feed.size()));
    EXPECT_TRUE(stream.runPdus({kScu, kScp}, 1));
    EXPECT_EQ(window.text(), "");
    EXPECT_EQ(stream.m_buffer.length(), 0u);
    EXPECT_EQ(stream.m_dimse.lastCommandField, 0);  // nothing decoded
}

TEST(PDataTF, PduLengthLimits) {
    dcmStream waits(0x3f);
    const Bytes header = {4, 0, 0, 0, 0xFF, 0xFF};  // length 65535
    waits.m_buffer.append(header.data(), 6);
    EXPECT_TRUE(waits.runPdus({kScu, kScp}, 1));
    // The header is read at once; nothing is held for the bytes it declares.
    EXPECT_EQ(waits.m_buffer.length(), 0u);
    EXPECT_EQ(waits.m_buffer.capacity(), 0u);
    EXPECT_EQ(waits.m_dimse.pduLeft, 65535u);
    dcmStream drops(0x3f);
    const Bytes big = {4, 0, 0, 0x40, 0, 1, 1, 2, 3};  // 4 MiB + 1: above the bound without an association
    drops.m_buffer.append(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_TRUE(drops.runPdus({kScu, kScp}, 1));
    EXPECT_EQ(drops.m_buffer.length(), 0u);
}

TEST(PDataTF, ReaderAllocationFailureSkipsThePdu) {
    WindowCapture window;
    dcmStream stream(0x3f);
    failNextPDataAllocation(true);
    const Bytes feed = pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 3, storeCommand()));
    stream.m_buffer.append(feed.data(), static_cast<uint32_t>(feed.size()));
    stream.runPdus({kScu, kScp}, 1);
    EXPECT_EQ(window.text().find("[Error] Failed to new PDataTF!\r\n"), 0u);
    EXPECT_EQ(events(window.text()), std::vector<std::string>{"C_STORE_RQ"});
}

TEST(PDataTF, SegmentationDoesNotChangeTheAccount) {
    // A command and data set in one PDU, a second message over two PDUs, then
    // a response: cut into segments of 1, 3, 7 and 1448 bytes.
    const Bytes ds = ctDataSet();
    const Bytes stream = pdataTf(pdv(1, 3, storeCommand()) + pdv(1, 2, ds)) + pdataTf(pdv(1, 3, storeCommand())) +
                         pdataTf(pdv(1, 0, Bytes(ds.begin(), ds.begin() + 33))) +
                         pdataTf(pdv(1, 2, Bytes(ds.begin() + 33, ds.end())));
    std::string whole;
    for (size_t segment : {stream.size(), size_t(1), size_t(3), size_t(7), size_t(1448)}) {
        WindowCapture window;
        dcmAnalyse analyser;
        SegmentFeed feed(analyser);
        for (size_t at = 0; at < stream.size(); at += segment) {
            const size_t n = std::min(segment, stream.size() - at);
            feed.send(stream.data() + at, static_cast<uint32_t>(n), 1, kScu, kScp);
        }
        if (whole.empty()) {
            whole = window.text();
            EXPECT_EQ(events(whole), (std::vector<std::string>{"C_STORE_RQ", "DataSet", "C_STORE_RQ", "DataSet"}));
        } else {
            EXPECT_EQ(window.text(), whole) << "segments of " << segment;
        }
    }
}

// Cut in two packets at every offset: the same account as in one, and between
// the packets the stream buffer holds at most the first bytes of a header,
// never fragment bytes: those go straight from the packet into the message.
// The run of the first packet goes on into the second unless the cut falls
// where a PDU ends.
TEST(PDataTF, EveryCutGivesTheSameAccountAndHoldsNoFragmentBytes) {
    const Bytes ds = ctDataSet();
    const Bytes pdus[] = {pdataTf(pdv(1, 3, storeCommand())), pdataTf(pdv(1, 0, Bytes(ds.begin(), ds.begin() + 33))),
                          pdataTf(pdv(1, 2, Bytes(ds.begin() + 33, ds.end()))), pdataTf(pdv(1, 3, storeCommand()))};
    Bytes stream;
    std::set<uint32_t> pduEnds;
    for (const Bytes& p : pdus) {
        stream = stream + p;
        pduEnds.insert(static_cast<uint32_t>(stream.size()));
    }
    trawlex_host::set_clock(1700000000, 0);  // the entries' time stamps are compared too
    std::string whole;
    {
        WindowCapture window;
        dcmStream record(0x3f);
        ASSERT_TRUE(record.receive(stream.data(), static_cast<uint32_t>(stream.size()), {kScu, kScp}, 1));
        whole = window.text();
        EXPECT_EQ(events(whole), (std::vector<std::string>{"C_STORE_RQ", "DataSet", "C_STORE_RQ"}));
    }
    for (uint32_t cut = 1; cut < stream.size(); ++cut) {
        WindowCapture window;
        dcmStream record(0x3f);
        ASSERT_TRUE(record.receive(stream.data(), cut, {kScu, kScp}, 1));
        EXPECT_LT(record.m_buffer.capacity(), 6u) << "cut at " << cut;
        EXPECT_EQ(record.m_startIndex, pduEnds.count(cut) != 0 ? kNoPacketIndex : 1u) << "cut at " << cut;
        ASSERT_TRUE(record.receive(stream.data() + cut, static_cast<uint32_t>(stream.size()) - cut, {kScu, kScp}, 1));
        EXPECT_EQ(window.text(), whole) << "cut at " << cut;
        EXPECT_EQ(record.m_buffer.capacity(), 0u);
    }
    trawlex_host::use_wall_clock();
}

// A message that ends inside its PDU is recorded when the whole PDU has come,
// as if PDUs were read only whole; the next message in the same PDU follows.
TEST(PDataTF, AMessageEndingInsideItsPduWaitsForThePduEnd) {
    const Bytes pduBytes = pdataTf(pdv(1, 3, storeCommand()) + pdv(1, 2, ctDataSet()));
    const size_t commandEnd = 6 + 6 + storeCommand().size();
    WindowCapture window;
    dcmStream record(0x3f);
    ASSERT_TRUE(record.receive(pduBytes.data(), static_cast<uint32_t>(commandEnd + 4), {kScu, kScp}, 1));
    EXPECT_EQ(window.text(), "");
    EXPECT_EQ(record.m_buffer.length(), 4u);  // the rest of the PDU waits
    ASSERT_TRUE(record.receive(pduBytes.data() + commandEnd + 4,
                               static_cast<uint32_t>(pduBytes.size() - commandEnd - 4), {kScu, kScp}, 2));
    EXPECT_EQ(events(window.text()), (std::vector<std::string>{"C_STORE_RQ", "DataSet"}));
    EXPECT_EQ(record.m_buffer.capacity(), 0u);
}

// A message in one-byte fragments holds about what its bytes do, and nothing
// once it is recorded. Its bytes read as empty elements, so none is a long
// value that would pass by.
TEST(PDataTF, HeldBytesFollowTheMessageNotItsFragments) {
    Bytes items;
    for (int i = 0; i < 8000; ++i) items = items + pdv(1, 0, Bytes{0x00});
    dcmStream record(0x3f);
    const uint64_t empty = record.heldBytes();
    const Bytes first = pdataTf(items);
    ASSERT_TRUE(record.receive(first.data(), static_cast<uint32_t>(first.size()), {kScu, kScp}, 1));
    EXPECT_GE(record.heldBytes() - empty, 8000u);
    EXPECT_LE(record.heldBytes() - empty, 2 * 8000u);
    const Bytes last = pdataTf(pdv(1, 2, Bytes{0x20}));
    ASSERT_TRUE(record.receive(last.data(), static_cast<uint32_t>(last.size()), {kScu, kScp}, 2));
    EXPECT_EQ(record.heldBytes(), empty);
}
