#include "host/capture_source.h"

#include "host/frame_parser.h"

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

namespace replay {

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

    static uint32_t field(const uint8_t* p, bool swapped) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return swapped ? __builtin_bswap32(v) : v;
    }

protected:
    int fetch(pcap_pkthdr& header, const uint8_t*& data) override {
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
    std::string error;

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
                if (inflating) error = "the gzip stream ends in the middle";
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

// pcapng, pipes and gzip: libpcap reads the stream; the handle owns it.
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

protected:
    int fetch(pcap_pkthdr& header, const uint8_t*& data) override {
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
    if (m_filtered) pcap_freecode(&m_filter);
}

int CaptureSource::fetchPassing(pcap_pkthdr& header, const uint8_t*& data) {
    for (;;) {
        const int r = fetch(header, data);
        if (r != 1) return r;
        ++m_frames;
        if (!m_filtered || pcap_offline_filter(&m_filter, &header, data) != 0) return 1;
    }
}

int CaptureSource::read(pcap_pkthdr& header, const uint8_t*& data, uint32_t& frameNumber) {
    int r;
    if (m_peeked) {
        m_peeked = false;
        r = m_peekResult;
        header = m_peekHeader;
        data = m_peekData;
        frameNumber = m_peekFrame;
    } else {
        r = fetchPassing(header, data);
        frameNumber = m_frames;
    }
    return r;
}

bool CaptureSource::firstFrameTime(int64_t& seconds, int32_t& micros) {
    if (!m_peeked) {
        m_peekResult = fetchPassing(m_peekHeader, m_peekData);
        m_peekFrame = m_frames;
        m_peeked = true;
    }
    if (m_peekResult != 1) return false;
    seconds = m_peekHeader.ts.tv_sec;
    micros = static_cast<int32_t>(m_peekHeader.ts.tv_usec);
    return true;
}

bool CaptureSource::setFilter(const std::string& expression, std::string& error) {
    pcap_t* dead = pcap_open_dead(m_linkType, kSnapLength);
    if (dead == nullptr) {
        error = "--filter: out of memory";
        return false;
    }
    if (m_filtered) pcap_freecode(&m_filter);
    m_filtered = pcap_compile(dead, &m_filter, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (!m_filtered) error = "--filter '" + expression + "': " + pcap_geterr(dead);
    pcap_close(dead);
    return m_filtered;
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
    const long long size = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
    return std::unique_ptr<CaptureSource>(new StreamCapture(name, handle, reader, size));
}

}  // namespace replay
