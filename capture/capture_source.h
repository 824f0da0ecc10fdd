// Capture files read once, front to back, so that a FIFO or standard input
// ("-") serves as well as a file: a classic pcap file from a memory map, a
// classic pcap from a pipe or gzip-compressed through libpcap's FILE* entry
// point, and pcapng by the host's own reader (libpcap refuses a pcapng file
// whose interfaces have different link types, which mergecap and dumpcap -i a
// -i b make); gzip is inflated with zlib as it is read.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capture {

class CaptureSource {
public:
    virtual ~CaptureSource();
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    // The next frame that passes the filter: 1 with its header, bytes, link
    // type and number in the capture (counting every frame, as other tools
    // do), -2 at the end, -1 with error() set. The bytes stay valid until the
    // next call.
    int read(pcap_pkthdr& header, const uint8_t*& data, int& linkType, uint32_t& frameNumber);
    // The time of the first frame that passes, read ahead without losing it;
    // false when there is none.
    bool firstFrameTime(int64_t& seconds, int32_t& micros);
    // Frames that do not match the BPF expression are passed over. A link
    // type met later that the expression means nothing on gets one warning on
    // standard error, headed by program.
    bool setFilter(const std::string& expression, const std::string& program, std::string& error);
    // Bytes read so far and the file's size; false when the size is unknown.
    virtual bool progress(long long& done, long long& total) const = 0;
    virtual const char* error() const = 0;
    // Whether the error is the file ending inside a frame, not a broken one.
    virtual bool cutOff() const = 0;
    // Whether the bytes read lie in a mapping of the whole file made when it
    // was opened, so that a process forked after that reads them where they are.
    virtual bool mapped() const { return false; }

    // The link type of the first interface; a pcapng file may hold others.
    int linkType() const { return m_linkType; }
    const std::string& name() const { return m_name; }

protected:
    CaptureSource(std::string name, int linkType);
    void setLinkType(int linkType) { m_linkType = linkType; }
    // As pcap_next_ex, with the frame's link type.
    virtual int fetch(pcap_pkthdr& header, const uint8_t*& data, int& linkType) = 0;

private:
    struct Filter {
        int linkType;
        bool compiled;  // false: the expression means nothing on this link type
        bpf_program program;
    };

    int fetchPassing(pcap_pkthdr& header, const uint8_t*& data, int& linkType);
    // The filter compiled for a link type, compiled when its first frame comes.
    const Filter& filterFor(int linkType);
    bool compile(int linkType, Filter& filter, std::string& error) const;

    std::string m_name;
    int m_linkType;
    uint32_t m_frames = 0;
    std::string m_expression;  // "" for no filter
    std::string m_program;
    std::vector<Filter> m_filters;
    bool m_peeked = false;
    int m_peekResult = 0;
    pcap_pkthdr m_peekHeader{};
    const uint8_t* m_peekData = nullptr;
    int m_peekLink = 0;
    uint32_t m_peekFrame = 0;
};

// Opens path ("-" for standard input) and checks that it is a capture of a
// link type the host reads; null with a one-line reason otherwise.
std::unique_ptr<CaptureSource> openCapture(const std::string& path, std::string& error);

}  // namespace capture
