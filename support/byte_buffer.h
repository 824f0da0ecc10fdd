// Chunked byte streams through which PDU and DIMSE message bytes are read.
//
// A Buffer keeps a queue of incoming chunks that it fills on demand from a raw
// source (RawRead) and serves bytes and 8/16/32-bit values out of that queue in
// a selectable byte order (1 = little endian, anything else = big endian).
// BufferEx reads a caller-owned memory block; LinkedBuffer reads another Buffer.
#pragma once

#include "support/workspace.h"

#include <cstdint>
#include <new>

// Array: not a contiguous array but a doubly linked list with indexed access,
// here the chunk queue of a Buffer. A cursor remembers the node last
// reached by Get, so walking consecutive indexes costs one step per call.
// The list never destroys the stored values.
template <class T>
class Array {
public:
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() {
        Node* n = m_head;
        while (n != nullptr) {
            Node* next = n->next;
            freeNode(n);
            n = next;
        }
    }

    // Appends at the tail; false only when the node cannot be allocated.
    bool Add(T value) {
        Node* n = newNode(value);
        if (n == nullptr) return false;
        n->prev = m_tail;
        n->next = nullptr;
        if (m_tail != nullptr) m_tail->next = n; else m_head = n;
        m_tail = n;
        ++m_count;
        return true;
    }

    T Get(uint32_t index) {
        if (index >= m_count) return T();
        if (m_cursor != nullptr && index == m_cursorIndex + 1) {
            m_cursor = m_cursor->next;
            m_cursorIndex = index;
            return m_cursor->value;
        }
        m_cursor = find(index);
        m_cursorIndex = index;
        return m_cursor->value;
    }

    bool RemoveAt(uint32_t index) {
        m_cursor = nullptr;
        m_cursorIndex = 0;
        if (index >= m_count) return false;
        Node* n = find(index);
        if (n->prev != nullptr) n->prev->next = n->next; else m_head = n->next;
        if (n->next != nullptr) n->next->prev = n->prev; else m_tail = n->prev;
        freeNode(n);
        --m_count;
        return true;
    }

    uint32_t Count() const { return m_count; }

private:
    struct Node {
        T value;
        Node* prev;
        Node* next;
    };

    // Nodes come and go once per chunk of a byte stream, a thousand times per
    // megabyte: a call into the module reuses the spare ones its workspace
    // keeps instead of going to the allocator every time.
    static Node* newNode(T value) {
        void* raw = takeSpareNode(sizeof(Node));
        if (raw == nullptr) raw = ::operator new(sizeof(Node), std::nothrow);
        if (raw == nullptr) return nullptr;
        return new (raw) Node{value, nullptr, nullptr};
    }
    static void freeNode(Node* n) {
        n->~Node();
        if (!keepSpareNode(n, sizeof(Node))) ::operator delete(n);
    }

    Node* find(uint32_t index) const {
        Node* n;
        if (index < m_count / 2) {
            n = m_head;
            for (uint32_t i = 0; i < index; ++i) n = n->next;
        } else {
            n = m_tail;
            for (uint32_t i = 0; i < m_count - 1 - index; ++i) n = n->prev;
        }
        return n;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    Node* m_cursor = nullptr;
    uint32_t m_cursorIndex = 0;
    uint32_t m_count = 0;
};

// BufferSpace: one chunk of a Buffer's queue. Incoming: size bytes held, pos bytes already read.
// Outgoing: size is the capacity, pos the bytes written.
// The bytes live in the same allocation, right behind the chunk.
struct BufferSpace {
    uint32_t size;
    uint32_t pos;
    uint8_t* data;
    uint32_t capacity;  // bytes allocated behind the chunk

    BufferSpace(const BufferSpace&) = delete;
    BufferSpace& operator=(const BufferSpace&) = delete;

    // A chunk of size bytes; null when it cannot be allocated.
    static BufferSpace* Create(uint32_t size);
    static void Destroy(BufferSpace* chunk);

private:
    BufferSpace(uint32_t sz, uint32_t cap, uint8_t* bytes) : size(sz), pos(0), data(bytes), capacity(cap) {}
};

// Buffer: the abstract byte stream the others derive from; a subclass says
// where incoming bytes come from (RawRead) and where outgoing ones go (RawWrite).
class Buffer {
public:
    static constexpr uint32_t kDefaultChunkLimit = 32600;
    static constexpr uint32_t kMaxRawRead = 1024;
    static constexpr uint32_t kLittleEndian = 1;
    static constexpr uint32_t kBigEndian = 2;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    virtual ~Buffer();

    // Delivers between 1 and max bytes from the source and returns their
    // number; -1 when the source has nothing more; 0 when nothing is available
    // yet (PullChunk then asks again).
    virtual int32_t RawRead(uint8_t* dst, uint32_t max) = 0;
    // Hands n bytes to the sink.
    virtual bool RawWrite(const uint8_t* src, uint32_t n) = 0;

    // Copies the next n incoming bytes, pulling chunks as needed. On failure
    // nothing is consumed and the chunks already pulled stay queued.
    bool ReadBytes(uint8_t* dst, uint32_t n);
    // Discards the next n incoming bytes; same failure rule as ReadBytes.
    bool SkipBytes(uint32_t n);
    // One raw read of at most min(chunk limit, 1024) bytes, queued as a chunk.
    bool PullChunk();
    // Pulls exactly n more bytes from the source, never more.
    bool PullExactly(uint32_t n);

    // Typed reads in the incoming byte order. They never fail visibly: a byte
    // that cannot be read counts as 0. Check IncomingCount() first when it
    // matters.
    Buffer& ReadU8(uint8_t& v);
    Buffer& ReadU16(uint16_t& v);
    Buffer& ReadU32(uint32_t& v);

    uint32_t IncomingCount() const { return m_incomingCount; }
    uint32_t OutgoingCount() const { return m_outgoingCount; }
    uint32_t ChunkLimit() const { return m_chunkLimit; }
    uint32_t IncomingOrder() const { return m_incomingOrder; }
    uint32_t OutgoingOrder() const { return m_outgoingOrder; }
    uint32_t IncomingChunks() const { return m_incoming.Count(); }
    // The bytes of memory the incoming queue's chunks hold, read or not.
    uint32_t IncomingHeld() const { return m_incomingHeld; }
    void SetIncomingOrder(uint32_t order) { m_incomingOrder = order; }
    void SetOutgoingOrder(uint32_t order) { m_outgoingOrder = order; }
    void SetChunkLimit(uint32_t limit) { m_chunkLimit = limit; }

    // Outgoing half: bytes collect in chunks of chunk-limit capacity until
    // SendAll hands them to RawWrite.
    bool WriteBytes(const uint8_t* src, uint32_t n);
    Buffer& WriteU8(uint8_t v);
    Buffer& WriteU16(uint16_t v);
    Buffer& WriteU32(uint32_t v);
    void SendAll();

    // Frees every chunk of both queues and restores the defaults.
    void Reset();

protected:
    // Queues n bytes at the tail of the incoming queue, each copied once by
    // copy(destination, count): into the room left in the last chunk, then
    // into new chunks that grow with what the queue holds (up to 64 KiB each),
    // so that many small pieces cost about what their bytes do. False when a
    // chunk cannot be allocated or copy fails; what was copied stays queued.
    template <class Copy>
    bool appendWith(uint32_t n, Copy copy);

private:
    void dropChunk();
    bool fill(uint32_t n);

    uint32_t m_chunkLimit = kDefaultChunkLimit;
    uint32_t m_incomingOrder = kLittleEndian;
    uint32_t m_outgoingOrder = kLittleEndian;
    uint32_t m_incomingCount = 0;
    uint32_t m_incomingHeld = 0;
    uint32_t m_outgoingCount = 0;
    Array<BufferSpace*> m_incoming;
    Array<BufferSpace*> m_outgoing;
};

// BufferEx: the Buffer over an external memory block, owned by the caller,
// which must outlive the stream and is never modified. Writes are refused.
class BufferEx : public Buffer {
public:
    BufferEx(const uint8_t* data, uint32_t size) : m_cursor(data), m_remaining(data != nullptr ? size : 0) {}
    int32_t RawRead(uint8_t* dst, uint32_t max) override;
    bool RawWrite(const uint8_t* src, uint32_t n) override;
    uint32_t Remaining() const { return m_remaining; }

    // ReadBytes for a LinkedBuffer drawing on this block: what is queued
    // first, the rest copied straight from the block without a chunk of its
    // own in between. All or nothing, as ReadBytes.
    bool ReadThrough(uint8_t* dst, uint32_t n);

private:
    const uint8_t* m_cursor;
    uint32_t m_remaining;
};

// LinkedBuffer: the Buffer linked to another Buffer, from which it draws its
// bytes, all or nothing per raw read.
class LinkedBuffer : public Buffer {
public:
    LinkedBuffer() = default;
    ~LinkedBuffer() override { m_link = nullptr; }
    int32_t RawRead(uint8_t* dst, uint32_t max) override;
    bool RawWrite(const uint8_t* src, uint32_t n) override;

    // Moves exactly n bytes of source into this stream's incoming queue. The
    // link is dropped again afterwards: the source usually lives only for one
    // PDU, and a later read must not reach into it. From a memory block that
    // holds them, the bytes are copied once, straight into the queue's tail.
    bool PullFrom(Buffer& source, uint32_t n);
    // Queues n bytes of memory, copied once; false (what was copied stays
    // queued) when a chunk cannot be allocated.
    bool Append(const uint8_t* bytes, uint32_t n);

private:
    Buffer* m_link = nullptr;
    BufferEx* m_block = nullptr;  // the link, when it reads a memory block
};
