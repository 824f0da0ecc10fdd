#include "host/live_capture.h"

#include <poll.h>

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
};

void liveFrame(u_char* user, const pcap_pkthdr* header, const u_char* data) {
    LiveContext& c = *reinterpret_cast<LiveContext*>(user);
    ++c.frameNumber;
    c.replayer->deliver(c.link, *header, data, c.frameNumber, *c.name);
    if (c.count >= 0 && static_cast<long long>(c.frameNumber) >= c.count) {
        requestStop();
        pcap_breakloop(c.handle);
    }
}

int refuse(pcap_t* handle, int status, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
    pcap_close(handle);
    return status;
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
    pcap_set_timeout(handle, 100);
    if (pcap_activate(handle) < 0)
        return refuse(handle, 1, o.interface + ": cannot capture: " + pcap_geterr(handle));
    const int link = pcap_datalink(handle);
    if (!supportedLinkType(link)) return refuse(handle, 1, o.interface + ": unsupported link type " + std::to_string(link));
    if (!o.filter.empty()) {
        bpf_program program;
        if (pcap_compile(handle, &program, o.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return refuse(handle, 2, "--filter '" + o.filter + "': " + pcap_geterr(handle));
        const bool set = pcap_setfilter(handle, &program) == 0;
        pcap_freecode(&program);
        if (!set) return refuse(handle, 2, "--filter '" + o.filter + "': " + pcap_geterr(handle));
    }
    LiveContext context{&replayer, handle, link, 0, o.count, &o.interface};
    // Without traffic a blocking read may never return: wait for the capture
    // descriptor with a timeout, so --seconds and Ctrl-C are honoured on a quiet link.
    const int fd = pcap_get_selectable_fd(handle);
    char nonblockError[PCAP_ERRBUF_SIZE];
    if (fd >= 0) pcap_setnonblock(handle, 1, nonblockError);
    const auto start = std::chrono::steady_clock::now();
    while (!stopRequested()) {
        if (fd >= 0) {
            pollfd wait = {fd, POLLIN, 0};
            poll(&wait, 1, 100);
        }
        const int r = pcap_dispatch(handle, -1, liveFrame, reinterpret_cast<u_char*>(&context));
        if (r == PCAP_ERROR) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.interface.c_str(), pcap_geterr(handle));
            break;
        }
        if (o.seconds >= 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= o.seconds)
            break;
    }
    pcap_close(handle);
    return 0;
}

}  // namespace replay
