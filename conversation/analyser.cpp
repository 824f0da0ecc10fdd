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

void dcmAnalyse::onData(const uint8_t* data, int32_t length, EndpointKey source, EndpointKey destination,
                        uint32_t packetIndex) {
    if (data == nullptr || length <= 0) return;
    dcmStream* stream = nullptr;
    const Direction key{source, destination}, peerKey = key.reversed();
    {
        cMutexHold hold(m_lock);
        auto it = m_streams.find(key);
        if (it == m_streams.end()) {
            stream = newStream(g_recordMask);
            if (stream != nullptr) m_streams.emplace(key, stream);
        } else {
            stream = it->second;
        }
    }
    if (stream == nullptr) return;

    if (!stream->receive(data, static_cast<uint32_t>(length), key, packetIndex)) {
        abandon(stream, key);
        return;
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
            m_streams.emplace(peerKey, peer);
        }
    } else if (stream->m_lastPduType == 2) {
        // The requester's direction reads with the acceptor's table from now on.
        cMutexHold hold(m_lock);
        auto it = m_streams.find(peerKey);
        if (it != m_streams.end() && it->second != nullptr)
            it->second->m_dimse.transferSyntaxes = stream->m_dimse.transferSyntaxes;
    }
}

void dcmAnalyse::abandon(dcmStream* stream, const Direction& direction) {
    cLogger& logger = theLogger();
    if (logger.threshold() == 0 || stream->m_lastPduType == 4) {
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
    const Direction key{source, destination};
    dcmStream* stream = nullptr;
    {
        cMutexHold hold(m_lock);
        auto it = m_streams.find(key);
        if (it != m_streams.end()) {
            stream = it->second;
            m_streams.erase(it);
            if (stream != nullptr && stream->m_logFile != nullptr) forgetLogFile(m_streams, stream, key.reversed());
        }
    }
    if (stream == nullptr) return;
    stream->runPdus(key, packetIndex);
    destroy(stream);
}

void dcmAnalyse::clear() {
    // A log file is shared by the two directions of an association: close it once.
    std::set<FILE*> closed;
    for (auto& entry : m_streams) {
        dcmStream* stream = entry.second;
        if (stream == nullptr) continue;
        if (stream->m_logFile != nullptr && !closed.insert(stream->m_logFile).second) stream->m_logFile = nullptr;
        destroy(stream);
    }
    m_streams.clear();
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

bool dcmAnalyse::transferSyntaxes(EndpointKey sender, std::map<uint8_t, DcmTransferSyntax>& out) {
    cMutexHold hold(m_lock);
    for (const auto& entry : m_streams) {
        if (entry.first.sender != sender || entry.second == nullptr) continue;
        const TransferSyntaxTable* table = entry.second->m_dimse.transferSyntaxes.get();
        out = table != nullptr ? table->entries() : std::map<uint8_t, DcmTransferSyntax>();
        return true;
    }
    return false;
}
