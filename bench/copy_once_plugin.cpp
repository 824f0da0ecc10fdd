// The least a plug-in that keeps DIMSE messages can do: it frames the PDUs of
// each direction as the bytes arrive and copies every PDV fragment once,
// straight from the packet into its message's buffer. A PDU or item header
// split between two segments is carried in a few bytes of state; nothing else
// is buffered. No decoding, no text, no files. Replayed beside the real
// plug-in it is the floor for a plug-in that copies each payload byte once.
#include "platform/win32.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

const char kDescription[] = "copy-once plug-in";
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
    enum State : uint8_t { kPduHeader, kPduBody, kItemHeader, kFragment, kBroken };
    State state = kPduHeader;
    uint8_t header[6];        // a header cut by a segment end
    uint32_t headerHeld = 0;  // bytes of it held
    uint32_t pduLeft = 0;     // bytes of the PDU's body still to come
    uint32_t fragmentLeft = 0;
    bool lastFragment = false;
    std::vector<uint8_t> message;  // the message being assembled
};

std::map<std::pair<uint64_t, uint64_t>, Direction> g_directions;
volatile uint32_t g_sink = 0;

// Fills d.header to 6 bytes from the input; the header when complete, else null.
const uint8_t* takeHeader(Direction& d, const uint8_t*& p, const uint8_t* end) {
    if (d.headerHeld == 0 && end - p >= 6) {
        const uint8_t* h = p;
        p += 6;
        return h;
    }
    while (d.headerHeld < 6 && p < end) d.header[d.headerHeld++] = *p++;
    if (d.headerHeld < 6) return nullptr;
    d.headerHeld = 0;
    return d.header;
}

void onData(Direction& d, const uint8_t* p, uint32_t count) {
    const uint8_t* end = p + count;
    while (p < end) {
        switch (d.state) {
        case Direction::kPduHeader: {
            const uint8_t* h = takeHeader(d, p, end);
            if (h == nullptr) return;
            d.pduLeft = readBE32(h + 2);
            if (h[0] < 1 || h[0] > 7 || d.pduLeft > kMaxPduLength) {
                d.state = Direction::kBroken;
                return;
            }
            d.state = h[0] == 4 ? Direction::kItemHeader : Direction::kPduBody;
            if (d.pduLeft == 0) d.state = Direction::kPduHeader;
            break;
        }
        case Direction::kPduBody: {
            const uint32_t take = static_cast<uint32_t>(end - p) < d.pduLeft ? static_cast<uint32_t>(end - p) : d.pduLeft;
            p += take;
            d.pduLeft -= take;
            if (d.pduLeft == 0) d.state = Direction::kPduHeader;
            break;
        }
        case Direction::kItemHeader: {
            if (d.pduLeft < 6) {
                d.state = d.pduLeft == 0 ? Direction::kPduHeader : Direction::kPduBody;
                break;
            }
            const uint8_t* h = takeHeader(d, p, end);
            if (h == nullptr) return;
            const uint32_t itemLength = readBE32(h);
            d.pduLeft -= 6;
            if (itemLength < 2 || itemLength - 2 > d.pduLeft) {
                d.state = Direction::kPduBody;
                break;
            }
            d.fragmentLeft = itemLength - 2;
            d.lastFragment = (h[5] & 0x02) != 0;
            d.state = Direction::kFragment;
            break;
        }
        case Direction::kFragment: {
            const uint32_t avail = static_cast<uint32_t>(end - p);
            const uint32_t take = avail < d.fragmentLeft ? avail : d.fragmentLeft;
            d.message.insert(d.message.end(), p, p + take);
            p += take;
            d.fragmentLeft -= take;
            d.pduLeft -= take;
            if (d.fragmentLeft != 0) break;
            if (d.lastFragment) {
                g_sink = g_sink + (d.message.empty() ? 0 : d.message.back());
                d.message.clear();
            }
            d.state = Direction::kItemHeader;
            break;
        }
        case Direction::kBroken:
            return;
        }
    }
    if (d.state == Direction::kItemHeader && d.pduLeft == 0) d.state = Direction::kPduHeader;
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
