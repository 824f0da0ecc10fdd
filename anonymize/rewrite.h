// The second pass: every frame written again with the recorded values in
// place, its checksums brought along, in a pcap file (pcapng when the
// capture's frames have several link types).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "conversation/tcp_stage.h"

namespace anon {

// Where the IPv4 header of a frame of the link type begins; false when the
// frame carries no IPv4 there.
bool ipv4Offset(int linkType, const uint8_t* frame, size_t caplen, size_t& offset);

// Ones'-complement checksum update (RFC 1624) for one byte changed at an
// even or odd position of the summed range: a checksum that was right stays
// right, and one that was wrong (offloaded) stays as wrong as it was.
class ChecksumDelta {
public:
    void change(uint8_t before, uint8_t after, bool even);
    void change16(uint16_t before, uint16_t after);
    bool empty() const { return m_sum == 0 && !m_touched; }
    // The field (big endian at p) brought along.
    void apply(uint8_t* p) const;

private:
    uint32_t m_sum = 0;
    bool m_touched = false;
};

// A TCP segment's checksum over the frame's IPv4 datagram, summed when asked.
class SegmentChecksum : public TcpStage::Checksum {
public:
    // ip: the IPv4 header; available: the bytes the frame holds from there.
    SegmentChecksum(const uint8_t* ip, size_t available) : m_ip(ip), m_available(available) {}
    Verdict verdict() const override;

private:
    const uint8_t* m_ip;
    size_t m_available;
};

class CaptureWriter {
public:
    // Creates the file, before the capture is read, so that an output that
    // cannot be written is refused first.
    bool open(const std::string& path, std::string& error);
    // linkTypes: those the frames have, in order of their first frame.
    bool begin(const std::vector<int>& linkTypes);
    bool write(int linkType, int64_t seconds, int32_t micros, const uint8_t* data, uint32_t caplen, uint32_t length);
    bool close(std::string& error);

private:
    bool put(const void* data, size_t size);
    FILE* m_file = nullptr;
    std::vector<int> m_linkTypes;
    bool m_pcapng = false;
    bool m_failed = false;
};

}  // namespace anon
