// The first pass: follows each connection as the plug-in does (its TCP stage
// in sequence space, PDU framing, PDV reassembly, the element walk) and
// records, per direction, the stream offsets of every value byte to change
// and its replacement.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anonymize/profile.h"
#include "anonymize/values.h"
#include "conversation/tcp_stage.h"
#include "dicom/transfer_syntax.h"

namespace anon {

struct Message;
struct ImageShape;

struct Settings {
    Options profile;
    bool aeTitles = false;
    bool addresses = false;
    bool blankPixels = false;
    bool keepUnknown = false;
};

// A TCP frame as the follower needs it.
struct TcpFrame {
    uint32_t number = 0;
    uint32_t src = 0, dst = 0;  // IPv4 addresses, host order
    uint16_t sport = 0, dport = 0;
    uint32_t seq = 0, ack = 0;
    uint16_t window = 0;
    uint8_t flags = 0;
    uint16_t urgent = 0;  // the urgent pointer (with URG)
    int8_t windowScale = -1;
    const uint8_t* payload = nullptr;
    uint32_t captured = 0;
    uint32_t promised = 0;
    // The segment's checksum as the plug-in's stage weighs it; null: not known.
    const TcpStage::Checksum* checksum = nullptr;
};

// Where a frame's payload lies, for the second pass.
struct FramePlace {
    int32_t direction = -1;  // -1: not a TCP frame of a connection
    int64_t offset = 0;      // the stream offset of its first payload byte
    uint32_t length = 0;     // its payload bytes captured
};

// A run of a frame's payload, by whose copy of the bytes the stage took.
struct Span {
    uint64_t start, end;  // stream offsets
    // The frame that brought the bytes the stage released, 0 for none (they
    // were never taken: a hole declared over them, beyond the window).
    uint32_t taken;
};

struct Counts {
    uint32_t connections = 0;
    uint32_t followed = 0;
    std::map<std::string, uint32_t> unknown;  // connections not followed, by reason
    uint64_t elements = 0;                    // values changed
    uint32_t messagesLost = 0;                // cut by a hole: their captured bytes blanked
};

class Follower {
public:
    Follower(const Settings& settings, Values& values);
    ~Follower();

    void frame(const TcpFrame& frame);
    // The end of the capture: everything held is released.
    void finish();

    // What the second pass reads.
    const FramePlace& place(uint32_t frameNumber) const;
    bool directionDropped(int32_t direction) const;
    // The direction's connection was followed (its bytes were checked).
    bool followed(int32_t direction) const;
    const std::map<uint64_t, std::string>& edits(int32_t direction) const;
    // The runs of a frame's payload [from, to) by the frame whose copy was taken.
    std::vector<Span> spans(int32_t direction, uint64_t from, uint64_t to) const;
    // The runs of a frame's own taken bytes that later frames carry again:
    // their rewritten copies are kept for them. Ready after finish().
    const std::vector<std::pair<uint64_t, uint64_t>>& resent(uint32_t frameNumber) const;
    const Counts& counts() const { return m_counts; }
    // A value the options ask for but this tool cannot change in place; set
    // with the first, the run is refused.
    const std::string& refusal() const { return m_refusal; }

    struct Connection;
    struct Direction;

    // Descriptors are cleaned once the whole capture has shown what identifies.
    void cleanDescriptors();

private:
    struct PendingClean {
        int32_t direction;
        std::string original;
        std::vector<std::pair<uint64_t, uint32_t>> runs;  // stream offset, length
    };

    void markUnknown(Connection& connection, const char* reason);
    void walk(Direction& d, const Message& m);
    void blankFragments(Direction& d, const Message& m, DcmTransferSyntax ts, const ImageShape& shape,
                        uint32_t frames, const std::vector<std::pair<uint32_t, uint32_t>>& fragments);
    Direction* direction(const TcpFrame& f, Connection*& connection, bool& fromClient);

    const Settings& m_settings;
    Values& m_values;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<std::unique_ptr<Direction>> m_directions;
    std::map<std::string, Connection*> m_live;  // by address and port pairs
    std::vector<FramePlace> m_places;
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> m_resent;
    Counts m_counts;
    std::string m_refusal;
    std::vector<PendingClean> m_pendingClean;
};

}  // namespace anon
