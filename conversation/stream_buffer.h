// The bytes of one direction that wait to be read: either held in a block of
// the buffer's own, or, while one packet is being read, lent by the packet
// itself, so that what the readers take at once is never copied here.
#pragma once

#include <cstdint>

class StreamBuffer {
public:
    StreamBuffer() = default;
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // New capacity N: keeps the first min(length, N) bytes in a block of its
    // own. N of 0, or a block that cannot be allocated, frees everything
    // (data null, capacity and length 0).
    void resize(uint32_t capacity);
    // The byte at i when i is below the length, else a zero byte.
    uint8_t at(uint32_t i) const;
    // Appends exactly what is given. The block grows with the bytes that
    // arrive (to at most half as much again as it then holds), never with a
    // length a PDU declares. False when the block could not be grown: the
    // buffer is then empty.
    bool append(const uint8_t* bytes, uint32_t count);
    // Removes count bytes from the front. The rest stays where it is until an
    // append needs the room; a buffer that empties gives its block back.
    void consume(uint32_t count);
    void clear() { resize(0); }

    // An empty buffer reads count bytes of the caller's in place until keep().
    void lend(const uint8_t* bytes, uint32_t count);
    // Ends a loan: what is left of the lent bytes is copied into a block of
    // the buffer's own. False when that block could not be allocated: the
    // buffer is then empty.
    bool keep();

    const uint8_t* data() const { return (m_lent != nullptr ? m_lent : m_data) + m_start; }
    uint32_t length() const { return m_length; }
    // The bytes of memory the buffer holds in its own block, used or not.
    uint32_t capacity() const { return m_capacity; }

private:
    uint8_t* m_data = nullptr;
    const uint8_t* m_lent = nullptr;  // the lent bytes, while a loan lasts
    uint32_t m_capacity = 0;
    uint32_t m_start = 0;  // the first unconsumed byte
    uint32_t m_length = 0;
};

// Test seam: when set, the next allocation of a stream buffer block fails.
void failNextStreamBufferAllocation(bool fail);
