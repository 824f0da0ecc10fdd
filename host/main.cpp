// trawlex-replay: plays the capture program for the plug-in. It loads the
// plug-in, hands it a window, and feeds it every frame of pcap/pcapng files
// or of a live interface through the same six exports the capture program uses.
#include "host/frame_parser.h"
#include "host/packet_file.h"
#include "host/settings_driver.h"
#include "host/window_output.h"
#include "platform/host_api.h"

#include <dlfcn.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char kProgram[] = "trawlex-replay";

// The plug-in's exports; on 32-bit Windows these are __stdcall, here plain C.
typedef const char* (*GetDescFn)();
typedef int32_t (*SetHwndFn)(HWND__*);
typedef void (*SettingFn)();
typedef void (*OnDataFn)(const void*, const void*, int32_t);
typedef uint8_t (*InitFn)(uint32_t);
typedef void (*OnDataExFn)(const void*, const void*, int32_t, uint32_t);

struct Plugin {
    void* handle = nullptr;
    GetDescFn getDesc = nullptr;
    SetHwndFn setHwnd = nullptr;
    SettingFn setting = nullptr;
    OnDataFn onData = nullptr;
    InitFn init = nullptr;
    OnDataExFn onDataEx = nullptr;
};

struct Options {
    std::vector<std::string> captures;
    std::string plugin;
    std::string interface;
    std::string filter;
    std::string directory;
    std::string windowFile;
    std::string debugLog;
    std::string packetFile;
    bool haveDebugLog = false;
    long long count = -1;
    double seconds = -1;
    bool verbose = false;
    bool noWindow = false;
    bool keepDebugLog = false;
    bool raw = false;
    bool stats = false;
    int clock = -1;  // -1 default, 0 capture, 1 wall
    trawlex_replay::RecordingChoice recording;
    bool recordingGiven = false;  // any recording option: the dialog is driven
    bool settingsForm = false;
};

struct Stats {
    unsigned long long frames = 0, tcpFrames = 0, skipped = 0, ipv6 = 0, payloadBytes = 0, captureBytes = 0;
    // TCP frames cut short by the snap length, by direction ("a.b.c.d:port -> a.b.c.d:port").
    std::map<std::string, unsigned long long> cutFrames;
};

// The direction of a TCP record as the window shows it.
std::string recordDirection(const uint8_t* record) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u -> %u.%u.%u.%u:%u", record[20], record[21], record[22],
                  record[23], record[28] | (record[29] << 8), record[24], record[25], record[26], record[27],
                  record[30] | (record[31] << 8));
    return text;
}

volatile sig_atomic_t g_stop = 0;
pcap_t* g_live = nullptr;

void onSignal(int) {
    g_stop = 1;
    if (g_live != nullptr) pcap_breakloop(g_live);
}

void fail(const char* format, ...) {
    std::fprintf(stderr, "%s: ", kProgram);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: %s [options] CAPTURE...\n"
                 "       %s [options] -i IFACE [--filter BPF] [--count N] [--seconds S]\n"
                 "options:\n"
                 "  --plugin PATH      the plug-in to load (default: Trawlex_dicom.so beside this program)\n"
                 "  -C DIR             run the plug-in in DIR (logs and saved files land there; created if missing)\n"
                 "  --clock capture|wall  the local time the plug-in sees (default: capture for files, wall live)\n"
                 "  --window FILE      write the window's text to FILE instead of standard output\n"
                 "  --raw              write the window's bytes as the plug-in wrote them (GBK, CR LF)\n"
                 "  --write-packets FILE  also write every packet handed to the plug-in to FILE\n"
                 "  --no-window        give the plug-in no window (its window output is off)\n"
                 "  --debuglog TEXT    hand the plug-in a debug configuration, as -DEBUGLOG 'TEXT' on its command line\n"
                 "  --keep-debug-log   never hand over a window, so the debug configuration stays in force\n"
                 "  --save-images      save C-STORE data sets as .dcm and film-print images as print_NN.jpg\n"
                 "  --auto-log         write one log file per association\n"
                 "  --simple           the shortened account\n"
                 "  --record LIST      record all (default) or any of storage,worklist,print,qr,other\n"
                 "  --settings         set the recording options in the plug-in's settings dialog, shown here as a form\n"
                 "  --stats            print frame counts, payload bytes and speed on standard error at the end\n"
                 "  --verbose          show the plug-in's description\n"
                 "  -h, --help         this text\n",
                 kProgram, kProgram);
}

bool parseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                fail("%s needs a value", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (a == "-i") {
            if (!value(o.interface)) return false;
        } else if (a == "--filter") {
            if (!value(o.filter)) return false;
        } else if (a == "-C") {
            if (!value(o.directory)) return false;
        } else if (a == "--write-packets") {
            if (!value(o.packetFile)) return false;
        } else if (a == "--window") {
            if (!value(o.windowFile)) return false;
        } else if (a == "--debuglog") {
            if (!value(o.debugLog)) return false;
            o.haveDebugLog = true;
        } else if (a == "--count" || a == "--seconds") {
            if (!value(v)) return false;
            char* end = nullptr;
            const double d = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || d < 0) {
                fail("%s takes a number, not '%s'", a.c_str(), v.c_str());
                return false;
            }
            if (a == "--count") o.count = static_cast<long long>(d);
            else o.seconds = d;
        } else if (a == "--clock") {
            if (!value(v)) return false;
            if (v == "capture") o.clock = 0;
            else if (v == "wall") o.clock = 1;
            else {
                fail("--clock takes capture or wall, not '%s'", v.c_str());
                return false;
            }
        } else if (a == "--save-images") {
            o.recording.save_images = true;
            o.recordingGiven = true;
        } else if (a == "--auto-log") {
            o.recording.auto_log = true;
            o.recordingGiven = true;
        } else if (a == "--simple") {
            o.recording.simple = true;
            o.recordingGiven = true;
        } else if (a == "--record") {
            if (!value(v)) return false;
            std::string error;
            if (!trawlex_replay::parse_record_list(v, o.recording, error)) {
                fail("--record: %s", error.c_str());
                return false;
            }
            o.recordingGiven = true;
        } else if (a == "--settings") {
            o.settingsForm = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--no-window") {
            o.noWindow = true;
        } else if (a == "--keep-debug-log") {
            o.keepDebugLog = true;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option %s (see --help)", a.c_str());
            return false;
        } else {
            o.captures.push_back(a);
        }
    }
    if (o.interface.empty() && o.captures.empty()) {
        fail("no capture file given (see --help)");
        return false;
    }
    if (!o.interface.empty() && !o.captures.empty()) {
        fail("give capture files or -i IFACE, not both");
        return false;
    }
    if (o.interface.empty() && (!o.filter.empty() || o.count >= 0 || o.seconds >= 0)) {
        fail("--filter, --count and --seconds go with -i IFACE");
        return false;
    }
    return true;
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

std::string besideExecutable(const char* name) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return name;
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);
    return dir + name;
}

bool makeDirectories(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool loadPlugin(const std::string& path, Plugin& p) {
    p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (p.handle == nullptr) {
        fail("%s: cannot load the plug-in: %s", path.c_str(), dlerror());
        return false;
    }
    struct Export {
        const char* name;
        void** slot;
    } exports[] = {
        {"Trawlex_PlugIn_getDesc", reinterpret_cast<void**>(&p.getDesc)},
        {"Trawlex_PlugIn_setHwnd", reinterpret_cast<void**>(&p.setHwnd)},
        {"Trawlex_PlugIn_setting", reinterpret_cast<void**>(&p.setting)},
        {"Trawlex_PlugIn_onData", reinterpret_cast<void**>(&p.onData)},
        {"Trawlex_PlugIn_init", reinterpret_cast<void**>(&p.init)},
        {"Trawlex_PlugIn_onDataEx", reinterpret_cast<void**>(&p.onDataEx)},
    };
    for (const Export& e : exports) {
        *e.slot = dlsym(p.handle, e.name);
        if (*e.slot == nullptr) {
            fail("%s: the plug-in lacks the export %s", path.c_str(), e.name);
            dlclose(p.handle);
            p.handle = nullptr;
            return false;
        }
    }
    return true;
}

void windowSink(void* context, const char* bytes, size_t length) {
    static_cast<replay::WindowOutput*>(context)->append(bytes, length);
}

class Replayer {
public:
    Replayer(const Plugin& plugin, bool captureClock, Stats& stats)
        : m_plugin(plugin), m_captureClock(captureClock), m_stats(stats) {}

    void deliver(int linkType, const pcap_pkthdr& header, const uint8_t* data, uint32_t frameNumber,
                 const std::string& source, bool& warnedTruncated) {
        ++m_stats.frames;
        m_stats.captureBytes += header.caplen + 16;
        replay::parseFrame(linkType, data, header.caplen, frameNumber, m_frame);
        if (m_frame.kind != replay::FrameKind::Ipv4) {
            ++m_stats.skipped;
            if (m_frame.kind == replay::FrameKind::Ipv6) ++m_stats.ipv6;
            return;
        }
        if ((m_frame.truncated || header.caplen < header.len) && !warnedTruncated) {
            warnedTruncated = true;
            std::fprintf(stderr, "%s: warning: %s: frame %u was cut short by the snap length (%u of %u bytes)\n",
                         kProgram, source.c_str(), frameNumber, header.caplen, header.len);
        }
        if (m_captureClock)
            trawlex_host::set_clock(static_cast<int64_t>(header.ts.tv_sec), static_cast<int32_t>(header.ts.tv_usec));
        if (m_frame.protocol == 6) {
            ++m_stats.tcpFrames;
            m_stats.payloadBytes += static_cast<unsigned long long>(m_frame.payloadLength);
            if (m_frame.truncated) ++m_stats.cutFrames[recordDirection(m_frame.record)];
        }
        if (packets != nullptr)
            packets->write({frameNumber, static_cast<int64_t>(header.ts.tv_sec), static_cast<int32_t>(header.ts.tv_usec),
                            m_frame.record, static_cast<uint32_t>(replay::kRecordCapacity), m_frame.payload,
                            m_frame.payloadLength});
        m_plugin.onDataEx(m_frame.record, m_frame.payload, m_frame.payloadLength, frameNumber);
    }

    replay::PacketWriter* packets = nullptr;

private:
    const Plugin& m_plugin;
    bool m_captureClock;
    Stats& m_stats;
    replay::ParsedFrame m_frame;
};

struct OpenCapture {
    std::string path;
    pcap_t* handle;
    long long size;
};

// Closes every capture still open, on every way out of main.
struct CaptureList {
    std::vector<OpenCapture> files;
    ~CaptureList() {
        for (OpenCapture& c : files) {
            if (c.handle != nullptr) pcap_close(c.handle);
        }
    }
};

bool openCaptures(const std::vector<std::string>& paths, std::vector<OpenCapture>& out) {
    for (const std::string& path : paths) {
        char error[PCAP_ERRBUF_SIZE] = "";
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            fail("%s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            fail("%s: is a directory, not a capture file", path.c_str());
            return false;
        }
        pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
        if (handle == nullptr) {
            fail("%s: not a readable pcap or pcapng capture: %s", path.c_str(), error);
            return false;
        }
        const int link = pcap_datalink(handle);
        if (!replay::supportedLinkType(link)) {
            const char* name = pcap_datalink_val_to_name(link);
            fail("%s: unsupported link type %d (%s)", path.c_str(), link, name != nullptr ? name : "unknown");
            pcap_close(handle);
            return false;
        }
        out.push_back({path, handle, static_cast<long long>(st.st_size)});
    }
    return true;
}

void firstFrameTime(const std::string& path, int64_t& seconds, int32_t& micros) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
    if (handle == nullptr) return;
    pcap_pkthdr* header;
    const u_char* data;
    if (pcap_next_ex(handle, &header, &data) == 1) {
        seconds = header->ts.tv_sec;
        micros = static_cast<int32_t>(header->ts.tv_usec);
    }
    pcap_close(handle);
}

// Classic pcap files are read straight from a memory map: libpcap would have
// the kernel copy every byte into its buffer first, and for a big capture of
// large segments that copy costs more than the rest of reading it.
class MappedPcap {
public:
    ~MappedPcap() {
        if (m_base != nullptr) munmap(const_cast<uint8_t*>(m_base), m_size);
    }

    // False (and nothing mapped) for pcapng and anything but a classic pcap.
    bool open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kFileHeader)) {
            ::close(fd);
            return false;
        }
        m_size = static_cast<size_t>(st.st_size);
        void* base = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (base == MAP_FAILED) return false;
        m_base = static_cast<const uint8_t*>(base);
        madvise(base, m_size, MADV_SEQUENTIAL);
        madvise(base, m_size, MADV_WILLNEED);
        uint32_t magic;
        std::memcpy(&magic, m_base, 4);
        if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) m_swapped = false;
        else if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) m_swapped = true;
        else {
            munmap(base, m_size);
            m_base = nullptr;
            return false;
        }
        m_nanos = magic == 0xA1B23C4D || magic == 0x4D3CB2A1;
        m_pos = kFileHeader;
        return true;
    }

    // As pcap_next_ex: 1 with a frame, -2 at the end, -1 with error() set.
    int next(pcap_pkthdr& header, const uint8_t*& data) {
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
        const uint32_t seconds = field(h), fraction = field(h + 4), caplen = field(h + 8), len = field(h + 12);
        if (caplen > kMaxCaplen) {
            std::snprintf(m_error, sizeof m_error, "invalid packet capture length %u, bigger than maximum of %u",
                          caplen, kMaxCaplen);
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

    const char* error() const { return m_error; }
    size_t position() const { return m_pos; }

private:
    static constexpr size_t kFileHeader = 24;
    static constexpr size_t kRecordHeader = 16;
    static constexpr uint32_t kMaxCaplen = 262144;
    static constexpr size_t kReleaseStep = 4u << 20;

    uint32_t field(const uint8_t* p) const {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return m_swapped ? __builtin_bswap32(v) : v;
    }

    const uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    size_t m_released = 0;
    bool m_swapped = false;
    bool m_nanos = false;
    char m_error[128] = "";
};

void replayFile(OpenCapture& capture, Replayer& replayer, bool progress) {
    const int link = pcap_datalink(capture.handle);
    FILE* file = pcap_file(capture.handle);
    bool warnedTruncated = false;
    uint32_t frameNumber = 0;
    auto lastShown = std::chrono::steady_clock::now();
    MappedPcap mapped;
    const bool isMapped = mapped.open(capture.path);
    progress = progress && capture.size > (16LL << 20) && (file != nullptr || isMapped);
    for (;;) {
        if (g_stop) break;
        pcap_pkthdr mappedHeader;
        pcap_pkthdr* header = &mappedHeader;
        const u_char* data;
        const int r = isMapped ? mapped.next(mappedHeader, data) : pcap_next_ex(capture.handle, &header, &data);
        if (r == -2) break;
        if (r != 1) {
            std::fprintf(stderr, "%s: warning: %s: cut off after frame %u (%s); read up to the last whole frame\n",
                         kProgram, capture.path.c_str(), frameNumber,
                         isMapped ? mapped.error() : pcap_geterr(capture.handle));
            break;
        }
        ++frameNumber;
        replayer.deliver(link, *header, data, frameNumber, capture.path, warnedTruncated);
        if (progress && (frameNumber & 0x3FFF) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown > std::chrono::milliseconds(250)) {
                lastShown = now;
                const long pos = isMapped ? static_cast<long>(mapped.position()) : std::ftell(file);
                std::fprintf(stderr, "\r%s: %3d%% of %s", kProgram,
                             static_cast<int>(100.0 * static_cast<double>(pos) / static_cast<double>(capture.size)),
                             capture.path.c_str());
            }
        }
    }
    if (progress) std::fprintf(stderr, "\r%s: 100%% of %s\n", kProgram, capture.path.c_str());
}

struct LiveContext {
    Replayer* replayer;
    int link;
    uint32_t frameNumber;
    long long count;
    std::string name;
    bool warned;
};

void liveFrame(u_char* user, const pcap_pkthdr* header, const u_char* data) {
    LiveContext& c = *reinterpret_cast<LiveContext*>(user);
    ++c.frameNumber;
    c.replayer->deliver(c.link, *header, data, c.frameNumber, c.name, c.warned);
    if (c.count >= 0 && static_cast<long long>(c.frameNumber) >= c.count) {
        g_stop = 1;
        pcap_breakloop(g_live);
    }
}

int captureLive(const Options& o, Replayer& replayer) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_create(o.interface.c_str(), error);
    if (handle == nullptr) {
        fail("%s: %s", o.interface.c_str(), error);
        return 1;
    }
    pcap_set_snaplen(handle, 262144);
    pcap_set_timeout(handle, 100);
    if (pcap_activate(handle) < 0) {
        fail("%s: cannot capture: %s", o.interface.c_str(), pcap_geterr(handle));
        pcap_close(handle);
        return 1;
    }
    const int link = pcap_datalink(handle);
    if (!replay::supportedLinkType(link)) {
        fail("%s: unsupported link type %d", o.interface.c_str(), link);
        pcap_close(handle);
        return 1;
    }
    if (!o.filter.empty()) {
        bpf_program program;
        if (pcap_compile(handle, &program, o.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
            pcap_setfilter(handle, &program) != 0) {
            fail("--filter '%s': %s", o.filter.c_str(), pcap_geterr(handle));
            pcap_close(handle);
            return 2;
        }
        pcap_freecode(&program);
    }
    g_live = handle;
    LiveContext context{&replayer, link, 0, o.count, o.interface, false};
    // Without traffic a blocking read may never return: wait for the capture
    // descriptor with a timeout, so --seconds and Ctrl-C are honoured on a quiet link.
    const int fd = pcap_get_selectable_fd(handle);
    char nonblockError[PCAP_ERRBUF_SIZE];
    if (fd >= 0) pcap_setnonblock(handle, 1, nonblockError);
    const auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
        if (fd >= 0) {
            pollfd wait = {fd, POLLIN, 0};
            poll(&wait, 1, 100);
        }
        const int r = pcap_dispatch(handle, -1, liveFrame, reinterpret_cast<u_char*>(&context));
        if (r == PCAP_ERROR) {
            fail("%s: %s", o.interface.c_str(), pcap_geterr(handle));
            break;
        }
        if (o.seconds >= 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= o.seconds)
            break;
    }
    g_live = nullptr;
    pcap_close(handle);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArguments(argc, argv, o)) return 2;

    o.plugin = absolutePath(o.plugin.empty() ? besideExecutable("Trawlex_dicom.so") : o.plugin);
    for (std::string& c : o.captures) c = absolutePath(c);
    if (!o.windowFile.empty()) o.windowFile = absolutePath(o.windowFile);
    if (!o.packetFile.empty()) o.packetFile = absolutePath(o.packetFile);

    CaptureList openFiles;
    std::vector<OpenCapture>& captures = openFiles.files;
    if (!openCaptures(o.captures, captures)) return 1;

    FILE* windowOut = stdout;
    if (!o.windowFile.empty()) {
        windowOut = std::fopen(o.windowFile.c_str(), "wb");
        if (windowOut == nullptr) {
            fail("%s: %s", o.windowFile.c_str(), std::strerror(errno));
            return 1;
        }
    }
    if (!o.directory.empty()) {
        if (!makeDirectories(absolutePath(o.directory)) || chdir(o.directory.c_str()) != 0) {
            fail("%s: cannot use as the working directory: %s", o.directory.c_str(), std::strerror(errno));
            return 1;
        }
    }

    // The logger reads its configuration while the plug-in loads.
    if (o.haveDebugLog) {
        std::string commandLine = trawlex_host::command_line();
        commandLine += " -DEBUGLOG '" + o.debugLog + "'";
        trawlex_host::set_command_line(commandLine.c_str());
    }
    const bool captureClock = o.clock == 0 || (o.clock < 0 && o.interface.empty());
    if (captureClock && !captures.empty()) {
        // Until the first frame arrives the plug-in's clock stands at the
        // capture's first frame, so load-time names are repeatable too.
        int64_t seconds = 0;
        int32_t micros = 0;
        firstFrameTime(captures.front().path, seconds, micros);
        trawlex_host::set_clock(seconds, micros);
    }

    Plugin plugin;
    if (!loadPlugin(o.plugin, plugin)) return 1;

    replay::WindowOutput output(windowOut, o.raw);
    if (o.verbose) {
        std::fputs("plug-in: ", stderr);
        std::string text;
        std::string pending;
        replay::WindowOutput::convert(plugin.getDesc(), std::strlen(plugin.getDesc()), pending, text);
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    plugin.init(0);
    HWND__* window = trawlex_host::create_edit_control(false);
    trawlex_host::set_edit_observer(window, windowSink, &output);
    if (!o.keepDebugLog) plugin.setHwnd(o.noWindow ? nullptr : window);

    // The options are set the way a user sets them: through the plug-in's dialog.
    if (o.recordingGiven) {
        std::string error;
        if (!trawlex_replay::apply_recording_options(o.recording, plugin.setting, error)) {
            fail("the settings dialog: %s", error.c_str());
            return 1;
        }
    }
    if (o.settingsForm) {
        std::string error;
        if (trawlex_replay::run_settings_form(plugin.setting, error) == trawlex_replay::FormResult::Failed) {
            fail("the settings dialog: %s", error.c_str());
            return 1;
        }
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    Stats stats;
    Replayer replayer(plugin, captureClock, stats);
    replay::PacketWriter packetWriter;
    if (!o.packetFile.empty() && !packetWriter.open(o.packetFile.c_str())) {
        fail("%s: %s", o.packetFile.c_str(), std::strerror(errno));
        return 1;
    }
    if (!o.packetFile.empty()) replayer.packets = &packetWriter;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (!o.interface.empty()) {
        status = captureLive(o, replayer);
    } else {
        const bool progress = isatty(STDERR_FILENO) != 0;
        for (OpenCapture& c : captures) {
            replayFile(c, replayer, progress);
            pcap_close(c.handle);
            c.handle = nullptr;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!packetWriter.close()) status = 1;

    // Unloading runs the plug-in's destructors, which close its log files.
    dlclose(plugin.handle);
    output.finish();
    trawlex_host::destroy_window(window);
    if (windowOut != stdout) std::fclose(windowOut);

    if (o.stats) {
        std::fprintf(stderr,
                     "frames: %llu\ntcp frames: %llu\nskipped frames: %llu (ipv6: %llu)\npayload bytes: %llu\n"
                     "elapsed: %.3f s\nspeed: %.1f MB/s\n",
                     stats.frames, stats.tcpFrames, stats.skipped, stats.ipv6, stats.payloadBytes, elapsed,
                     elapsed > 0 ? static_cast<double>(stats.captureBytes) / 1e6 / elapsed : 0.0);
        unsigned long long cut = 0;
        for (const auto& d : stats.cutFrames) cut += d.second;
        std::fprintf(stderr, "tcp frames cut by the snap length: %llu\n", cut);
        for (const auto& d : stats.cutFrames) std::fprintf(stderr, "  %s: %llu\n", d.first.c_str(), d.second);
    }
    return status;
}
