#include "host/live_capture.h"

#include <poll.h>
#include <sys/time.h>

#include <chrono>

namespace replay {

namespace {

struct LiveContext {
    Replayer* replayer;
    pcap_t* handle;
    int link;
    uint32_t frameNumber;
    long long count;
    const std::string* name;
    bool countReached;
    timeval stoppedAt;  // while draining: frames stamped later came after the stop
    bool pastStop;
};

bool later(const timeval& a, const timeval& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

void liveFrame(u_char* user, const pcap_pkthdr* header, const u_char* data) {
    LiveContext& c = *reinterpret_cast<LiveContext*>(user);
    if (c.stoppedAt.tv_sec != 0 && later(header->ts, c.stoppedAt)) {
        c.pastStop = true;
        pcap_breakloop(c.handle);
        return;
    }
    ++c.frameNumber;
    c.replayer->deliver(c.link, *header, data, c.frameNumber, *c.name);
    if (c.count >= 0 && static_cast<long long>(c.frameNumber) >= c.count) {
        c.countReached = true;
        requestStop();
        pcap_breakloop(c.handle);
    }
}

int refuse(pcap_t* handle, int status, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
    pcap_close(handle);
    return status;
}

const char* plural(unsigned long long n) { return n == 1 ? "" : "s"; }

// tcpdump's wording, so scripts that wait for it work with either.
void printListening(pcap_t* handle, const std::string& interface, int link) {
    const char* name = pcap_datalink_val_to_name(link);
    if (name != nullptr)
        std::fprintf(stderr, "listening on %s, link-type %s (%s), snapshot length %d bytes\n", interface.c_str(),
                     name, pcap_datalink_val_to_description(link), pcap_snapshot(handle));
    else
        std::fprintf(stderr, "listening on %s, link-type %d, snapshot length %d bytes\n", interface.c_str(), link,
                     pcap_snapshot(handle));
}

void printCounts(pcap_t* handle, const std::string& interface, uint32_t captured) {
    pcap_stat stats;
    if (pcap_stats(handle, &stats) != 0) {
        std::fprintf(stderr, "%s: %s: pcap_stats: %s\n", kProgram, interface.c_str(), pcap_geterr(handle));
        return;
    }
    std::fprintf(stderr, "%u packet%s captured\n", captured, plural(captured));
    std::fprintf(stderr, "%u packet%s received by filter\n", stats.ps_recv, plural(stats.ps_recv));
    std::fprintf(stderr, "%u packet%s dropped by kernel\n", stats.ps_drop, plural(stats.ps_drop));
    if (stats.ps_ifdrop != 0)
        std::fprintf(stderr, "%u packet%s dropped by interface\n", stats.ps_ifdrop, plural(stats.ps_ifdrop));
}

// Reads what the kernel took in before the stop, up to the first frame
// stamped after it, so traffic that goes on cannot hold the stop off.
void drain(pcap_t* handle, LiveContext& context) {
    gettimeofday(&context.stoppedAt, nullptr);
    while (!context.countReached && !context.pastStop)
        if (pcap_dispatch(handle, -1, liveFrame, reinterpret_cast<u_char*>(&context)) <= 0) break;
}

}  // namespace

int captureLive(const LiveOptions& o, Replayer& replayer) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_create(o.interface.c_str(), error);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.interface.c_str(), error);
        return 1;
    }
    pcap_set_snaplen(handle, 262144);
    pcap_set_promisc(handle, o.promiscuous ? 1 : 0);
    pcap_set_buffer_size(handle, static_cast<int>((o.bufferKiB < 0 ? kDefaultBufferKiB : o.bufferKiB) * 1024));
    // Each frame as soon as it is in the ring: the account is followed as it
    // happens, and no frame waits in a half-filled block when the capture stops.
    pcap_set_immediate_mode(handle, 1);
    const int activated = pcap_activate(handle);
    if (activated < 0) {
        const std::string reason = *pcap_geterr(handle) != '\0' ? pcap_geterr(handle) : pcap_statustostr(activated);
        return refuse(handle, 1, o.interface + ": cannot capture: " + reason);
    }
    if (activated > 0) {
        // Captured all the same (a card that cannot be promiscuous, for one): said once.
        const std::string detail = *pcap_geterr(handle) != '\0' ? std::string(" (") + pcap_geterr(handle) + ")" : "";
        std::fprintf(stderr, "%s: %s: %s%s\n", kProgram, o.interface.c_str(), pcap_statustostr(activated),
                     detail.c_str());
    }
    const int link = pcap_datalink(handle);
    if (!supportedLinkType(link))
        return refuse(handle, 1, o.interface + ": unsupported link type " + std::to_string(link));
    if (!o.filter.empty()) {
        bpf_program program;
        if (pcap_compile(handle, &program, o.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return refuse(handle, 2, "--filter '" + o.filter + "': " + pcap_geterr(handle));
        const bool set = pcap_setfilter(handle, &program) == 0;
        pcap_freecode(&program);
        if (!set) return refuse(handle, 2, "--filter '" + o.filter + "': " + pcap_geterr(handle));
    }
    printListening(handle, o.interface, link);
    LiveContext context{&replayer, handle, link, 0, o.count, &o.interface, false, {0, 0}, false};
    // Without traffic a blocking read may never return: wait for the capture
    // descriptor with a timeout, so --seconds and Ctrl-C are honoured on a quiet link.
    const int fd = pcap_get_selectable_fd(handle);
    char nonblockError[PCAP_ERRBUF_SIZE];
    if (fd >= 0) pcap_setnonblock(handle, 1, nonblockError);
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    while (!stopRequested()) {
        if (fd >= 0) {
            pollfd wait = {fd, POLLIN, 0};
            poll(&wait, 1, 100);
        }
        const int r = pcap_dispatch(handle, -1, liveFrame, reinterpret_cast<u_char*>(&context));
        if (r == PCAP_ERROR) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.interface.c_str(), pcap_geterr(handle));
            failed = true;
            break;
        }
        if (o.seconds >= 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= o.seconds)
            break;
    }
    if (!failed) drain(handle, context);
    printCounts(handle, o.interface, context.frameNumber);
    pcap_close(handle);
    // A capture that broke off (the interface went away) is not a success.
    return failed ? 1 : 0;
}

}  // namespace replay
