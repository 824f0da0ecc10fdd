// Reads capture files for the association tests. Kept apart from the tests
// because the system's networking headers that libpcap brings collide with
// the Win32 layer's names.
#include "capture/frame_parser.h"

#include "pdu_test_util.h"

#include <pcap/pcap.h>

#include <memory>

bool readCaptureFrames(const std::string& path, std::vector<CaptureFrame>& frames, std::string& error) {
    char text[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, text);
    if (handle == nullptr) {
        error = text;
        return false;
    }
    const int linkType = pcap_datalink(handle);
    if (!capture::supportedLinkType(linkType)) {
        error = "unsupported link type";
        pcap_close(handle);
        return false;
    }
    auto parsed = std::make_unique<capture::ParsedFrame>();
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    uint32_t number = 0;
    while (pcap_next_ex(handle, &header, &data) == 1) {
        capture::parseFrame(linkType, data, header->caplen, ++number, *parsed);
        if (parsed->kind != capture::FrameKind::Ipv4) continue;
        CaptureFrame f;
        f.record.assign(parsed->record, parsed->record + sizeof parsed->record);
        if (parsed->payloadLength > 0) f.payload.assign(parsed->payload, parsed->payload + parsed->payloadLength);
        f.seconds = header->ts.tv_sec;
        f.microseconds = static_cast<int32_t>(header->ts.tv_usec);
        f.number = number;
        frames.push_back(std::move(f));
    }
    pcap_close(handle);
    return true;
}
