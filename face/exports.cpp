// The plug-in's surface towards the host: description, window, start and the
// packet intake. (The settings export lives with the dialog.)
#include "face/exports.h"

#include "conversation/analyser.h"
#include "face/export_guard.h"
#include "support/endpoint.h"
#include "support/wire.h"
#include "account/logger.h"
#include "support/workspace.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

// "DICOM 通讯协议分析插件": DICOM communication protocol analysis plug-in.
const char kDescription[] = "DICOM \xCD\xA8\xD1\xB6\xD0\xAD\xD2\xE9\xB7\xD6\xCE\xF6\xB2\xE5\xBC\xFE";

// Offsets in the host's packet record: an 8-byte host prefix, then the IPv4
// header without options, then the whole TCP header, options included, its
// two port fields in host order (as the ports are printed), the rest as on
// the wire.
constexpr size_t kTotalLengthOffset = 10;
constexpr size_t kProtocolOffset = 17;
constexpr size_t kSourceAddressOffset = 20;
constexpr size_t kDestinationAddressOffset = 24;
constexpr size_t kSourcePortOffset = 28;
constexpr size_t kDestinationPortOffset = 30;
constexpr size_t kSequenceOffset = 32;
constexpr size_t kAckOffset = 36;
constexpr size_t kDataOffsetOffset = 40;
constexpr size_t kTcpFlagsOffset = 41;
constexpr size_t kWindowOffset = 42;
constexpr size_t kUrgentOffset = 46;
constexpr size_t kTcpOffset = 28;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint32_t kIpHeaderLength = 20;

// Fields are read as little-endian words exactly as the bytes lie.
uint32_t readLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The payload length the IPv4 total length promises; what was handed over
// when the record's lengths do not add up (a total length of 0 says nothing).
uint32_t promisedPayload(const uint8_t* record, uint32_t captured) {
    const uint32_t total = readBE16(record + kTotalLengthOffset);
    const uint32_t headers = kIpHeaderLength + (record[kDataOffsetOffset] >> 4) * 4u;
    if (total < headers || total - headers < captured) return captured;
    return total - headers;
}

// The window-scale option of a SYN's TCP header (RFC 7323), shifts above 14
// taken as 14; kNoScale when there is none.
int8_t windowScaleOption(const uint8_t* tcp, uint32_t headerLength) {
    for (uint32_t at = 20; at < headerLength;) {
        const uint8_t kind = tcp[at];
        if (kind == 0) break;
        if (kind == 1) {
            ++at;
            continue;
        }
        if (at + 1 >= headerLength || tcp[at + 1] < 2 || at + tcp[at + 1] > headerLength) break;
        if (kind == 3 && tcp[at + 1] == 3 && at + 2 < headerLength) return static_cast<int8_t>(tcp[at + 2] < 14 ? tcp[at + 2] : 14);
        at += tcp[at + 1];
    }
    return TcpView::kNoScale;
}

// Adds bytes to a ones' complement sum (RFC 1071) taken eight at a time in
// the machine's byte order, with the carries added back in. n is even but
// for the last part of what is summed. A sum in the machine's order is the
// network-order sum with its bytes swapped, and the sum of a segment with a
// right checksum is 0xFFFF either way, so no swap is needed to check it.
uint64_t addToSum(uint64_t sum, const uint8_t* p, size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        sum += w;
        sum += sum < w ? 1 : 0;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);  // a last odd byte is the high byte of a word padded with zero
    sum += tail;
    sum += sum < tail ? 1 : 0;
    return sum;
}

uint16_t foldSum(uint64_t sum) {
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// Whether the TCP checksum is right: over the pseudo-header, the header with
// its ports back in network order, and the payload.
bool checksumRight(const uint8_t* record, uint32_t headerLength, const uint8_t* payload, uint32_t length) {
    uint8_t header[60];
    std::memcpy(header, record + kTcpOffset, headerLength);
    const uint16_t ports[2] = {readLE16(record + kSourcePortOffset), readLE16(record + kDestinationPortOffset)};
    for (int i = 0; i < 2; ++i) {
        header[2 * i] = static_cast<uint8_t>(ports[i] >> 8);
        header[2 * i + 1] = static_cast<uint8_t>(ports[i]);
    }
    // The pseudo-header: the addresses, zero, the protocol and the TCP length.
    const uint32_t tcpLength = headerLength + length;
    uint8_t pseudo[12];
    std::memcpy(pseudo, record + kSourceAddressOffset, 8);
    pseudo[8] = 0;
    pseudo[9] = kProtocolTcp;
    pseudo[10] = static_cast<uint8_t>(tcpLength >> 8);
    pseudo[11] = static_cast<uint8_t>(tcpLength);
    uint64_t sum = addToSum(0, pseudo, sizeof pseudo);
    sum = addToSum(sum, header, headerLength);
    if (length != 0) sum = addToSum(sum, payload, length);
    return foldSum(sum) == 0xFFFF;
}

// The checksum of the packet being handed over, summed when the TCP stage asks.
class RecordChecksum : public TcpStage::Checksum {
public:
    RecordChecksum(const uint8_t* record, uint32_t headerLength, const uint8_t* payload, uint32_t length)
        : m_record(record), m_headerLength(headerLength), m_payload(payload), m_length(length) {}
    Verdict verdict() const override {
        return checksumRight(m_record, m_headerLength, m_payload, m_length) ? Right : Wrong;
    }

private:
    const uint8_t* m_record;
    uint32_t m_headerLength;
    const uint8_t* m_payload;
    uint32_t m_length;
};

std::atomic<bool> g_throwOnNextPacket{false};

// Built at load, the logger first (it reads the debug configuration then).
// Neither is destroyed with the module's static objects: endModule ends them.
struct LoadOrder {
    LoadOrder() {
        theLogger();
        theAnalyser();
    }
} g_loadOrder;

// The end of the capture: every stream run to its end and its entries
// written (in one piece, as a call's), logs closed.
void endCapture() {
    theLogger().flushUnfinished();
    const cCallScope call(0, 0, true);
    theAnalyser().clear();
}

}  // namespace

TRAWLEX_EXPORT const char* WINAPI Trawlex_PlugIn_getDesc() { return kDescription; }

void throwOnNextPacket(bool fail) { g_throwOnNextPacket.store(fail, std::memory_order_relaxed); }

TRAWLEX_EXPORT int32_t WINAPI Trawlex_PlugIn_setHwnd(HWND window) {
    return guardExport("Trawlex_PlugIn_setHwnd", theLogger().mode(), [&] {
        cLogger& logger = theLogger();
        logger.setThreshold(2);
        return window != nullptr ? logger.setOutput(cLogger::Window, window) : logger.setOutput(cLogger::Off, nullptr);
    });
}

TRAWLEX_EXPORT uint8_t WINAPI Trawlex_PlugIn_init(uint32_t) {
    return guardExport("Trawlex_PlugIn_init", uint8_t{0}, [] {
        endCapture();
        return uint8_t{1};
    });
}

TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onDataEx(const void* packet, const void* payload, int32_t length,
                                                   uint32_t packetIndex) {
    if (packet == nullptr) return;
    guardExport("Trawlex_PlugIn_onDataEx", false, [&] {
        // Read before it is exchanged: an exchange on every packet costs as much as the lock.
        if (g_throwOnNextPacket.load(std::memory_order_relaxed) &&
            g_throwOnNextPacket.exchange(false, std::memory_order_relaxed))
            throw std::bad_alloc();
        const uint8_t* record = static_cast<const uint8_t*>(packet);
        if (record[kProtocolOffset] != kProtocolTcp) return true;
        const EndpointKey source =
            makeEndpointKey(readLE32(record + kSourceAddressOffset), readLE16(record + kSourcePortOffset));
        const EndpointKey destination =
            makeEndpointKey(readLE32(record + kDestinationAddressOffset), readLE16(record + kDestinationPortOffset));
        TcpSegment segment;
        segment.seq = readBE32(record + kSequenceOffset);  // in network order, unlike the ports
        segment.ack = readBE32(record + kAckOffset);
        segment.flags = record[kTcpFlagsOffset];
        segment.window = readBE16(record + kWindowOffset);
        segment.urgent = readBE16(record + kUrgentOffset);
        if (length > 0 && payload != nullptr) {
            segment.payload = static_cast<const uint8_t*>(payload);
            segment.captured = static_cast<uint32_t>(length);
        }
        segment.promised = promisedPayload(record, segment.captured);
        const uint32_t headerLength = (record[kDataOffsetOffset] >> 4) * 4u;
        const RecordChecksum checksum(record, headerLength, segment.payload, segment.captured);
        if (headerLength >= 20) {
            if ((segment.flags & kTcpSyn) != 0) segment.windowScale = windowScaleOption(record + kTcpOffset, headerLength);
            // Only a segment captured whole can be summed; a wrong sum on a
            // capture host's own segments (offloaded) is usual, so a bad one is
            // still taken where nothing better comes.
            if (segment.captured == segment.promised && (segment.captured == 0 || segment.payload != nullptr))
                segment.checksum = &checksum;
        }
        // The entries written for this packet reach the window each in one piece.
        const cCallScope call(source, destination, (segment.flags & (kTcpFin | kTcpRst)) != 0);
        theAnalyser().onSegment(segment, source, destination, packetIndex);
        return true;
    });
}

TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onData(const void* packet, const void* payload, int32_t length) {
    Trawlex_PlugIn_onDataEx(packet, payload, length, kNoPacketIndex);
}

void endModule(bool processExit) {
    static std::atomic<bool> ended{false};
    if (ended.exchange(true)) return;
    guardExport("DllMain", false, [&] {
        cLogger& logger = theLogger();
        // At process exit the host's window and the thread that owns it may
        // be gone: the last entries go to the association logs alone.
        if (processExit && logger.mode() == cLogger::Window) logger.setOutput(cLogger::Off, nullptr);
        endCapture();
        logger.shutdown();
        releaseIdleWorkspaces();
        return true;
    });
}
