#include "anonymize/rewrite.h"

#include <cerrno>
#include <cstring>

namespace anon {

bool ipv4Offset(int linkType, const uint8_t* frame, size_t caplen, size_t& offset) {
    uint16_t type = 0;
    switch (linkType) {
        case 1:  // Ethernet, with any 802.1Q tags
            if (caplen < 14) return false;
            offset = 12;
            type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
            offset = 14;
            while (type == 0x8100 || type == 0x88A8 || type == 0x9100) {
                if (caplen < offset + 4) return false;
                type = static_cast<uint16_t>(frame[offset + 2] << 8 | frame[offset + 3]);
                offset += 4;
            }
            return type == 0x0800;
        case 113:
            offset = 16;
            return caplen >= 16 && (frame[14] << 8 | frame[15]) == 0x0800;
        case 276:
            offset = 20;
            return caplen >= 20 && (frame[0] << 8 | frame[1]) == 0x0800;
        case 0:
        case 108:
            offset = 4;
            return caplen > 4 && (frame[4] >> 4) == 4;
        case 12:
        case 14:
        case 228:
            offset = 0;
            return caplen > 0 && (frame[0] >> 4) == 4;
        default:
            return false;
    }
}

void ChecksumDelta::change(uint8_t before, uint8_t after, bool even) {
    if (before == after) return;
    const uint32_t b = even ? static_cast<uint32_t>(before) << 8 : before;
    const uint32_t a = even ? static_cast<uint32_t>(after) << 8 : after;
    m_sum += (~b & 0xFFFF) + a;
    m_touched = true;
}

void ChecksumDelta::change16(uint16_t before, uint16_t after) {
    if (before == after) return;
    m_sum += (~static_cast<uint32_t>(before) & 0xFFFF) + after;
    m_touched = true;
}

void ChecksumDelta::apply(uint8_t* p) const {
    if (!m_touched) return;
    uint32_t sum = (~static_cast<uint32_t>(p[0] << 8 | p[1]) & 0xFFFF) + m_sum;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t field = static_cast<uint16_t>(~sum);
    p[0] = static_cast<uint8_t>(field >> 8);
    p[1] = static_cast<uint8_t>(field);
}

TcpStage::Checksum::Verdict SegmentChecksum::verdict() const {
    if (m_available < 20) return Unknown;
    const size_t ihl = (m_ip[0] & 0x0F) * 4u;
    const size_t total = static_cast<size_t>(m_ip[2] << 8 | m_ip[3]);
    // A length of 0 (large-send offload) or beyond the capture: not all there.
    if (total == 0 || total > m_available || total < ihl + 20) return Unknown;
    uint64_t sum = 0;
    for (size_t i = 12; i < 20; i += 2) sum += static_cast<uint32_t>(m_ip[i] << 8 | m_ip[i + 1]);
    sum += 6 + (total - ihl);
    const uint8_t* tcp = m_ip + ihl;
    const size_t length = total - ihl;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(tcp[i] << 8 | tcp[i + 1]);
    if (length & 1) sum += static_cast<uint32_t>(tcp[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF ? Right : Wrong;
}

bool CaptureWriter::put(const void* data, size_t size) {
    if (m_failed) return false;
    if (std::fwrite(data, 1, size, m_file) != size) m_failed = true;
    return !m_failed;
}

namespace {

void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool CaptureWriter::open(const std::string& path, std::string& error) {
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool CaptureWriter::begin(const std::vector<int>& linkTypes) {
    m_linkTypes = linkTypes;
    if (m_linkTypes.empty()) m_linkTypes.push_back(1);
    m_pcapng = m_linkTypes.size() > 1;
    if (!m_pcapng) {
        uint8_t header[24] = {};
        le32(header, 0xA1B2C3D4);
        le16(header + 4, 2);
        le16(header + 6, 4);
        le32(header + 16, 262144);
        le32(header + 20, static_cast<uint32_t>(m_linkTypes[0]));
        return put(header, sizeof header);
    }
    uint8_t shb[28] = {};
    le32(shb, 0x0A0D0D0A);
    le32(shb + 4, 28);
    le32(shb + 8, 0x1A2B3C4D);
    le16(shb + 12, 1);
    std::memset(shb + 16, 0xFF, 8);  // section length unknown
    le32(shb + 24, 28);
    put(shb, sizeof shb);
    for (int type : m_linkTypes) {
        uint8_t idb[20] = {};
        le32(idb, 1);
        le32(idb + 4, 20);
        le16(idb + 8, static_cast<uint16_t>(type));
        le32(idb + 12, 262144);
        le32(idb + 16, 20);
        put(idb, sizeof idb);
    }
    return !m_failed;
}

bool CaptureWriter::write(int linkType, int64_t seconds, int32_t micros, const uint8_t* data, uint32_t caplen,
                          uint32_t length) {
    if (!m_pcapng) {
        uint8_t header[16];
        le32(header, static_cast<uint32_t>(seconds));
        le32(header + 4, static_cast<uint32_t>(micros));
        le32(header + 8, caplen);
        le32(header + 12, length);
        return put(header, sizeof header) && put(data, caplen);
    }
    uint32_t interface = 0;
    while (interface < m_linkTypes.size() && m_linkTypes[interface] != linkType) ++interface;
    const uint32_t padded = (caplen + 3) & ~3u;
    const uint32_t total = 32 + padded;
    const uint64_t stamp = static_cast<uint64_t>(seconds) * 1000000 + static_cast<uint64_t>(micros);
    uint8_t header[28];
    le32(header, 6);
    le32(header + 4, total);
    le32(header + 8, interface);
    le32(header + 12, static_cast<uint32_t>(stamp >> 32));
    le32(header + 16, static_cast<uint32_t>(stamp));
    le32(header + 20, caplen);
    le32(header + 24, length);
    const uint8_t zeros[4] = {};
    uint8_t trailer[4];
    le32(trailer, total);
    return put(header, sizeof header) && put(data, caplen) && put(zeros, padded - caplen) && put(trailer, 4);
}

bool CaptureWriter::close(std::string& error) {
    if (m_file == nullptr) return true;
    const bool flushed = std::fflush(m_file) == 0 && !m_failed;
    const int saved = errno;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!flushed || !closed) {
        error = std::strerror(flushed ? errno : (saved != 0 ? saved : EIO));
        return false;
    }
    return true;
}

}  // namespace anon
