#include "report/format.h"

#include "report/names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace report {

std::string utcOffset(int64_t timeUs) {
    const time_t seconds = static_cast<time_t>(timeUs / 1000000);
    std::tm t{};
    localtime_r(&seconds, &t);
    const long offset = t.tm_gmtoff;
    if (offset == 0) return "";
    char text[48];
    std::snprintf(text, sizeof text, " %c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                  std::labs(offset) / 60 % 60);
    return text;
}

std::string timeText(const Source& at) {
    if (!at.captureTime) return std::string(at.stamp) + utcOffset(at.timeUs);
    const time_t seconds = static_cast<time_t>(at.timeUs / 1000000);
    std::tm t{};
    localtime_r(&seconds, &t);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<long long>(at.timeUs % 1000000));
    return text + utcOffset(at.timeUs);
}

std::string millis(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1000.0);
    return text;
}

std::string span(int64_t us) {
    if (us < 60 * 1000000LL) return millis(us) + " ms";
    const int64_t ms = us / 1000;
    const int64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60, rest = ms % 1000;
    char text[64];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld h %02lld min %02lld.%03lld s", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(rest));
    else
        std::snprintf(text, sizeof text, "%lld min %02lld.%03lld s", static_cast<long long>(minutes),
                      static_cast<long long>(seconds), static_cast<long long>(rest));
    return text;
}

std::string seconds(int64_t us) {
    const long long s = static_cast<long long>(us / 1000000);
    if (s < 60) return std::to_string(s) + " s";
    char text[64];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    return text;
}

std::string abortText(int source, int reason) {
    static const char* const kReasons[] = {"reason not specified", "unrecognized PDU", "unexpected PDU", nullptr,
                                           "unrecognized PDU parameter", "unexpected PDU parameter",
                                           "invalid PDU parameter value"};
    std::string text = source == 0 ? "by the service user" : source == 2 ? "by the service provider"
                       : source < 0 ? "by an unknown source" : "by source " + std::to_string(source) + " (not a defined one)";
    // Only the provider gives a reason; the user's field is not significant.
    if (source == 2 && reason >= 0 && reason < 7 && kReasons[reason] != nullptr) text += ": " + std::string(kReasons[reason]);
    else if (source == 2) text += ": reason " + std::to_string(reason) + " (not a defined one)";
    return text;
}

const char* endingName(Ending ending) {
    switch (ending) {
    case Ending::Released: return "released";
    case Ending::Aborted: return "aborted";
    case Ending::Rejected: return "rejected";
    case Ending::Broken: return "broken";
    case Ending::Reset: return "reset";
    case Ending::Open: break;
    }
    return "unfinished";
}

std::string endingText(const Association& a) {
    // The shortened record writes no A-RELEASE-RP: a requested release is all it shows.
    std::string text = a.ending == Ending::Open && a.releaseRequested ? "release requested" : endingName(a.ending);
    if (!a.endedBy.empty() && (a.ending != Ending::Open || a.releaseRequested)) text += " by " + a.endedBy;
    const bool noneAccepted = std::none_of(a.accepted.begin(), a.accepted.end(),
                                           [](const AcceptedContext& c) { return c.result == "Accept"; });
    if (a.ending == Ending::Open && a.haveAnswer && noneAccepted) text += ", no context accepted";
    return text;
}

std::string service(const std::string& command) {
    for (const char* suffix : {"-RQ", "-RSP"}) {
        const std::string s = suffix;
        if (command.size() > s.size() && command.compare(command.size() - s.size(), s.size(), s) == 0)
            return command.substr(0, command.size() - s.size());
    }
    return command.empty() ? "?" : command;
}

std::string nameOr(const std::string& uid) {
    const std::string name = uidName(uid);
    return name.empty() ? uid : name;
}

size_t width(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string fit(const std::string& text, size_t n, bool pad) {
    std::string out;
    if (width(text) <= n) {
        out = text;
    } else {
        size_t points = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if ((c & 0xC0) != 0x80 && ++points == n) break;
            out += text[i];
        }
        out += '~';
    }
    if (pad) out.append(n - std::min(n, width(out)), ' ');
    return out;
}

int64_t LatencyStats::percentile(int p) const {
    if (samples.empty()) return 0;
    // Nearest rank.
    size_t rank = (static_cast<size_t>(p) * samples.size() + 99) / 100;
    if (rank < 1) rank = 1;
    return samples[std::min(rank, samples.size()) - 1];
}

std::vector<LatencyStats> latencies(const std::vector<const Association*>& associations) {
    std::vector<LatencyStats> out;
    for (const Association* a : associations)
        for (const Message& m : a->messages) {
            if (m.latencyUs < 0 || (m.status >= 0 && statusKind(m.status) == StatusKind::Pending)) continue;
            const std::string s = service(m.command);
            auto it = std::find_if(out.begin(), out.end(), [&](const LatencyStats& l) { return l.service == s; });
            if (it == out.end()) {
                out.push_back(LatencyStats{s, {}});
                it = out.end() - 1;
            }
            it->samples.push_back(m.latencyUs);
        }
    for (LatencyStats& l : out) std::sort(l.samples.begin(), l.samples.end());
    return out;
}

std::vector<StatusCount> unusualStatuses(const std::vector<const Association*>& associations) {
    std::vector<StatusCount> out;
    for (const Association* a : associations)
        for (const Message& m : a->messages) {
            if (m.status < 0) continue;
            const StatusKind kind = statusKind(m.status);
            if (kind == StatusKind::Success || kind == StatusKind::Pending) continue;
            const std::string s = service(m.command);
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const StatusCount& c) { return c.service == s && c.status == m.status; });
            if (it == out.end()) out.push_back(StatusCount{s, m.commandField, m.status, 1, m.errorComment});
            else if (++it->count, it->errorComment.empty()) it->errorComment = m.errorComment;
        }
    return out;
}

}  // namespace report
