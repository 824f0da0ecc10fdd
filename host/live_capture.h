// Live capture on an interface: frames go to the replayer as they arrive.
#pragma once

#include "host/replay.h"

#include <string>

namespace replay {

struct LiveOptions {
    std::string interface;
    std::string filter;   // BPF, empty for every frame
    long long count = -1;  // stop after this many frames; negative: no limit
    double seconds = -1;   // stop after this long; negative: no limit
};

// 0 after the capture ends (count, seconds or a signal), 1 when the interface
// cannot be captured, 2 for a filter that does not compile; the reason on stderr.
int captureLive(const LiveOptions& options, Replayer& replayer);

}  // namespace replay
