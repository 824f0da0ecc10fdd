// The capture library as the tools that read captures use it (trawlex-report,
// the anonymizer): a capture opened by its path or "-", its frames in order,
// and where a frame's IPv4 and TCP headers lie. The replay host, which needs
// filters and progress, uses CaptureSource and parseFrame beneath it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace capture {

class CaptureSource;

struct Frame {
    uint32_t index = 0;  // the frame's number in the capture, from 1, as the host numbers it
    int64_t seconds = 0;
    int32_t micros = 0;
    int linkType = 0;  // libpcap's DLT value of the frame's interface
    const uint8_t* bytes = nullptr;  // the captured bytes, valid until the next read
    uint32_t length = 0;             // captured
    uint32_t originalLength = 0;     // on the wire
};

// A TCP/IPv4 frame's layers, as offsets into its bytes.
struct Ipv4Tcp {
    size_t ipOffset = 0, ipHeaderLength = 0;
    size_t tcpOffset = 0, tcpHeaderLength = 0;
    size_t payloadOffset = 0, payloadLength = 0;
    uint8_t sourceAddress[4] = {}, destinationAddress[4] = {};
    uint16_t sourcePort = 0, destinationPort = 0;
    bool truncated = false;  // the snap length cut bytes the IP header says are there
};

// The frame's layers when it is a whole TCP segment over IPv4 that the host
// would hand to the plug-in (no fragment, headers within the captured bytes).
bool ipv4Tcp(const Frame& frame, Ipv4Tcp& out);

// Reads a capture once, front to back: classic pcap or pcapng, either of
// them gzip-compressed, from a file or from standard input ("-").
class Reader {
public:
    // Null with a one-line reason naming the file when it is not a capture
    // of a link type the host reads.
    static std::unique_ptr<Reader> open(const std::string& path, std::string& error);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next frame; false at the end, or with error() set when the file
    // is cut off (cutOff()) or broken after the frames read so far.
    bool next(Frame& frame);
    const std::string& error() const { return m_error; }
    bool cutOff() const { return m_cutOff; }
    // The path, or "standard input".
    const std::string& name() const;

private:
    explicit Reader(std::unique_ptr<CaptureSource> source);

    std::unique_ptr<CaptureSource> m_source;
    std::string m_error;
    bool m_cutOff = false;
};

}  // namespace capture
