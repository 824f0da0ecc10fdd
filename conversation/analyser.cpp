#include "conversation/analyser.h"

#include "account/log_entry.h"
#include "account/logger.h"
#include "account/options.h"

#include <atomic>
#include <new>
#include <set>

namespace {

std::atomic<bool> g_failNextStream{false};

dcmStream* newStream(uint32_t mask) {
    if (g_failNextStream.exchange(false, std::memory_order_relaxed)) return nullptr;
    return new (std::nothrow) dcmStream(mask);
}

// "DICOM协议数据异常": the stream's data are not DICOM.
const char kBrokenStreamTitle[] = "DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3";

// A record with a log file is going: the opposite direction of its connection,
// the only other record that can share the file, stops referring to it.
void forgetLogFile(std::map<Direction, dcmStream*>& streams, const dcmStream* going, const Direction& peerKey) {
    auto it = streams.find(peerKey);
    if (it != streams.end() && it->second != nullptr && it->second->m_logFile.load() == going->m_logFile.load())
        it->second->m_logFile = nullptr;
}

}  // namespace

void failNextStreamAllocation(bool fail) { g_failNextStream.store(fail, std::memory_order_relaxed); }

dcmAnalyse& theAnalyser() {
    static dcmAnalyse analyser;
    return analyser;
}

dcmAnalyse::~dcmAnalyse() { clear(); }

void dcmAnalyse::destroy(dcmStream* stream) {
    if (stream == nullptr) return;
    if (stream->m_logFile != nullptr) std::fclose(stream->m_logFile);
    delete stream;
}

void dcmAnalyse::takePendingSyn(dcmStream* stream, const Direction& direction) {
    auto syn = m_pendingSyns.find(direction);
    if (syn == m_pendingSyns.end()) return;
    stream->m_tcp.syn(syn->second);
    m_pendingSyns.erase(syn);
}

dcmStream* dcmAnalyse::findOrMake(const Direction& direction) {
    cMutexHold hold(m_lock);
    auto it = m_streams.find(direction);
    if (it != m_streams.end()) return it->second;
    dcmStream* stream = newStream(g_recordMask);
    if (stream == nullptr) return nullptr;
    m_streams.emplace(direction, stream);
    takePendingSyn(stream, direction);
    auto peer = m_streams.find(direction.reversed());
    stream->m_peerDicom = peer != m_streams.end() && peer->second != nullptr && peer->second->m_lastPduType != 0;
    return stream;
}

void dcmAnalyse::onData(const uint8_t* data, int32_t length, EndpointKey source, EndpointKey destination,
                        uint32_t packetIndex) {
    if (data == nullptr || length <= 0) return;
    const Direction key{source, destination};
    dcmStream* stream = findOrMake(key);
    if (stream == nullptr) return;
    if (!take(stream, data, static_cast<uint32_t>(length), key, packetIndex)) abandon(stream, key);
}

bool dcmAnalyse::take(dcmStream* stream, const uint8_t* data, uint32_t length, const Direction& key,
                      uint32_t packetIndex) {
    if (!stream->m_buffer.append(data, length)) {
        theLogger().write(2, 0, "[Error] Faile to alloc memory!\r\n");
    }

    if (!stream->runPdus(key, packetIndex)) return false;

    const Direction peerKey = key.reversed();
    if (stream->m_lastPduType != 0 && !stream->m_toldPeer) {
        // A direction picked up in the middle searches on once the other has shown DICOM.
        stream->m_toldPeer = true;
        cMutexHold hold(m_lock);
        auto it = m_streams.find(peerKey);
        if (it != m_streams.end() && it->second != nullptr) it->second->m_peerDicom = true;
    }
    if (stream->m_lastPduType == 1 && stream->m_recorded) {
        // Lend the recording decision and the log file to the acceptor's direction.
        cMutexHold hold(m_lock);
        auto it = m_streams.find(peerKey);
        if (it != m_streams.end()) {
            if (it->second != nullptr) {
                it->second->m_recorded = true;
                it->second->m_logFile = stream->m_logFile.load();
            }
        } else if (dcmStream* peer = newStream(kRecordAll)) {
            peer->m_logFile = stream->m_logFile.load();
            peer->m_peerDicom = true;
            m_streams.emplace(peerKey, peer);
            takePendingSyn(peer, peerKey);
        }
    } else if (stream->m_lastPduType == 2) {
        // Hand the negotiated transfer syntaxes to the requester's direction.
        cMutexHold hold(m_lock);
        auto it = m_streams.find(peerKey);
        if (it != m_streams.end() && it->second != nullptr)
            it->second->m_dimse.transferSyntaxes = stream->m_dimse.transferSyntaxes;
    }
    if ((stream->m_lastPduType == 1 || stream->m_lastPduType == 2) && stream->m_announced) {
        // The maximum PDU length a side announced bounds what the other side sends it.
        stream->m_associationSeen = true;
        cMutexHold hold(m_lock);
        auto it = m_streams.find(peerKey);
        if (it != m_streams.end() && it->second != nullptr) {
            it->second->m_associationSeen = true;
            it->second->m_receiverAnnounced = true;
            it->second->m_receiverMaximum = stream->m_announcedMaximum;
        }
    }
    return true;
}

// Hands what a stream's TCP stage releases to the stream. Once the stream is
// to be abandoned it takes nothing more; the caller abandons it after the
// stage has returned (the stage lives in the record). While a record is
// closing, its bytes only run through its own loop.
class dcmAnalyse::StageSink : public TcpStage::Sink {
public:
    StageSink(dcmAnalyse& analyser, dcmStream* stream, const Direction& direction, bool closing)
        : m_analyser(analyser), m_stream(stream), m_direction(direction), m_closing(closing) {}
    void onBytes(const uint8_t* data, uint32_t length, uint32_t packetIndex) override {
        if (m_broken) return;
        if (!m_closing) {
            m_broken = !m_analyser.take(m_stream, data, length, m_direction, packetIndex);
        } else if (m_stream->m_buffer.append(data, length)) {
            m_broken = !m_stream->runPdus(m_direction, packetIndex);
        }
    }
    void onGap(uint32_t missing, uint32_t packetIndex) override {
        if (!m_broken) m_stream->onGap(missing, m_direction, packetIndex);
    }
    bool broken() const { return m_broken; }

private:
    dcmAnalyse& m_analyser;
    dcmStream* m_stream;
    Direction m_direction;
    bool m_closing;
    bool m_broken = false;
};

void dcmAnalyse::onSegment(const TcpSegment& segment, EndpointKey source, EndpointKey destination,
                           uint32_t packetIndex) {
    const Direction key{source, destination};
    uint32_t seq = segment.seq;
    if ((segment.flags & kTcpSyn) != 0) {
        cMutexHold hold(m_lock);
        auto it = m_streams.find(key);
        if (it != m_streams.end()) {
            if (it->second != nullptr) it->second->m_tcp.syn(segment.seq);
        } else {
            constexpr size_t kMaxPendingSyns = 65536;
            if (m_pendingSyns.size() >= kMaxPendingSyns && m_pendingSyns.find(key) == m_pendingSyns.end())
                m_pendingSyns.erase(m_pendingSyns.begin());
            m_pendingSyns[key] = segment.seq;
        }
        ++seq;  // the SYN takes one sequence number before the payload
    }
    if ((segment.flags & kTcpAck) != 0 && segment.captured > 0 && segment.payload != nullptr) {
        dcmStream* stream = findOrMake(key);
        if (stream != nullptr) {
            if (!stream->m_tcp.started()) stream->beginStream(segment.payload, segment.captured, packetIndex);
            StageSink sink(*this, stream, key, false);
            stream->m_tcp.segment(seq, segment.payload, segment.captured, segment.promised, packetIndex, sink);
            if (sink.broken()) abandon(stream, key);
        }
    }
    const uint32_t end = seq + segment.promised;
    if ((segment.flags & kTcpRst) != 0) {
        // A reset ends both directions at once; the peer's end is not known.
        close(key, packetIndex, true, end);
        close(key.reversed(), packetIndex, false, 0);
    } else if ((segment.flags & kTcpFin) != 0) {
        close(key, packetIndex, true, end);
    }
}

void dcmAnalyse::abandon(dcmStream* stream, const Direction& direction) {
    cLogger& logger = theLogger();
    if (logger.threshold() == 0 || stream->m_lastPduType != 0) {
        const StreamBuffer& buffer = stream->m_buffer;
        const EntryWriter entries = stream->entries();
        entries.header(direction, kBrokenStreamTitle);
        logger.print(2, " type=%d,len=%d\r\n", static_cast<int8_t>(buffer.at(0)), static_cast<int32_t>(buffer.length()));
        logger.hexDump(buffer.data(), static_cast<int32_t>(buffer.length() < 64 ? buffer.length() : 64));
        entries.end();
    }
    {
        cMutexHold hold(m_lock);
        m_streams[direction] = nullptr;
        if (stream->m_logFile != nullptr) forgetLogFile(m_streams, stream, direction.reversed());
    }
    destroy(stream);
}

void dcmAnalyse::onClose(EndpointKey source, EndpointKey destination, uint32_t packetIndex) {
    close(Direction{source, destination}, packetIndex, false, 0);
}

void dcmAnalyse::close(const Direction& key, uint32_t packetIndex, bool hasEnd, uint32_t endSeq) {
    dcmStream* stream = nullptr;
    {
        cMutexHold hold(m_lock);
        m_pendingSyns.erase(key);
        auto it = m_streams.find(key);
        if (it != m_streams.end()) {
            stream = it->second;
            m_streams.erase(it);
            if (stream != nullptr && stream->m_logFile != nullptr) forgetLogFile(m_streams, stream, key.reversed());
        }
    }
    if (stream == nullptr) return;
    StageSink sink(*this, stream, key, true);
    stream->m_tcp.close(hasEnd, endSeq, packetIndex, sink);
    if (!sink.broken()) stream->runPdus(key, packetIndex);
    destroy(stream);
}

void dcmAnalyse::clear() {
    // What the stages still hold goes through its streams first, each hole declared.
    for (auto& entry : m_streams) {
        dcmStream* stream = entry.second;
        if (stream == nullptr || stream->heldBytes() == 0) continue;
        StageSink sink(*this, stream, entry.first, true);
        stream->m_tcp.close(false, 0, kNoPacketIndex, sink);
    }
    // A log file is shared by the two directions of an association: close it once.
    std::set<FILE*> closed;
    for (auto& entry : m_streams) {
        dcmStream* stream = entry.second;
        if (stream == nullptr) continue;
        if (stream->m_logFile != nullptr && !closed.insert(stream->m_logFile).second) stream->m_logFile = nullptr;
        destroy(stream);
    }
    m_streams.clear();
    m_pendingSyns.clear();
}

size_t dcmAnalyse::pendingSynCount() {
    cMutexHold hold(m_lock);
    return m_pendingSyns.size();
}

size_t dcmAnalyse::entryCount() {
    cMutexHold hold(m_lock);
    return m_streams.size();
}

bool dcmAnalyse::hasEntry(EndpointKey sender, bool* live) {
    cMutexHold hold(m_lock);
    bool found = false, anyLive = false;
    for (const auto& entry : m_streams) {
        if (entry.first.sender != sender) continue;
        found = true;
        anyLive = anyLive || entry.second != nullptr;
    }
    if (live != nullptr) *live = anyLive;
    return found;
}

bool dcmAnalyse::transferSyntaxes(EndpointKey sender, std::map<uint8_t, std::string>& out) {
    cMutexHold hold(m_lock);
    for (const auto& entry : m_streams) {
        if (entry.first.sender != sender || entry.second == nullptr) continue;
        out = entry.second->m_dimse.transferSyntaxes;
        return true;
    }
    return false;
}
