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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
};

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

void replayFile(OpenCapture& capture, Replayer& replayer, bool progress) {
    const int link = pcap_datalink(capture.handle);
    FILE* file = pcap_file(capture.handle);
    bool warnedTruncated = false;
    uint32_t frameNumber = 0;
    auto lastShown = std::chrono::steady_clock::now();
    progress = progress && capture.size > (16LL << 20) && file != nullptr;
    for (;;) {
        if (g_stop) break;
        pcap_pkthdr* header;
        const u_char* data;
        const int r = pcap_next_ex(capture.handle, &header, &data);
        if (r == -2) break;
        if (r != 1) {
            std::fprintf(stderr, "%s: warning: %s: cut off after frame %u (%s); read up to the last whole frame\n",
                         kProgram, capture.path.c_str(), frameNumber, pcap_geterr(capture.handle));
            break;
        }
        ++frameNumber;
        replayer.deliver(link, *header, data, frameNumber, capture.path, warnedTruncated);
        if (progress && (frameNumber & 0x3FFF) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown > std::chrono::milliseconds(250)) {
                lastShown = now;
                const long pos = std::ftell(file);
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
    }
    return status;
}
