#include "capture/packet_file.h"

#include <new>

namespace capture {

namespace {

const char kMagic[8] = {'T', 'R', 'W', 'X', 'P', 'K', 'T', '1'};
constexpr size_t kEntryHeader = 28;
constexpr uint32_t kFlagNullPayload = 1;

void putLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t getLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

PacketWriter::~PacketWriter() { close(); }

bool PacketWriter::open(const char* path) {
    close();
    m_ok = true;
    m_file = std::fopen(path, "wb");
    if (m_file == nullptr) return false;
    m_ok = std::fwrite(kMagic, 1, sizeof kMagic, m_file) == sizeof kMagic;
    return m_ok;
}

bool PacketWriter::write(const PacketEntry& e) {
    if (m_file == nullptr || !m_ok) return false;
    if (e.recordLength > kPacketFileMaxRecord || e.payloadLength > kPacketFileMaxPayload) {
        m_ok = false;
        return false;
    }
    const uint32_t stored = e.payloadLength > 0 && e.payload != nullptr ? static_cast<uint32_t>(e.payloadLength) : 0;
    uint8_t header[kEntryHeader];
    putLE(header, e.index, 4);
    putLE(header + 4, static_cast<uint64_t>(e.seconds), 8);
    putLE(header + 12, static_cast<uint32_t>(e.microseconds), 4);
    putLE(header + 16, e.payload == nullptr ? kFlagNullPayload : 0, 4);
    putLE(header + 20, e.recordLength, 4);
    putLE(header + 24, static_cast<uint32_t>(e.payloadLength), 4);
    m_ok = std::fwrite(header, 1, sizeof header, m_file) == sizeof header &&
           std::fwrite(e.record, 1, e.recordLength, m_file) == e.recordLength &&
           (stored == 0 || std::fwrite(e.payload, 1, stored, m_file) == stored);
    return m_ok;
}

bool PacketWriter::close() {
    if (m_file == nullptr) return m_ok;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return m_ok && closed;
}

PacketReader::~PacketReader() { close(); }

bool PacketReader::open(const char* path) {
    close();
    m_file = std::fopen(path, "rb");
    if (m_file == nullptr) return false;
    char magic[sizeof kMagic];
    if (std::fread(magic, 1, sizeof magic, m_file) != sizeof magic) return false;
    for (size_t i = 0; i < sizeof magic; ++i)
        if (magic[i] != kMagic[i]) return false;
    return true;
}

bool PacketReader::reserve(size_t size) {
    if (size <= m_capacity) return true;
    uint8_t* bigger = new (std::nothrow) uint8_t[size];
    if (bigger == nullptr) return false;
    delete[] m_payload;
    m_payload = bigger;
    m_capacity = size;
    return true;
}

PacketReader::Result PacketReader::next(PacketEntry& out) {
    if (m_file == nullptr) return Damaged;
    uint8_t header[kEntryHeader];
    const size_t got = std::fread(header, 1, sizeof header, m_file);
    if (got == 0 && std::feof(m_file)) return End;
    if (got != sizeof header) return Damaged;
    out.index = static_cast<uint32_t>(getLE(header, 4));
    out.seconds = static_cast<int64_t>(getLE(header + 4, 8));
    out.microseconds = static_cast<int32_t>(static_cast<uint32_t>(getLE(header + 12, 4)));
    const uint32_t flags = static_cast<uint32_t>(getLE(header + 16, 4));
    out.recordLength = static_cast<uint32_t>(getLE(header + 20, 4));
    out.payloadLength = static_cast<int32_t>(static_cast<uint32_t>(getLE(header + 24, 4)));
    if (out.recordLength > kPacketFileMaxRecord || out.payloadLength > kPacketFileMaxPayload ||
        (flags & ~kFlagNullPayload) != 0)
        return Damaged;
    if (std::fread(m_record, 1, out.recordLength, m_file) != out.recordLength) return Damaged;
    out.record = m_record;
    const bool nullPayload = (flags & kFlagNullPayload) != 0;
    const size_t stored = !nullPayload && out.payloadLength > 0 ? static_cast<size_t>(out.payloadLength) : 0;
    if (!reserve(stored > 0 ? stored : 1)) return Damaged;
    if (stored > 0 && std::fread(m_payload, 1, stored, m_file) != stored) return Damaged;
    out.payload = nullPayload ? nullptr : m_payload;
    return Entry;
}

void PacketReader::close() {
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
    delete[] m_payload;
    m_payload = nullptr;
    m_capacity = 0;
}

}  // namespace capture
