#include "capture/capture_source.h"

#include "capture/frame_parser.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace capture {

namespace {

constexpr int kSnapLength = 262144;

bool isGzip(const uint8_t* bytes, size_t length) { return length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

std::string unsupportedLink(const std::string& path, int link) {
    const char* name = pcap_datalink_val_to_name(link);
    return path + ": unsupported link type " + std::to_string(link) + " (" + (name != nullptr ? name : "unknown") + ")";
}

// Classic pcap files are read straight from a memory map: libpcap would have
// the kernel copy every byte into its buffer first, and for a big capture of
// large segments that copy costs more than the rest of reading it.
class MappedPcap : public CaptureSource {
public:
    static constexpr size_t kFileHeader = 24;

    // base holds a whole classic pcap file (its header checked by the caller).
    MappedPcap(const std::string& path, const uint8_t* base, size_t size, bool swapped, bool nanos, int link)
        : CaptureSource(path, link), m_base(base), m_size(size), m_swapped(swapped), m_nanos(nanos) {}

    ~MappedPcap() override { munmap(const_cast<uint8_t*>(m_base), m_size); }

    bool progress(long long& done, long long& total) const override {
        done = static_cast<long long>(m_pos);
        total = static_cast<long long>(m_size);
        return true;
    }
    const char* error() const override { return m_error; }
    bool cutOff() const override { return m_cut; }
    bool mapped() const override { return true; }

    static uint32_t field(const uint8_t* p, bool swapped) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return swapped ? __builtin_bswap32(v) : v;
    }

protected:
    int fetch(pcap_pkthdr& header, const uint8_t*& data, int& linkType) override {
        linkType = this->linkType();
        // The frames behind are done with: their pages leave this process
        // (they stay in the page cache), so memory does not grow with the file.
        if (m_pos - m_released >= kReleaseStep) {
            const size_t upTo = m_pos / kReleaseStep * kReleaseStep;
            madvise(const_cast<uint8_t*>(m_base) + m_released, upTo - m_released, MADV_DONTNEED);
            m_released = upTo;
        }
        if (m_pos == m_size) return -2;
        const size_t left = m_size - m_pos;
        if (left < kRecordHeader) {
            m_cut = true;
            std::snprintf(m_error, sizeof m_error, "truncated dump file; tried to read %zu header bytes, only got %zu",
                          kRecordHeader, left);
            return -1;
        }
        const uint8_t* h = m_base + m_pos;
        const uint32_t seconds = field(h, m_swapped), fraction = field(h + 4, m_swapped),
                       caplen = field(h + 8, m_swapped), len = field(h + 12, m_swapped);
        if (caplen > kSnapLength) {
            std::snprintf(m_error, sizeof m_error, "invalid packet capture length %u, bigger than maximum of %u",
                          caplen, kSnapLength);
            return -1;
        }
        if (left - kRecordHeader < caplen) {
            m_cut = true;
            std::snprintf(m_error, sizeof m_error, "truncated dump file; tried to read %u captured bytes, only got %zu",
                          caplen, left - kRecordHeader);
            return -1;
        }
        header.ts.tv_sec = seconds;
        header.ts.tv_usec = m_nanos ? fraction / 1000 : fraction;
        header.caplen = caplen;
        header.len = len;
        data = h + kRecordHeader;
        m_pos += kRecordHeader + caplen;
        return 1;
    }

private:
    static constexpr size_t kRecordHeader = 16;
    static constexpr size_t kReleaseStep = 4u << 20;

    const uint8_t* m_base;
    size_t m_size;
    size_t m_pos = kFileHeader;
    size_t m_released = 0;
    bool m_swapped;
    bool m_nanos;
    bool m_cut = false;
    char m_error[128] = "";
};

// A descriptor read as a stream, the bytes sniffed from its start given back
// first, gzip inflated when it starts with the gzip magic. Reads return what
// has arrived, so frames from a pipe reach the plug-in as they come.
struct Stream {
    int fd = -1;
    bool gzip = false;
    bool inflating = false;  // inside a gzip member
    z_stream z{};
    uint8_t input[1 << 16];
    size_t inputStart = 0, inputEnd = 0;  // raw bytes not yet used
    long long consumed = 0;               // raw bytes read from fd
    std::string unread;                   // inflated bytes sniffed, given back first
    std::string error;
    bool endsInside = false;              // the error: the gzip stream stops inside a member

    ~Stream() {
        if (gzip) inflateEnd(&z);
        if (fd >= 0) ::close(fd);
    }

    // Fills the input when it is used up: false at the end or on an error.
    bool fill() {
        if (inputStart < inputEnd) return true;
        ssize_t n;
        do n = ::read(fd, input, sizeof input);
        while (n < 0 && errno == EINTR);
        if (n < 0) error = std::strerror(errno);
        if (n <= 0) return false;
        inputStart = 0;
        inputEnd = static_cast<size_t>(n);
        consumed += n;
        return true;
    }

    ssize_t read(char* out, size_t size) {
        if (!unread.empty()) {
            const size_t n = std::min(size, unread.size());
            std::memcpy(out, unread.data(), n);
            unread.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        if (!gzip) {
            if (!fill()) return error.empty() ? 0 : -1;
            const size_t n = std::min(size, inputEnd - inputStart);
            std::memcpy(out, input + inputStart, n);
            inputStart += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            if (!fill()) {
                if (!error.empty()) return -1;
                if (inflating) error = "the gzip stream ends in the middle", endsInside = true;
                return inflating ? -1 : 0;
            }
            if (!inflating) {
                // A member starts here (tcpdump's rotations are often joined by cat).
                if (inflateReset(&z) != Z_OK) return -1;
                inflating = true;
            }
            z.next_in = input + inputStart;
            z.avail_in = static_cast<uInt>(inputEnd - inputStart);
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
            const int r = inflate(&z, Z_NO_FLUSH);
            inputStart = inputEnd - z.avail_in;
            const size_t produced = std::min<size_t>(size, UINT_MAX) - z.avail_out;
            if (r == Z_STREAM_END) inflating = false;
            else if (r != Z_OK && r != Z_BUF_ERROR) {
                error = std::string("not a valid gzip stream (") + (z.msg != nullptr ? z.msg : "zlib error") + ")";
                return -1;
            }
            if (produced > 0) return static_cast<ssize_t>(produced);
        }
    }
};

ssize_t streamRead(void* cookie, char* out, size_t size) { return static_cast<Stream*>(cookie)->read(out, size); }

int streamClose(void* cookie) {
    delete static_cast<Stream*>(cookie);
    return 0;
}

// Classic pcap from pipes and gzip: libpcap reads the stream; the handle owns it.
class StreamCapture : public CaptureSource {
public:
    StreamCapture(const std::string& path, pcap_t* handle, const Stream* stream, long long size)
        : CaptureSource(path, pcap_datalink(handle)), m_handle(handle), m_stream(stream), m_size(size) {}
    ~StreamCapture() override { pcap_close(m_handle); }

    bool progress(long long& done, long long& total) const override {
        done = m_stream->consumed;
        total = m_size;
        return m_size > 0;
    }
    const char* error() const override {
        return m_stream->error.empty() ? pcap_geterr(m_handle) : m_stream->error.c_str();
    }
    // libpcap says so only in its text.
    bool cutOff() const override {
        return m_stream->error.empty() ? std::strncmp(pcap_geterr(m_handle), "truncated", 9) == 0
                                       : m_stream->endsInside;
    }

protected:
    int fetch(pcap_pkthdr& header, const uint8_t*& data, int& linkType) override {
        linkType = this->linkType();
        pcap_pkthdr* h;
        const u_char* d;
        const int r = pcap_next_ex(m_handle, &h, &d);
        if (r == 1) {
            header = *h;
            data = d;
        }
        return r;
    }

private:
    pcap_t* m_handle;
    const Stream* m_stream;  // owned by the handle's FILE
    long long m_size;
};

// pcapng, read by the host block by block: each frame goes out with the link
// type of its own interface, so a file whose interfaces differ (a merge, a
// capture on two interfaces) is read whole. Sections may follow one another
// (cat of two files); each starts its own list of interfaces.
class PcapngCapture : public CaptureSource {
public:
    static constexpr uint32_t kSectionHeader = 0x0A0D0D0A;

    ~PcapngCapture() override { delete m_stream; }

    // Reads up to the first interface: its link type is the capture's.
    static std::unique_ptr<CaptureSource> open(const std::string& name, Stream* stream, long long size,
                                               std::string& error) {
        std::unique_ptr<PcapngCapture> capture(new PcapngCapture(name, stream, size));
        while (capture->m_interfaces.empty()) {
            const int r = capture->nextBlock();
            if (r != 0) {
                error = name + ": not a readable pcapng capture" + (stream->gzip ? " inside gzip" : "") + ": " +
                        (r == -2 ? std::string("it describes no interface") : capture->m_error);
                return nullptr;
            }
        }
        const int link = capture->m_interfaces.front().linkType;
        if (!supportedLinkType(link)) {
            error = unsupportedLink(name, link);
            return nullptr;
        }
        capture->setLinkType(link);
        return std::unique_ptr<CaptureSource>(capture.release());
    }

    bool progress(long long& done, long long& total) const override {
        done = m_stream->consumed;
        total = m_size;
        return m_size > 0;
    }
    const char* error() const override { return m_error.c_str(); }
    bool cutOff() const override { return m_cut; }

protected:
    int fetch(pcap_pkthdr& header, const uint8_t*& data, int& linkType) override {
        int r;
        while ((r = nextBlock()) == 0) {
        }
        if (r != 1) return r;
        header = m_header;
        data = m_frame;
        linkType = m_frameLink;
        return 1;
    }

private:
    struct Interface {
        int linkType;
        uint64_t unitsPerSecond;
        int64_t offsetSeconds;
    };

    // A block may be large (a jumbo or offloaded frame), not unbounded.
    static constexpr uint32_t kLongestBlock = 16u << 20;

    PcapngCapture(const std::string& name, Stream* stream, long long size)
        : CaptureSource(name, 0), m_stream(stream), m_size(size) {}

    uint32_t u32(const uint8_t* p) const {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return m_swapped ? __builtin_bswap32(v) : v;
    }
    uint16_t u16(const uint8_t* p) const {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return m_swapped ? __builtin_bswap16(v) : v;
    }

    // Exactly n bytes into m_block at offset at: 1, 0 at the end of the file
    // before any of them, -1 with m_error set.
    int fill(size_t at, size_t n) {
        if (m_block.size() < at + n) m_block.resize(at + n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = m_stream->read(reinterpret_cast<char*>(m_block.data() + at + got), n - got);
            if (r < 0) {
                m_error = m_stream->error;
                m_cut = m_stream->endsInside;
                return -1;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        if (got == n) return 1;
        if (got == 0 && at == 0) return 0;
        m_cut = true;
        m_error = "truncated pcapng file; tried to read " + std::to_string(n) + " bytes of a block, only got " +
                  std::to_string(got);
        return -1;
    }

    int broken(const std::string& why) {
        m_error = why;
        return -1;
    }

    // Reads one block: 1 for a packet (m_header, m_frame, m_frameLink set),
    // 0 for any other block, -2 at the end, -1 with m_error set.
    int nextBlock() {
        const int head = fill(0, 8);
        if (head == 0) return -2;
        if (head < 0) return -1;
        uint32_t type;
        std::memcpy(&type, m_block.data(), 4);  // the same in either byte order
        if (type == kSectionHeader) {
            if (fill(8, 4) < 0) return -1;
            uint32_t order;
            std::memcpy(&order, m_block.data() + 8, 4);
            if (order != 0x1A2B3C4D && order != 0x4D3C2B1A) return broken("a section header of unknown byte order");
            m_swapped = order == 0x4D3C2B1A;
            m_interfaces.clear();
        } else {
            type = u32(m_block.data());
        }
        const uint32_t length = u32(m_block.data() + 4);
        const size_t had = type == kSectionHeader ? 12 : 8;
        if (length < had + 4 || length % 4 != 0 || length > kLongestBlock)
            return broken("a block of type " + std::to_string(type) + " has an impossible length " +
                          std::to_string(length));
        if (fill(had, length - had) < 0) return -1;
        if (u32(m_block.data() + length - 4) != length)
            return broken("a block of type " + std::to_string(type) + " does not end with its length");
        const uint8_t* body = m_block.data() + 8;
        const size_t bodyLength = length - 12;
        switch (type) {
        case 1: return interfaceBlock(body, bodyLength);
        case 6: return enhancedPacket(body, bodyLength);
        case 3: return simplePacket(body, bodyLength);
        case 2: return obsoletePacket(body, bodyLength);
        default: return 0;  // names, statistics, secrets, custom blocks
        }
    }

    int interfaceBlock(const uint8_t* body, size_t n) {
        if (n < 8) return broken("an interface description block is too short");
        // LINKTYPE_RAW is libpcap's DLT_RAW; the rest the host reads agree.
        const int link = u16(body);
        Interface i{link == 101 ? DLT_RAW : link, 1000000, 0};
        // Options: if_tsresol (9) and if_tsoffset (14) change the timestamps.
        for (size_t at = 8; at + 4 <= n;) {
            const uint16_t code = u16(body + at), size = u16(body + at + 2);
            if (code == 0 || at + 4 + size > n) break;
            const uint8_t* value = body + at + 4;
            if (code == 9 && size >= 1) {
                const unsigned exponent = value[0] & 0x7Fu;
                if ((value[0] & 0x80) != 0 ? exponent > 63 : exponent > 19)
                    return broken("an interface with a timestamp resolution that cannot be");
                i.unitsPerSecond = 1;
                for (unsigned k = 0; k < exponent; ++k) i.unitsPerSecond *= (value[0] & 0x80) != 0 ? 2 : 10;
            } else if (code == 14 && size >= 8) {
                uint64_t offset;
                std::memcpy(&offset, value, 8);
                i.offsetSeconds = static_cast<int64_t>(m_swapped ? __builtin_bswap64(offset) : offset);
            }
            at += 4 + ((size + 3u) & ~3u);
        }
        m_interfaces.push_back(i);
        return 0;
    }

    int packet(uint32_t interfaceId, uint64_t timestamp, uint32_t caplen, uint32_t length, const uint8_t* data) {
        if (interfaceId >= m_interfaces.size())
            return broken("a packet on interface " + std::to_string(interfaceId) + ", which was never described");
        const Interface& i = m_interfaces[interfaceId];
        const uint64_t seconds = timestamp / i.unitsPerSecond;
        const uint64_t fraction = timestamp % i.unitsPerSecond;
        m_header.ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(seconds) + i.offsetSeconds);
        const unsigned __int128 micros = static_cast<unsigned __int128>(fraction) * 1000000 / i.unitsPerSecond;
        m_header.ts.tv_usec = static_cast<suseconds_t>(micros);
        m_header.caplen = caplen;
        m_header.len = length < caplen ? caplen : length;
        m_frame = data;
        m_frameLink = i.linkType;
        return 1;
    }

    int enhancedPacket(const uint8_t* body, size_t n) {
        if (n < 20) return broken("an enhanced packet block is too short");
        const uint32_t caplen = u32(body + 12);
        if (caplen > n - 20) return broken("an enhanced packet block holds less than its captured length");
        return packet(u32(body), static_cast<uint64_t>(u32(body + 4)) << 32 | u32(body + 8), caplen, u32(body + 16),
                      body + 20);
    }

    // No timestamp and no captured length: the frame as far as the block holds it, on interface 0.
    int simplePacket(const uint8_t* body, size_t n) {
        if (n < 4) return broken("a simple packet block is too short");
        const uint32_t length = u32(body);
        const uint32_t caplen = length < n - 4 ? length : static_cast<uint32_t>(n - 4);
        return packet(0, 0, caplen, length, body + 4);
    }

    int obsoletePacket(const uint8_t* body, size_t n) {
        if (n < 20) return broken("a packet block is too short");
        const uint32_t caplen = u32(body + 12);
        if (caplen > n - 20) return broken("a packet block holds less than its captured length");
        return packet(u16(body), static_cast<uint64_t>(u32(body + 4)) << 32 | u32(body + 8), caplen, u32(body + 16),
                      body + 20);
    }

    Stream* m_stream;  // owned
    long long m_size;
    bool m_swapped = false;
    std::vector<Interface> m_interfaces;
    std::vector<uint8_t> m_block;
    pcap_pkthdr m_header{};
    const uint8_t* m_frame = nullptr;
    int m_frameLink = 0;
    bool m_cut = false;
    std::string m_error;
};

std::unique_ptr<CaptureSource> openMapped(const std::string& path, int fd, size_t size, std::string& error) {
    void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    madvise(base, size, MADV_SEQUENTIAL);
    madvise(base, size, MADV_WILLNEED);
    const uint8_t* bytes = static_cast<const uint8_t*>(base);
    uint32_t magic;
    std::memcpy(&magic, bytes, 4);
    const bool swapped = magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1;
    const bool nanos = magic == 0xA1B23C4D || magic == 0x4D3CB2A1;
    // The file names a LINKTYPE; raw IP (101) is libpcap's DLT_RAW, the rest
    // the host reads carry the same number in both.
    int link = static_cast<int>(MappedPcap::field(bytes + 20, swapped) & 0xFFFF);
    if (link == 101) link = DLT_RAW;
    if (!supportedLinkType(link)) {
        munmap(base, size);
        error = unsupportedLink(path, link);
        return nullptr;
    }
    return std::unique_ptr<CaptureSource>(new MappedPcap(path, bytes, size, swapped, nanos, link));
}

}  // namespace

CaptureSource::CaptureSource(std::string name, int linkType) : m_name(std::move(name)), m_linkType(linkType) {}

CaptureSource::~CaptureSource() {
    for (Filter& f : m_filters)
        if (f.compiled) pcap_freecode(&f.program);
}

bool CaptureSource::compile(int linkType, Filter& filter, std::string& error) const {
    filter.linkType = linkType;
    pcap_t* dead = pcap_open_dead(linkType, kSnapLength);
    if (dead == nullptr) {
        error = "--filter: out of memory";
        filter.compiled = false;
        return false;
    }
    filter.compiled = pcap_compile(dead, &filter.program, m_expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (!filter.compiled) error = "--filter '" + m_expression + "': " + pcap_geterr(dead);
    pcap_close(dead);
    return filter.compiled;
}

const CaptureSource::Filter& CaptureSource::filterFor(int linkType) {
    for (const Filter& f : m_filters)
        if (f.linkType == linkType) return f;
    Filter f{};
    std::string error;
    if (!compile(linkType, f, error))
        std::fprintf(stderr, "%s: warning: %s: %s; the frames of link type %d (%s) are passed over\n", m_program.c_str(),
                     m_name.c_str(), error.c_str(), linkType, linkTypeName(linkType));
    m_filters.push_back(f);
    return m_filters.back();
}

int CaptureSource::fetchPassing(pcap_pkthdr& header, const uint8_t*& data, int& linkType) {
    for (;;) {
        const int r = fetch(header, data, linkType);
        if (r != 1) return r;
        ++m_frames;
        if (m_expression.empty()) return 1;
        const Filter& f = m_filters.front().linkType == linkType ? m_filters.front() : filterFor(linkType);
        if (f.compiled && pcap_offline_filter(&f.program, &header, data) != 0) return 1;
    }
}

int CaptureSource::read(pcap_pkthdr& header, const uint8_t*& data, int& linkType, uint32_t& frameNumber) {
    int r;
    if (m_peeked) {
        m_peeked = false;
        r = m_peekResult;
        header = m_peekHeader;
        data = m_peekData;
        linkType = m_peekLink;
        frameNumber = m_peekFrame;
    } else {
        r = fetchPassing(header, data, linkType);
        frameNumber = m_frames;
    }
    return r;
}

bool CaptureSource::firstFrameTime(int64_t& seconds, int32_t& micros) {
    if (!m_peeked) {
        m_peekResult = fetchPassing(m_peekHeader, m_peekData, m_peekLink);
        m_peekFrame = m_frames;
        m_peeked = true;
    }
    if (m_peekResult != 1) return false;
    seconds = m_peekHeader.ts.tv_sec;
    micros = static_cast<int32_t>(m_peekHeader.ts.tv_usec);
    return true;
}

bool CaptureSource::setFilter(const std::string& expression, const std::string& program, std::string& error) {
    m_program = program;
    for (Filter& f : m_filters)
        if (f.compiled) pcap_freecode(&f.program);
    m_filters.clear();
    m_expression = expression;
    // Compiled for the first interface now, so that a bad expression stops the run.
    Filter f{};
    if (!compile(m_linkType, f, error)) {
        m_expression.clear();
        return false;
    }
    m_filters.push_back(f);
    return true;
}

std::unique_ptr<CaptureSource> openCapture(const std::string& path, std::string& error) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    const int fd = standardInput ? dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = name + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = name + ": is a directory, not a capture file";
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<Stream> stream(new Stream);
    stream->fd = fd;
    // The first bytes tell the format; from a pipe they are kept for the reader.
    while (stream->inputEnd < MappedPcap::kFileHeader) {
        const ssize_t n = ::read(fd, stream->input + stream->inputEnd, MappedPcap::kFileHeader - stream->inputEnd);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        stream->inputEnd += static_cast<size_t>(n);
        stream->consumed += n;
    }
    const uint8_t* head = stream->input;
    uint32_t magic = 0;
    if (stream->inputEnd >= 4) std::memcpy(&magic, head, 4);
    const bool classic = magic == 0xA1B2C3D4 || magic == 0xA1B23C4D || magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1;
    if (S_ISREG(st.st_mode) && classic && stream->inputEnd == MappedPcap::kFileHeader) {
        std::unique_ptr<CaptureSource> mapped = openMapped(name, fd, static_cast<size_t>(st.st_size), error);
        if (mapped || !error.empty()) return mapped;
        // Not mappable: read as a stream from where the header ended.
    }
    stream->gzip = isGzip(head, stream->inputEnd);
    if (stream->gzip && inflateInit2(&stream->z, 16 + MAX_WBITS) != Z_OK) {
        error = name + ": cannot start zlib";
        stream->gzip = false;
        return nullptr;
    }
    // The format is in the first bytes after inflating.
    uint32_t inner = magic;
    if (stream->gzip) {
        char first[4];
        size_t got = 0;
        while (got < sizeof first) {
            const ssize_t n = stream->read(first + got, sizeof first - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        stream->unread.assign(first, got);
        inner = 0;
        if (got == sizeof first) std::memcpy(&inner, first, 4);
    }
    const long long size = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
    if (inner == PcapngCapture::kSectionHeader) return PcapngCapture::open(name, stream.release(), size, error);
    const Stream* reader = stream.get();
    cookie_io_functions_t io = {streamRead, nullptr, nullptr, streamClose};
    FILE* file = fopencookie(stream.get(), "r", io);
    if (file == nullptr) {
        error = name + ": " + std::strerror(errno);
        return nullptr;
    }
    stream.release();
    char pcapError[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, pcapError);
    if (handle == nullptr) {
        error = name + ": not a readable pcap or pcapng capture" + (reader->gzip ? " inside gzip" : "") + ": " +
                (!reader->error.empty() ? reader->error : pcapError);
        std::fclose(file);  // and with it the stream
        return nullptr;
    }
    const int link = pcap_datalink(handle);
    if (!supportedLinkType(link)) {
        pcap_close(handle);
        error = unsupportedLink(name, link);
        return nullptr;
    }
    return std::unique_ptr<CaptureSource>(new StreamCapture(name, handle, reader, size));
}

}  // namespace capture
