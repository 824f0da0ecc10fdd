// The TCP stage of one direction: puts the segments of a connection back in
// sequence order before their bytes reach the stream buffer. Retransmitted
// bytes are dropped, segments that arrive early are held until the bytes
// before them arrive, and a hole that will not be filled any more is declared
// as a gap so the stream behind it can resynchronise.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class TcpStage {
public:
    // Where the stage hands what it releases, in sequence order.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Contiguous bytes, with the index of the packet that carried them.
        virtual void onBytes(const uint8_t* data, uint32_t length, uint32_t packetIndex) = 0;
        // missing bytes will never come; packetIndex is the packet behind the
        // hole (or the one that showed it).
        virtual void onGap(uint32_t missing, uint32_t packetIndex) = 0;
    };

    struct Limits {
        uint32_t maxHeldBytes = 4u << 20;
        uint32_t maxHeldSegments = 2048;
    };

    struct Counters {
        uint32_t duplicateSegments = 0;  // wholly below the next expected byte, dropped
        uint32_t trimmedSegments = 0;    // partly below it, trimmed
        uint64_t duplicateBytes = 0;     // bytes dropped by both
        uint32_t heldSegments = 0;       // segments that had to wait for earlier bytes
        uint32_t gaps = 0;
        uint64_t missingBytes = 0;
    };

    TcpStage() = default;
    explicit TcpStage(const Limits& limits) : m_limits(limits) {}

    // The sender's SYN: its sequence number plus one is the first byte. A SYN
    // that starts another connection on a stage already in use starts afresh
    // (what was held is dropped without a gap: it belonged to the old one).
    void syn(uint32_t seq);
    // One segment's payload. captured bytes were handed over of the payload
    // length the IP header promises (promised >= captured; more means the
    // frame was cut by the snap length and the rest is a gap).
    void segment(uint32_t seq, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex,
                 Sink& sink);
    // FIN or RST: everything held is released, each hole declared; a FIN's
    // sequence number beyond the last byte released is a hole at the end.
    // hasSeq false releases without looking at an end (init, unload).
    void close(bool hasSeq, uint32_t seq, uint32_t packetIndex, Sink& sink);

    // Whether the first byte came from a SYN (false: the stream was picked up
    // in the middle, or nothing arrived yet).
    bool startedAtSyn() const { return m_started && m_fromSyn; }
    bool started() const { return m_started; }
    uint32_t heldBytes() const { return m_heldBytes; }
    uint32_t heldSegments() const { return static_cast<uint32_t>(m_held.size()); }
    const Counters& counters() const { return m_counters; }

private:
    struct Held {
        std::vector<uint8_t> bytes;
        uint32_t promised;
        uint32_t packetIndex;
    };

    // Position of seq on the unwrapped 64-bit axis of this direction.
    int64_t position(uint32_t seq) const;
    // Hands bytes starting at position at to the sink, trimming what lies
    // below the next expected byte; then a snap-length cut as a gap.
    void deliver(int64_t at, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex,
                 Sink& sink);
    void hold(int64_t at, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex);
    // Releases held segments that now touch the next expected byte.
    void releaseContiguous(Sink& sink);
    // Declares the hole before the first held segment and releases from there.
    void skipToFirstHeld(Sink& sink);
    void gap(uint64_t missing, uint32_t packetIndex, Sink& sink);

    Limits m_limits;
    bool m_started = false;
    bool m_fromSyn = false;
    uint32_t m_nextSeq = 0;  // sequence number of the next expected byte
    int64_t m_next = 0;      // the same on the unwrapped axis
    std::map<int64_t, Held> m_held;
    uint32_t m_heldBytes = 0;
    Counters m_counters;
};
