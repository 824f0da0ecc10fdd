// The analyser: one stream record per direction of a TCP connection, filed by
// the sender's and the receiver's endpoint keys. (Filed by the sender alone,
// every connection to one server would pour the server's bytes into one
// record, and concurrent associations would corrupt each other's PDUs, maps
// and log files.)
#pragma once

#include "conversation/stream.h"
#include "support/endpoint.h"
#include "support/mutex.h"

#include <cstdint>
#include <map>

// What the packet intake reads of one TCP segment besides its endpoints.
struct TcpSegment {
    uint32_t seq = 0;
    uint8_t flags = 0;                 // the TCP flags byte
    const uint8_t* payload = nullptr;  // captured bytes of the payload
    uint32_t captured = 0;
    uint32_t promised = 0;  // payload length by the IPv4 total length; above captured: cut by the snap length
};

constexpr uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpAck = 0x10;

// dcmAnalyse: the analyser, the table of stream records.
class dcmAnalyse {
public:
    dcmAnalyse() = default;
    virtual ~dcmAnalyse();
    dcmAnalyse(const dcmAnalyse&) = delete;
    dcmAnalyse& operator=(const dcmAnalyse&) = delete;

    // A TCP segment from S to D: its SYN starts the direction's sequence, its
    // payload (with ACK) goes through the direction's TCP stage, FIN closes
    // the direction and RST the connection.
    void onSegment(const TcpSegment& segment, EndpointKey source, EndpointKey destination, uint32_t packetIndex);
    // Payload from S to D that is already in sequence (no TCP stage).
    void onData(const uint8_t* data, int32_t length, EndpointKey source, EndpointKey destination,
                uint32_t packetIndex);
    // A TCP packet with FIN from S.
    void onClose(EndpointKey source, EndpointKey destination, uint32_t packetIndex);
    // Destroys every record, first releasing what their TCP stages hold (each
    // hole declared); takes no lock, so never while packets are delivered.
    void clear();

    // For tests and diagnostics: the number of entries (abandoned ones included).
    size_t entryCount();
    // Whether an entry exists for a sender (to any receiver), and whether one holds a live record.
    bool hasEntry(EndpointKey sender, bool* live = nullptr);
    // A copy of the transfer syntax map of a live record of the sender; false when there is none.
    bool transferSyntaxes(EndpointKey sender, std::map<uint8_t, std::string>& out);

    // For tests and diagnostics: directions whose SYN came before any payload.
    size_t pendingSynCount();

private:
    class StageSink;
    dcmStream* findOrMake(const Direction& direction);
    // Appends in-sequence bytes and runs the PDU loop with the cross-direction
    // updates; false when the stream is to be abandoned.
    bool take(dcmStream* stream, const uint8_t* data, uint32_t length, const Direction& direction,
              uint32_t packetIndex);
    void abandon(dcmStream* stream, const Direction& direction);
    // FIN or RST of one direction: what its stage holds is released (endSeq,
    // when given, is the end of the direction's bytes), the loop runs once
    // more, and the record goes.
    void close(const Direction& direction, uint32_t packetIndex, bool hasEnd, uint32_t endSeq);
    // A record made for a direction takes the SYN seen for it, if any (under the lock).
    void takePendingSyn(dcmStream* stream, const Direction& direction);
    static void destroy(dcmStream* stream);

    std::map<Direction, dcmStream*> m_streams;
    // The SYN's sequence number of directions that have no record yet;
    // bounded, the first key going when full.
    std::map<Direction, uint32_t> m_pendingSyns;
    cMutex m_lock;
};

dcmAnalyse& theAnalyser();

// Test seam: when set, the next stream record cannot be allocated.
void failNextStreamAllocation(bool fail);
