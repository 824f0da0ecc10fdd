#include "support/byte_buffer.h"

#include "support/wire.h"

#include <cstring>

namespace {

// Every chunk read out is freed again. The workspace of the call keeps spent
// chunks of 1024 bytes for the next ones. Small chunks (a short fragment
// each) are allocated to their size, so that many tiny fragments cannot each
// hold a full chunk. A message's fragments are queued in chunks of up to 64
// KiB: those over 32 KiB are made 64 KiB, and the workspace keeps a few spent
// ones as well, so that a message of a few hundred KiB neither goes to the
// allocator for its every chunk nor makes it hand the memory back to the
// system and fault it in again.
constexpr uint32_t kPooledCapacity = 1024;
constexpr uint32_t kPooledFrom = kPooledCapacity / 2;
constexpr uint32_t kLargeCapacity = 65536;
constexpr uint32_t kLargeFrom = kLargeCapacity / 2 + 1;

uint32_t chunkCapacity(uint32_t size) {
    if (size >= kPooledFrom && size <= kPooledCapacity) return kPooledCapacity;
    if (size >= kLargeFrom && size <= kLargeCapacity) return kLargeCapacity;
    return size == 0 ? 1 : size;
}

}  // namespace

BufferSpace* BufferSpace::Create(uint32_t size) {
    const uint32_t capacity = chunkCapacity(size);
    void* raw = nullptr;
    Workspace* w = t_workspace;
    if (w != nullptr && capacity == kPooledCapacity && w->chunkCount > 0) raw = w->chunks[--w->chunkCount];
    if (w != nullptr && capacity == kLargeCapacity && w->messageChunkCount > 0)
        raw = w->messageChunks[--w->messageChunkCount];
    if (raw == nullptr) {
        if (capacity > UINT32_MAX - sizeof(BufferSpace)) return nullptr;
        raw = ::operator new(sizeof(BufferSpace) + capacity, std::nothrow);
        if (raw == nullptr) return nullptr;
    }
    BufferSpace* chunk = static_cast<BufferSpace*>(raw);
    return new (raw) BufferSpace(size, capacity, reinterpret_cast<uint8_t*>(chunk + 1));
}

void BufferSpace::Destroy(BufferSpace* chunk) {
    if (chunk == nullptr) return;
    const uint32_t capacity = chunk->capacity;
    chunk->~BufferSpace();
    Workspace* w = t_workspace;
    if (w != nullptr && capacity == kPooledCapacity && w->chunkCount < Workspace::kMaxSpareChunks) {
        w->chunks[w->chunkCount++] = chunk;
        return;
    }
    if (w != nullptr && capacity == kLargeCapacity && w->messageChunkCount < Workspace::kMaxSpareMessageChunks) {
        w->messageChunks[w->messageChunkCount++] = chunk;
        return;
    }
    ::operator delete(chunk);
}

Buffer::~Buffer() { Reset(); }

void Buffer::Reset() {
    while (m_incoming.Count() > 0) {
        BufferSpace::Destroy(m_incoming.Get(0));
        m_incoming.RemoveAt(0);
    }
    m_incomingHeld = 0;
    m_incomingOrder = kLittleEndian;
    m_incomingCount = 0;
}

void Buffer::dropChunk() {
    m_incomingHeld -= m_incoming.Get(0)->capacity;
    BufferSpace::Destroy(m_incoming.Get(0));
    m_incoming.RemoveAt(0);
}

bool Buffer::ReadBytes(uint8_t* dst, uint32_t n) {
    if (m_incomingCount < n) return false;
    while (n > 0) {
        BufferSpace* chunk = m_incoming.Get(0);
        if (chunk->pos == chunk->size) {
            dropChunk();
            continue;
        }
        const uint32_t avail = chunk->size - chunk->pos;
        const uint32_t take = n < avail ? n : avail;
        if (dst != nullptr) {
            std::memcpy(dst, chunk->data + chunk->pos, take);
            dst += take;
        }
        chunk->pos += take;
        m_incomingCount -= take;
        n -= take;
        if (chunk->pos == chunk->size) dropChunk();
    }
    return true;
}

// Discards straight from the queue: no scratch block sized from the caller's
// count, which may come from the wire.
bool Buffer::SkipBytes(uint32_t n) { return ReadBytes(nullptr, n); }

Buffer& Buffer::ReadU8(uint8_t& v) {
    if (!ReadBytes(&v, 1)) v = 0;
    return *this;
}

Buffer& Buffer::ReadU16(uint16_t& v) {
    uint8_t b[2];
    ReadU8(b[0]).ReadU8(b[1]);
    v = m_incomingOrder == kLittleEndian ? static_cast<uint16_t>(b[0] | b[1] << 8) : readBE16(b);
    return *this;
}

Buffer& Buffer::ReadU32(uint32_t& v) {
    uint8_t b[4];
    ReadU8(b[0]).ReadU8(b[1]).ReadU8(b[2]).ReadU8(b[3]);
    v = m_incomingOrder == kLittleEndian
            ? static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                  static_cast<uint32_t>(b[3]) << 24
            : readBE32(b);
    return *this;
}

template <class Copy>
bool Buffer::appendWith(uint32_t n, Copy copy) {
    constexpr uint32_t kMaxAppendChunk = 65536;
    if (n > UINT32_MAX - m_incomingCount) return false;
    while (n > 0) {
        BufferSpace* tail = m_incoming.Count() > 0 ? m_incoming.Get(m_incoming.Count() - 1) : nullptr;
        if (tail == nullptr || tail->size == tail->capacity) {
            const uint32_t grown = m_incomingCount < kMaxAppendChunk ? m_incomingCount : kMaxAppendChunk;
            tail = BufferSpace::Create(n > grown ? n : grown);
            if (tail == nullptr) return false;
            if (!m_incoming.Add(tail)) {
                BufferSpace::Destroy(tail);
                return false;
            }
            tail->size = 0;
            m_incomingHeld += tail->capacity;
        }
        const uint32_t room = tail->capacity - tail->size;
        const uint32_t take = n < room ? n : room;
        if (!copy(tail->data + tail->size, take)) return false;
        tail->size += take;
        m_incomingCount += take;
        n -= take;
    }
    return true;
}

bool LinkedBuffer::Append(const uint8_t* bytes, uint32_t n) {
    return appendWith(n, [&bytes](uint8_t* dst, uint32_t count) {
        std::memcpy(dst, bytes, count);
        bytes += count;
        return true;
    });
}
