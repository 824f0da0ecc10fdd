// The analyser: one stream record per sending TCP endpoint, filed by its key.
#pragma once

#include "conversation/stream.h"
#include "plugin/endpoint.h"
#include "support/mutex.h"

#include <cstdint>
#include <map>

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
    // Whether an entry exists under key, and whether it holds a live record.
    bool hasEntry(EndpointKey key, bool* live = nullptr);
    // A copy of the transfer syntax map of the live record under key; false when there is none.
    bool transferSyntaxes(EndpointKey key, std::map<uint8_t, std::string>& out);

private:
    void abandon(dcmStream* stream, EndpointKey source, EndpointKey destination);
    static void destroy(dcmStream* stream);

    std::map<EndpointKey, dcmStream*> m_streams;
    cMutex m_lock;
};

dcmAnalyse& theAnalyser();

// Test seam: when set, the next stream record cannot be allocated.
void failNextStreamAllocation(bool fail);
