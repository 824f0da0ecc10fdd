// Small formatting helpers shared by the report's outputs.
#pragma once

#include "report/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace report {

// "2026-12-22 16:27:22.123456" (UTC of the µs value) or, for stamp times, the stamp as written.
std::string timeText(const Source& at);
// " +08:00": how far local time is from UTC at that instant; "" in UTC.
std::string utcOffset(int64_t timeUs);
// "0.123456 s"-style durations in milliseconds: "12.345"
std::string millis(int64_t us);
// A span: "N.NNN ms" under a minute, else hours, minutes and seconds ("1 h 02 min 03.456 s").
std::string span(int64_t us);
// A span of whole seconds: "N s" under a minute, else "1 h 02 min 03 s".
std::string seconds(int64_t us);
// An A-ABORT's source and reason in words: "by the service provider: unexpected PDU".
std::string abortText(int source, int reason);
const char* endingName(Ending ending);
// How the association ended, with who ended it: "released by requester", "release requested by acceptor", "open".
std::string endingText(const Association& a);
// "C-STORE" for "C-STORE-RQ" and "C-STORE-RSP".
std::string service(const std::string& command);
// The name dcmtk gives the UID, or the UID itself.
std::string nameOr(const std::string& uid);
// Number of code points (for column widths of UTF-8 text).
size_t width(const std::string& text);
// Cut to at most n code points ("~" marks the cut), padded with spaces to n when pad.
std::string fit(const std::string& text, size_t n, bool pad = true);

// Latency statistics of one service's final responses.
struct LatencyStats {
    std::string service;
    std::vector<int64_t> samples;  // sorted
    int64_t percentile(int p) const;
};
// Per service, in order of first appearance, over the final (not pending) responses.
std::vector<LatencyStats> latencies(const std::vector<const Association*>& associations);

// A status that is not success or pending, counted per service and status.
struct StatusCount {
    std::string service;
    int commandField = 0;
    int status = 0;
    int count = 0;
    std::string errorComment;  // the first Error Comment given with the status
};
std::vector<StatusCount> unusualStatuses(const std::vector<const Association*>& associations);

}  // namespace report
