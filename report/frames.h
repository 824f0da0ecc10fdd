// The capture frames that a window text's Idx values refer to.
#pragma once

#include "report/message_times.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capture {
struct ParsedFrame;
}

namespace report {

// One frame of a capture as far as the reader needs it: when it was captured
// and, for a TCP/IPv4 frame, its endpoints.
struct Frame {
    int64_t timeUs = 0;
    bool tcp = false;
    uint8_t sourceAddress[4] = {}, destinationAddress[4] = {};
    uint16_t sourcePort = 0, destinationPort = 0;

    std::string source() const;       // "address:port"
    std::string destination() const;
};

// The frames of the captures a window text was written from, one list per
// capture file in replay order (Idx numbers restart with every file).
struct Frames {
    std::vector<std::vector<Frame>> files;
    std::vector<MessageTimes> messages;  // where each file's messages lie
    std::vector<std::string> names;  // for messages
    bool empty() const { return files.empty(); }
};

// The frame as the reader needs it, from the host's parse of it; its TCP
// segment, if it is one, followed into times.
Frame frameOf(const capture::ParsedFrame& parsed, int64_t seconds, int32_t micros, uint32_t frameNumber,
              MessageTimes& times);

// Appends a capture's frames (pcap or pcapng, gzip-compressed or not; "-" for
// standard input). False with error set.
bool readFrames(const std::string& path, Frames& frames, std::string& error);

}  // namespace report
