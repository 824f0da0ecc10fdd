// The frames of a capture, read the way the replay host reads them, so that
// frame numbers and endpoints are exactly those the plug-in was given.
#include "report/frames.h"

#include "host/frame_parser.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>

namespace report {
namespace {

std::string endpoint(const uint8_t* address, uint16_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address[0], address[1], address[2], address[3], port);
    return text;
}

}  // namespace

std::string Frame::source() const { return endpoint(sourceAddress, sourcePort); }
std::string Frame::destination() const { return endpoint(destinationAddress, destinationPort); }

Frame frameOf(const replay::ParsedFrame& parsed, int64_t seconds, int32_t micros) {
    Frame frame;
    frame.timeUs = seconds * 1000000 + micros;
    if (parsed.kind != replay::FrameKind::Ipv4 || parsed.protocol != 6) return frame;
    const uint8_t* ip = parsed.record + replay::kRecordPrefix;
    const uint8_t* tcp = ip + 20;
    std::memcpy(frame.sourceAddress, ip + 12, 4);
    std::memcpy(frame.destinationAddress, ip + 16, 4);
    // The record holds the ports in host order.
    std::memcpy(&frame.sourcePort, tcp, 2);
    std::memcpy(&frame.destinationPort, tcp + 2, 2);
    frame.tcp = true;
    return frame;
}

bool readFrames(const std::string& path, Frames& frames, std::string& error) {
    char pcapError[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, pcapError);
    if (handle == nullptr) {
        error = path + ": not a capture file libpcap can read: " + pcapError;
        return false;
    }
    const int link = pcap_datalink(handle);
    std::vector<Frame> list;
    pcap_pkthdr* header = nullptr;
    const uint8_t* data = nullptr;
    replay::ParsedFrame parsed;
    while (pcap_next_ex(handle, &header, &data) == 1) {
        replay::parseFrame(link, data, header->caplen, 0, parsed);
        list.push_back(frameOf(parsed, header->ts.tv_sec, static_cast<int32_t>(header->ts.tv_usec)));
    }
    // A file cut off inside a record is read up to its last whole one, as the host does.
    pcap_close(handle);
    frames.files.push_back(std::move(list));
    frames.names.push_back(path);
    return true;
}

}  // namespace report
