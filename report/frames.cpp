// The frames of a capture, read by the replay host's own capture reader, so
// that frame numbers and endpoints are exactly those the plug-in was given.
#include "report/frames.h"

#include "capture/capture.h"
#include "capture/frame_parser.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace report {
namespace {

std::string endpoint(const uint8_t* address, uint16_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address[0], address[1], address[2], address[3], port);
    return text;
}

uint32_t sequence(const uint8_t* tcp) {
    return static_cast<uint32_t>(tcp[4]) << 24 | static_cast<uint32_t>(tcp[5]) << 16 | static_cast<uint32_t>(tcp[6]) << 8 |
           tcp[7];
}

void follow(const Frame& frame, uint32_t number, uint32_t seq, bool syn, bool truncated, const uint8_t* payload,
            size_t length, MessageTimes& times) {
    Segment s;
    s.frame = number;
    s.timeUs = frame.timeUs;
    s.from = frame.source();
    s.to = frame.destination();
    s.seq = seq;
    s.syn = syn;
    s.truncated = truncated;
    s.payload = payload;
    s.length = length;
    times.segment(s);
}

}  // namespace

std::string Frame::source() const { return endpoint(sourceAddress, sourcePort); }
std::string Frame::destination() const { return endpoint(destinationAddress, destinationPort); }

Frame frameOf(const capture::ParsedFrame& parsed, int64_t seconds, int32_t micros, uint32_t frameNumber,
              MessageTimes& times) {
    Frame frame;
    frame.timeUs = seconds * 1000000 + micros;
    if (parsed.kind != capture::FrameKind::Ipv4 || parsed.protocol != 6) return frame;
    const uint8_t* ip = parsed.record + capture::kRecordPrefix;
    const uint8_t* tcp = ip + 20;
    std::memcpy(frame.sourceAddress, ip + 12, 4);
    std::memcpy(frame.destinationAddress, ip + 16, 4);
    // The record holds the ports in host order, the rest of the TCP header as sent.
    std::memcpy(&frame.sourcePort, tcp, 2);
    std::memcpy(&frame.destinationPort, tcp + 2, 2);
    frame.tcp = true;
    follow(frame, frameNumber, sequence(tcp), (tcp[13] & 0x02) != 0, parsed.truncated, parsed.payload,
           parsed.payloadLength > 0 ? static_cast<size_t>(parsed.payloadLength) : 0, times);
    return frame;
}

bool readFrames(const std::string& path, Frames& frames, std::string& error) {
    std::unique_ptr<capture::Reader> reader = capture::Reader::open(path, error);
    if (!reader) return false;
    std::vector<Frame> list;
    MessageTimes times;
    capture::Frame captured;
    capture::Ipv4Tcp layers;
    while (reader->next(captured)) {
        Frame frame;
        frame.timeUs = captured.seconds * 1000000 + captured.micros;
        if (capture::ipv4Tcp(captured, layers)) {
            frame.tcp = true;
            std::memcpy(frame.sourceAddress, layers.sourceAddress, 4);
            std::memcpy(frame.destinationAddress, layers.destinationAddress, 4);
            frame.sourcePort = layers.sourcePort;
            frame.destinationPort = layers.destinationPort;
            const uint8_t* tcp = captured.bytes + layers.tcpOffset;
            follow(frame, captured.index, sequence(tcp), (tcp[13] & 0x02) != 0, layers.truncated,
                   captured.bytes + layers.payloadOffset, layers.payloadLength, times);
        }
        if (list.size() < captured.index) list.resize(captured.index);
        list[captured.index - 1] = frame;
    }
    // A file cut off or broken is read up to its last whole frame, as the host does.
    frames.files.push_back(std::move(list));
    frames.messages.push_back(std::move(times));
    frames.names.push_back(reader->name());
    return true;
}

}  // namespace report
