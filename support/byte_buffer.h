// Chunked byte queues through which DIMSE message bytes are read.
//
// A Buffer keeps a queue of incoming chunks and serves bytes and 8/16/32-bit
// values out of it in a selectable byte order (1 = little endian, anything
// else = big endian); a LinkedBuffer is the Buffer a message's fragments are
// appended to.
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

// BufferSpace: one chunk of a Buffer's queue: size bytes held, pos bytes
// already read. The bytes live in the same allocation, right behind the chunk.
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

// Buffer: the queue a decoder reads, in its incoming byte order.
class Buffer {
public:
    static constexpr uint32_t kLittleEndian = 1;
    static constexpr uint32_t kBigEndian = 2;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    // Copies the next n queued bytes. False, and nothing consumed, when fewer
    // are queued.
    bool ReadBytes(uint8_t* dst, uint32_t n);
    // Discards the next n queued bytes; same failure rule as ReadBytes.
    bool SkipBytes(uint32_t n);

    // Typed reads in the incoming byte order. They never fail visibly: a byte
    // that cannot be read counts as 0. Check IncomingCount() first when it
    // matters.
    Buffer& ReadU8(uint8_t& v);
    Buffer& ReadU16(uint16_t& v);
    Buffer& ReadU32(uint32_t& v);

    uint32_t IncomingCount() const { return m_incomingCount; }
    uint32_t IncomingOrder() const { return m_incomingOrder; }
    uint32_t IncomingChunks() const { return m_incoming.Count(); }
    // The bytes of memory the incoming queue's chunks hold, read or not.
    uint32_t IncomingHeld() const { return m_incomingHeld; }
    void SetIncomingOrder(uint32_t order) { m_incomingOrder = order; }

    // Frees every chunk and restores the defaults.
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

    uint32_t m_incomingOrder = kLittleEndian;
    uint32_t m_incomingCount = 0;
    uint32_t m_incomingHeld = 0;
    Array<BufferSpace*> m_incoming;
};

// LinkedBuffer: the Buffer the fragments of a message are appended to.
class LinkedBuffer : public Buffer {
public:
    // Queues n bytes of memory, copied once; false (what was copied stays
    // queued) when a chunk cannot be allocated.
    bool Append(const uint8_t* bytes, uint32_t n);
};
