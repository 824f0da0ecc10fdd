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

// dcmAnalyse: the analyser, the table of stream records.
class dcmAnalyse {
public:
    dcmAnalyse() = default;
    virtual ~dcmAnalyse();
    dcmAnalyse(const dcmAnalyse&) = delete;
    dcmAnalyse& operator=(const dcmAnalyse&) = delete;

    // A TCP packet with ACK and payload from S to D.
    void onData(const uint8_t* data, int32_t length, EndpointKey source, EndpointKey destination,
                uint32_t packetIndex);
    // A TCP packet with FIN from S.
    void onClose(EndpointKey source, EndpointKey destination, uint32_t packetIndex);
    // Destroys every record; takes no lock, so never while packets are delivered.
    void clear();

    // For tests and diagnostics: the number of entries (abandoned ones included).
    size_t entryCount();
    // Whether an entry exists for a sender (to any receiver), and whether one holds a live record.
    bool hasEntry(EndpointKey sender, bool* live = nullptr);
    // A copy of the transfer syntax map of a live record of the sender; false when there is none.
    bool transferSyntaxes(EndpointKey sender, std::map<uint8_t, DcmTransferSyntax>& out);

private:
    void abandon(dcmStream* stream, const Direction& direction);
    static void destroy(dcmStream* stream);

    std::map<Direction, dcmStream*> m_streams;
    cMutex m_lock;
};

dcmAnalyse& theAnalyser();

// Test seam: when set, the next stream record cannot be allocated.
void failNextStreamAllocation(bool fail);
