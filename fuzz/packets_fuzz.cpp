// The packet path through the plug-in's exports, with every recording option
// on. Input: one option byte, then packets, each
//   byte 0: bit 0 direction (0 client to server), bits 1-2 connection,
//           bit 3 use onData (no packet index) instead of onDataEx,
//           bit 4 the second server, bit 5 the sequence number of the
//           direction's previous segment again (a retransmission), bit 6 a
//           hole of 100 bytes before the segment, bit 7 not a packet: byte 1 is a new
//           option byte (bits 2-3 also turn off saving images and log files),
//           as when the user changes the settings while traffic flows;
//   byte 1: TCP flags (ACK 0x10 delivers the payload, FIN 0x01 closes);
//   bytes 2-3: payload length, big endian (cut to what is left);
//   then the payload.
// Option byte: bit 0 the shortened account; with bit 1 set, bits 2-7 are the
// category mask, else every category is recorded.
#include "fuzz/fuzz_support.h"
#include "face/exports.h"
#include "account/options.h"
#include "support/run_names.h"

#include <cstdint>
#include <cstring>

namespace {

// Four clients 10.0.0.1:40000+n talking to 10.0.0.2:104 or 10.0.0.3:11112,
// as the bytes lie in the packet.
constexpr uint8_t kClient[4] = {10, 0, 0, 1};
constexpr uint8_t kServers[2][4] = {{10, 0, 0, 2}, {10, 0, 0, 3}};
constexpr uint16_t kServerPorts[2] = {104, 11112};

void setOptions(uint8_t options, bool all) {
    g_simpleRecord = (options & 1) != 0 ? 1 : 0;
    g_recordMask = (options & 2) != 0 ? static_cast<uint32_t>(options >> 2) & kRecordAll : kRecordAll;
    g_saveImages = all || (options & 4) == 0 ? 1 : 0;
    g_autoSaveLog = all || (options & 8) == 0 ? 1 : 0;
}

void makeRecord(uint8_t* record, bool fromServer, unsigned connection, unsigned server, uint8_t flags) {
    const uint8_t* serverAddress = kServers[server];
    const uint16_t serverPort = kServerPorts[server];
    std::memset(record, 0, 48);
    record[8] = 0x45;
    record[17] = 6;  // TCP
    std::memcpy(record + 20, fromServer ? serverAddress : kClient, 4);
    std::memcpy(record + 24, fromServer ? kClient : serverAddress, 4);
    const uint16_t clientPort = static_cast<uint16_t>(40000 + connection);
    const uint16_t srcPort = fromServer ? serverPort : clientPort;
    const uint16_t dstPort = fromServer ? clientPort : serverPort;
    // The host stores the ports in its own order; the plug-in reads little-endian words.
    record[28] = static_cast<uint8_t>(srcPort);
    record[29] = static_cast<uint8_t>(srcPort >> 8);
    record[30] = static_cast<uint8_t>(dstPort);
    record[31] = static_cast<uint8_t>(dstPort >> 8);
    record[8 + 20 + 12] = 0x50;
    record[41] = flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startOnce();
    if (size < 1) return 0;
    // Names handed out by an earlier input would make every later one search longer.
    forgetNamesInRun();
    Trawlex_PlugIn_init(0);
    setOptions(data[0], true);

    size_t at = 1;
    uint32_t index = 1;
    uint8_t record[48];
    // Next sequence number of each direction (server, connection, direction)
    // and the one of its previous segment.
    uint32_t next[2][4][2] = {}, previous[2][4][2] = {};
    while (at + 4 <= size) {
        const uint8_t which = data[at];
        const uint8_t flags = data[at + 1];
        size_t length = (size_t(data[at + 2]) << 8) | data[at + 3];
        if ((which & 0x80) != 0) {
            setOptions(flags, false);
            at += 2;
            continue;
        }
        at += 4;
        if (length > size - at) length = size - at;
        makeRecord(record, (which & 1) != 0, (which >> 1) & 3, (which >> 4) & 1, flags);
        uint32_t& seq = next[(which >> 4) & 1][(which >> 1) & 3][which & 1];
        uint32_t& last = previous[(which >> 4) & 1][(which >> 1) & 3][which & 1];
        if ((which & 0x40) != 0) seq += 100;
        const uint32_t sent = (which & 0x20) != 0 ? last : seq;
        record[32] = static_cast<uint8_t>(sent >> 24);
        record[33] = static_cast<uint8_t>(sent >> 16);
        record[34] = static_cast<uint8_t>(sent >> 8);
        record[35] = static_cast<uint8_t>(sent);
        last = sent;
        if (sent == seq) seq += static_cast<uint32_t>(length) + ((flags & 0x02) != 0 ? 1 : 0);
        const uint8_t* payload = data + at;
        if ((which & 8) != 0)
            Trawlex_PlugIn_onData(record, payload, static_cast<int32_t>(length));
        else
            Trawlex_PlugIn_onDataEx(record, payload, static_cast<int32_t>(length), index++);
        at += length;
    }
    // Streams still open are destroyed here, as a new capture would.
    Trawlex_PlugIn_init(0);
    fuzz::tidyScratch();
    return 0;
}
