// The association PDUs: their texts in the window and the log file, the
// recording decision, the transfer syntax maps, the association log file
// shared by both directions, and malformed PDUs.
#include "conversation/analyser.h"
#include "test_files.h"
#include "conversation/pdu_handlers.h"
#include "account/log_entry.h"
#include "support/run_names.h"
#include "account/options.h"
#include "tests/scratch.h"

#include "platform/host_api.h"
#include "pdu_test_util.h"
#include "segment_feed.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

typedef std::map<uint8_t, DcmTransferSyntax> SyntaxMap;

SyntaxMap syntaxesOf(const dcmStream& stream) { return stream.association().syntaxes().entries(); }

const uint32_t kA = 0x0A01A8C0;  // 192.168.1.10, the requester
const uint32_t kB = 0x1401A8C0;  // 192.168.1.20, the acceptor
const EndpointKey kScu = makeEndpointKey(kA, 4000);
const EndpointKey kScp = makeEndpointKey(kB, 104);

const char kStamp[] = "[2020-11-13 13:38:53] - \r\n";
const char kScuToScp[] = "192.168.1.10:4000 ---> 192.168.1.20:104 ";
const char kScpToScu[] = "192.168.1.20:104 ---> 192.168.1.10:4000 ";

// GBK titles of the simplified record.
const char kAccepted[] = "\xD0\xAD\xC9\xCC\xB3\xC9\xB9\xA6\r\n";  // 协商成功
const char kRejected[] = "\xD0\xAD\xC9\xCC\xBE\xDC\xBE\xF8\r\n";  // 协商拒绝
const char kReleased[] = "\xD0\xAD\xC9\xCC\xCA\xCD\xB7\xC5\r\n";  // 协商释放

const char kCtStorage[] = "1.2.840.10008.5.1.4.1.1.2";
const char kVerification[] = "1.2.840.10008.1.1";
const char kImplicitLE[] = "1.2.840.10008.1.2";
const char kExplicitLE[] = "1.2.840.10008.1.2.1";
const char kExplicitBE[] = "1.2.840.10008.1.2.2";

// An A-ASSOCIATE-RQ from CT1 to PACS proposing one abstract syntax as
// context 1 with explicit little endian.
Bytes requestFor(const std::string& abstractSyntax, const std::string& calling = "CT1",
                 const std::string& called = "PACS") {
    return pdu(1, associateBody(called, calling,
                                item(0x10, "1.2.840.10008.3.1.1.1") +
                                    presentationContext(0x20, 1, 0, item(0x30, abstractSyntax) + item(0x40, kExplicitLE))));
}

// The answer: context 1 accepted with explicit big endian.
Bytes acceptFor(const std::string& calling = "CT1", const std::string& called = "PACS") {
    return pdu(2, associateBody(called, calling, presentationContext(0x21, 1, 0, item(0x40, kExplicitBE))));
}

// Each test runs in a scratch current directory (the log files land there),
// with a fixed clock, default options and a window as the logger's target.
class AssociationTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDirectory("assoc");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        trawlex_host::set_clock(1605274733, 0);  // 2020-11-13 13:38:53 UTC
        forgetNamesInRun();
        resetRecordingOptions();
        window_ = std::make_unique<WindowCapture>();
    }
    void TearDown() override {
        window_.reset();
        resetRecordingOptions();
        std::filesystem::current_path("/tmp");
        std::filesystem::remove_all(dir_);
    }

    std::string window() const { return window_->text(); }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs a decoder as the PDU loop would, over a buffer that holds the PDU
    // and whatever follows it, from the requester to the acceptor.
    // True when the PDU was handled.
    static bool decode(PduHandler handler, dcmStream& stream, const Bytes& bytes) {
        stream.m_buffer.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        uint32_t length = 0;
        if (!readPduHeader(stream.m_buffer, length)) return false;
        const PduProgress progress = handler(stream, length, Direction{kScu, kScp});
        stream.m_buffer.consume(progress.consumed);
        return progress.needed == 0;
    }

    static void send(SegmentFeed& feed, const Bytes& b, uint32_t index, EndpointKey from = kScu, EndpointKey to = kScp) {
        feed.send(b, index, from, to);
    }

    std::string dir_;
    std::unique_ptr<WindowCapture> window_;
};

// The entry of a request from CT1 to PACS (no log file, so titles untrimmed).
std::string requestEntry(const std::string& items) {
    return std::string(kStamp) + kScuToScp + "AA_RQ\r\nCalling AET: " + padTitle("CT1") +
           "\r\nCalled  AET: " + padTitle("PACS") + "\r\n" + items + "\r\n";
}

struct ItemCase {
    const char* name;
    PduHandler decoder;
    Bytes items;
    std::string text;  // the item text of the entry
    SyntaxMap map;
};

const Bytes kUserInfo = item(0x50, item(0x51, be32(16384)) + item(0x52, "1.2.276.0.7230010.3.0.3.6.7") +
                                       item(0x53, be16(3) + be16(1)) +
                                       item(0x54, be16(25) + text(kCtStorage) + Bytes{1, 0}) +
                                       item(0x55, "OFFIS_DCMTK_367"));
const char kUserInfoText[] =
    "Max Sub Length: 16384\r\nImplementation Class: 1.2.276.0.7230010.3.0.3.6.7\r\n"
    "Asynchronous Operations: 3, 1\r\nSCPSCURoleSelect: 1.2.840.10008.5.1.4.1.1.2\r\n"
    "Implementation Version: OFFIS_DCMTK_367\r\n";

const ItemCase kItemCases[] = {
    {"request with every item and user information sub-item", decodeAssociateRq,
     // application context; context 1: CT storage with three transfer syntaxes;
     // context 3: verification with an empty one before implicit LE; user
     // information with max length, class UID, async window, role, version.
     item(0x10, "1.2.840.10008.3.1.1.1") +
         presentationContext(0x20, 1, 0,
                             item(0x30, kCtStorage) + item(0x40, kExplicitLE) + item(0x40, kExplicitBE) +
                                 item(0x40, kImplicitLE)) +
         presentationContext(0x20, 3, 0, item(0x30, kVerification) + item(0x40, "") + item(0x40, kImplicitLE)) +
         kUserInfo,
     std::string("ApplicationContextName: 1.2.840.10008.3.1.1.1\r\n"
                 "Presentation Context ID: 1\r\nAbstractSyntaxName: 1.2.840.10008.5.1.4.1.1.2\r\n"
                 "TransferSyntaxName: 1.2.840.10008.1.2.1\r\nTransferSyntaxName: 1.2.840.10008.1.2.2\r\n"
                 "TransferSyntaxName: 1.2.840.10008.1.2\r\n"
                 "Presentation Context ID: 3\r\nAbstractSyntaxName: 1.2.840.10008.1.1\r\n"
                 "TransferSyntaxName: \r\nTransferSyntaxName: 1.2.840.10008.1.2\r\n") +
         kUserInfoText,
     {{1, TS_EXPLICIT_LITTLE}, {3, TS_IMPLICIT_LITTLE}}},
    {"unknown user information sub-item 0x58 skips the rest of its item only", decodeAssociateRq,
     // user information: max length 32768, a user identity sub-item (0x58,
     // not decoded), a class UID behind it; then context 5 still follows.
     item(0x50, item(0x51, be32(32768)) + item(0x58, Bytes{1, 0, 0, 2, 'u', 's', 0, 0}) + item(0x52, "1.2.3")) +
         presentationContext(0x20, 5, 0, item(0x30, kVerification) + item(0x40, kExplicitLE)),
     "Max Sub Length: 32768\r\nunknown item: X ending\r\n"
     "Presentation Context ID: 5\r\nAbstractSyntaxName: 1.2.840.10008.1.1\r\nTransferSyntaxName: 1.2.840.10008.1.2.1\r\n",
     {{5, TS_EXPLICIT_LITTLE}}},
    {"an answer's item type in a request ends the item loop", decodeAssociateRq,
     // application context, then an answered context (0x21, '!'), then user information.
     item(0x10, "1.2.840.10008.3.1.1.1") + presentationContext(0x21, 1, 0, item(0x40, kImplicitLE)) + kUserInfo,
     "ApplicationContextName: 1.2.840.10008.3.1.1.1\r\nunknown item: ! ending\r\n", {}},
    {"UIDs padded with NUL to even length", decodeAssociateRq,
     // context 1: CT storage padded to 26 bytes, explicit LE padded to 20.
     presentationContext(0x20, 1, 0, item(0x30, text(kCtStorage) + Bytes{0}) + item(0x40, text(kExplicitLE) + Bytes{0})),
     "Presentation Context ID: 1\r\nAbstractSyntaxName: 1.2.840.10008.5.1.4.1.1.2\r\n"
     "TransferSyntaxName: 1.2.840.10008.1.2.1\r\n",
     {{1, TS_EXPLICIT_LITTLE}}},
    {"answers with every result", decodeAssociateAc,
     // 1 accepted (explicit LE); 3 abstract syntax rejected, no sub-item;
     // 5 transfer syntaxes rejected, an empty one; 7 result 2 with two names;
     // 9 result 1 with JPEG baseline; then user information.
     item(0x10, "1.2.840.10008.3.1.1.1") + presentationContext(0x21, 1, 0, item(0x40, kExplicitLE)) +
         presentationContext(0x21, 3, 3, Bytes{}) + presentationContext(0x21, 5, 4, item(0x40, "")) +
         presentationContext(0x21, 7, 2, item(0x40, kExplicitBE) + item(0x40, kExplicitLE)) +
         presentationContext(0x21, 9, 1, item(0x40, "1.2.840.10008.1.2.4.50")) + kUserInfo,
     std::string("ApplicationContextName: 1.2.840.10008.3.1.1.1\r\n"
                 "Presentation Context ID: 1\r\nPresContextAccept Result: Accept\r\nTransferSyntaxName: 1.2.840.10008.1.2.1\r\n"
                 "Presentation Context ID: 3\r\nPresContextAccept Result: Reject AbstractSyntax\r\n"
                 "Presentation Context ID: 5\r\nPresContextAccept Result: Reject TransferSyntax\r\nTransferSyntaxName: \r\n"
                 "Presentation Context ID: 7\r\nPresContextAccept Result: Reject\r\n"
                 "TransferSyntaxName: 1.2.840.10008.1.2.2\r\nTransferSyntaxName: 1.2.840.10008.1.2.1\r\n"
                 "Presentation Context ID: 9\r\nPresContextAccept Result: Reject\r\n"
                 "TransferSyntaxName: 1.2.840.10008.1.2.4.50\r\n") +
         kUserInfoText,
     {{1, TS_EXPLICIT_LITTLE},
      {3, TS_IMPLICIT_LITTLE},
      {5, TS_IMPLICIT_LITTLE},
      {7, TS_EXPLICIT_LITTLE},
      {9, TS_JPEG_BASELINE}}},
    {"a proposed context in an answer ends the item loop", decodeAssociateAc,
     // context 1 accepted, then a proposed context (0x20, a space).
     presentationContext(0x21, 1, 0, item(0x40, kExplicitLE)) +
         presentationContext(0x20, 3, 0, item(0x30, kVerification) + item(0x40, kImplicitLE)),
     "Presentation Context ID: 1\r\nPresContextAccept Result: Accept\r\nTransferSyntaxName: 1.2.840.10008.1.2.1\r\n"
     "unknown item:   ending\r\n",
     {{1, TS_EXPLICIT_LITTLE}}},
};

}  // namespace

TEST_F(AssociationTest, ItemTexts) {
    for (const ItemCase& c : kItemCases) {
        const std::string before = window();
        dcmStream stream(kRecordAll);
        // Every RQ and AC starts the table afresh.
        stream.association().syntaxes().set(99, reinterpret_cast<const uint8_t*>(kExplicitLE), 19);
        const bool request = c.decoder == decodeAssociateRq;
        ASSERT_TRUE(decode(c.decoder, stream, pdu(request ? 1 : 2, associateBody("PACS", "CT1", c.items)))) << c.name;
        std::string expected = requestEntry(c.text);
        if (!request) expected.replace(expected.find("AA_RQ"), 5, "AA_AC");
        EXPECT_EQ(window().substr(before.size()), expected) << c.name;
        EXPECT_EQ(syntaxesOf(stream), c.map) << c.name;
        EXPECT_EQ(stream.m_buffer.length(), 0u) << c.name;
    }
}

TEST_F(AssociationTest, RejectionTexts) {
    struct Case {
        uint8_t result, source, reason;
        const char* text;
    } cases[] = {
        {2, 3, 1,
         "Result: 2 - rejected-transient\r\nSource: 3 - DICOM UL service-provider (Presentation related function)\r\n"
         "Reason: 1 - temporary-congestion\r\n"},
        {1, 1, 7, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 7 - called-AE-title-not-recognized\r\n"},
        {1, 1, 1, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 1 - no-reason-given\r\n"},
        {1, 1, 2, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 2 - application-context-name-not-supported\r\n"},
        {1, 1, 3, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 3 - calling-AE-title-not-recognized\r\n"},
        {1, 1, 5, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 5 - reserved\r\n"},
        {1, 1, 10, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 10 - reserved\r\n"},
        {1, 1, 11, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 11 - undefined value for reason!\r\n"},
        {1, 1, 0, "Result: 1 - rejected-permanent\r\nSource: 1 - DICOM UL service-user\r\nReason: 0 - undefined value for reason!\r\n"},
        {2, 2, 1, "Result: 2 - rejected-transient\r\nSource: 2 - DICOM UL service-provider (ACSE related function)\r\nReason: 1 - no-reason-given\r\n"},
        {2, 2, 2, "Result: 2 - rejected-transient\r\nSource: 2 - DICOM UL service-provider (ACSE related function)\r\nReason: 2 - protocol-version-not-supported\r\n"},
        {2, 2, 7, "Result: 2 - rejected-transient\r\nSource: 2 - DICOM UL service-provider (ACSE related function)\r\nReason: 7 - undefined value for reason!\r\n"},
        {2, 3, 2, "Result: 2 - rejected-transient\r\nSource: 3 - DICOM UL service-provider (Presentation related function)\r\nReason: 2 - local-limit-exceeded\r\n"},
        {2, 3, 0, "Result: 2 - rejected-transient\r\nSource: 3 - DICOM UL service-provider (Presentation related function)\r\nReason: 0 - reserved\r\n"},
        {2, 3, 7, "Result: 2 - rejected-transient\r\nSource: 3 - DICOM UL service-provider (Presentation related function)\r\nReason: 7 - reserved\r\n"},
        {2, 3, 200, "Result: 2 - rejected-transient\r\nSource: 3 - DICOM UL service-provider (Presentation related function)\r\nReason: 200 - reserved\r\n"},
        {0, 0, 1, "Result: 0 - undefined value for Result!\r\nSource: 0 - undefined value for Source!\r\nReason: 1 - undefined value for reason!\r\n"},
        {3, 4, 1, "Result: 3 - undefined value for Result!\r\nSource: 4 - undefined value for Source!\r\nReason: 1 - undefined value for reason!\r\n"},
    };
    for (const Case& c : cases) {
        for (bool simple : {false, true}) {
            g_simpleRecord = simple;
            const std::string before = window();
            dcmStream stream(kRecordAll);
            // reserved, result, source, reason
            ASSERT_TRUE(decode(decodeAssociateRj, stream, pdu(3, Bytes{0, c.result, c.source, c.reason})));
            EXPECT_EQ(window().substr(before.size()),
                      std::string(kStamp) + kScuToScp + (simple ? kRejected : "AA_RJ\r\n") + c.text + "\r\n")
                << int(c.result) << "/" << int(c.source) << "/" << int(c.reason) << (simple ? " simple" : "");
        }
    }
}

TEST_F(AssociationTest, NormalAndSimplifiedRecord) {
    const std::string titles = "Calling AET: " + padTitle("CT1") + "\r\nCalled  AET: " + padTitle("PACS") + "\r\n";
    struct Case {
        const char* name;
        PduHandler decoder;
        Bytes pdu;
        bool simple;
        std::string entry;  // title and body; empty when nothing is written
    } cases[] = {
        {"release request", decodeReleaseRq, pdu(5, Bytes{0, 0, 0, 0}), false, "AR_RQ\r\nLength: 4 Reserved2: 0x0\r\n"},
        // the reserved field shown as one big-endian number
        {"release request, reserved set", decodeReleaseRq, pdu(5, Bytes{0x12, 0x34, 0xAB, 0xCD}), false,
         "AR_RQ\r\nLength: 4 Reserved2: 0x1234abcd\r\n"},
        {"release request, simplified", decodeReleaseRq, pdu(5, Bytes{0, 0, 0, 0}), true, kReleased},
        {"release reply", decodeReleaseRp, pdu(6, Bytes{0, 0, 0, 0}), false, "AR_RP\r\nLength: 4 Reserved2: 0x0\r\n"},
        {"release reply, simplified", decodeReleaseRp, pdu(6, Bytes{0, 0, 0, 0}), true, ""},
        // reserved, reserved, source 2, reason 6
        {"abort", decodeAbort, pdu(7, Bytes{0, 0, 2, 6}), false, "AB_RQ\r\nSource: 2 Reason: 6\r\n"},
        {"abort, simplified", decodeAbort, pdu(7, Bytes{0, 0, 2, 6}), true, "AB_RQ\r\nSource: 2 Reason: 6\r\n"},
        {"request, simplified", decodeAssociateRq, requestFor(kCtStorage), true, ""},
        {"accept, simplified: titles without items", decodeAssociateAc, acceptFor(), true,
         std::string(kAccepted) + titles},
    };
    for (const Case& c : cases) {
        g_simpleRecord = c.simple;
        const std::string before = window();
        dcmStream stream(kRecordAll);
        ASSERT_TRUE(decode(c.decoder, stream, c.pdu)) << c.name;
        EXPECT_EQ(window().substr(before.size()), c.entry.empty() ? "" : kStamp + (kScuToScp + c.entry) + "\r\n")
            << c.name;
        EXPECT_EQ(stream.m_buffer.length(), 0u) << c.name;
    }
}

TEST_F(AssociationTest, RecordingCategories) {
    struct Case {
        std::string abstractSyntax;
        uint32_t mask;
        bool recorded;
    } cases[] = {
        {kVerification, kRecordStorage, false},
        {kCtStorage, kRecordStorage, true},
        {kCtStorage, kRecordAll & ~kRecordStorage, false},
        {"1.2.840.10008.5.1.4.1.1", kRecordStorage, false},  // the family's root, without the dot
        {"1.2.840.10008.5.1.4.31", kRecordWorklist, true},
        {"1.2.840.10008.5.1.4.31.1", kRecordWorklist, false},  // exact test
        {"1.2.840.10008.5.1.4.3", kRecordWorklist, false},
        {std::string("1.2.840.10008.5.1.4.31") + '\0', kRecordWorklist, true},  // padded to even length
        {"1.2.840.10008.5.1.1.9", kRecordFilmPrint, true},
        {"1.2.840.10008.5.1.1.14", kRecordFilmPrint, true},
        {"1.2.840.10008.5.1.10", kRecordFilmPrint, false},
        {"1.2.840.10008.5.1.4.1.2.2.1", kRecordQueryRetrieve, true},
        {"1.2.840.10008.5.1.4.1.2.2.1", kRecordStorage, false},
        {"1.2.840.10008.3.1.2.3.3", kRecordMpps, true},
        {"1.2.840.10008.3.1.2.3.4", kRecordMpps, false},
        {"1.2.840.10008.3.1.2.3.3.1", kRecordMpps, false},
        {"1.2.840.10008.1.20.1", kRecordStorageCommitment, true},
        {"1.2.840.10008.1.20.1.1", kRecordStorageCommitment, false},
        {"1.2.840.10008.1.20.2", kRecordStorageCommitment, false},
        {"", kRecordAll & ~kRecordStorage, false},
    };
    for (const Case& c : cases) {
        const std::string before = window();
        dcmStream stream(c.mask);
        ASSERT_FALSE(stream.association().recorded());
        // context 1: the abstract syntax with explicit LE
        ASSERT_TRUE(decode(decodeAssociateRq, stream,
                           pdu(1, associateBody("PACS", "CT1",
                                                presentationContext(0x20, 1, 0,
                                                                    item(0x30, text(c.abstractSyntax)) +
                                                                        item(0x40, kExplicitLE))))));
        const std::string name = c.abstractSyntax + " mask " + std::to_string(c.mask);
        EXPECT_EQ(stream.association().recorded(), c.recorded) << name;
        EXPECT_EQ(window().size() > before.size(), c.recorded) << name;
        EXPECT_EQ(syntaxesOf(stream), (SyntaxMap{{1, TS_EXPLICIT_LITTLE}})) << name;  // the map is kept either way
    }
    // Any context of the request can select it.
    dcmStream stream(kRecordStorage);
    ASSERT_TRUE(decode(decodeAssociateRq, stream,
                       pdu(1, associateBody("PACS", "CT1",
                                            presentationContext(0x20, 1, 0, item(0x30, kVerification)) +
                                                presentationContext(0x20, 3, 0, item(0x30, kCtStorage))))));
    EXPECT_TRUE(stream.association().recorded());
}

TEST_F(AssociationTest, UnrecordedAssociationWritesNothingAndOpensNoFile) {
    g_autoSaveLog = 1;
    g_recordMask = kRecordStorage;
    dcmAnalyse a;
    SegmentFeed feed(a);
    send(feed, requestFor(kVerification), 1);
    send(feed, acceptFor(), 2, kScp, kScu);
    send(feed, pdu(5, Bytes(4, 0)), 3);
    send(feed, pdu(6, Bytes(4, 0)), 4, kScp, kScu);
    feed.fin(kScu, kScp, 5);
    feed.fin(kScp, kScu, 6);
    EXPECT_EQ(window(), "");
    EXPECT_TRUE(files().empty());
}

TEST_F(AssociationTest, LogFileIsOpenedBeforeTheRequestEntryFromTrimmedSafeTitles) {
    g_autoSaveLog = 1;
    g_recordMask = kRecordStorage;
    dcmAnalyse a;
    SegmentFeed feed(a);
    send(feed, requestFor(kCtStorage, "..\\X", "PACS:1"), 17);
    ASSERT_EQ(files(), std::vector<std::string>{"20201113_133853_.._X_PACS_1.txt"});
    a.clear();
    const std::string entry = std::string(kScuToScp) +
                              "AA_RQ\r\nCalling AET: ..\\X\r\nCalled  AET: PACS:1\r\n"
                              "ApplicationContextName: 1.2.840.10008.3.1.1.1\r\nPresentation Context ID: 1\r\n"
                              "AbstractSyntaxName: 1.2.840.10008.5.1.4.1.1.2\r\nTransferSyntaxName: 1.2.840.10008.1.2.1\r\n\r\n";
    EXPECT_EQ(readFile("20201113_133853_.._X_PACS_1.txt"), kStamp + entry);
    EXPECT_EQ(window(), "[2020-11-13 13:38:53] - Idx:17\r\n" + entry);
}

TEST_F(AssociationTest, ThresholdThreeWritesNothingButDecidesOpensAndMaps) {
    g_autoSaveLog = 1;
    theLogger().setThreshold(3);
    dcmStream requester(kRecordStorage), acceptor(kRecordAll);
    ASSERT_TRUE(decode(decodeAssociateRq, requester, requestFor(kCtStorage)));
    EXPECT_TRUE(requester.association().recorded());
    ASSERT_NE(requester.association().log(), nullptr);
    EXPECT_EQ(syntaxesOf(requester), (SyntaxMap{{1, TS_EXPLICIT_LITTLE}}));
    ASSERT_TRUE(decode(decodeAssociateAc, acceptor, acceptFor()));
    EXPECT_EQ(syntaxesOf(acceptor), (SyntaxMap{{1, TS_EXPLICIT_BIG}}));
    ASSERT_TRUE(decode(decodeAssociateRj, acceptor, pdu(3, Bytes{0, 1, 1, 1})));
    ASSERT_TRUE(decode(decodeReleaseRq, acceptor, pdu(5, Bytes(4, 0))));
    ASSERT_TRUE(decode(decodeReleaseRp, acceptor, pdu(6, Bytes(4, 0))));
    ASSERT_TRUE(decode(decodeAbort, acceptor, pdu(7, Bytes(4, 0))));
    requester.association().closeLog();
    EXPECT_EQ(window(), "");
    EXPECT_EQ(readFile("20201113_133853_CT1_PACS.txt"), "");
}

TEST_F(AssociationTest, TheAcceptorsAnswerGoesToTheSharedFileAndMapsBothDirections) {
    g_autoSaveLog = 1;
    g_recordMask = kRecordStorage;  // the acceptor's answer alone would not be selected
    dcmAnalyse a;
    SegmentFeed feed(a);
    // context 1 proposes three transfer syntaxes; the answer picks explicit BE
    send(feed, pdu(1, associateBody("PACS", "CT1",
                                 presentationContext(0x20, 1, 0,
                                                     item(0x30, kCtStorage) + item(0x40, kImplicitLE) +
                                                         item(0x40, kExplicitLE) + item(0x40, kExplicitBE)))),
         1);
    SyntaxMap map;
    ASSERT_TRUE(a.transferSyntaxes(kScu, map));
    EXPECT_EQ(map, (SyntaxMap{{1, TS_IMPLICIT_LITTLE}}));
    send(feed, acceptFor(), 2, kScp, kScu);
    ASSERT_TRUE(a.transferSyntaxes(kScu, map));
    EXPECT_EQ(map, (SyntaxMap{{1, TS_EXPLICIT_BIG}}));
    ASSERT_TRUE(a.transferSyntaxes(kScp, map));
    EXPECT_EQ(map, (SyntaxMap{{1, TS_EXPLICIT_BIG}}));
    a.clear();  // both records share the file; it is closed once
    const std::string file = readFile("20201113_133853_CT1_PACS.txt");
    EXPECT_NE(file.find(std::string(kScuToScp) + "AA_RQ\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find(std::string(kScpToScu) +
                        "AA_AC\r\nCalling AET: " + padTitle("CT1") + "\r\nCalled  AET: " + padTitle("PACS") +
                        "\r\nPresentation Context ID: 1\r\n"
                        "PresContextAccept Result: Accept\r\nTransferSyntaxName: 1.2.840.10008.1.2.2\r\n\r\n"),
              std::string::npos)
        << file;
}

// Both directions hold the association's log: whichever ends first, the
// entries the other writes afterwards still reach the file, which is closed
// once, when the second goes.
TEST_F(AssociationTest, EntriesAfterOneDirectionEndsStillReachTheLog) {
    for (const bool requesterFirst : {true, false}) {
        SCOPED_TRACE(requesterFirst ? "the requester ends first" : "the acceptor ends first");
        // The second association's log gets its own name in the run.
        const std::string name = requesterFirst ? "20201113_133853_CT1_PACS.txt" : "20201113_133853_CT1_PACS_2.txt";
        g_autoSaveLog = 1;
        dcmAnalyse a;
        SegmentFeed feed(a);
        send(feed, requestFor(kCtStorage), 1);
        send(feed, acceptFor(), 2, kScp, kScu);
        if (requesterFirst) {
            send(feed, pdu(5, Bytes(4, 0)), 3);
            feed.fin(kScu, kScp, 4);
            send(feed, pdu(6, Bytes(4, 0)), 5, kScp, kScu);
            feed.fin(kScp, kScu, 6);
        } else {
            send(feed, pdu(5, Bytes(4, 0)), 3, kScp, kScu);
            feed.fin(kScp, kScu, 4);
            send(feed, pdu(6, Bytes(4, 0)), 5);
            feed.fin(kScu, kScp, 6);
        }
        const std::string closed = readFile(name);
        EXPECT_NE(closed.find("AR_RQ\r\n"), std::string::npos) << closed;
        EXPECT_NE(closed.find("AR_RP\r\n"), std::string::npos) << closed;
        a.clear();
        EXPECT_EQ(readFile(name), closed);
        EXPECT_EQ(openLogFiles(), 0u);
    }
}

// One acceptor endpoint serves every connection made to it, so its record
// holds the file of the latest request; when it goes, no requester may keep
// writing to the file it closed.
TEST_F(AssociationTest, ConcurrentAssociationsToOneAcceptorKeepTheirOwnRecords) {
    // Two modalities' associations to one archive endpoint: the first one
    // ending must not take the second one's log file or map with it.
    g_autoSaveLog = 1;
    dcmAnalyse a;
    SegmentFeed feed(a);
    const EndpointKey second = makeEndpointKey(kA, 4001);
    send(feed, requestFor(kCtStorage), 1);
    send(feed, acceptFor(), 2, kScp, kScu);
    send(feed, requestFor(kCtStorage, "CT2"), 3, second, kScp);
    send(feed, acceptFor("CT2"), 4, kScp, second);
    feed.fin(kScu, kScp, 5);
    feed.fin(kScp, kScu, 6);
    send(feed, pdu(5, Bytes(4, 0)), 7, second, kScp);
    send(feed, pdu(6, Bytes(4, 0)), 8, kScp, second);
    feed.fin(second, kScp, 9);
    a.clear();
    const std::string first = readFile("20201113_133853_CT1_PACS.txt");
    EXPECT_EQ(first.find("CT2"), std::string::npos) << first;
    const std::string file = readFile("20201113_133853_CT2_PACS.txt");
    EXPECT_NE(file.find("AA_AC\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("192.168.1.10:4001 ---> 192.168.1.20:104 AR_RQ\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("192.168.1.20:104 ---> 192.168.1.10:4001 AR_RP\r\n"), std::string::npos) << file;
}

TEST_F(AssociationTest, TwoAssociationsBetweenTheSameTitlesInOneSecond) {
    g_autoSaveLog = 1;
    dcmAnalyse a;
    SegmentFeed feed(a);
    const EndpointKey second = makeEndpointKey(kA, 4001);
    send(feed, requestFor(kCtStorage), 1);
    send(feed, requestFor(kCtStorage), 2, second, kScp);
    send(feed, pdu(5, Bytes(4, 0)), 3, second, kScp);
    a.clear();
    EXPECT_EQ(files(), (std::vector<std::string>{"20201113_133853_CT1_PACS.txt", "20201113_133853_CT1_PACS_2.txt"}));
    const std::string first = readFile("20201113_133853_CT1_PACS.txt");
    const std::string other = readFile("20201113_133853_CT1_PACS_2.txt");
    EXPECT_NE(first.find(kScuToScp), std::string::npos);
    EXPECT_EQ(first.find("AR_RQ"), std::string::npos);
    EXPECT_NE(other.find("192.168.1.10:4001 ---> 192.168.1.20:104 AA_RQ\r\n"), std::string::npos);
    EXPECT_NE(other.find("192.168.1.10:4001 ---> 192.168.1.20:104 AR_RQ\r\n"), std::string::npos);
}

// A new A-ASSOCIATE-RQ on a connection is decided afresh for both of its
// directions: the answer to a request that no chosen category takes in is
// written neither to the window nor to the log of the association before.
TEST_F(AssociationTest, ANewRequestDecidesBothDirectionsAfresh) {
    g_autoSaveLog = 1;
    g_recordMask = kRecordStorage;
    dcmAnalyse a;
    SegmentFeed feed(a);
    send(feed, requestFor(kCtStorage), 1);
    send(feed, acceptFor(), 2, kScp, kScu);
    send(feed, pdu(5, Bytes(4, 0)), 3);
    send(feed, pdu(6, Bytes(4, 0)), 4, kScp, kScu);
    send(feed, requestFor(kVerification), 5);
    send(feed, acceptFor(), 6, kScp, kScu);
    a.clear();
    EXPECT_EQ(files(), std::vector<std::string>{"20201113_133853_CT1_PACS.txt"});
    const std::string file = readFile("20201113_133853_CT1_PACS.txt");
    EXPECT_NE(file.find("AR_RP\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("AA_AC\r\n"), file.rfind("AA_AC\r\n")) << file;
    EXPECT_EQ(window().find("Idx:5"), std::string::npos) << window();
    EXPECT_EQ(window().find("Idx:6"), std::string::npos) << window();
}

TEST_F(AssociationTest, ARepeatedRequestKeepsTheFileItsAssociationHas) {
    g_autoSaveLog = 1;
    dcmAnalyse a;
    SegmentFeed feed(a);
    send(feed, requestFor(kCtStorage), 1);
    send(feed, requestFor(kCtStorage), 2);
    send(feed, pdu(5, Bytes(4, 0)), 3);
    a.clear();
    EXPECT_EQ(files(), std::vector<std::string>{"20201113_133853_CT1_PACS.txt"});
    const std::string file = readFile("20201113_133853_CT1_PACS.txt");
    EXPECT_NE(file.find(std::string(kScuToScp) + "AR_RQ\r\n"), std::string::npos) << file;
}

namespace {

struct HostileCase {
    const char* name;
    PduHandler decoder;
    Bytes pdu;
    std::string text;  // what follows the direction line's title
    SyntaxMap map;
};

const std::string kTitles = "Calling AET: " + padTitle("CT1") + "\r\nCalled  AET: " + padTitle("PACS") + "\r\n";

Bytes withLength(Bytes b, size_t at, uint16_t length) {
    b[at] = static_cast<uint8_t>(length >> 8);
    b[at + 1] = static_cast<uint8_t>(length);
    return b;
}

Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

const HostileCase kHostileCases[] = {
    {"PDU length 60, below 68: titles, no items", decodeAssociateRq,
     // version, reserved, called, calling, 24 of the 32 reserved bytes
     pdu(1, cut(associateBody("PACS", "CT1", {}), 60)), kTitles, {}},
    {"PDU length 24: the calling title is cut by the PDU end", decodeAssociateRq,
     // version, reserved, called "PACS...", then only 4 bytes "CT1 " of the calling title
     pdu(1, cut(associateBody("PACS", "CT1", {}), 24)),
     "Calling AET: CT1 \r\nCalled  AET: " + padTitle("PACS") + "\r\n", {}},
    {"PDU length 2: no titles at all", decodeAssociateAc, pdu(2, Bytes{0, 1}),
     "Calling AET: \r\nCalled  AET: \r\n", {}},
    {"item length 0xFFFF: the item is read to the PDU end", decodeAssociateRq,
     // context 1 (CT storage, explicit LE) whose length field says 0xFFFF
     pdu(1, associateBody("PACS", "CT1",
                          withLength(presentationContext(0x20, 1, 0, item(0x30, kCtStorage) + item(0x40, kExplicitLE)),
                                     2, 0xFFFF))),
     kTitles + "Presentation Context ID: 1\r\nAbstractSyntaxName: 1.2.840.10008.5.1.4.1.1.2\r\n"
               "TransferSyntaxName: 1.2.840.10008.1.2.1\r\n",
     {{1, TS_EXPLICIT_LITTLE}}},
    {"a sub-item overrunning its item is cut there; the next item is read", decodeAssociateRq,
     // context 1: verification, then a transfer syntax sub-item claiming 64
     // bytes of which 7 ("1.2.840") are in the item; then user information
     pdu(1, associateBody("PACS", "CT1",
                          presentationContext(0x20, 1, 0, item(0x30, kVerification) + item(0x40, text("1.2.840"), 64)) +
                              item(0x50, item(0x51, be32(16384))))),
     kTitles + "Presentation Context ID: 1\r\nAbstractSyntaxName: 1.2.840.10008.1.1\r\nTransferSyntaxName: 1.2.840\r\n"
               "Max Sub Length: 16384\r\n",
     {{1, TS_UNKNOWN}}},
    {"an item header cut by the PDU end", decodeAssociateRq,
     // application context, then 2 bytes of a user information header
     pdu(1, associateBody("PACS", "CT1", item(0x10, "1.2.840.10008.3.1.1.1") + Bytes{0x50, 0})),
     kTitles + "ApplicationContextName: 1.2.840.10008.3.1.1.1\r\n", {}},
    {"0x54 whose UID length runs past the item", decodeAssociateRq,
     // user information: max length, then a role selection claiming a 64-byte
     // UID of which 8 bytes lie in the sub-item; then an application context
     pdu(1, associateBody("PACS", "CT1",
                          item(0x50, item(0x51, be32(16384)) + item(0x54, be16(64) + text("1.2.840."))) +
                              item(0x10, "1.2.3"))),
     kTitles + "Max Sub Length: 16384\r\nSCPSCURoleSelect: 1.2.840.\r\nApplicationContextName: 1.2.3\r\n", {}},
    {"0x51 whose length says 6 is still taken as 8 bytes", decodeAssociateRq,
     // user information: max length 16384 with 2 extra bytes AA BB; the walk
     // goes on at AA, which is not a sub-item type; then an application context
     pdu(1, associateBody("PACS", "CT1",
                          item(0x50, item(0x51, be32(16384) + Bytes{0xAA, 0xBB}) + item(0x52, "1.2.3")) +
                              item(0x10, "1.2.3"))),
     kTitles + "Max Sub Length: 16384\r\nunknown item: \xAA ending\r\nApplicationContextName: 1.2.3\r\n", {}},
    {"0x51 and 0x53 cut by the item end show nothing", decodeAssociateRq,
     // user information holding only "51 00 00 04 00 40"; a second one holding
     // "53 00 00 04 00 01 00"; then an application context
     pdu(1, associateBody("PACS", "CT1",
                          item(0x50, Bytes{0x51, 0, 0, 4, 0, 0x40}) + item(0x50, Bytes{0x53, 0, 0, 4, 0, 1, 0}) +
                              item(0x10, "1.2.3"))),
     kTitles + "ApplicationContextName: 1.2.3\r\n", {}},
    {"a sub-item type 0 is shown as a dot", decodeAssociateRq,
     // user information with one zero byte; then an application context
     pdu(1, associateBody("PACS", "CT1", item(0x50, Bytes{0}) + item(0x10, "1.2.3"))),
     kTitles + "unknown item: . ending\r\nApplicationContextName: 1.2.3\r\n", {}},
    {"a context shorter than its fixed fields is skipped", decodeAssociateRq,
     // a context item of 3 bytes; then context 3 with verification
     pdu(1, associateBody("PACS", "CT1",
                          item(0x20, Bytes{1, 0, 0}) + presentationContext(0x20, 3, 0, item(0x30, kVerification)))),
     kTitles + "Presentation Context ID: 3\r\nAbstractSyntaxName: 1.2.840.10008.1.1\r\n", {}},
    {"a request with no presentation context", decodeAssociateRq,
     // application context and user information only
     pdu(1, associateBody("PACS", "CT1", item(0x10, "1.2.840.10008.3.1.1.1") + item(0x50, item(0x51, be32(0))))),
     kTitles + "ApplicationContextName: 1.2.840.10008.3.1.1.1\r\nMax Sub Length: 0\r\n", {}},
    {"a context with no sub-item", decodeAssociateRq,
     pdu(1, associateBody("PACS", "CT1", presentationContext(0x20, 1, 0, {}))),
     kTitles + "Presentation Context ID: 1\r\nAbstractSyntaxName: \r\n", {}},
    {"a rejected context with a zero-length transfer syntax", decodeAssociateAc,
     // context 1 rejected (transfer syntaxes), its sub-item empty
     pdu(2, associateBody("PACS", "CT1", presentationContext(0x21, 1, 4, item(0x40, "")))),
     kTitles + "Presentation Context ID: 1\r\nPresContextAccept Result: Reject TransferSyntax\r\nTransferSyntaxName: \r\n",
     {{1, TS_IMPLICIT_LITTLE}}},
    {"an abort of length 0: its fields are not read from behind it", decodeAbort, pdu(7, {}),
     "Source: 0 Reason: 0\r\n", {}},
    {"a rejection of length 2", decodeAssociateRj, pdu(3, Bytes{0, 1}),
     "Result: 1 - rejected-permanent\r\nSource: 0 - undefined value for Source!\r\nReason: 0 - undefined value for reason!\r\n",
     {}},
    {"a release request of length 1", decodeReleaseRq, pdu(5, Bytes{0x7F}), "Length: 1 Reserved2: 0x7f000000\r\n", {}},
};

const char* titleOf(PduHandler h) {
    if (h == decodeAssociateRq) return "AA_RQ\r\n";
    if (h == decodeAssociateAc) return "AA_AC\r\n";
    if (h == decodeAssociateRj) return "AA_RJ\r\n";
    if (h == decodeReleaseRq) return "AR_RQ\r\n";
    return "AB_RQ\r\n";
}

}  // namespace

// Each PDU is decoded once over a buffer that ends with it (an over-read
// shows under the sanitizers) and once followed by bytes that must not show.
TEST_F(AssociationTest, MalformedPdus) {
    const Bytes behind(80, 'Z');
    for (const HostileCase& c : kHostileCases) {
        for (bool followed : {false, true}) {
            const std::string before = window();
            dcmStream stream(kRecordAll);
            ASSERT_TRUE(decode(c.decoder, stream, followed ? c.pdu + behind : c.pdu)) << c.name;
            EXPECT_EQ(stream.m_buffer.length(), followed ? behind.size() : 0u) << c.name;
            EXPECT_EQ(window().substr(before.size()), kStamp + (kScuToScp + std::string(titleOf(c.decoder))) + c.text + "\r\n")
                << c.name << (followed ? " (followed)" : "");
            EXPECT_EQ(syntaxesOf(stream), c.map) << c.name;
        }
    }
}

TEST_F(AssociationTest, IncompleteAndOversizedPdus) {
    dcmStream stream(kRecordAll);
    const Bytes rq = requestFor(kCtStorage);
    EXPECT_FALSE(decode(decodeAssociateRq, stream, cut(rq, rq.size() - 1)));
    EXPECT_EQ(stream.m_buffer.length(), rq.size() - 1);  // waits for the rest
    EXPECT_EQ(window(), "");
    // The loop never hands an oversized PDU to its handler: it is dropped
    // as it comes, with its entry.
    dcmStream big(kRecordAll);
    const Bytes oversized = pdu(7, Bytes{0, 0, 0, 0}, kMaxPduLength + 1);
    big.m_buffer.append(oversized.data(), static_cast<uint32_t>(oversized.size()));
    EXPECT_TRUE(big.runPdus(Direction{kScu, kScp}, 1));
    EXPECT_EQ(big.m_buffer.length(), 0u);
    EXPECT_NE(window().find("PDU of 16777217 bytes skipped: longer than 4194304 bytes"), std::string::npos) << window();
}

// Well-formed request and answer bodies with bytes changed and the PDU cut at
// every length: each is decoded over a buffer that ends with it, consumed
// whole, and nothing is read outside it (the sanitizer build checks that).
TEST_F(AssociationTest, ChangedAndCutPdusAreDecodedInsideTheirBounds) {
    for (const ItemCase& c : kItemCases) {
        const Bytes body = associateBody("PACS", "CT1", c.items);
        uint32_t seed = 12345;
        auto random = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        for (size_t length = 0; length <= body.size(); ++length) {
            for (int round = 0; round < 4; ++round) {
                Bytes changed(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length));
                for (int n = 0; n < round && !changed.empty(); ++n)
                    changed[random() % changed.size()] = static_cast<uint8_t>(random());
                for (PduHandler decoder : {decodeAssociateRq, decodeAssociateAc}) {
                    dcmStream stream(kRecordAll);
                    ASSERT_TRUE(decode(decoder, stream, pdu(decoder == decodeAssociateRq ? 1 : 2, changed))) << c.name;
                    EXPECT_EQ(stream.m_buffer.length(), 0u);
                }
            }
        }
    }
    EXPECT_NE(window().find("AA_AC\r\n"), std::string::npos);
}
