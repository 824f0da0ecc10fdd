// A plug-in that does only the byte copies the real one is built to make, and
// nothing else: each payload is copied into its direction's buffer (grown once
// to the size of the PDU it waits for), a handled PDU is removed by moving the
// rest down, every PDV fragment is copied into 1 KiB pieces, and a completed
// message is copied once more, where the real plug-in decodes it. No text, no
// files, no data model. Replayed beside the real plug-in it shows how much of
// the real cost is those copies and how much is everything around them.
#include "platform/win32.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

const char kDescription[] = "fixed-copies plug-in";
constexpr uint32_t kPieceSize = 1024;
constexpr uint32_t kMaxPduLength = 65535;

uint32_t readBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t readLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Direction {
    std::vector<uint8_t> buffer;  // size() is the capacity; length the bytes held
    uint32_t length = 0;
    std::vector<uint8_t> pieces;  // the accumulated fragments, in 1 KiB pieces
    uint32_t accumulated = 0;
};

std::map<std::pair<uint64_t, uint64_t>, Direction> g_directions;
std::vector<uint8_t> g_message;  // where a completed message is copied to
volatile uint32_t g_sink = 0;

void accumulate(Direction& d, const uint8_t* fragment, uint32_t count) {
    while (count > 0) {
        const uint32_t piece = count < kPieceSize ? count : kPieceSize;
        if (d.pieces.size() < d.accumulated + piece) d.pieces.resize(d.accumulated + kPieceSize);
        std::memcpy(d.pieces.data() + d.accumulated, fragment, piece);
        d.accumulated += piece;
        fragment += piece;
        count -= piece;
    }
}

void completeMessage(Direction& d) {
    if (g_message.size() < d.accumulated) g_message.resize(d.accumulated);
    std::memcpy(g_message.data(), d.pieces.data(), d.accumulated);
    g_sink = g_sink + (d.accumulated != 0 ? g_message[d.accumulated - 1] : 0);
    d.accumulated = 0;
}

void readPdvs(Direction& d, const uint8_t* p, uint32_t n) {
    uint32_t pos = 0;
    while (n - pos >= 6) {
        const uint32_t itemLength = readBE32(p + pos);
        if (itemLength < 2 || itemLength > n - pos - 4) return;
        accumulate(d, p + pos + 6, itemLength - 2);
        if ((p[pos + 5] & 0x02) != 0) completeMessage(d);
        pos += 4 + itemLength;
    }
}

void runPdus(Direction& d) {
    for (;;) {
        if (d.length < 6) return;
        const uint8_t* front = d.buffer.data();
        const uint32_t pduLength = readBE32(front + 2);
        if (front[0] < 1 || front[0] > 7 || pduLength > kMaxPduLength) {
            d.length = 0;
            return;
        }
        const uint32_t need = 6 + pduLength;
        if (d.length < need) {
            if (d.buffer.size() < need) d.buffer.resize(need);
            return;
        }
        if (front[0] == 4) readPdvs(d, front + 6, pduLength);
        d.length -= need;
        std::memmove(d.buffer.data(), d.buffer.data() + need, d.length);
    }
}

void onData(Direction& d, const uint8_t* payload, uint32_t count) {
    if (d.buffer.size() - d.length < count) d.buffer.resize(d.length + count);
    std::memcpy(d.buffer.data() + d.length, payload, count);
    d.length += count;
    runPdus(d);
}

}  // namespace

TRAWLEX_EXPORT const char* WINAPI Trawlex_PlugIn_getDesc() { return kDescription; }
TRAWLEX_EXPORT int32_t WINAPI Trawlex_PlugIn_setHwnd(HWND) { return 0; }
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_setting() {}
TRAWLEX_EXPORT uint8_t WINAPI Trawlex_PlugIn_init(uint32_t) {
    g_directions.clear();
    return 1;
}
// The record's layout as the real plug-in reads it: an 8-byte host prefix,
// the IPv4 header without options, then the TCP header.
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onDataEx(const void* packet, const void* payload, int32_t length, uint32_t) {
    if (packet == nullptr) return;
    const uint8_t* record = static_cast<const uint8_t*>(packet);
    if (record[17] != 6) return;
    const uint64_t source = (static_cast<uint64_t>(readLE16(record + 28)) << 32) | readLE32(record + 20);
    const uint64_t destination = (static_cast<uint64_t>(readLE16(record + 30)) << 32) | readLE32(record + 24);
    const auto key = std::make_pair(source, destination);
    if ((record[41] & 0x10) != 0 && length > 0 && payload != nullptr)
        onData(g_directions[key], static_cast<const uint8_t*>(payload), static_cast<uint32_t>(length));
    if ((record[41] & 0x01) != 0) g_directions.erase(key);
}
TRAWLEX_EXPORT void WINAPI Trawlex_PlugIn_onData(const void* packet, const void* payload, int32_t length) {
    Trawlex_PlugIn_onDataEx(packet, payload, length, 0);
}
