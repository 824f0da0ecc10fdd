#include "host/replay.h"

#include "platform/host_api.h"

#include <signal.h>

#include <chrono>
#include <cstring>

namespace replay {

const char kProgram[] = "trawlex-replay";

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

std::string count(unsigned long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void installStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return g_stop != 0; }
void requestStop() { g_stop = 1; }

namespace {

// The direction of a TCP record as the window shows it.
std::string recordDirection(const uint8_t* record) {
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u -> %u.%u.%u.%u:%u", record[20], record[21], record[22],
                  record[23], record[28] | (record[29] << 8), record[24], record[25], record[26], record[27],
                  record[30] | (record[31] << 8));
    return text;
}

}  // namespace

void Replayer::deliver(int linkType, const pcap_pkthdr& header, const uint8_t* data, uint32_t frameNumber,
                       const std::string& source) {
    ++m_stats.frames;
    m_stats.captureBytes += header.caplen + 16;
    parseFrame(linkType, data, header.caplen, frameNumber, m_frame);
    if (observer != nullptr) observer->frame(m_frame, header, frameNumber);
    switch (m_frame.kind) {
    case FrameKind::Ipv4: break;
    case FrameKind::Ipv6: ++m_stats.ipv6; return;
    case FrameKind::Fragment: ++m_stats.fragments; return;
    case FrameKind::NotIp: ++m_stats.notIp; return;
    case FrameKind::Malformed: ++m_stats.malformed; return;
    }
    if ((m_frame.truncated || header.caplen < header.len) && !m_warnedTruncated) {
        m_warnedTruncated = true;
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
                        m_frame.record, static_cast<uint32_t>(kRecordCapacity), m_frame.payload,
                        m_frame.payloadLength});
    if (dispatch != nullptr)
        dispatch->deliver(m_frame, header, frameNumber);
    else
        m_plugin.onDataEx(m_frame.record, m_frame.payload, m_frame.payloadLength, frameNumber);
}

void replayCapture(CaptureSource& capture, Replayer& replayer, bool progress) {
    replayer.startCapture();
    long long done = 0, total = 0;
    progress = progress && capture.progress(done, total) && total > (16LL << 20);
    auto lastShown = std::chrono::steady_clock::now();
    uint32_t frameNumber = 0;
    unsigned long long read = 0;
    while (!stopRequested()) {
        pcap_pkthdr header;
        const uint8_t* data;
        int linkType;
        const int r = capture.read(header, data, linkType, frameNumber);
        if (r == -2) break;
        if (r != 1) {
            if (capture.cutOff())
                std::fprintf(stderr, "%s: warning: %s: cut off after frame %u (%s); read up to the last whole frame\n",
                             kProgram, capture.name().c_str(), frameNumber, capture.error());
            else
                std::fprintf(stderr, "%s: warning: %s: broken after frame %u (%s); read up to there\n", kProgram,
                             capture.name().c_str(), frameNumber, capture.error());
            break;
        }
        replayer.deliver(linkType, header, data, frameNumber, capture.name());
        if (progress && (++read & 0x3FFF) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown > std::chrono::milliseconds(250)) {
                lastShown = now;
                capture.progress(done, total);
                std::fprintf(stderr, "\r%s: %3d%% of %s", kProgram,
                             static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)),
                             capture.name().c_str());
            }
        }
    }
    if (progress) std::fprintf(stderr, "\r%s: 100%% of %s\n", kProgram, capture.name().c_str());
}

void printStats(const Stats& stats, double elapsed, FILE* out) {
    std::fprintf(out,
                 "frames: %llu\ntcp frames: %llu\n"
                 "skipped frames: %llu (ipv6: %llu, ipv4 fragments: %llu, not ip: %llu, malformed: %llu)\n"
                 "payload bytes: %llu\nelapsed: %.3f s\nspeed: %.1f MB/s\n",
                 stats.frames, stats.tcpFrames, stats.skipped(), stats.ipv6, stats.fragments, stats.notIp,
                 stats.malformed, stats.payloadBytes, elapsed,
                 elapsed > 0 ? static_cast<double>(stats.captureBytes) / 1e6 / elapsed : 0.0);
    unsigned long long cut = 0;
    for (const auto& d : stats.cutFrames) cut += d.second;
    std::fprintf(out, "tcp frames cut by the snap length: %llu\n", cut);
    for (const auto& d : stats.cutFrames) std::fprintf(out, "  %s: %llu\n", d.first.c_str(), d.second);
}

void reportSkipped(const Stats& stats, const std::string& where, bool filtered, FILE* out) {
    if (stats.skipped() > 0) {
        std::string reasons;
        const struct {
            unsigned long long n;
            const char* one;
            const char* many;
        } kinds[] = {{stats.ipv6, "IPv6", "IPv6"},
                     {stats.fragments, "IPv4 fragment", "IPv4 fragments"},
                     {stats.notIp, "not IP", "not IP"},
                     {stats.malformed, "with a broken header", "with broken headers"}};
        for (const auto& k : kinds) {
            if (k.n == 0) continue;
            if (!reasons.empty()) reasons += ", ";
            reasons += count(k.n, k.one, k.many);
        }
        std::fprintf(out, "%s: %s: %s of %llu not handed to the plug-in, which reads whole IPv4 packets only: %s\n",
                     kProgram, where.c_str(), count(stats.skipped(), "frame", "frames").c_str(), stats.frames,
                     reasons.c_str());
    }
    if (stats.tcpFrames == 0)
        std::fprintf(out, "%s: %s: no TCP frame at all%s, so there was no DICOM conversation to follow\n", kProgram,
                     where.c_str(), filtered ? " matched --filter" : "");
}

}  // namespace replay
