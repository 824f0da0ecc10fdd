#include "conversation/analyser.h"

#include "account/entry_text.h"
#include "account/log_entry.h"
#include "account/logger.h"
#include "platform/win32.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <new>

namespace {

std::atomic<bool> g_failNextStream{false};

// A record joins the association of its peer's live record, else makes the
// connection's association.
dcmStream* newStream(dcmStream* peer) {
    if (g_failNextStream.load(std::memory_order_relaxed) && g_failNextStream.exchange(false, std::memory_order_relaxed))
        return nullptr;
    dcmAssociation* association = peer != nullptr ? peer->association().hold() : dcmAssociation::create();
    if (association == nullptr) return nullptr;
    dcmStream* stream = new (std::nothrow)
        dcmStream(association, peer != nullptr ? otherSide(peer->side()) : dcmAssociation::kMaker);
    if (stream == nullptr) association->release();
    return stream;
}

// What an entry costs besides what its record holds: the map and list nodes.
constexpr uint64_t kEntryOverhead = 160;

// Seconds of the host's clock (the capture time on replay), asked of every
// packet: the system time needs no time-zone conversion, and an interval
// measured in it does not jump with daylight saving.
int64_t captureSeconds() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000u);
}

std::string endpointText(EndpointKey e) {
    in_addr address;
    address.s_addr = endpointAddress(e);
    return std::string(inet_ntoa(address)) + ":" + std::to_string(endpointPort(e));
}

// Runs the handling of one packet; what it throws becomes the text of the
// line that drops its stream, so that no exception leaves the data path.
template <class Handling>
std::string failureOf(Handling&& handling) {
    try {
        handling();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// The seed of a table's hash: the moment the table is made, mixed with
// where it lies; not to be foreseen by whoever made the capture.
uint64_t unforeseenSeed(const void* table) {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(table));
}

}  // namespace

void failNextStreamAllocation(bool fail) { g_failNextStream.store(fail, std::memory_order_relaxed); }

dcmAnalyse::dcmAnalyse()
    : m_streams(DirectionHash(unforeseenSeed(&m_streams))),
      m_pendingSyns(DirectionHash(unforeseenSeed(&m_pendingSyns))),
      m_limits(streamLimits()) {}

dcmAnalyse& theAnalyser() {
    // Never destroyed by the module's static objects going: the module's
    // teardown ends the capture through it first.
    static dcmAnalyse* const analyser = new dcmAnalyse;
    return *analyser;
}

// A table of its own (tests) goes without running anything more.
dcmAnalyse::~dcmAnalyse() { destroyAll(); }

void dcmAnalyse::destroy(dcmStream* stream) { delete stream; }

void dcmAnalyse::touch(Entry& entry, int64_t now) {
    std::list<Slot*>& ages = ageList(entry);
    ages.splice(ages.begin(), ages, entry.age);
    entry.lastSeen = now;
}

void dcmAnalyse::classify(Entry& entry, bool dicom) {
    if (entry.dicom == dicom) return;
    std::list<Slot*>& from = ageList(entry);
    entry.dicom = dicom;
    std::list<Slot*>& to = ageList(entry);
    to.splice(to.begin(), from, entry.age);
}

void dcmAnalyse::remove(Table::iterator it) {
    m_held -= it->second.held;
    ageList(it->second).erase(it->second.age);
    m_streams.erase(it);
}

void dcmAnalyse::evict(Table::iterator it, const std::string& reason, std::vector<Victim>& victims) {
    dcmStream* stream = it->second.stream;
    const Direction key = it->first;
    remove(it);
    if (stream != nullptr) victims.push_back(Victim{key, stream, reason});
}

// While a bound is passed records go, the oldest first: every record idle
// longer than the interval; then, for the memory budget or the number of
// records, those that never completed a PDU (makeRoom: before a record is
// added, one of them goes to make its room); only then the others, which a
// newcomer that has shown no PDU yet never pushes out (the table holds one
// more until it has). A record in use, or whose peer is in use, is passed over.
void dcmAnalyse::enforceBounds(int64_t now, bool makeRoom, std::vector<Victim>& victims) {
    // Nearly every call finds no bound passed: the oldest of each list is
    // recent and the counts are within the bounds.
    const auto idle = [this, now](const std::list<Slot*>& ages) {
        return !ages.empty() && now - ages.back()->second.lastSeen > static_cast<int64_t>(m_limits.idleSeconds);
    };
    if (!idle(m_byAge) && !idle(m_dicomByAge) && m_held <= m_limits.memoryBytes &&
        m_streams.size() <= m_limits.records && !(makeRoom && m_streams.size() >= m_limits.records))
        return;
    auto inUse = [this](const Slot& slot) {
        auto peer = m_streams.find(slot.first.reversed());
        return slot.second.busy != 0 || (peer != m_streams.end() && peer->second.busy != 0);
    };
    for (std::list<Slot*>* ages : {&m_byAge, &m_dicomByAge}) {
        auto age = ages->end();
        while (age != ages->begin()) {
            --age;
            const Slot& slot = **age;
            if (now - slot.second.lastSeen <= static_cast<int64_t>(m_limits.idleSeconds)) break;
            if (inUse(slot)) continue;
            const auto next = std::next(age);
            evict(m_streams.find(slot.first), "no packet for " + std::to_string(m_limits.idleSeconds) + " seconds",
                  victims);
            age = next;
        }
    }
    for (std::list<Slot*>* ages : {&m_byAge, &m_dicomByAge}) {
        const bool dicom = ages == &m_dicomByAge;
        auto age = ages->end();
        while (age != ages->begin()) {
            --age;
            std::string reason;
            if (m_held > m_limits.memoryBytes) {
                reason = "the memory budget of " + std::to_string(m_limits.memoryBytes >> 20) +
                         " MiB for all streams is reached";
            } else if (m_streams.size() > m_limits.records ||
                       (makeRoom && !dicom && m_streams.size() >= m_limits.records)) {
                reason = "the bound of " + std::to_string(m_limits.records) + " stream records is reached";
            } else {
                return;
            }
            const Slot& slot = **age;
            if (inUse(slot)) continue;
            const auto next = std::next(age);
            evict(m_streams.find(slot.first), reason, victims);
            age = next;
        }
    }
}

dcmAnalyse::Table::iterator dcmAnalyse::insert(const Direction& key, dcmStream* stream, int64_t now,
                                               std::vector<Victim>& victims, bool dicom) {
    enforceBounds(now, true, victims);
    const Table::iterator it = m_streams.emplace(key, Entry()).first;
    std::list<Slot*>& ages = dicom ? m_dicomByAge : m_byAge;
    try {
        ages.push_front(&*it);
    } catch (...) {
        m_streams.erase(it);
        throw;
    }
    Entry& entry = it->second;
    entry.stream = stream;
    entry.dicom = dicom;
    entry.age = ages.begin();
    entry.lastSeen = now;
    entry.held = kEntryOverhead + stream->heldBytes();
    m_held += entry.held;
    return it;
}

void dcmAnalyse::drop(std::vector<Victim>& victims) {
    for (Victim& v : victims) {
        const std::string endpoints = endpointText(v.key.sender) + " ---> " + endpointText(v.key.receiver);
        if (v.stream->m_lastPduType != 0) {
            const std::string cut = v.stream->cutMessage();
            v.stream->entries().text(entry_text::kStreamDropped + endpoints + " dropped: " + v.reason +
                                     (cut.empty() ? "" : std::string("; ") + entry_text::kLostPrefix + cut) + "\r\n");
        } else {
            // A stream that never completed a PDU holds nothing of an account;
            // a flood of them (spoofed headers) would bury the window under a
            // line each, so they are summed up at the 1st, 10th, 100th ... drop.
            const uint64_t n = m_unstartedDrops.fetch_add(1, std::memory_order_relaxed) + 1;
            uint64_t power = 1;
            while (power < n && power <= UINT64_MAX / 10) power *= 10;
            if (power == n)
                v.stream->entries().text(entry_text::kStreamsDropped + std::to_string(n) +
                                         " so far, the last " + endpoints + ": " + v.reason + "\r\n");
        }
        destroy(v.stream);
    }
    victims.clear();
}

void dcmAnalyse::takePendingSyn(dcmStream* stream, const Direction& direction) {
    auto syn = m_pendingSyns.find(direction);
    if (syn == m_pendingSyns.end()) return;
    stream->m_tcp.adopt(syn->second.view);
    m_pendingOrder.erase(syn->second.order);
    m_pendingSyns.erase(syn);
}

void dcmAnalyse::erasePendingSyn(const Direction& key) {
    auto syn = m_pendingSyns.find(key);
    if (syn == m_pendingSyns.end()) return;
    m_pendingOrder.erase(syn->second.order);
    m_pendingSyns.erase(syn);
}

dcmStream* dcmAnalyse::liveStream(const Direction& key) {
    auto it = m_streams.find(key);
    return it != m_streams.end() ? it->second.stream : nullptr;
}

void dcmAnalyse::observe(const TcpSegment& segment, const Direction& key) {
    const bool syn = (segment.flags & kTcpSyn) != 0, ack = (segment.flags & kTcpAck) != 0;
    const Direction peerKey = key.reversed();
    dcmStream* peer = liveStream(peerKey);
    auto peerPending = peer == nullptr ? m_pendingSyns.find(peerKey) : m_pendingSyns.end();
    if (syn) {
        auto own = m_streams.find(key);
        if (own == m_streams.end()) {
            auto pending = m_pendingSyns.find(key);
            if (pending == m_pendingSyns.end()) {
                constexpr size_t kMaxPendingSyns = 65536;
                if (m_pendingSyns.size() >= kMaxPendingSyns) {
                    // The oldest goes, unless it is the SYN this SYN-ACK
                    // answers (peerPending, still used below): then the next.
                    auto oldest = m_pendingOrder.begin();
                    if (peerPending != m_pendingSyns.end() && !(*oldest < peerKey) && !(peerKey < *oldest)) ++oldest;
                    const Direction victim = *oldest;
                    erasePendingSyn(victim);
                }
                m_pendingOrder.push_back(key);
                pending = m_pendingSyns.emplace(key, PendingSyn()).first;
                pending->second.order = std::prev(m_pendingOrder.end());
            }
            TcpView& view = pending->second.view;
            view.synSeen = true;
            view.isn = segment.seq;
            view.scale = segment.windowScale;
        } else if (own->second.stream != nullptr) {
            // A SYN-ACK that acknowledges the other side's new SYN: a new
            // connection on these ports, whose end the capture did not show.
            TcpStage& stage = own->second.stream->m_tcp;
            const bool renewed =
                ack && ((peer != nullptr && peer->m_tcp.confirm(segment.ack)) ||
                        (peerPending != m_pendingSyns.end() && peerPending->second.view.synSeen &&
                         peerPending->second.view.isn + 1 == segment.ack));
            if (renewed) {
                stage.restart(segment.seq, segment.windowScale);
            } else {
                stage.syn(segment.seq, segment.windowScale);
            }
        }
    }
    // What this sender receives of the other direction.
    if (peer != nullptr) {
        if (syn) peer->m_tcp.peerSyn(segment.windowScale);
        if (ack) peer->m_tcp.advertised(segment.ack, segment.window, syn);
    } else if (peerPending != m_pendingSyns.end()) {
        TcpView& view = peerPending->second.view;
        if (syn) {
            view.peerSynSeen = true;
            view.peerScale = segment.windowScale;
        }
        if (ack) view.advertised(segment.ack, segment.window, syn);
    }
}

dcmStream* dcmAnalyse::acquire(const Direction& key, int64_t now, std::vector<Victim>& victims) {
    dcmStream* stream = nullptr;
    auto it = m_streams.find(key);
    if (it == m_streams.end()) {
        stream = newStream(liveStream(key.reversed()));
        if (stream != nullptr) {
            it = insert(key, stream, now, victims);
            takePendingSyn(stream, key);
        }
    } else {
        stream = it->second.stream;
        touch(it->second, now);
    }
    if (stream != nullptr) ++it->second.busy;
    enforceBounds(now, false, victims);
    return stream;
}

void dcmAnalyse::finish(dcmStream* stream, const Direction& key, int64_t now, bool broken,
                        const std::string& failure) {
    const Direction peerKey = key.reversed();
    std::vector<Victim> victims;
    {
        cMutexHold hold(m_lock);
        auto it = m_streams.find(key);
        if (it != m_streams.end() && it->second.stream == stream) {
            --it->second.busy;
            if (!failure.empty()) {
                // Its state is unknown after the failure: the record goes.
                evict(it, failure, victims);
            } else if (!broken) {
                m_held -= it->second.held;
                it->second.held = kEntryOverhead + stream->heldBytes();
                m_held += it->second.held;
                if (stream->m_lastPduType != 0) classify(it->second, true);
            }
        }
        if (failure.empty() && !broken) enforceBounds(now, false, victims);
    }
    bool dropped = false;
    for (const Victim& v : victims) dropped = dropped || v.stream == stream;
    drop(victims);
    if (dropped || !failure.empty()) return;
    if (broken) {
        abandon(stream, key);
        return;
    }

    if (stream->m_lastPduType == 1 && stream->association().recorded()) {
        // A recorded association: its acceptor's direction is followed as
        // DICOM from now on, with a record made for it when it has none.
        cMutexHold hold(m_lock);
        auto it = m_streams.find(peerKey);
        if (it != m_streams.end()) {
            if (it->second.stream != nullptr) classify(it->second, true);
        } else if (dcmStream* peer = newStream(stream)) {
            // The requester's record stays while room is made for its peer.
            auto own = m_streams.find(key);
            if (own != m_streams.end()) ++own->second.busy;
            try {
                insert(peerKey, peer, now, victims, true);
                takePendingSyn(peer, peerKey);
            } catch (const std::bad_alloc&) {
                destroy(peer);
            }
            own = m_streams.find(key);
            if (own != m_streams.end()) --own->second.busy;
        }
    }
    drop(victims);
}

// Hands what a stream's TCP stage releases to the stream's PDU loop. Once the
// stream is to be abandoned it takes nothing more; the caller abandons it
// after the stage has returned (the stage lives in the record).
class dcmAnalyse::StageSink : public TcpStage::Sink {
public:
    StageSink(dcmStream* stream, const Direction& direction) : m_stream(stream), m_direction(direction) {}
    void onBytes(const uint8_t* data, uint32_t length, uint32_t packetIndex) override {
        if (m_broken) return;
        m_broken = !m_stream->receive(data, length, m_direction, packetIndex);
    }
    void onGap(uint32_t missing, TcpStage::HoleSeen receiver, uint32_t packetIndex) override {
        if (!m_broken) m_stream->onGap(missing, receiver, m_direction, packetIndex);
    }
    bool broken() const { return m_broken; }

private:
    dcmStream* m_stream;
    Direction m_direction;
    bool m_broken = false;
};

void dcmAnalyse::onSegment(const TcpSegment& segment, EndpointKey source, EndpointKey destination,
                           uint32_t packetIndex) {
    const Direction key{source, destination};
    uint32_t seq = segment.seq;
    if ((segment.flags & kTcpSyn) != 0) ++seq;  // the SYN takes one sequence number before the payload
    const bool carries = (segment.flags & kTcpAck) != 0 && segment.captured > 0 && segment.payload != nullptr;
    const int64_t now = carries ? captureSeconds() : 0;
    dcmStream* stream = nullptr;
    {
        // One hold of the lock for what the segment tells and its record.
        std::vector<Victim> victims;
        {
            cMutexHold hold(m_lock);
            observe(segment, key);
            if (carries) stream = acquire(key, now, victims);
        }
        drop(victims);
    }
    if (stream != nullptr) {
        bool broken = false;
        const std::string failure = failureOf([&] {
            if (!stream->m_tcp.started()) stream->beginStream(segment.payload, segment.captured, packetIndex);
            StageSink sink(stream, key);
            stream->m_lastPacketIndex = packetIndex;
            TcpStage::Segment s;
            s.seq = seq;
            s.captured = segment.captured;
            s.promised = segment.promised;
            s.urgent = (segment.flags & kTcpUrg) != 0 ? segment.urgent : 0;
            s.checksum = segment.checksum;
            stream->m_tcp.segment(s, segment.payload, packetIndex, sink);
            broken = sink.broken();
        });
        finish(stream, key, now, broken, failure);
    }
    const uint32_t end = seq + segment.promised;
    const bool reset = (segment.flags & kTcpRst) != 0, fin = !reset && (segment.flags & kTcpFin) != 0;
    if (!reset && !fin) return;
    {
        // Only what the receiver honours ends a direction.
        cMutexHold hold(m_lock);
        dcmStream* live = liveStream(key);
        if (live != nullptr && !(reset ? live->m_tcp.acceptsReset(seq) : live->m_tcp.acceptsFin(end))) return;
    }
    if (reset) {
        // A reset ends both directions at once; the peer's end is not known.
        close(key, packetIndex, true, end);
        close(key.reversed(), packetIndex, false, 0);
    } else {
        close(key, packetIndex, true, end);
    }
}

void dcmAnalyse::abandon(dcmStream* stream, const Direction& direction) {
    cLogger& logger = theLogger();
    if (logger.threshold() == 0 || stream->m_lastPduType != 0) {
        const StreamBuffer& buffer = stream->m_buffer;
        const EntryWriter entries = stream->entries();
        entries.header(direction, entry_text::kBrokenStream);
        logger.print(2, " type=%d,len=%d\r\n", static_cast<int8_t>(buffer.at(0)), static_cast<int32_t>(buffer.length()));
        logger.hexDump(buffer.data(), static_cast<int32_t>(buffer.length() < 64 ? buffer.length() : 64));
        entries.end();
    }
    {
        cMutexHold hold(m_lock);
        auto it = m_streams.find(direction);
        if (it != m_streams.end() && it->second.stream == stream) {
            it->second.stream = nullptr;
            it->second.busy = 0;
            classify(it->second, false);
            m_held -= it->second.held;
            it->second.held = kEntryOverhead;
            m_held += it->second.held;
        }
    }
    destroy(stream);
}

void dcmAnalyse::close(const Direction& key, uint32_t packetIndex, bool hasEnd, uint32_t endSeq) {
    dcmStream* stream = nullptr;
    {
        cMutexHold hold(m_lock);
        erasePendingSyn(key);
        auto it = m_streams.find(key);
        if (it != m_streams.end()) {
            stream = it->second.stream;
            remove(it);
        }
    }
    if (stream == nullptr) return;
    StageSink sink(stream, key);
    stream->m_tcp.close(hasEnd, endSeq, packetIndex, sink);
    if (!sink.broken()) stream->runPdus(key, packetIndex);
    destroy(stream);
}

void dcmAnalyse::clear() {
    // The capture has ended: what the stages still hold goes through its
    // streams, each hole declared, and a message left incomplete is named.
    for (auto& entry : m_streams) {
        dcmStream* stream = entry.second.stream;
        if (stream == nullptr) continue;
        StageSink sink(stream, entry.first);
        if (stream->m_tcp.heldBytes() != 0) stream->m_tcp.close(false, 0, kNoPacketIndex, sink);
        if (!sink.broken()) stream->endOfCapture(entry.first);
    }
    destroyAll();
}

void dcmAnalyse::destroyAll() {
    for (auto& entry : m_streams) destroy(entry.second.stream);
    m_streams.clear();
    m_byAge.clear();
    m_dicomByAge.clear();
    m_held = 0;
    m_pendingSyns.clear();
    m_pendingOrder.clear();
}

size_t dcmAnalyse::pendingSynCount() {
    cMutexHold hold(m_lock);
    return m_pendingSyns.size();
}

bool dcmAnalyse::hasPendingSyn(const Direction& direction) {
    cMutexHold hold(m_lock);
    return m_pendingSyns.find(direction) != m_pendingSyns.end();
}

uint64_t dcmAnalyse::heldBytes() {
    cMutexHold hold(m_lock);
    return m_held;
}

bool dcmAnalyse::transferSyntaxes(EndpointKey sender, std::map<uint8_t, DcmTransferSyntax>& out) {
    cMutexHold hold(m_lock);
    for (const auto& entry : m_streams) {
        if (entry.first.sender != sender || entry.second.stream == nullptr) continue;
        out = entry.second.stream->association().syntaxes().entries();
        return true;
    }
    return false;
}
