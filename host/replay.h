// The replay loop: every frame of a capture turned into the plug-in's packet
// record and handed over, what cannot be handed over counted by its reason.
#pragma once

#include "capture/capture_source.h"
#include "capture/frame_parser.h"
#include "capture/packet_file.h"
#include "host/plugin_abi.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <map>
#include <string>

namespace replay {

extern const char kProgram[];

// The capture library's names, as the host uses them throughout.
using capture::CaptureSource;
using capture::FrameKind;
using capture::kRecordCapacity;
using capture::openCapture;
using capture::PacketEntry;
using capture::PacketWriter;
using capture::parseFrame;
using capture::ParsedFrame;
using capture::supportedLinkType;

struct Stats {
    unsigned long long frames = 0, tcpFrames = 0, payloadBytes = 0, captureBytes = 0;
    // Frames not handed over, by reason.
    unsigned long long ipv6 = 0, fragments = 0, notIp = 0, malformed = 0;
    unsigned long long skipped() const { return ipv6 + fragments + notIp + malformed; }
    // TCP frames cut short by the snap length, by direction ("a.b.c.d:port -> a.b.c.d:port").
    std::map<std::string, unsigned long long> cutFrames;
};

// Sees every frame once it is parsed, before it is handed over or counted.
class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    virtual void frame(const ParsedFrame& parsed, const pcap_pkthdr& header, uint32_t frameNumber) = 0;
};

// Takes the frames a Replayer would hand to the plug-in (--jobs: to the
// workers), the record and payload made, the frame counted.
class FrameDispatch {
public:
    virtual ~FrameDispatch() = default;
    virtual void deliver(const ParsedFrame& parsed, const pcap_pkthdr& header, uint32_t frameNumber) = 0;
};

class Replayer {
public:
    Replayer(const PluginFunctions& plugin, bool captureClock) : m_plugin(plugin), m_captureClock(captureClock) {}

    // Hands one frame to the plug-in, or counts why it cannot. source names
    // the capture in the one warning about frames cut by the snap length.
    void deliver(int linkType, const pcap_pkthdr& header, const uint8_t* data, uint32_t frameNumber,
                 const std::string& source);
    // A new capture: its first cut frame is worth a warning again.
    void startCapture() { m_warnedTruncated = false; }

    const Stats& stats() const { return m_stats; }
    PacketWriter* packets = nullptr;
    FrameObserver* observer = nullptr;
    // When set, frames go here instead of to the plug-in.
    FrameDispatch* dispatch = nullptr;

private:
    const PluginFunctions& m_plugin;
    bool m_captureClock;
    bool m_warnedTruncated = false;
    Stats m_stats;
    ParsedFrame m_frame;
};

// Set by SIGINT and SIGTERM: the replay stops after the frame at hand.
void installStopSignals();
bool stopRequested();
void requestStop();

// Replays a capture to its end (or a stop); a cut-off file gets a warning and
// is read up to its last whole frame. progress: show how far on standard error.
void replayCapture(CaptureSource& capture, Replayer& replayer, bool progress);

// --stats: counts, payload and speed.
void printStats(const Stats& stats, double elapsed, FILE* out);
// One line for the frames that were not handed over and one when no TCP frame
// was seen at all (filtered: of those --filter let through); nothing when
// every frame went to the plug-in.
void reportSkipped(const Stats& stats, const std::string& where, bool filtered, FILE* out);

}  // namespace replay
