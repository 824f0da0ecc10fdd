// The analyser: one stream record per direction of a TCP connection, filed by
// the sender's and the receiver's endpoint keys. (Filed by the sender alone,
// every connection to one server would pour the server's bytes into one
// record, and concurrent associations would corrupt each other's PDUs, maps
// and log files.)
#pragma once

#include "account/limits.h"
#include "conversation/stream.h"
#include "support/endpoint.h"
#include "support/mutex.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

// The table of stream records is bounded: by the bytes all records hold, by
// the number of records, and by how long a record may go without a packet
// (in capture time, the local time the plug-in sees). When a bound is
// reached the least recently active records go first, each live one with one
// account line saying why; a record whose packet another thread is handling
// stays.
// dcmAnalyse: the analyser, the table of stream records.
class dcmAnalyse {
public:
    dcmAnalyse() : m_limits(streamLimits()) {}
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
    // For tests: other bounds for this table.
    void setLimits(const StreamLimits& limits) { m_limits = limits; }
    // The bytes all records hold, as last counted.
    uint64_t heldBytes();

    // For tests and diagnostics: the number of entries (abandoned ones included).
    size_t entryCount();
    // Whether an entry exists for a sender (to any receiver), and whether one holds a live record.
    bool hasEntry(EndpointKey sender, bool* live = nullptr);
    // A copy of the transfer syntax map of a live record of the sender; false when there is none.
    bool transferSyntaxes(EndpointKey sender, std::map<uint8_t, DcmTransferSyntax>& out);

private:
    struct Entry {
        dcmStream* stream = nullptr;  // null: abandoned, its bytes are not followed
        std::list<Direction>::iterator age;
        int64_t lastSeen = 0;  // capture-time seconds of its last packet
        uint64_t held = 0;     // bytes it held after its last packet
        uint32_t busy = 0;     // threads handling one of its packets now
    };
    // A record taken out of the table, to be dropped outside the lock.
    struct Victim {
        Direction key;
        dcmStream* stream;
        std::string reason;
    };
    typedef std::map<Direction, Entry> Table;

    void abandon(dcmStream* stream, const Direction& direction);
    static void destroy(dcmStream* stream);

    // These run with the lock held.
    Table::iterator insert(const Direction& key, dcmStream* stream, int64_t now, std::vector<Victim>& victims);
    void touch(Entry& entry, int64_t now);
    void remove(Table::iterator it);
    void evict(Table::iterator it, const std::string& reason, std::vector<Victim>& victims);
    void enforceBounds(int64_t now, bool makeRoom, std::vector<Victim>& victims);
    // Closes the log a new association on the stream replaced; without the lock.
    void releaseRetiredLog(dcmStream* stream, const Direction& key);
    // Writes each victim's line and destroys it; without the lock.
    void drop(std::vector<Victim>& victims);

    Table m_streams;
    // Keys by their last packet, most recent first.
    std::list<Direction> m_byAge;
    uint64_t m_held = 0;
    StreamLimits m_limits;
    // Records dropped before they completed a PDU.
    std::atomic<uint64_t> m_unstartedDrops{0};
    cMutex m_lock;
};

dcmAnalyse& theAnalyser();

// Test seam: when set, the next stream record cannot be allocated.
void failNextStreamAllocation(bool fail);
