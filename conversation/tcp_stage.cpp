#include "conversation/tcp_stage.h"

void TcpStage::syn(uint32_t seq) {
    const uint32_t first = seq + 1;
    if (m_started && m_fromSyn && first == m_nextSeq - static_cast<uint32_t>(m_next)) return;  // a repeated SYN
    m_held.clear();
    m_heldBytes = 0;
    m_started = true;
    m_fromSyn = true;
    m_nextSeq = first;
    m_next = 0;
}

int64_t TcpStage::position(uint32_t seq) const {
    return m_next + static_cast<int32_t>(seq - m_nextSeq);
}

void TcpStage::segment(uint32_t seq, const uint8_t* data, uint32_t captured, uint32_t promised,
                       uint32_t packetIndex, Sink& sink) {
    if (promised < captured) promised = captured;
    if (promised == 0) return;
    if (!m_started) {
        m_started = true;
        m_fromSyn = false;
        m_nextSeq = seq;
        m_next = 0;
    }
    const int64_t at = position(seq);
    if (at > m_next) {
        hold(at, data, captured, promised, packetIndex);
        while (m_heldBytes > m_limits.maxHeldBytes || m_held.size() > m_limits.maxHeldSegments)
            skipToFirstHeld(sink);
        return;
    }
    deliver(at, data, captured, promised, packetIndex, sink);
    releaseContiguous(sink);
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
        const uint32_t count = captured - skip;
        m_next += count;
        m_nextSeq += count;
        sink.onBytes(data + skip, count, packetIndex);
    }
    // What the snap length cut off is gone; bytes held from a retransmission
    // of it would still be taken.
    if (end > m_next) {
        int64_t until = end;
        if (!m_held.empty() && m_held.begin()->first < until) until = m_held.begin()->first;
        if (until > m_next) gap(static_cast<uint64_t>(until - m_next), packetIndex, sink);
    }
}

void TcpStage::hold(int64_t at, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex) {
    auto it = m_held.find(at);
    if (it != m_held.end()) {
        if (it->second.promised >= promised && it->second.bytes.size() >= captured) {
            ++m_counters.duplicateSegments;
            m_counters.duplicateBytes += promised;
            return;
        }
        m_heldBytes -= static_cast<uint32_t>(it->second.bytes.size());
        m_held.erase(it);
    }
    Held& held = m_held[at];
    held.bytes.assign(data, data + captured);
    held.promised = promised;
    held.packetIndex = packetIndex;
    m_heldBytes += captured;
    ++m_counters.heldSegments;
}

void TcpStage::releaseContiguous(Sink& sink) {
    while (!m_held.empty() && m_held.begin()->first <= m_next) {
        auto first = m_held.begin();
        Held held = std::move(first->second);
        const int64_t at = first->first;
        m_heldBytes -= static_cast<uint32_t>(held.bytes.size());
        m_held.erase(first);
        deliver(at, held.bytes.data(), static_cast<uint32_t>(held.bytes.size()), held.promised, held.packetIndex,
                sink);
    }
}

void TcpStage::skipToFirstHeld(Sink& sink) {
    if (m_held.empty()) return;
    const auto first = m_held.begin();
    gap(static_cast<uint64_t>(first->first - m_next), first->second.packetIndex, sink);
    releaseContiguous(sink);
}

void TcpStage::gap(uint64_t missing, uint32_t packetIndex, Sink& sink) {
    m_next += static_cast<int64_t>(missing);
    m_nextSeq += static_cast<uint32_t>(missing);
    ++m_counters.gaps;
    m_counters.missingBytes += missing;
    sink.onGap(missing > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(missing), packetIndex);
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
