#include "support/byte_buffer.h"

#include "support/wire.h"

#include <cstring>

namespace {

// Every raw read of a byte stream makes a chunk of up to 1024 bytes, and every
// chunk read out is freed again: a message of half a megabyte goes through
// five hundred of them. The workspace of the call keeps the spent full-size
// chunks for the next ones. Small chunks (a short fragment each) are allocated
// to their size, so that many tiny fragments cannot each hold a full chunk. A
// message's fragments are queued in chunks of up to 64 KiB: those over 32 KiB
// are made 64 KiB, and the workspace keeps a few spent ones as well, so that a
// message of a few hundred KiB neither goes to the allocator for its every
// chunk nor makes it hand the memory back to the system and fault it in again.
constexpr uint32_t kPooledCapacity = Buffer::kMaxRawRead;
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
    while (m_outgoing.Count() > 0) {
        BufferSpace::Destroy(m_outgoing.Get(0));
        m_outgoing.RemoveAt(0);
    }
    m_chunkLimit = kDefaultChunkLimit;
    m_incomingOrder = kLittleEndian;
    m_outgoingOrder = kLittleEndian;
    m_incomingCount = 0;
    m_outgoingCount = 0;
}

bool Buffer::PullChunk() {
    const uint32_t request = m_chunkLimit < kMaxRawRead ? m_chunkLimit : kMaxRawRead;
    if (request == 0) return false;
    // The chunk is allocated before the raw read so that a failed allocation
    // cannot lose bytes already taken from the source.
    BufferSpace* chunk = BufferSpace::Create(request);
    if (chunk == nullptr) return false;
    int32_t got;
    do {
        got = RawRead(chunk->data, request);
    } while (got == 0);
    if (got < 0 || static_cast<uint32_t>(got) > request || !m_incoming.Add(chunk)) {
        BufferSpace::Destroy(chunk);
        return false;
    }
    chunk->size = static_cast<uint32_t>(got);
    m_incomingCount += chunk->size;
    m_incomingHeld += chunk->capacity;
    return true;
}

bool Buffer::fill(uint32_t n) {
    while (m_incomingCount < n) {
        if (!PullChunk()) return false;
    }
    return true;
}

bool Buffer::PullExactly(uint32_t n) {
    if (n > UINT32_MAX - m_incomingCount) return false;
    const uint32_t target = m_incomingCount + n;
    while (m_incomingCount < target) {
        m_chunkLimit = target - m_incomingCount;
        if (!PullChunk()) {
            m_chunkLimit = kDefaultChunkLimit;
            return false;
        }
    }
    m_chunkLimit = kDefaultChunkLimit;
    return true;
}

void Buffer::dropChunk() {
    m_incomingHeld -= m_incoming.Get(0)->capacity;
    BufferSpace::Destroy(m_incoming.Get(0));
    m_incoming.RemoveAt(0);
}

bool Buffer::ReadBytes(uint8_t* dst, uint32_t n) {
    if (!fill(n)) return false;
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

bool Buffer::WriteBytes(const uint8_t* src, uint32_t n) {
    const uint32_t capacity = m_chunkLimit == 0 ? 1 : m_chunkLimit;
    uint32_t left = n;
    while (left > 0) {
        BufferSpace* last = m_outgoing.Count() > 0 ? m_outgoing.Get(m_outgoing.Count() - 1) : nullptr;
        if (last == nullptr || last->pos == last->size) {
            last = BufferSpace::Create(capacity);
            if (last == nullptr || !m_outgoing.Add(last)) {
                BufferSpace::Destroy(last);
                m_outgoingCount += n - left;
                return false;
            }
        }
        const uint32_t room = last->size - last->pos;
        const uint32_t put = left < room ? left : room;
        std::memcpy(last->data + last->pos, src, put);
        last->pos += put;
        src += put;
        left -= put;
    }
    m_outgoingCount += n;
    return true;
}

Buffer& Buffer::WriteU8(uint8_t v) {
    WriteBytes(&v, 1);
    return *this;
}

Buffer& Buffer::WriteU16(uint16_t v) {
    const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
    if (m_outgoingOrder == kLittleEndian) WriteU8(lo).WriteU8(hi); else WriteU8(hi).WriteU8(lo);
    return *this;
}

Buffer& Buffer::WriteU32(uint32_t v) {
    const uint16_t lo = static_cast<uint16_t>(v), hi = static_cast<uint16_t>(v >> 16);
    if (m_outgoingOrder == kLittleEndian) WriteU16(lo).WriteU16(hi); else WriteU16(hi).WriteU16(lo);
    return *this;
}

void Buffer::SendAll() {
    while (m_outgoing.Count() > 0) {
        BufferSpace* chunk = m_outgoing.Get(0);
        if (chunk->pos > 0) RawWrite(chunk->data, chunk->pos);
        BufferSpace::Destroy(chunk);
        m_outgoing.RemoveAt(0);
    }
    m_outgoingCount = 0;
}

int32_t BufferEx::RawRead(uint8_t* dst, uint32_t max) {
    const uint32_t n = m_remaining < max ? m_remaining : max;
    if (n == 0) return -1;
    std::memcpy(dst, m_cursor, n);
    m_cursor += n;
    m_remaining -= n;
    return static_cast<int32_t>(n);
}

bool BufferEx::RawWrite(const uint8_t*, uint32_t) { return false; }

bool BufferEx::ReadThrough(uint8_t* dst, uint32_t n) {
    const uint32_t queued = IncomingCount();
    if (n <= queued || n - queued > m_remaining) return ReadBytes(dst, n);
    if (queued > 0 && !ReadBytes(dst, queued)) return false;
    const uint32_t direct = n - queued;
    std::memcpy(dst + queued, m_cursor, direct);
    m_cursor += direct;
    m_remaining -= direct;
    return true;
}

int32_t LinkedBuffer::RawRead(uint8_t* dst, uint32_t max) {
    if (m_link == nullptr || max > static_cast<uint32_t>(INT32_MAX)) return -1;
    // A fragment lying in a PDU's block goes straight into this stream's
    // chunks: one copy, not two.
    const bool ok = m_block != nullptr ? m_block->ReadThrough(dst, max) : m_link->ReadBytes(dst, max);
    return ok ? static_cast<int32_t>(max) : -1;
}

bool LinkedBuffer::RawWrite(const uint8_t* src, uint32_t n) {
    if (m_link == nullptr) return false;
    m_link->WriteBytes(src, n);
    m_link->SendAll();
    return true;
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

bool LinkedBuffer::PullFrom(Buffer& source, uint32_t n) {
    BufferEx* block = dynamic_cast<BufferEx*>(&source);
    if (block != nullptr && n <= block->IncomingCount() + static_cast<uint64_t>(block->Remaining()))
        return appendWith(n, [block](uint8_t* dst, uint32_t count) { return block->ReadThrough(dst, count); });
    m_link = &source;
    m_block = block;
    const bool ok = PullExactly(n);
    m_link = nullptr;
    m_block = nullptr;
    return ok;
}
