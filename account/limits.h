// The bounds on what the stream table holds. Read once, from the debug
// configuration the plug-in was started with (mem=MiB, streams=N,
// idle=seconds), each falling back to its default when absent or not a
// positive number; the default number of records follows the memory budget.
#pragma once

#include <cstdint>
#include <string>

struct StreamLimits {
    // Bytes held in buffers, queues and messages across all streams.
    uint64_t memoryBytes;
    // Stream records (one per direction of a connection).
    uint32_t records;
    // Capture-time seconds without a packet after which a stream goes.
    uint32_t idleSeconds;
};

// 256 MiB in a 32-bit process, 1 GiB in a 64-bit one.
constexpr uint64_t kDefaultMemoryBytes = (sizeof(void*) == 4 ? 256ull : 1024ull) << 20;
// What one stream record costs besides what it holds in buffers (its state,
// its TCP stage, its entries in the table and its index, and its share of the
// association both directions point to): about 1.0 KiB in a 64-bit build with
// 100,000 connections open, rounded up.
constexpr uint64_t kRecordBytes = 1152;
constexpr uint32_t kMaxRecords = 10000000;
constexpr uint32_t recordsFor(uint64_t memoryBytes) {
    return memoryBytes / kRecordBytes < kMaxRecords ? static_cast<uint32_t>(memoryBytes / kRecordBytes) : kMaxRecords;
}
constexpr uint32_t kDefaultRecords = recordsFor(kDefaultMemoryBytes);
constexpr uint32_t kDefaultIdleSeconds = 1800;

StreamLimits parseStreamLimits(const std::string& configuration);
const StreamLimits& streamLimits();
