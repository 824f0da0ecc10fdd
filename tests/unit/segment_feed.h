// Test helper: payloads fed to an analyser through its TCP stage.
#pragma once

#include "conversation/analyser.h"

#include "pdu_test_util.h"

#include <cstdint>
#include <map>
#include <utility>

// Payloads handed to an analyser as TCP segments of connections whose
// handshake came first: each direction's SYN (window scale 14, so that the
// receiver's window never holds a payload back) before its first payload,
// then every segment in sequence, acknowledging what the other direction sent.
class SegmentFeed {
public:
    explicit SegmentFeed(dcmAnalyse& analyser) : m_analyser(analyser) {}

    void send(const Bytes& payload, uint32_t packetIndex, EndpointKey from, EndpointKey to) {
        send(payload.data(), static_cast<uint32_t>(payload.size()), packetIndex, from, to);
    }
    void send(const uint8_t* payload, uint32_t length, uint32_t packetIndex, EndpointKey from, EndpointKey to) {
        TcpSegment s = next(from, to, kTcpAck);
        s.payload = payload;
        s.captured = s.promised = length;
        m_analyser.onSegment(s, from, to, packetIndex);
        m_next[{from, to}] += length;
    }
    // The direction's next payload takes the place of its last count bytes,
    // as a retransmission of a packet the analyser could not take.
    void resendFrom(EndpointKey from, EndpointKey to, uint32_t count) { m_next[{from, to}] -= count; }
    // The direction's FIN, after all it sent.
    void fin(EndpointKey from, EndpointKey to, uint32_t packetIndex) {
        m_analyser.onSegment(next(from, to, kTcpFin | kTcpAck), from, to, packetIndex);
        m_next[{from, to}] += 1;
    }

private:
    static constexpr uint32_t kIsn = 1000;
    TcpSegment next(EndpointKey from, EndpointKey to, uint8_t flags) {
        for (const std::pair<EndpointKey, EndpointKey>& d : {std::make_pair(from, to), std::make_pair(to, from)}) {
            if (m_next.count(d) != 0) continue;
            TcpSegment syn;
            syn.seq = kIsn;
            syn.flags = kTcpSyn;
            syn.windowScale = 14;
            m_analyser.onSegment(syn, d.first, d.second, 0);
            m_next[d] = kIsn + 1;
        }
        TcpSegment s;
        s.seq = m_next[{from, to}];
        s.ack = m_next[{to, from}];
        s.flags = flags;
        s.window = 0xFFFF;
        return s;
    }

    dcmAnalyse& m_analyser;
    std::map<std::pair<EndpointKey, EndpointKey>, uint32_t> m_next;
};

// A live record follows the sender's bytes (to any receiver).
inline bool followed(dcmAnalyse& analyser, EndpointKey sender) {
    std::map<uint8_t, DcmTransferSyntax> syntaxes;
    return analyser.transferSyntaxes(sender, syntaxes);
}
