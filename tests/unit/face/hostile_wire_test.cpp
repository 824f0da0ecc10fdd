// The shapes of hostile bytes that broke other DICOM parsers, sent through the
// plug-in's exports as a peer would send them; file names made from wire data
// stay in the working directory; captured text never acts as a format.
#include "conversation/analyser.h"
#include "face/exports.h"
#include "face/export_guard.h"
#include "account/options.h"
#include "support/run_names.h"
#include "tests/scratch.h"

#include "dimse_message_util.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

namespace {

const char kCtStorage[] = "1.2.840.10008.5.1.4.1.1.2";
const char kImplicit[] = "1.2.840.10008.1.2";
constexpr uint8_t kAck = 0x10, kFin = 0x01;

// One TCP connection from 127.0.0.1:port to 127.0.0.2:104, fed through the exports.
class Connection {
public:
    explicit Connection(uint16_t port) : m_port(port) {}
    void fromClient(const Bytes& b) { send(true, b); }
    void fromServer(const Bytes& b) { send(false, b); }
    void close() {
        for (bool client : {true, false}) {
            Bytes r = record(client, kAck | kFin);
            setSequence(r, m_next[client]);
            setAcknowledgement(r, m_next[!client]);
            Trawlex_PlugIn_onDataEx(r.data(), nullptr, 0, ++m_index);
        }
    }

private:
    Bytes record(bool client, uint8_t flags) const {
        return client ? hostRecord(6, kLoopback, m_port, kLoopback2, 104, flags)
                      : hostRecord(6, kLoopback2, 104, kLoopback, m_port, flags);
    }
    void send(bool client, const Bytes& b) {
        Bytes r = record(client, kAck);
        setSequence(r, m_next[client]);
        setAcknowledgement(r, m_next[!client]);
        m_next[client] += static_cast<uint32_t>(b.size());
        Trawlex_PlugIn_onDataEx(r.data(), b.data(), static_cast<int32_t>(b.size()), ++m_index);
    }
    uint16_t m_port;
    uint32_t m_next[2] = {1000, 5000};  // next sequence number, server and client
    uint32_t m_index = 0;
};

Bytes applicationContext() { return item(0x10, "1.2.840.10008.3.1.1.1"); }
Bytes userInformation(const Bytes& subItems = item(0x51, be32(16384))) { return item(0x50, subItems); }
Bytes proposedCt(uint8_t id = 1) {
    return presentationContext(0x20, id, 0, item(0x30, kCtStorage) + item(0x40, kImplicit));
}
Bytes acceptedCt(uint8_t id = 1) { return presentationContext(0x21, id, 0, item(0x40, kImplicit)); }

Bytes request(const Bytes& items, const std::string& calling = "HOSTILE", const std::string& called = "STORESCP") {
    return pdu(1, associateBody(called, calling, items));
}
Bytes accept(const Bytes& items) { return pdu(2, associateBody("STORESCP", "HOSTILE", items)); }

class HostileWire : public testing::Test {
protected:
    void SetUp() override {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        m_previous = here;
        m_parent = scratchDirectory("wire");
        m_dir = m_parent + "/out";
        std::filesystem::create_directory(m_dir);
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        resetRecordingOptions();
        forgetNamesInRun();
        Trawlex_PlugIn_init(0);
    }
    void TearDown() override {
        theAnalyser().clear();
        resetRecordingOptions();
        if (chdir(m_previous.c_str()) != 0) ADD_FAILURE() << "cannot return to " << m_previous;
        // Nothing but plain files directly in the working directory.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_parent, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path() == m_dir) continue;
            EXPECT_EQ(it->path().parent_path(), m_dir) << it->path();
            EXPECT_TRUE(it->is_regular_file() && !it->is_symlink()) << it->path();
        }
        std::filesystem::remove_all(m_parent);
    }
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dir)) out.insert(e.path().filename().string());
        return out;
    }

    // A well-formed C-STORE on a fresh connection is still fully read after
    // whatever came before.
    void expectSoundAssociationAfterwards(WindowCapture& window, uint16_t port) {
        const size_t before = window.text().size();
        Connection c(port);
        c.fromClient(request(applicationContext() + proposedCt() + userInformation(), "AFTERWARDS"));
        c.fromServer(accept(applicationContext() + acceptedCt() + userInformation()));
        c.fromClient(pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, ctDataSet())));
        c.close();
        const std::string text = window.text().substr(before);
        EXPECT_NE(text.find("Calling AET: AFTERWARDS"), std::string::npos) << text;
        EXPECT_NE(text.find("PDATATF - C_STORE_RQ"), std::string::npos) << text;
        EXPECT_NE(text.find("DOE^JANE"), std::string::npos) << text;
    }

    std::string m_previous, m_parent, m_dir;
};

struct WireCase {
    const char* name;
    Bytes clientBytes;
    Bytes serverBytes;
    const char* account;  // a text the window must hold, or null
};

std::vector<WireCase> wireCases() {
    // An item length of 0xFFFF: with its 4-byte header it no longer fits a
    // 16-bit count. The PDU is as long as a PDU may be (65535) and filled up
    // with the item, which still runs 72 bytes past its end.
    Bytes bigContext = Bytes{0x20, 0, 0xFF, 0xFF, 1, 0, 0, 0} + item(0x30, kCtStorage) + item(0x40, kImplicit);
    Bytes biggest = associateBody("STORESCP", "HOSTILE", applicationContext() + bigContext);
    biggest.resize(65535, 0x40);
    Bytes nested;
    for (int i = 0; i < 300; ++i) {
        nested = nested + Bytes{0x08, 0x00, 0x15, 0x11, 0xFF, 0xFF, 0xFF, 0xFF};  // (0008,1115) SQ, undefined length
        nested = nested + Bytes{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};  // item, undefined length
    }
    Bytes hugeElement = storeCommand() + Bytes{0x00, 0x00, 0x00, 0x09, 0xFF, 0xFF, 0xFF, 0x80, 'X', 'Y'};
    return {
        {"NoPresentationContext", request(applicationContext() + userInformation()),
         accept(applicationContext() + userInformation()), "AA_RQ"},
        {"ItemLengthPlusHeaderOverflows16Bits", pdu(1, biggest), Bytes(), nullptr},
        {"ItemLengthFFFFPastTheEnd",
         request(applicationContext() + Bytes{0x20, 0, 0xFF, 0xFF, 1, 0, 0, 0} + item(0x30, kCtStorage)), Bytes(),
         nullptr},
        {"MaximumLengthSubItemTooShort",
         request(applicationContext() + proposedCt() + userInformation(item(0x51, Bytes{0, 1}))), Bytes(), "AA_RQ"},
        {"MaximumLengthSubItemTooLong",
         request(applicationContext() + proposedCt() + userInformation(item(0x51, be32(0x4000), 0x0400))), Bytes(),
         nullptr},
        {"MaximumLengthSubItemEmpty",
         request(applicationContext() + proposedCt() + userInformation(item(0x51, Bytes()))), Bytes(), "AA_RQ"},
        {"RoleSelectionUidRunsPastTheItem",
         request(applicationContext() + proposedCt() +
                 userInformation(item(0x51, be32(16384)) + item(0x54, be16(0x0400) + text(kCtStorage) + Bytes{1, 1}))),
         Bytes(), "AA_RQ"},
        {"RejectedContextWithEmptyTransferSyntax", request(applicationContext() + proposedCt() + userInformation()),
         accept(applicationContext() + presentationContext(0x21, 1, 3, item(0x40, Bytes())) + userInformation()),
         "AA_AC"},
        {"PdvLengthNearFourGiB",
         request(applicationContext() + proposedCt() + userInformation()) +
             pdataTf(Bytes{0xFF, 0xFF, 0xFF, 0xFE, 1, 3} + storeCommand()) +
             pdataTf(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 3} + storeCommand()) +
             pdataTf(Bytes{0x80, 0x00, 0x00, 0x00, 1, 3} + storeCommand()),
         Bytes(), "AA_RQ"},
        {"ElementLength80FFFFFF",
         request(applicationContext() + proposedCt() + userInformation()) + pdataTf(pdv(1, 3, hugeElement)), Bytes(),
         "Failed to decode DataSet"},
        {"SequencesNestedHundredsDeep",
         request(applicationContext() + proposedCt() + userInformation()) + pdataTf(pdv(1, 3, storeCommand())) +
             pdataTf(pdv(1, 2, ctDataSet() + nested)),
         accept(applicationContext() + acceptedCt() + userInformation()), "Failed to decode DataSet: 7!"},
        // What port scanners send to a DICOM port.
        {"HttpGet", text("GET / HTTP/1.0\r\n\r\n"), Bytes(), nullptr},
        {"TlsClientHello",
         Bytes{0x16, 0x03, 0x01, 0x00, 0x2F, 0x01, 0x00, 0x00, 0x2B, 0x03, 0x03} + Bytes(32, 0xA5) +
             Bytes{0x00, 0x00, 0x02, 0x00, 0x2F, 0x01, 0x00},
         Bytes(), nullptr},
        {"SslV2Hello", Bytes{0x80, 0x2E, 0x01, 0x00, 0x02, 0x00, 0x15, 0x00, 0x00, 0x00, 0x10} + Bytes(37, 0x07),
         Bytes(), nullptr},
        {"NmapGenericLines", text("\r\n\r\n"), Bytes(), nullptr},
        {"NmapDnsVersionBind",
         Bytes{0x00, 0x1E, 0x00, 0x06, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07} +
             text("version") + Bytes{0x04} + text("bind") + Bytes{0x00, 0x00, 0x10, 0x00, 0x03},
         Bytes(), nullptr},
        {"ProbeThatLooksLikeAPDataHeader", Bytes{0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 1, 3},
         Bytes(), nullptr},
        {"ProbeThatLooksLikeAnAssociateRequest", Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, Bytes(), nullptr},
    };
}

class WireCases : public HostileWire, public testing::WithParamInterface<WireCase> {};

TEST_P(WireCases, SurvivedAndTheNextAssociationIsRead) {
    const WireCase& c = GetParam();
    WindowCapture window;
    g_saveImages = 1;
    g_autoSaveLog = 1;
    Connection hostile(41000);
    if (!c.clientBytes.empty()) hostile.fromClient(c.clientBytes);
    if (!c.serverBytes.empty()) hostile.fromServer(c.serverBytes);
    // The same bytes again, one at a time, on a second connection.
    Connection slow(41001);
    for (uint8_t b : c.clientBytes) slow.fromClient(Bytes{b});
    hostile.close();
    slow.close();
    if (c.account != nullptr) {
        EXPECT_NE(window.text().find(c.account), std::string::npos) << window.text();
    }
    expectSoundAssociationAfterwards(window, 41002);
}

INSTANTIATE_TEST_SUITE_P(Hostile, WireCases, testing::ValuesIn(wireCases()),
                         [](const testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

// Calling and called titles become part of the association log's name; the
// SOP Instance UID names the saved data set.
TEST_F(HostileWire, FileNamesFromWireDataStayInTheDirectory) {
    WindowCapture window;
    g_saveImages = 1;
    g_autoSaveLog = 1;
    const char* const titles[] = {"../../etc/x", "/etc/passwd", "..\\..\\win", "a/b\\c:d", "..", ".", "\x01\x7f\n\t",
                                  "%s%n%x%s%n", "CON", "////////////////"};
    const std::string uids[] = {"../../evil", "/tmp/abs", "..", "a/b", "%s%n%x", std::string(10000, '1'),
                                std::string(300, '.'), "1.2\n3", std::string("1.2\0/../x", 9)};
    uint16_t port = 42000;
    for (const char* title : titles) {
        Connection c(port++);
        c.fromClient(request(applicationContext() + proposedCt() + userInformation(), title, title));
        c.fromServer(accept(applicationContext() + acceptedCt() + userInformation()));
        c.close();
    }
    for (const std::string& uid : uids) {
        Connection c(port++);
        c.fromClient(request(applicationContext() + proposedCt() + userInformation()));
        c.fromServer(accept(applicationContext() + acceptedCt() + userInformation()));
        Bytes value(uid.begin(), uid.end());
        if (value.size() % 2) value.push_back(0);
        c.fromClient(pdataTf(pdv(1, 3, storeCommand())) +
                     pdataTf(pdv(1, 2, implicitElement(0x00080016, textValue(kCtStorage, '\0')) +
                                          implicitElement(0x00080018, value))));
        c.close();
    }
    const std::set<std::string> names = files();
    EXPECT_FALSE(names.empty());
    for (const std::string& n : names) {
        EXPECT_EQ(n.find('/'), std::string::npos) << n;
        EXPECT_NE(n, "..");
        EXPECT_LE(n.size(), 255u) << n;
    }
    // A name beyond the file system's limit is simply not written.
    EXPECT_EQ(names.count(std::string(10000, '1') + ".dcm"), 0u);
    expectSoundAssociationAfterwards(window, port);
}

// Titles, UIDs and element values with conversion specifications appear
// as they are: nothing of them is read as a format.
TEST_F(HostileWire, CapturedTextIsNeverAFormat) {
    WindowCapture window;
    g_saveImages = 1;
    g_autoSaveLog = 1;
    const std::string formatText = "%s%n%x%p%n%s";
    Connection c(43000);
    c.fromClient(request(applicationContext() + proposedCt() + userInformation(item(0x51, be32(16384)) +
                                                                                 item(0x52, formatText) + item(0x55, formatText)),
                         "%n%s%n%s", "%x%x%n%n"));
    c.fromServer(accept(applicationContext() + acceptedCt() + userInformation()));
    c.fromClient(pdataTf(pdv(1, 3, storeCommand())) +
                 pdataTf(pdv(1, 2, implicitElement(0x00080016, textValue(kCtStorage, '\0')) +
                                      implicitElement(0x00080018, textValue("1.2.3", '\0')) +
                                      implicitElement(0x00100010, textValue(formatText, ' ')) +
                                      implicitElement(0x00081030, textValue(std::string(2000, '%') + "n", ' ')))));
    c.close();
    const std::string text = window.text();
    EXPECT_NE(text.find("Calling AET: %n%s%n%s"), std::string::npos) << text;
    EXPECT_NE(text.find("Called  AET: %x%x%n%n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + formatText), std::string::npos) << text;
    EXPECT_NE(text.find(formatText), std::string::npos);
    // The log file carries the same account.
    bool sawLog = false;
    for (const std::string& n : files()) {
        if (n.size() < 4 || n.substr(n.size() - 4) != ".txt") continue;
        sawLog = true;
        std::FILE* f = std::fopen(n.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string log(1 << 16, '\0');
        log.resize(std::fread(&log[0], 1, log.size(), f));
        std::fclose(f);
        EXPECT_NE(log.find("Calling AET: %n%s%n%s"), std::string::npos) << log;
    }
    EXPECT_TRUE(sawLog);
}

}  // namespace

namespace {

// The buffer cannot grow in the middle of a C-STORE: the half-received data
// set is lost with a message, and the association goes on with its next
// message, read in full.
TEST_F(HostileWire, AllocationFailureInTheMiddleOfAnAssociation) {
    WindowCapture window;
    Connection c(44000);
    c.fromClient(request(applicationContext() + proposedCt() + userInformation()));
    c.fromServer(accept(applicationContext() + acceptedCt() + userInformation()));
    c.fromClient(pdataTf(pdv(1, 3, storeCommand())));
    const Bytes data = pdataTf(pdv(1, 2, ctDataSet("1.2.3")));
    c.fromClient(Bytes(data.begin(), data.begin() + 10));  // the buffer grows to the whole PDU here
    const Bytes second = pdataTf(pdv(1, 2, ctDataSet("7.7.7")));
    failNextStreamBufferAllocation(true);
    c.fromClient(Bytes(data.begin() + 10, data.end()) + second);  // a PDU larger than the buffer
    failNextStreamBufferAllocation(false);
    const std::string afterFailure = window.text();
    EXPECT_NE(afterFailure.find("[Error] Faile to alloc memory!\r\n"), std::string::npos) << afterFailure;
    c.fromClient(pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, ctDataSet("4.5.6"))));
    c.close();
    const std::string text = window.text().substr(afterFailure.size());
    EXPECT_NE(text.find("\"4.5.6"), std::string::npos) << text;
    EXPECT_NE(text.find("DOE^JANE"), std::string::npos) << text;
}

}  // namespace

namespace {

// Whatever a packet's handling throws stops at the export: one error line,
// and the next packets are handled as ever.
TEST_F(HostileWire, AnExceptionNeverLeavesAnExport) {
    WindowCapture window;
    Connection c(44100);
    throwOnNextPacket(true);
    c.fromClient(request(applicationContext() + proposedCt() + userInformation()));
    EXPECT_EQ(window.text(), "[Error] Trawlex_PlugIn_onDataEx: std::bad_alloc\r\n");
    expectSoundAssociationAfterwards(window, 44101);
}

}  // namespace
