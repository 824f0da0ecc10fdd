// The TCP stage over any order of segments of one known byte stream. Input:
// bytes 0-3 the first sequence number (big endian), byte 4 bit 0 a SYN comes
// first, bit 1 a tight queue bound; then segments of 4 bytes each:
//   bytes 0-1: offset of the first byte in the stream, big endian;
//   byte 2: payload length;
//   byte 3: bits 0-6 bytes cut off the end as by a snap length, bit 7 the
//           segment closes the direction (FIN at its end) instead.
// Every byte released must be the stream's byte at that place, each place at
// most once, gaps and bytes in order; nothing stays held after the close.
#include "conversation/tcp_stage.h"
#include "support/wire.h"

#include <cstdlib>
#include <vector>

namespace {

uint8_t streamByte(int64_t at) { return static_cast<uint8_t>(at * 7 + (at >> 8)); }

struct CheckingSink : TcpStage::Sink {
    int64_t at = 0;  // stream offset of the next byte the stage must release
    void onBytes(const uint8_t* data, uint32_t length, uint32_t) override {
        if (length == 0) std::abort();
        for (uint32_t i = 0; i < length; ++i)
            if (data[i] != streamByte(at + i)) std::abort();
        at += length;
    }
    void onGap(uint32_t missing, TcpStage::HoleSeen, uint32_t) override {
        if (missing == 0) std::abort();
        at += missing;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t base = readBE32(data);
    TcpStage::Limits limits;
    if ((data[4] & 2) != 0) {
        limits.maxHeldBytes = 1024;
        limits.maxHeldSegments = 8;
    }
    TcpStage stage(limits);
    CheckingSink sink;
    bool started = false;
    if ((data[4] & 1) != 0) {
        stage.syn(base - 1);
        started = true;
    }
    std::vector<uint8_t> payload;
    uint32_t index = 1;
    bool closed = false;
    for (size_t at = 5; at + 4 <= size && !closed; at += 4, ++index) {
        const int64_t offset = (int64_t(data[at]) << 8) | data[at + 1];
        const uint32_t length = data[at + 2];
        const uint32_t cutOff = data[at + 3] & 0x7F;
        closed = (data[at + 3] & 0x80) != 0;
        const uint32_t captured = cutOff < length ? length - cutOff : 0;
        payload.resize(length);
        for (uint32_t i = 0; i < length; ++i) payload[i] = streamByte(offset + i);
        if (!started && length != 0) {
            // The first segment without a SYN is where the stream begins.
            sink.at = offset;
            started = true;
        }
        const uint32_t seq = base + static_cast<uint32_t>(offset);
        stage.segment(seq, payload.data(), captured, length, index, sink);
        if (closed) stage.close(true, seq + length, index, sink);
        if (stage.heldSegments() > limits.maxHeldSegments || stage.heldBytes() > limits.maxHeldBytes) std::abort();
    }
    if (!closed) stage.close(false, 0, index, sink);
    if (stage.heldBytes() != 0 || stage.heldSegments() != 0) std::abort();
    return 0;
}
