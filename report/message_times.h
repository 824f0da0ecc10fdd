// Where each DIMSE message lies in the capture: the frames holding its first
// and its last byte. The account's Idx names the frame where a run of the
// stream's bytes began, which may be several messages earlier; latency is
// measured from these instead. Each direction of a TCP connection is followed
// from its SYN in sequence order, PDU by PDU and fragment by fragment,
// keeping only the PDU and fragment headers; a direction whose start the
// capture lacks, or one with bytes missing, is followed up to there only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace report {

struct MessageSpan {
    uint32_t firstFrame = 0, lastFrame = 0;  // frame numbers in the capture, from 1
    int64_t firstUs = 0, lastUs = 0;         // their capture times
};

// One TCP segment as the capture holds it.
struct Segment {
    uint32_t frame = 0;
    int64_t timeUs = 0;
    std::string from, to;        // "address:port"
    uint32_t seq = 0;
    bool syn = false;
    bool truncated = false;      // the snap length cut its payload
    const uint8_t* payload = nullptr;
    size_t length = 0;
};

class MessageTimes {
public:
    void segment(const Segment& s);

    // A direction's command sets and data sets, in the order they completed;
    // null for a direction never followed.
    struct Spans {
        std::vector<MessageSpan> commands, dataSets;
    };
    const Spans* spans(const std::string& from, const std::string& to) const;

private:
    struct Held {
        std::string bytes;
        uint32_t frame;
        int64_t timeUs;
    };
    struct Direction {
        bool followed = false;       // its SYN was seen and nothing is missing since
        uint32_t next = 0;           // the next sequence number in order
        std::map<uint32_t, Held> held;  // segments beyond a hole, by sequence number
        size_t heldBytes = 0;
        // The PDU being read: its header, what is left of it, where it began.
        uint8_t header[6] = {};
        size_t headerHave = 0;
        uint64_t pduLeft = 0;
        bool pdata = false, firstItem = false;
        uint32_t pduFrame = 0;
        int64_t pduUs = 0;
        // The fragment being read: its item header, what is left of it.
        uint8_t item[6] = {};
        size_t itemHave = 0;
        uint64_t itemLeft = 0;
        bool itemCommand = false, itemLast = false;
        uint32_t itemFrame = 0;
        int64_t itemUs = 0;
        bool open[2] = {false, false};  // a data set's / a command's first fragment seen
        MessageSpan current[2];
        Spans spans;
    };

    static void consume(Direction& d, const uint8_t* bytes, size_t n, uint32_t frame, int64_t timeUs);
    static void endItem(Direction& d, uint32_t frame, int64_t timeUs);

    std::map<std::string, Direction> m_directions;
};

}  // namespace report
