// The analyser: one stream record per direction of a TCP connection, filed by
// the sender's and the receiver's endpoint keys, so that the connections of
// many peers to one server each keep their own bytes and association.
#pragma once

#include "account/limits.h"
#include "conversation/stream.h"
#include "conversation/tcp_stage.h"
#include "support/endpoint.h"
#include "support/indexed_map.h"
#include "support/mutex.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

// What the packet intake reads of one TCP segment besides its endpoints.
struct TcpSegment {
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0;                 // the TCP flags byte
    uint16_t window = 0;               // as on the wire, before any scaling
    uint16_t urgent = 0;               // the urgent pointer
    int8_t windowScale = TcpView::kNoScale;  // the window-scale option of a SYN
    const TcpStage::Checksum* checksum = nullptr;  // summed when the TCP stage asks; null: cannot be
    const uint8_t* payload = nullptr;  // captured bytes of the payload
    uint32_t captured = 0;
    uint32_t promised = 0;  // payload length by the IPv4 total length; above captured: cut by the snap length
};

constexpr uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpAck = 0x10, kTcpUrg = 0x20;

// The table of stream records is bounded: by the bytes all records hold, by
// the number of records, and by how long a record may go without a packet
// (in capture time, the local time the plug-in sees). When a bound is
// reached the records that never completed a PDU go first (least recently
// active first), and only then, for the memory budget or to make room for a
// record that has shown DICOM itself, the others; each live one with one
// account line saying why (and naming the message it cut); a record whose
// packet another thread is handling stays.
// dcmAnalyse: the analyser, the table of stream records.
class dcmAnalyse {
public:
    dcmAnalyse();
    virtual ~dcmAnalyse();
    dcmAnalyse(const dcmAnalyse&) = delete;
    dcmAnalyse& operator=(const dcmAnalyse&) = delete;

    // A TCP segment from S to D: its SYN starts the direction's sequence, its
    // ACK and window tell the other direction's stage what its receiver
    // takes, its payload (with ACK) goes through the direction's TCP stage,
    // FIN closes the direction and RST the connection, each as far as the
    // receiver would take it.
    void onSegment(const TcpSegment& segment, EndpointKey source, EndpointKey destination, uint32_t packetIndex);
    // The end of the capture: every record is run to its end (what its TCP
    // stage holds released, each hole declared, a message still incomplete
    // named) and destroyed, its hold on its association let go. Takes no lock, so
    // never while packets are delivered.
    void clear();
    // For tests: other bounds for this table.
    void setLimits(const StreamLimits& limits) { m_limits = limits; }
    // The bytes all records hold, as last counted.
    uint64_t heldBytes();

    // A copy of the transfer syntax map of a live record of the sender; false when there is none.
    bool transferSyntaxes(EndpointKey sender, std::map<uint8_t, DcmTransferSyntax>& out);
    // For tests and diagnostics: directions whose SYN came before any payload.
    size_t pendingSynCount();
    bool hasPendingSyn(const Direction& direction);

private:
    struct Entry;
    // A table entry as the age list refers to it: the map's nodes stay put,
    // so the oldest entries are reached without a search.
    typedef std::pair<const Direction, Entry> Slot;
    struct Entry {
        dcmStream* stream = nullptr;  // null: abandoned, its bytes are not followed
        std::list<Slot*>::iterator age;  // in m_byAge, or in m_dicomByAge when dicom
        bool dicom = false;    // its record completed a PDU, or was lent by an A-ASSOCIATE-RQ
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
    // Every packet finds its entry among as many as connections are open.
    typedef IndexedMap<Direction, Entry, DirectionHash> Table;

    class StageSink;
    // After a packet's bytes went through the record: in use no more, its
    // held bytes counted again, abandoned when broken, dropped on a failure;
    // the acceptor's direction of a recorded association is followed.
    void finish(dcmStream* stream, const Direction& key, int64_t now, bool broken, const std::string& failure);
    void abandon(dcmStream* stream, const Direction& direction);
    // FIN or RST of one direction: what its stage holds is released (endSeq,
    // when given, is the end of the direction's bytes), the loop runs once
    // more, and the record goes.
    void close(const Direction& direction, uint32_t packetIndex, bool hasEnd, uint32_t endSeq);
    // Destroys every record and empties the table, running nothing more.
    void destroyAll();
    // A record made for a direction takes the SYN seen for it, if any (with the lock).
    void takePendingSyn(dcmStream* stream, const Direction& direction);
    static void destroy(dcmStream* stream);

    // These run with the lock held.
    // The record of a direction, made when there is none, marked in use; null
    // when there is none and none could be made.
    dcmStream* acquire(const Direction& key, int64_t now, std::vector<Victim>& victims);
    Table::iterator insert(const Direction& key, dcmStream* stream, int64_t now, std::vector<Victim>& victims,
                           bool dicom = false);
    void touch(Entry& entry, int64_t now);
    // Moves an entry to the list of its kind, as the most recently active.
    void classify(Entry& entry, bool dicom);
    std::list<Slot*>& ageList(const Entry& entry) { return entry.dicom ? m_dicomByAge : m_byAge; }
    // The live record of a direction, or null.
    dcmStream* liveStream(const Direction& key);
    // What a segment's SYN and ACK tell both directions' stages (or their
    // handshakes still waiting for a record).
    void observe(const TcpSegment& segment, const Direction& key);
    void erasePendingSyn(const Direction& key);
    void remove(Table::iterator it);
    void evict(Table::iterator it, const std::string& reason, std::vector<Victim>& victims);
    void enforceBounds(int64_t now, bool makeRoom, std::vector<Victim>& victims);
    // Writes each victim's line and destroys it; without the lock.
    void drop(std::vector<Victim>& victims);

    Table m_streams;
    // The handshake of directions that have no record yet: bounded, the
    // oldest going when full.
    struct PendingSyn {
        TcpView view;
        std::list<Direction>::iterator order;
    };
    // Looked up on every packet of a direction without a record: through an
    // index, as the records are.
    IndexedMap<Direction, PendingSyn, DirectionHash> m_pendingSyns;
    std::list<Direction> m_pendingOrder;  // oldest first
    // Entries by their last packet, most recent first: those that never
    // completed a PDU, and the others.
    std::list<Slot*> m_byAge;
    std::list<Slot*> m_dicomByAge;
    uint64_t m_held = 0;
    StreamLimits m_limits;
    // Records dropped before they completed a PDU.
    std::atomic<uint64_t> m_unstartedDrops{0};
    cMutex m_lock;
};

dcmAnalyse& theAnalyser();

// Test seam: when set, the next stream record cannot be allocated.
void failNextStreamAllocation(bool fail);
