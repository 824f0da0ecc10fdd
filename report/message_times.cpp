#include "report/message_times.h"

#include <algorithm>

namespace report {
namespace {

// Segments held beyond a hole before the direction is given up.
constexpr size_t kMaxHeldBytes = 4u << 20;

uint32_t big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

const MessageTimes::Spans* MessageTimes::spans(const std::string& from, const std::string& to) const {
    const auto it = m_directions.find(from + ">" + to);
    return it == m_directions.end() ? nullptr : &it->second.spans;
}

void MessageTimes::endItem(Direction& d, uint32_t frame, int64_t timeUs) {
    const int kind = d.itemCommand ? 1 : 0;
    if (!d.open[kind]) {
        d.open[kind] = true;
        d.current[kind].firstFrame = d.itemFrame;
        d.current[kind].firstUs = d.itemUs;
    }
    if (!d.itemLast) return;
    d.current[kind].lastFrame = frame;
    d.current[kind].lastUs = timeUs;
    (kind == 1 ? d.spans.commands : d.spans.dataSets).push_back(d.current[kind]);
    d.open[kind] = false;
}

void MessageTimes::consume(Direction& d, const uint8_t* bytes, size_t n, uint32_t frame, int64_t timeUs) {
    size_t at = 0;
    while (at < n) {
        if (d.headerHave < 6) {
            if (d.headerHave == 0) {
                d.pduFrame = frame;
                d.pduUs = timeUs;
            }
            d.header[d.headerHave++] = bytes[at++];
            if (d.headerHave < 6) continue;
            d.pduLeft = big32(d.header + 2);
            d.pdata = d.header[0] == 4;
            d.firstItem = true;
            d.itemHave = 0;
            d.itemLeft = 0;
            if (d.pduLeft == 0) d.headerHave = 0;
            continue;
        }
        if (!d.pdata) {
            const size_t skip = static_cast<size_t>(std::min<uint64_t>(d.pduLeft, n - at));
            at += skip;
            d.pduLeft -= skip;
        } else if (d.itemLeft == 0 && d.itemHave < 6) {
            // A fragment's first byte: the message's first when it is the PDU's first fragment.
            if (d.itemHave == 0) {
                d.itemFrame = d.firstItem ? d.pduFrame : frame;
                d.itemUs = d.firstItem ? d.pduUs : timeUs;
                d.firstItem = false;
            }
            d.item[d.itemHave++] = bytes[at++];
            --d.pduLeft;
            if (d.itemHave == 6) {
                const uint32_t length = big32(d.item);
                d.itemCommand = (d.item[5] & 0x01) != 0;
                d.itemLast = (d.item[5] & 0x02) != 0;
                d.itemLeft = length >= 2 ? length - 2 : 0;
                if (d.itemLeft == 0) {
                    endItem(d, frame, timeUs);
                    d.itemHave = 0;
                }
            }
        } else {
            const size_t skip = static_cast<size_t>(std::min<uint64_t>({d.itemLeft, d.pduLeft, n - at}));
            at += skip;
            d.itemLeft -= skip;
            d.pduLeft -= skip;
            if (d.itemLeft == 0) {
                endItem(d, frame, timeUs);
                d.itemHave = 0;
            }
        }
        if (d.pduLeft == 0) d.headerHave = 0;
    }
    // The PDU ended inside a fragment's header: the stream is not what it claims.
    if (d.headerHave == 0 && d.itemHave != 0) d.followed = false;
}

void MessageTimes::segment(const Segment& s) {
    Direction& d = m_directions[s.from + ">" + s.to];
    if (s.syn) {
        // A connection begins (again): its first byte follows the SYN.
        const Spans kept = std::move(d.spans);
        d = Direction();
        d.spans = std::move(kept);
        d.followed = true;
        d.next = s.seq + 1;
        return;
    }
    if (!d.followed || s.length == 0) return;
    if (s.truncated) {
        d.followed = false;
        return;
    }
    const int32_t offset = static_cast<int32_t>(s.seq - d.next);
    const uint8_t* bytes = s.payload;
    size_t length = s.length;
    if (offset < 0) {
        // Bytes already read, sent again: only what lies beyond them is new.
        const size_t old = static_cast<size_t>(-static_cast<int64_t>(offset));
        if (old >= length) return;
        bytes += old;
        length -= old;
    } else if (offset > 0) {
        if (d.heldBytes + length > kMaxHeldBytes) {
            d.followed = false;
            return;
        }
        Held& held = d.held[s.seq];
        if (held.bytes.size() < length) {
            d.heldBytes += length - held.bytes.size();
            held = Held{std::string(reinterpret_cast<const char*>(bytes), length), s.frame, s.timeUs};
        }
        return;
    }
    consume(d, bytes, length, s.frame, s.timeUs);
    d.next += static_cast<uint32_t>(length);
    // What was held beyond the hole this filled, in order.
    for (bool more = true; more && d.followed;) {
        more = false;
        for (auto it = d.held.begin(); it != d.held.end(); ++it) {
            const int32_t o = static_cast<int32_t>(it->first - d.next);
            if (o > 0) continue;
            const Held h = std::move(it->second);
            d.heldBytes -= h.bytes.size();
            d.held.erase(it);
            const size_t old = static_cast<size_t>(-static_cast<int64_t>(o));
            if (old < h.bytes.size()) {
                const size_t n = h.bytes.size() - old;
                consume(d, reinterpret_cast<const uint8_t*>(h.bytes.data()) + old, n, h.frame, h.timeUs);
                d.next += static_cast<uint32_t>(n);
            }
            more = true;
            break;
        }
    }
}

}  // namespace report
