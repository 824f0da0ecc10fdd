#include "host/jobs.h"

#include "host/plugin_loader.h"
#include "host/settings_driver.h"
#include "host/window_output.h"
#include "platform/host_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

namespace replay {

constexpr size_t kRingSize = 4 << 20;

namespace {

// What the parent sends a worker: a frame, its record and payload follow; or
// the end of the capture, with the clock the end runs at.
// A mapped frame's payload is not sent: the pointer to it is, valid in the
// worker as it is here.
enum : uint32_t { kFrame = 1, kMappedFrame = 3, kEnd = 2 };
struct Message {
    uint32_t kind;
    uint32_t frameNumber;
    uint64_t sequence;
    int64_t seconds;
    int32_t micros;
    int32_t payloadLength;
};

// What a worker sends back: each piece tagged with the sequence
// number of the frame being handed over (0 before the first one, kEndTag
// while the end of the capture runs).
constexpr uint64_t kEndTag = UINT64_MAX;
// A piece is window text, or the name of a file the plug-in made (created,
// or put in place), which the merge gives the name a single run gives it.
// A mark (no bytes) says the worker has written every piece of the frames
// up to its tag: the merge waits for it before it writes a later frame's.
enum : uint32_t { kText = 0, kFileMade = 1, kMark = 2 };
struct Piece {
    uint64_t tag;
    uint32_t kind;
    uint32_t length;
};

}  // namespace

// The text a worker sends back goes through a ring in memory the two share;
// its pipe only rings the host's bell, and ends with the worker.
struct JobPool::Ring {
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
    std::atomic<uint32_t> writerWaits{0};
    char bytes[kRingSize];
};

namespace {

constexpr size_t kSendBuffer = 256 * 1024;
constexpr int kPipeSize = 1 << 20;
using Ring = JobPool::Ring;

bool writeAll(int fd, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

struct WorkerWindow {
    Ring* ring;
    int bell;   // rung (one byte, never waited on) when there is text to read
    int room;   // a byte comes when the host has read text the worker waits to write over
    uint64_t tag = 0;
    bool failed = false;  // the host is gone: nothing more is written
};

void ringBell(const WorkerWindow& w) {
    const char b = 0;
    // A full pipe has rung already.
    while (::write(w.bell, &b, 1) < 0 && errno == EINTR) {
    }
}

// Waits until the host has read some of the ring; false when it is gone.
bool waitForRoom(WorkerWindow& w) {
    Ring& r = *w.ring;
    r.writerWaits.store(1);
    ringBell(w);
    while (kRingSize - (r.written.load(std::memory_order_relaxed) - r.read.load()) == 0) {
        char b;
        const ssize_t n = ::read(w.room, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
    }
    r.writerWaits.store(0);
    return true;
}

void put(WorkerWindow& w, const void* bytes, size_t n) {
    Ring& r = *w.ring;
    const char* p = static_cast<const char*>(bytes);
    uint64_t at = r.written.load(std::memory_order_relaxed);
    while (n > 0 && !w.failed) {
        const uint64_t room = kRingSize - (at - r.read.load(std::memory_order_acquire));
        if (room == 0) {
            if (!waitForRoom(w)) w.failed = true;
            continue;
        }
        const size_t offset = static_cast<size_t>(at % kRingSize);
        const size_t take = std::min<size_t>({n, static_cast<size_t>(room), kRingSize - offset});
        std::memcpy(r.bytes + offset, p, take);
        at += take;
        p += take;
        n -= take;
        r.written.store(at, std::memory_order_release);
    }
}

void keep(WorkerWindow* w, uint32_t kind, const char* bytes, size_t length) {
    const Piece piece{w->tag, kind, static_cast<uint32_t>(length)};
    put(*w, &piece, sizeof piece);
    put(*w, bytes, length);
}

// Reads the parent's messages through a buffer of its own. Before each read
// what the worker wrote goes out, with a mark for the frames done: the merge
// goes on while this worker waits for frames, and a worker that dies loses
// at most what it wrote since it last read.
class Intake {
public:
    Intake(int fd, WorkerWindow& kept) : m_fd(fd), m_kept(kept), m_buffer(new uint8_t[kBufferSize]) {}
    // False at the end of the pipe (or a read error), or when it ends inside n bytes.
    bool read(void* out, size_t n) {
        uint8_t* o = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (m_at == m_end && !fill()) return false;
            const size_t take = n < m_end - m_at ? n : m_end - m_at;
            std::memcpy(o, m_buffer.get() + m_at, take);
            m_at += take;
            o += take;
            n -= take;
        }
        return true;
    }

private:
    static constexpr size_t kBufferSize = 1 << 20;
    bool fill() {
        keep(&m_kept, kMark, "", 0);
        ringBell(m_kept);
        for (;;) {
            const ssize_t n = ::read(m_fd, m_buffer.get(), kBufferSize);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_at = 0;
            m_end = static_cast<size_t>(n);
            return true;
        }
    }
    int m_fd;
    WorkerWindow& m_kept;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_at = 0, m_end = 0;
};

void keepText(void* context, const char* bytes, size_t length) {
    keep(static_cast<WorkerWindow*>(context), kText, bytes, length);
}

void keepFile(void* context, const char* bytes, size_t length) {
    keep(static_cast<WorkerWindow*>(context), kFileMade, bytes, length);
}

// The worker's life: its plug-in loaded and set as a single run's, then
// every frame the parent sends, then the end of the capture. Never returns.
[[noreturn]] void runWorker(unsigned index, const WorkerSetup& setup, int framesIn, int readyOut, Ring* ring,
                            int bell, int room) {
    // Ctrl-C reaches the whole process group: the parent alone decides when the capture ends.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    std::string error;
    const std::string directory = setup.workDirectory + "/" + std::to_string(index + 1);
    if (chdir(directory.c_str()) != 0) {
        error = directory + ": cannot use as a worker's directory: " + std::strerror(errno);
        writeAll(readyOut, error.data(), error.size());
        _exit(1);
    }
    LoadedPlugin plugin;
    if (!loadPlugin(setup.pluginPath, plugin, error)) {
        writeAll(readyOut, error.data(), error.size());
        _exit(1);
    }
    const PluginFunctions& exports = plugin.functions;
    if (setup.verbose && index == 0) {
        std::string shown, pending;
        WindowOutput::convert(exports.getDesc(), std::strlen(exports.getDesc()), pending, shown);
        std::fprintf(stderr, "plug-in: %s\n", shown.c_str());
    }
    exports.init(0);
    HWND__* window = trawlex_host::create_edit_control(false);
    WorkerWindow kept{ring, bell, room};
    trawlex_host::set_edit_observer(window, keepText, &kept);
    trawlex_host::set_file_observer(keepFile, &kept);
    exports.setHwnd(setup.handWindow ? window : nullptr);
    if (setup.recordingGiven && !trawlex_replay::apply_recording_options(setup.recording, exports.setting, error)) {
        error = "the settings dialog: " + error;
        writeAll(readyOut, error.data(), error.size());
        _exit(1);
    }
    const char ready = '\0';
    writeAll(readyOut, &ready, 1);
    close(readyOut);

    Intake intake(framesIn, kept);
    std::vector<uint8_t> frame(kRecordCapacity);
    Message m;
    // The parent gone without a word ends the capture as its end does.
    while (intake.read(&m, sizeof m) && (m.kind == kFrame || m.kind == kMappedFrame)) {
        if (m.payloadLength < 0) break;
        const uint8_t* payload = nullptr;
        if (m.kind == kMappedFrame) {
            if (!intake.read(frame.data(), kRecordCapacity) || !intake.read(&payload, sizeof payload)) break;
        } else {
            frame.resize(kRecordCapacity + static_cast<size_t>(m.payloadLength));
            if (!intake.read(frame.data(), frame.size())) break;
            payload = frame.data() + kRecordCapacity;
        }
        kept.tag = m.sequence;
        if (setup.captureClock) trawlex_host::set_clock(m.seconds, m.micros);
        exports.onDataEx(frame.data(), m.payloadLength > 0 ? payload : nullptr, m.payloadLength, m.frameNumber);
    }
    kept.tag = kEndTag;
    if (m.kind == kEnd && m.sequence != 0 && setup.captureClock) trawlex_host::set_clock(m.seconds, m.micros);
    exports.init(0);
    unloadPlugin(plugin);
    trawlex_host::destroy_window(window);
    ringBell(kept);
    if (kept.failed) {
        std::fprintf(stderr, "%s: worker %u: the host is gone; its window text is lost\n", kProgram, index + 1);
        _exit(1);
    }
    _exit(0);
}

// A connection's worker, the same for both directions: by its unordered pair of endpoints.
unsigned workerOf(const uint8_t* record, size_t workers) {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, record + 20, 4);  // source address, as it lies in the packet
    std::memcpy(&b, record + 24, 4);
    uint16_t sourcePort, destinationPort;
    std::memcpy(&sourcePort, record + 28, 2);
    std::memcpy(&destinationPort, record + 30, 2);
    a |= static_cast<uint64_t>(sourcePort) << 32;
    b |= static_cast<uint64_t>(destinationPort) << 32;
    uint64_t x = (a < b ? a : b) * 0x9E3779B97F4A7C15ull ^ (a < b ? b : a);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<unsigned>(x % workers);
}

// An end-of-capture piece's direction, read from its text ("A:p ---> B:q"),
// as the plug-in's stream table orders it: by the sender's endpoint, then
// the receiver's, each its port above its address (in packet byte order, read
// little-endian). False when the piece names none.
bool endpointOf(const char*& p, const char* end, uint64_t& key) {
    uint32_t address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        unsigned value = 0;
        int digits = 0;
        while (p < end && *p >= '0' && *p <= '9' && digits < 4) value = value * 10 + static_cast<unsigned>(*p++ - '0'), ++digits;
        if (digits == 0 || value > 255 || p == end || *p++ != (octet < 3 ? '.' : ':')) return false;
        address |= value << (8 * octet);
    }
    unsigned port = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 6) port = port * 10 + static_cast<unsigned>(*p++ - '0'), ++digits;
    if (digits == 0 || port > 65535) return false;
    key = address | static_cast<uint64_t>(port) << 32;
    return true;
}

struct DirectionKey {
    uint64_t sender = 0, receiver = 0;
    bool operator<(const DirectionKey& o) const { return sender != o.sender ? sender < o.sender : receiver < o.receiver; }
};

bool directionOf(const std::string& text, DirectionKey& key) {
    static const char kArrow[] = " ---> ";
    const size_t arrow = text.find(kArrow);
    if (arrow == std::string::npos) return false;
    size_t start = arrow;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\n') --start;
    const char* p = text.data() + start;
    const char* end = text.data() + text.size();
    if (!endpointOf(p, text.data() + arrow, key.sender) || p != text.data() + arrow) return false;
    p = text.data() + arrow + sizeof kArrow - 1;
    return endpointOf(p, end, key.receiver);
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool sameContent(const std::string& a, const std::string& b) {
    FILE* x = std::fopen(a.c_str(), "rb");
    FILE* y = x != nullptr ? std::fopen(b.c_str(), "rb") : nullptr;
    bool same = y != nullptr;
    static char p[1 << 16], q[1 << 16];
    while (same) {
        const size_t n = std::fread(p, 1, sizeof p, x), m = std::fread(q, 1, sizeof q, y);
        same = n == m && std::memcmp(p, q, n) == 0;
        if (n == 0 || n < sizeof p) break;
    }
    if (x != nullptr) std::fclose(x);
    if (y != nullptr) std::fclose(y);
    return same;
}

// Removes a worker's directory and what it still holds (temporary files of a
// worker that died).
void removeTree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string inner = path + "/" + name;
            struct stat st;
            if (lstat(inner.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(inner);
            else
                unlink(inner.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

}  // namespace

JobPool::~JobPool() { stopAll(); }

void JobPool::stopAll() {
    // Both pipes closed first: a worker blocked on either then ends.
    for (Worker& w : m_workers) {
        if (w.frames >= 0) close(w.frames);
        if (w.text >= 0) close(w.text);
        if (w.room >= 0) close(w.room);
        w.frames = w.text = w.room = -1;
    }
    for (Worker& w : m_workers) {
        if (w.pid > 0) {
            int status;
            while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        w.pid = -1;
        if (w.ring != nullptr) munmap(w.ring, sizeof(Ring));
        w.ring = nullptr;
    }
    if (!m_workDirectory.empty()) removeTree(m_workDirectory);
    m_workDirectory.clear();
}

bool JobPool::start(unsigned count, const WorkerSetup& setup, std::string& error) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        error = std::string("the working directory: ") + std::strerror(errno);
        return false;
    }
    // Beside the run's files, so that they are moved, not copied, into place.
    const std::string base = std::string(cwd) + "/.trawlex-jobs-" + std::to_string(getpid());
    if (mkdir(base.c_str(), 0700) != 0) {
        error = base + ": cannot be made: " + std::strerror(errno);
        return false;
    }
    m_workDirectory = base;
    for (unsigned i = 1; i <= count; ++i) {
        const std::string sub = base + "/" + std::to_string(i);
        if (mkdir(sub.c_str(), 0700) != 0) {
            error = sub + ": cannot be made: " + std::strerror(errno);
            return false;
        }
    }
    WorkerSetup inWorkers = setup;
    inWorkers.workDirectory = base;
    m_workers.resize(count);
    for (Worker& w : m_workers) w.pending.reserve(kSendBuffer);
    // Nothing buffered here may go out twice from a worker.
    std::fflush(stdout);
    std::fflush(stderr);
    for (unsigned i = 0; i < count; ++i) {
        void* shared = mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            error = std::string("memory shared with a worker: ") + std::strerror(errno);
            return false;
        }
        m_workers[i].ring = new (shared) Ring;
        int frames[2], text[2], room[2], ready[2];
        if (pipe(frames) != 0) {
            error = std::string("a pipe to a worker: ") + std::strerror(errno);
            return false;
        }
        if (pipe(text) != 0 || pipe(room) != 0 || pipe(ready) != 0) {
            error = std::string("a pipe to a worker: ") + std::strerror(errno);
            return false;
        }
        fcntl(frames[1], F_SETPIPE_SZ, kPipeSize);
        const pid_t pid = fork();
        if (pid < 0) {
            error = std::string("a worker process: ") + std::strerror(errno);
            for (int fd : {frames[0], frames[1], text[0], text[1], room[0], room[1], ready[0], ready[1]}) close(fd);
            return false;
        }
        if (pid == 0) {
            close(frames[1]);
            close(text[0]);
            close(room[1]);
            close(ready[0]);
            for (unsigned j = 0; j < i; ++j) {
                close(m_workers[j].frames);
                close(m_workers[j].text);
                close(m_workers[j].room);
            }
            fcntl(text[1], F_SETFL, fcntl(text[1], F_GETFL) | O_NONBLOCK);
            runWorker(i, inWorkers, frames[0], ready[1], m_workers[i].ring, text[1], room[0]);
        }
        close(frames[0]);
        close(text[1]);
        close(room[0]);
        close(ready[1]);
        m_workers[i].pid = pid;
        m_workers[i].frames = frames[1];
        m_workers[i].text = text[0];
        m_workers[i].room = room[1];
        fcntl(room[1], F_SETFL, fcntl(room[1], F_GETFL) | O_NONBLOCK);
        // The host waits on a full pipe only while it reads what the workers wrote.
        fcntl(frames[1], F_SETFL, fcntl(frames[1], F_GETFL) | O_NONBLOCK);
        fcntl(text[0], F_SETFL, fcntl(text[0], F_GETFL) | O_NONBLOCK);
        // One byte 0 when it is ready, else why not.
        std::string answer;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
            if (answer[0] == '\0') break;
        }
        close(ready[0]);
        if (answer.empty() || answer[0] != '\0') {
            error = answer.empty() ? "worker " + std::to_string(i + 1) + " ended before its plug-in was ready" : answer;
            return false;
        }
    }
    return true;
}

void JobPool::send(Worker& w, const void* bytes, size_t length) {
    if (w.pending.size() + length > kSendBuffer) flush(w);
    if (length >= kSendBuffer) {
        sendAll(w, bytes, length);
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    w.pending.insert(w.pending.end(), p, p + length);
}

void JobPool::flush(Worker& w) {
    if (!w.pending.empty()) sendAll(w, w.pending.data(), w.pending.size());
    w.pending.clear();
    pump(-1, false);
}

void JobPool::sendAll(Worker& w, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0 && !w.lost) {
        const ssize_t n = ::write(w.frames, p, length);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pump(w.frames, true);
        } else {
            w.lost = true;  // it died: it is named when it is waited for
        }
    }
}

// Reads what the workers wrote (waiting, when wait is set, until one wrote
// or until the pipe of writable can take more) and writes out what is safe.
void JobPool::pump(int writable, bool wait) {
    std::vector<pollfd> fds;
    std::vector<size_t> whose;
    for (size_t i = 0; i < m_workers.size(); ++i) {
        if (m_workers[i].text < 0) continue;
        fds.push_back(pollfd{m_workers[i].text, POLLIN, 0});
        whose.push_back(i);
    }
    if (writable >= 0) fds.push_back(pollfd{writable, POLLOUT, 0});
    if (fds.empty()) return;
    if (poll(fds.data(), fds.size(), wait ? -1 : 0) <= 0) return;
    for (size_t k = 0; k < whose.size(); ++k)
        if (fds[k].revents != 0) take(whose[k]);
    emit();
}

// What worker i wrote: its pieces queued, its marks counted; at the end of its
// pipe it writes nothing more.
void JobPool::take(size_t i) {
    Worker& w = m_workers[i];
    char bell[4096];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(w.text, bell, sizeof bell);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) ended = true;
        if (n < static_cast<ssize_t>(sizeof bell)) break;
    }
    // What the ring holds now (after the end, all the worker wrote).
    Ring& r = *w.ring;
    const uint64_t written = r.written.load(std::memory_order_acquire);
    for (uint64_t at = r.read.load(std::memory_order_relaxed); at < written;) {
        const size_t offset = static_cast<size_t>(at % kRingSize);
        const size_t take = static_cast<size_t>(std::min<uint64_t>(written - at, kRingSize - offset));
        w.inbox.append(r.bytes + offset, take);
        at += take;
    }
    r.read.store(written);
    if (r.writerWaits.exchange(0) != 0) {
        const char b = 0;
        while (::write(w.room, &b, 1) < 0 && errno == EINTR) {
        }
    }
    if (ended) {
        close(w.text);
        w.text = -1;
        w.unacknowledged.clear();
    }
    size_t at = 0;
    while (w.inbox.size() - at >= sizeof(Piece)) {
        Piece piece;
        std::memcpy(&piece, w.inbox.data() + at, sizeof piece);
        if (w.inbox.size() - at - sizeof piece < piece.length) break;
        const char* bytes = w.inbox.data() + at + sizeof piece;
        at += sizeof piece + piece.length;
        if (piece.kind == kMark) {
            w.acknowledged = static_cast<int64_t>(piece.tag);
            while (!w.unacknowledged.empty() && w.unacknowledged.front() <= piece.tag) w.unacknowledged.pop_front();
        } else if (piece.tag == kEndTag) {
            w.ends.push_back(Queued{piece.tag, piece.kind, std::string(bytes, piece.length)});
        } else {
            w.queue.push_back(Queued{piece.tag, piece.kind, std::string(bytes, piece.length)});
        }
    }
    w.inbox.erase(0, at);
}

// The lowest frame a worker may still write a piece for.
uint64_t JobPool::safeFrom(const Worker& w) const {
    if (w.text < 0) return kEndTag;
    if (w.acknowledged < 0) return 0;
    return w.unacknowledged.empty() ? m_sequence + 1 : w.unacknowledged.front();
}

// Writes out, in frame order, the queued pieces of frames no worker can write
// for any more: each worker's pieces are in frame order, and a frame went to
// one worker only.
void JobPool::emit() {
    uint64_t safe = kEndTag;
    for (const Worker& w : m_workers) safe = std::min(safe, safeFrom(w));
    for (;;) {
        Worker* next = nullptr;
        for (Worker& w : m_workers)
            if (!w.queue.empty() && (next == nullptr || w.queue.front().tag < next->queue.front().tag)) next = &w;
        if (next == nullptr || next->queue.front().tag >= safe) return;
        Queued& q = next->queue.front();
        if (q.kind == kFileMade)
            m_made.push_back(FileMade{static_cast<size_t>(next - m_workers.data()), std::move(q.text)});
        else
            m_sink(m_sinkContext, q.text.data(), q.text.size());
        next->queue.pop_front();
    }
}

void JobPool::deliver(const ParsedFrame& parsed, const pcap_pkthdr& header, uint32_t frameNumber) {
    ++m_sequence;
    m_lastSeconds = static_cast<int64_t>(header.ts.tv_sec);
    m_lastMicros = static_cast<int32_t>(header.ts.tv_usec);
    m_clockSet = true;
    // The plug-in reads TCP only; other IPv4 frames only move its clock on.
    if (parsed.protocol != 6 || m_workers.empty()) return;
    Worker& w = m_workers[workerOf(parsed.record, m_workers.size())];
    if (!w.lost && w.text >= 0) w.unacknowledged.push_back(m_sequence);
    if (w.pending.empty()) w.pendingFrom = m_sequence;
    const Message m{m_mapped ? kMappedFrame : kFrame, frameNumber, m_sequence, m_lastSeconds, m_lastMicros,
                    parsed.payloadLength};
    send(w, &m, sizeof m);
    send(w, parsed.record, kRecordCapacity);
    if (m_mapped)
        send(w, &parsed.payload, sizeof parsed.payload);
    else if (parsed.payloadLength > 0)
        send(w, parsed.payload, static_cast<size_t>(parsed.payloadLength));
    // A worker that gets few frames is not left with some of them for long:
    // the others' text waits for its mark, in memory here.
    if ((m_sequence & 0x1FFF) == 0)
        for (Worker& other : m_workers)
            if (!other.pending.empty() && m_sequence - other.pendingFrom > 0x8000) flush(other);
}

bool JobPool::finish() {
    const Message end{kEnd, 0, m_clockSet ? m_sequence : 0, m_lastSeconds, m_lastMicros, 0};
    for (Worker& w : m_workers) {
        send(w, &end, sizeof end);
        flush(w);
        close(w.frames);
        w.frames = -1;
    }
    for (;;) {
        bool open = false;
        for (const Worker& w : m_workers) open = open || w.text >= 0;
        if (!open) break;
        pump(-1, true);
    }
    emit();
    bool ok = true;
    for (size_t i = 0; i < m_workers.size(); ++i) {
        Worker& w = m_workers[i];
        int status = 0;
        pid_t r;
        while ((r = waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        const std::string name = "worker " + std::to_string(i + 1) + " of " + std::to_string(m_workers.size()) +
                                 " (process " + std::to_string(w.pid) + ")";
        w.pid = -1;
        if (r < 0) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), std::strerror(errno));
            ok = false;
        } else if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "%s: %s was killed by signal %d (%s); its account is cut off there\n", kProgram,
                         name.c_str(), WTERMSIG(status), strsignal(WTERMSIG(status)));
            ok = false;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s: %s ended with exit status %d; its account is cut off there\n", kProgram,
                         name.c_str(), WEXITSTATUS(status));
            ok = false;
        }
    }
    return ok;
}

void JobPool::merge() {
    // The end of the capture runs the plug-in's stream table in its key
    // order; a piece that names no direction stays after the one before it.
    struct EndPiece {
        DirectionKey key;
        std::string text;
    };
    std::vector<std::vector<EndPiece>> ends(m_workers.size());
    for (size_t i = 0; i < m_workers.size(); ++i) {
        DirectionKey key;
        for (Queued& q : m_workers[i].ends) {
            if (q.kind == kFileMade) {
                m_made.push_back(FileMade{i, std::move(q.text)});
                continue;
            }
            directionOf(q.text, key);
            ends[i].push_back(EndPiece{key, std::move(q.text)});
        }
    }
    std::vector<size_t> at(ends.size(), 0);
    for (;;) {
        size_t next = ends.size();
        for (size_t i = 0; i < ends.size(); ++i)
            if (at[i] < ends[i].size() && (next == ends.size() || ends[i][at[i]].key < ends[next][at[next]].key))
                next = i;
        if (next == ends.size()) break;
        const std::string& text = ends[next][at[next]++].text;
        m_sink(m_sinkContext, text.data(), text.size());
    }
    placeFiles(m_made);
    removeTree(m_workDirectory);
    m_workDirectory.clear();
}

// Each worker's files go where the run's files go, in the order a single run
// made them, each under the name that run gives it: the first of a stem and
// extension under the plain name, each later one the next free of _2, _3 ...
// A data set with the bytes of one another worker saved under the same name
// is that one, as a single run finds.
void JobPool::placeFiles(const std::vector<FileMade>& made) {
    std::map<std::string, unsigned> uses;                    // by stem and extension, in lower case
    std::map<std::string, std::vector<std::pair<size_t, std::string>>> placed;  // by the same: whose, and the name given
    std::vector<std::set<std::string>> stems(m_workers.size());
    std::set<std::pair<size_t, std::string>> done;
    for (const FileMade& f : made) {
        const std::string from = m_workDirectory + "/" + std::to_string(f.worker + 1) + "/" + f.name;
        struct stat st;
        if (f.name.find('/') != std::string::npos || lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !done.insert({f.worker, f.name}).second)
            continue;
        const size_t dot = f.name.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : f.name.substr(dot);
        std::string stem = f.name.substr(0, f.name.size() - extension.size());
        // The worker's own _N: a later use of a stem it used before.
        const size_t underscore = stem.rfind('_');
        if (underscore != std::string::npos && underscore + 1 < stem.size() &&
            stem.find_first_not_of("0123456789", underscore + 1) == std::string::npos &&
            stems[f.worker].count(lowered(stem.substr(0, underscore) + extension)) != 0)
            stem.erase(underscore);
        const std::string key = lowered(stem + extension);
        stems[f.worker].insert(key);
        // Only the saved data sets are checked so, and the worker checked its own.
        bool same = false;
        if (lowered(extension) == ".dcm")
            for (const auto& earlier : placed[key])
                if (earlier.first != f.worker && sameContent(earlier.second, from)) {
                    same = true;
                    break;
                }
        if (same) {
            unlink(from.c_str());
            continue;
        }
        for (unsigned tries = 0; tries < 100000; ++tries) {
            const unsigned n = ++uses[key];
            const std::string name = n == 1 ? stem + extension : stem + "_" + std::to_string(n) + extension;
            if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
                placed[key].push_back({f.worker, name});
                break;
            }
            if (errno != EEXIST) {
                std::fprintf(stderr, "%s: %s: cannot be put in place as %s: %s\n", kProgram, from.c_str(),
                             name.c_str(), std::strerror(errno));
                break;
            }
        }
    }
}


}  // namespace replay
