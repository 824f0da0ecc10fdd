// Live capture on an interface: frames go to the replayer as they arrive.
#pragma once

#include "host/replay.h"

#include <string>

namespace replay {

// The kernel's capture buffer unless -B says otherwise. With segmentation
// offload a ring slot holds up to 64 KiB, so libpcap's 2 MiB is some thirty
// frames: one stored image, or the plug-in busy saving a file, overruns it.
constexpr long long kDefaultBufferKiB = 32768;

struct LiveOptions {
    std::string interface;
    std::string filter;   // BPF, empty for every frame
    long long count = -1;  // stop after this many frames; negative: no limit
    double seconds = -1;   // stop after this long; negative: no limit
    bool promiscuous = true;                   // -p turns it off, as in tcpdump
    long long bufferKiB = -1;                  // -B; negative: kDefaultBufferKiB
};

// Captures as tcpdump does: "listening on ..." on stderr once the interface
// is open, and its three counts from pcap_stats at the end. A stop by signal
// or --seconds first reads what the kernel still holds.
// 0 after the capture ends (count, seconds or a signal), 1 when the interface
// cannot be captured, 2 for a filter that does not compile; the reason on stderr.
int captureLive(const LiveOptions& options, Replayer& replayer);

}  // namespace replay
