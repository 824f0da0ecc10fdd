// Packet files: the exact calls a replay host makes into the plug-in's packet
// export, kept so that another host (the Windows one, under Wine) can make the
// very same calls. Portable: standard C++ only.
//
// Format (every integer little endian):
//   file header  8 bytes  "TRWXPKT1"
//   then one entry per packet handed to the plug-in, in delivery order:
//     offset  size  field
//          0     4  packet index (the host's frame number, passed on unchanged)
//          4     8  capture time, seconds since the epoch (signed)
//         12     4  capture time, microseconds (signed)
//         16     4  flags: bit 0 set when the payload pointer was null
//         20     4  record length R (the host's packet record, at most 255)
//         24     4  payload length P as passed (signed; bytes stored: max(P, 0))
//         28     R  the packet record
//       28+R     P  the payload
// A file ends after the last whole entry; anything else behind it is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace capture {

struct PacketEntry {
    uint32_t index = 0;
    int64_t seconds = 0;
    int32_t microseconds = 0;
    const uint8_t* record = nullptr;
    uint32_t recordLength = 0;
    const uint8_t* payload = nullptr;  // null when the host passed null
    int32_t payloadLength = 0;
};

constexpr uint32_t kPacketFileMaxRecord = 255;
// Larger than any frame a capture holds; a larger length marks a damaged file.
constexpr int32_t kPacketFileMaxPayload = 16 << 20;

class PacketWriter {
public:
    PacketWriter() = default;
    ~PacketWriter();
    PacketWriter(const PacketWriter&) = delete;
    PacketWriter& operator=(const PacketWriter&) = delete;

    bool open(const char* path);
    // Records one entry; false once any write has failed.
    bool write(const PacketEntry& entry);
    // Closes the file; false if any write or the close failed.
    bool close();

private:
    FILE* m_file = nullptr;
    bool m_ok = true;
};

class PacketReader {
public:
    enum Result { Entry, End, Damaged };

    PacketReader() = default;
    ~PacketReader();
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;

    // Opens a file and checks its header.
    bool open(const char* path);
    // Reads the next entry; its pointers stay valid until the next call.
    Result next(PacketEntry& out);
    void close();

private:
    bool reserve(size_t size);

    FILE* m_file = nullptr;
    uint8_t m_record[kPacketFileMaxRecord];
    uint8_t* m_payload = nullptr;
    size_t m_capacity = 0;
};

}  // namespace capture
