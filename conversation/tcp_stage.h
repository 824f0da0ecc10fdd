// The TCP stage of one direction: puts the segments of a connection back in
// sequence order before their bytes reach the stream buffer, taking only what
// the receiving TCP would take. Retransmitted bytes are dropped, segments that
// arrive early are held until the bytes before them arrive, and a hole that
// will not be filled any more is declared as a gap so the stream behind it
// can resynchronise. A SYN inside the connection, a segment beyond the
// receiver's window and a RST or FIN it would not honour are ignored, as
// Linux ignores them; urgent bytes leave the stream, as they leave it for a
// receiver that does not read them inline.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

// What the handshake and the receiver's own packets tell of one direction:
// the sender's SYN, the receiver's SYN, and the window the receiver offers.
struct TcpView {
    static constexpr int8_t kNoScale = -1;  // the SYN carried no window-scale option

    bool synSeen = false;
    uint32_t isn = 0;
    int8_t scale = kNoScale;  // the sender's window-scale option
    bool peerSynSeen = false;
    int8_t peerScale = kNoScale;  // the receiver's, which scales the windows the receiver offers
    bool windowKnown = false;
    uint32_t ack = 0;   // the receiver's last acknowledgement
    uint32_t edge = 0;  // the furthest right edge of the window it offered (it never moves left)

    // A packet of the receiver with ACK: its acknowledgement and window (a
    // SYN's window is never scaled).
    void advertised(uint32_t acknowledged, uint16_t window, bool syn);
    // The shift of the receiver's windows: negotiated only when both SYNs
    // carried the option; where a SYN was not seen, the largest allowed.
    int shift() const;
};

class TcpStage {
public:
    // What the receiver's last acknowledgement says of a hole when it is declared.
    enum class HoleSeen {
        Unknown,   // none seen (a capture of one direction, or no ACK of the receiver yet)
        Awaited,   // it has not passed the hole's start: the receiver never got the bytes
        Received,  // it passed the start: the capture lost bytes the receiver got
    };

    // Where the stage hands what it releases, in sequence order.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Contiguous bytes, with the index of the packet that carried them.
        virtual void onBytes(const uint8_t* data, uint32_t length, uint32_t packetIndex) = 0;
        // missing bytes will never come; packetIndex is the packet behind the
        // hole (or the one that showed it); receiver, what the receiver's
        // acknowledgements tell of them.
        virtual void onGap(uint32_t missing, HoleSeen receiver, uint32_t packetIndex) = 0;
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
        uint32_t outOfWindow = 0;     // segments beginning beyond the receiver's window, dropped
        uint32_t ignoredSyns = 0;     // SYNs inside the connection
        uint32_t ignoredCloses = 0;   // RSTs and FINs outside what the receiver honours
        uint32_t urgentBytes = 0;     // taken out of the stream
    };

    // A segment's checksum, summed only when the stage asks (a pass over the
    // payload that nothing else may need).
    class Checksum {
    public:
        enum Verdict { Unknown, Right, Wrong };  // Unknown: the capture does not hold the whole segment
        virtual Verdict verdict() const = 0;

    protected:
        ~Checksum() = default;
    };

    // A segment's fields besides its payload.
    struct Segment {
        uint32_t seq = 0;
        uint32_t captured = 0;
        uint32_t promised = 0;     // the payload length the IP header promises (>= captured)
        uint16_t urgent = 0;       // the urgent pointer, when URG is set
        const Checksum* checksum = nullptr;  // null: not known
    };

    TcpStage() = default;
    explicit TcpStage(const Limits& limits) : m_limits(limits) {}

    // The sender's SYN: its sequence number plus one is the first byte. On a
    // stage already in use a SYN is ignored (a repeated one, or one a
    // receiver answers with a challenge ACK) until the receiver's SYN-ACK
    // acknowledges it: confirm() then starts the new connection.
    void syn(uint32_t seq, int8_t scale = TcpView::kNoScale);
    // The receiver's SYN-ACK acknowledged ack: true when that started the
    // connection a SYN ignored by syn() proposed (what was held is dropped
    // without a gap: it belonged to the old one).
    bool confirm(uint32_t ack);
    // Starts afresh at the SYN whatever the stage held (the SYN-ACK of a new
    // connection that replaced the old one on the same ports).
    void restart(uint32_t seq, int8_t scale);
    // The receiver's SYN, and each packet of the receiver with ACK.
    void peerSyn(int8_t scale);
    void advertised(uint32_t ack, uint16_t window, bool syn) { m_view.advertised(ack, window, syn); }
    // What the handshake told before the stage had a record (the SYNs and the
    // windows of a direction that had sent no payload yet).
    void adopt(const TcpView& view);

    // One segment's payload. captured bytes were handed over of the payload
    // length the IP header promises (promised >= captured; more means the
    // frame was cut by the snap length and the rest is a gap).
    void segment(uint32_t seq, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex,
                 Sink& sink);
    void segment(const Segment& s, const uint8_t* data, uint32_t packetIndex, Sink& sink);
    // Whether the receiver honours a RST at seq (RFC 5961: the next byte it
    // expects, the end of what it holds beyond a hole, or its own last
    // acknowledgement), or a FIN at seq (inside its window). A stage that
    // has not started has nothing to check against.
    bool acceptsReset(uint32_t seq);
    bool acceptsFin(uint32_t seq);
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
    // What the held segments cost in memory: their nodes and blocks.
    uint64_t heldCost() const { return m_heldCost; }
    const Counters& counters() const { return m_counters; }
    const TcpView& view() const { return m_view; }

    // The heap a held segment of captured bytes takes, node and block.
    static uint64_t segmentCost(uint32_t captured);

private:
    struct Held {
        std::vector<uint8_t> bytes;
        uint32_t promised;
        uint32_t packetIndex;
        bool badChecksum;
    };

    // Position of seq on the unwrapped 64-bit axis of this direction.
    int64_t position(uint32_t seq) const;
    // The position the receiver's window ends at.
    int64_t windowEnd() const;
    // Hands bytes starting at position at to the sink, trimming what lies
    // below the next expected byte and the urgent byte; then a snap-length
    // cut as a gap.
    void deliver(int64_t at, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex,
                 Sink& sink);
    void hold(int64_t at, const uint8_t* data, uint32_t captured, uint32_t promised, uint32_t packetIndex, bool bad);
    void drop(std::map<int64_t, Held>::iterator it);
    // How much of a segment with a bad checksum may go on now: it replaces no
    // byte a held segment with a good one brought (what it has beyond those
    // is held on its own).
    uint32_t badLimit(int64_t at, const uint8_t* data, uint32_t length, uint32_t packetIndex);
    // Releases held segments that now touch the next expected byte; one with
    // a bad checksum on a direction whose checksums are right waits until
    // the receiver has acknowledged past it (force: the first goes anyway).
    void releaseContiguous(Sink& sink, bool force = false);
    // Whether a segment with a bad checksum ending at end may be taken.
    bool badTaken(int64_t end) const;
    // Declares the hole before the first held segment and releases from there.
    void skipToFirstHeld(Sink& sink);
    void gap(uint64_t missing, uint32_t packetIndex, Sink& sink);
    void start(uint32_t first, bool fromSyn);

    Limits m_limits;
    bool m_started = false;
    bool m_fromSyn = false;
    uint32_t m_nextSeq = 0;  // sequence number of the next expected byte
    int64_t m_next = 0;      // the same on the unwrapped axis
    std::map<int64_t, Held> m_held;
    uint32_t m_heldBytes = 0;
    uint64_t m_heldCost = 0;
    // The whole segments of this direction whose checksum was right, and
    // wrong. Where most were right the capture sees the sums as sent, and a
    // wrong one is suspect; where most were wrong (checksums offloaded on
    // the capturing host, a right one now and then) a wrong one is usual.
    uint64_t m_goodSums = 0;
    uint64_t m_badSums = 0;
    // After this many wrong sums, nine in ten of all, the direction's sums are
    // taken as offloaded and no longer summed: they would tell nothing.
    static constexpr uint64_t kWrongSumsToJudge = 64;
    bool sumsOffloaded() const { return m_badSums >= kWrongSumsToJudge && m_badSums > 9 * m_goodSums; }
    TcpView m_view;
    // A SYN that came inside the connection, waiting for the receiver's SYN-ACK.
    bool m_proposed = false;
    uint32_t m_proposedIsn = 0;
    int8_t m_proposedScale = TcpView::kNoScale;
    // The one urgent byte a receiver keeps out of the stream, until it passes.
    bool m_urgent = false;
    int64_t m_urgentAt = 0;
    Counters m_counters;
};
