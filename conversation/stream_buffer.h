// The growable byte array that holds one direction's unconsumed bytes.
#pragma once

#include <cstdint>

class StreamBuffer {
public:
    StreamBuffer() = default;
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // New capacity N: keeps the first min(length, N) bytes. N of 0, or a block
    // that cannot be allocated, frees everything (data null, capacity and length 0).
    void resize(uint32_t capacity);
    // The byte at i when i is below the capacity, else a zero byte.
    uint8_t at(uint32_t i) const;
    // Appends exactly what is given, growing by exactly what is missing.
    // False when the block could not be grown: the buffer is then empty.
    bool append(const uint8_t* bytes, uint32_t count);
    // Removes count bytes from the front, moving the rest down.
    void consume(uint32_t count);
    void clear() { m_length = 0; }

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t length() const { return m_length; }

private:
    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
};

// Test seam: when set, the next allocation of a stream buffer block fails.
void failNextStreamBufferAllocation(bool fail);
