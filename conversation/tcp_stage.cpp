#include "conversation/tcp_stage.h"

#include <iterator>

namespace {

// The largest window shift (RFC 7323) and the largest unscaled window.
constexpr int kMaxShift = 14;
constexpr int64_t kMaxWindow = 0xFFFF;

// A sequence number later than another, across the wrap.
bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

void TcpView::advertised(uint32_t acknowledged, uint16_t window, bool syn) {
    const uint32_t end = acknowledged + (static_cast<uint32_t>(window) << (syn ? 0 : shift()));
    if (!windowKnown || after(end, edge)) edge = end;
    ack = acknowledged;
    windowKnown = true;
}

int TcpView::shift() const {
    // A receiver puts the option in its SYN-ACK only when the SYN had it.
    if (peerSynSeen) return peerScale == kNoScale || (synSeen && scale == kNoScale) ? 0 : peerScale;
    if (synSeen && scale == kNoScale) return 0;
    return kMaxShift;
}

uint64_t TcpStage::segmentCost(uint32_t captured) {
    // What the allocator hands out: the size with its header, rounded to its
    // alignment, never below its smallest block.
    const uint64_t unit = 2 * sizeof(void*);
    const auto block = [unit](uint64_t n) {
        const uint64_t rounded = (n + sizeof(void*) + unit - 1) / unit * unit;
        return rounded < 2 * unit ? 2 * unit : rounded;
    };
    // A map node: the tree's three links and colour, the key and the Held.
    const uint64_t node = 4 * sizeof(void*) + sizeof(std::pair<const int64_t, Held>);
    return block(node) + (captured != 0 ? block(captured) : 0);
}

void TcpStage::start(uint32_t first, bool fromSyn) {
    m_held.clear();
    m_heldBytes = 0;
    m_heldCost = 0;
    m_started = true;
    m_fromSyn = fromSyn;
    m_nextSeq = first;
    m_next = 0;
    m_urgent = false;
}

void TcpStage::syn(uint32_t seq, int8_t scale) {
    if (m_started) {
        if (m_fromSyn && seq == m_view.isn) return;  // a repeated SYN
        ++m_counters.ignoredSyns;
        m_proposed = true;
        m_proposedIsn = seq;
        m_proposedScale = scale;
        return;
    }
    m_view.synSeen = true;
    m_view.isn = seq;
    m_view.scale = scale;
    start(seq + 1, true);
}

bool TcpStage::confirm(uint32_t ack) {
    if (!m_proposed || ack != m_proposedIsn + 1) return false;
    restart(m_proposedIsn, m_proposedScale);
    return true;
}

void TcpStage::restart(uint32_t seq, int8_t scale) {
    m_view = TcpView();
    m_view.synSeen = true;
    m_view.isn = seq;
    m_view.scale = scale;
    m_proposed = false;
    start(seq + 1, true);
}

void TcpStage::peerSyn(int8_t scale) {
    m_view.peerSynSeen = true;
    m_view.peerScale = scale;
}

void TcpStage::adopt(const TcpView& view) {
    m_view = view;
    if (view.synSeen && !m_started) start(view.isn + 1, true);
}

int64_t TcpStage::position(uint32_t seq) const {
    return m_next + static_cast<int32_t>(seq - m_nextSeq);
}

int64_t TcpStage::windowEnd() const {
    if (!m_view.windowKnown) return m_next + (kMaxWindow << kMaxShift);
    return position(m_view.edge);
}

bool TcpStage::acceptsReset(uint32_t seq) {
    if (!m_started) return true;
    const int64_t at = position(seq);
    bool accepted = at == m_next || (m_view.windowKnown && seq == m_view.ack);
    if (!accepted && !m_held.empty()) {
        const auto last = std::prev(m_held.end());
        accepted = at == last->first + last->second.promised;
    }
    if (!accepted) ++m_counters.ignoredCloses;
    return accepted;
}

bool TcpStage::acceptsFin(uint32_t seq) {
    if (!m_started) return true;
    const int64_t at = position(seq);
    const bool accepted = at >= m_next && at <= windowEnd();
    if (!accepted) ++m_counters.ignoredCloses;
    return accepted;
}

void TcpStage::segment(uint32_t seq, const uint8_t* data, uint32_t captured, uint32_t promised,
                       uint32_t packetIndex, Sink& sink) {
    Segment s;
    s.seq = seq;
    s.captured = captured;
    s.promised = promised;
    segment(s, data, packetIndex, sink);
}

void TcpStage::segment(const Segment& s, const uint8_t* data, uint32_t packetIndex, Sink& sink) {
    uint32_t captured = s.captured;
    const uint32_t promised = s.promised < captured ? captured : s.promised;
    if (promised == 0) return;
    if (!m_started) start(s.seq, false);
    const int64_t at = position(s.seq);
    // Linux drops a segment that begins at or beyond the window's right
    // edge; one that begins inside is taken whole.
    if (at >= windowEnd()) {
        ++m_counters.outOfWindow;
        return;
    }
    if (s.urgent != 0) {
        // The urgent pointer names the byte after the urgent one (as BSD and
        // Linux read it); only a later mark replaces an earlier one, and a
        // byte already passed stays where it was.
        const int64_t urgentAt = at + s.urgent - 1;
        if (urgentAt >= m_next && (!m_urgent || urgentAt > m_urgentAt)) {
            m_urgent = true;
            m_urgentAt = urgentAt;
        }
    }
    const Checksum::Verdict sum =
        s.checksum != nullptr && !sumsOffloaded() ? s.checksum->verdict() : Checksum::Unknown;
    const bool bad = sum == Checksum::Wrong && captured == promised;
    if (sum == Checksum::Right) ++m_goodSums;
    if (bad) ++m_badSums;
    if (at > m_next || (bad && !badTaken(at + promised))) {
        hold(at, data, captured, promised, packetIndex, bad);
        releaseContiguous(sink);
        while (m_heldBytes > m_limits.maxHeldBytes || m_held.size() > m_limits.maxHeldSegments)
            skipToFirstHeld(sink);
        return;
    }
    if (bad) captured = badLimit(at, data, captured, packetIndex);
    if (captured != 0) deliver(at, data, captured, bad ? captured : promised, packetIndex, sink);
    releaseContiguous(sink);
}

uint32_t TcpStage::badLimit(int64_t at, const uint8_t* data, uint32_t length, uint32_t packetIndex) {
    // The first held segment with a good checksum among those it overlaps
    // keeps its bytes; what the bad one has beyond them waits as a held
    // segment of its own.
    for (auto it = m_held.upper_bound(at); it != m_held.end() && it->first < at + length; ++it) {
        if (it->second.badChecksum) continue;
        const int64_t goodEnd = it->first + it->second.promised;
        const uint32_t keep = static_cast<uint32_t>(it->first - at);
        if (at + length > goodEnd) {
            const uint32_t skip = static_cast<uint32_t>(goodEnd - at);
            hold(goodEnd, data + skip, length - skip, length - skip, packetIndex, true);
        }
        return keep;
    }
    return length;
}

void TcpStage::deliver(int64_t at, const uint8_t* data, uint32_t captured, uint32_t promised,
                       uint32_t packetIndex, Sink& sink) {
    const int64_t end = at + promised;
    if (end <= m_next) {
        ++m_counters.duplicateSegments;
        m_counters.duplicateBytes += promised;
        return;
    }
    const uint32_t skip = static_cast<uint32_t>(m_next - at);
    if (skip != 0) {
        ++m_counters.trimmedSegments;
        m_counters.duplicateBytes += skip;
    }
    if (skip < captured) {
        const uint8_t* from = data + skip;
        uint32_t count = captured - skip;
        if (m_urgent && m_urgentAt < m_next) m_urgent = false;
        if (m_urgent && m_urgentAt < m_next + count) {
            // The urgent byte goes to the application apart, never in line.
            const uint32_t before = static_cast<uint32_t>(m_urgentAt - m_next);
            if (before != 0) sink.onBytes(from, before, packetIndex);
            m_next += before + 1;
            m_nextSeq += before + 1;
            from += before + 1;
            count -= before + 1;
            m_urgent = false;
            ++m_counters.urgentBytes;
        }
        m_next += count;
        m_nextSeq += count;
        if (count != 0) sink.onBytes(from, count, packetIndex);
    }
    // What the snap length cut off is gone; bytes held from a retransmission
    // of it would still be taken.
    if (end > m_next) {
        int64_t until = end;
        if (!m_held.empty() && m_held.begin()->first < until) until = m_held.begin()->first;
        if (until > m_next) gap(static_cast<uint64_t>(until - m_next), packetIndex, sink);
    }
}

void TcpStage::drop(std::map<int64_t, Held>::iterator it) {
    m_heldBytes -= static_cast<uint32_t>(it->second.bytes.size());
    m_heldCost -= segmentCost(static_cast<uint32_t>(it->second.bytes.size()));
    m_held.erase(it);
}

void TcpStage::hold(int64_t at, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex,
                    bool bad) {
    auto it = m_held.find(at);
    if (it != m_held.end()) {
        // A bad checksum never replaces a good one; a good one always
        // replaces a bad one; else the first stays unless the new one is longer.
        const Held& held = it->second;
        const bool keep = held.badChecksum != bad
                              ? bad
                              : held.promised >= promised && held.bytes.size() >= captured;
        if (keep) {
            ++m_counters.duplicateSegments;
            m_counters.duplicateBytes += promised;
            return;
        }
        drop(it);
    }
    Held& held = m_held[at];
    held.bytes.assign(data, data + captured);
    held.promised = promised;
    held.packetIndex = packetIndex;
    held.badChecksum = bad;
    m_heldBytes += captured;
    m_heldCost += segmentCost(captured);
    ++m_counters.heldSegments;
}

bool TcpStage::badTaken(int64_t end) const {
    return m_goodSums <= m_badSums || (m_view.windowKnown && position(m_view.ack) >= end);
}

void TcpStage::releaseContiguous(Sink& sink, bool force) {
    while (!m_held.empty() && m_held.begin()->first <= m_next) {
        auto first = m_held.begin();
        const int64_t at = first->first;
        const int64_t end = at + first->second.promised;
        if (end > m_next && first->second.badChecksum && !force && !badTaken(end)) return;
        force = false;
        Held held;
        held.bytes.swap(first->second.bytes);
        held.promised = first->second.promised;
        held.packetIndex = first->second.packetIndex;
        held.badChecksum = first->second.badChecksum;
        m_heldBytes -= static_cast<uint32_t>(held.bytes.size());
        m_heldCost -= segmentCost(static_cast<uint32_t>(held.bytes.size()));
        m_held.erase(first);
        uint32_t captured = static_cast<uint32_t>(held.bytes.size());
        uint32_t promised = held.promised;
        if (held.badChecksum) captured = promised = badLimit(at, held.bytes.data(), captured, held.packetIndex);
        if (promised != 0) deliver(at, held.bytes.data(), captured, promised, held.packetIndex, sink);
    }
}

void TcpStage::skipToFirstHeld(Sink& sink) {
    if (m_held.empty()) return;
    const auto first = m_held.begin();
    if (first->first > m_next) gap(static_cast<uint64_t>(first->first - m_next), first->second.packetIndex, sink);
    releaseContiguous(sink, true);
}

void TcpStage::gap(uint64_t missing, uint32_t packetIndex, Sink& sink) {
    const HoleSeen receiver = !m_view.windowKnown                 ? HoleSeen::Unknown
                              : position(m_view.ack) > m_next ? HoleSeen::Received
                                                              : HoleSeen::Awaited;
    m_next += static_cast<int64_t>(missing);
    m_nextSeq += static_cast<uint32_t>(missing);
    ++m_counters.gaps;
    m_counters.missingBytes += missing;
    sink.onGap(missing > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(missing), receiver, packetIndex);
}

void TcpStage::close(bool hasSeq, uint32_t seq, uint32_t packetIndex, Sink& sink) {
    while (!m_held.empty()) skipToFirstHeld(sink);
    if (!hasSeq || !m_started) return;
    // A sequence number further ahead than any window is not this stream's end
    // (an RST answering a stray segment carries the peer's number).
    constexpr int64_t kFurthestEnd = int64_t{1} << 26;
    const int64_t end = position(seq);
    if (end > m_next && end - m_next <= kFurthestEnd) gap(static_cast<uint64_t>(end - m_next), packetIndex, sink);
}
