#include "conversation/stream_buffer.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {
std::atomic<bool> g_failNextAllocation{false};

uint8_t* allocateBlock(uint32_t size) {
    if (g_failNextAllocation.load(std::memory_order_relaxed) &&
        g_failNextAllocation.exchange(false, std::memory_order_relaxed))
        return nullptr;
    return new (std::nothrow) uint8_t[size];
}
}  // namespace

void failNextStreamBufferAllocation(bool fail) {
    g_failNextAllocation.store(fail, std::memory_order_relaxed);
}

StreamBuffer::~StreamBuffer() { delete[] m_data; }

void StreamBuffer::resize(uint32_t capacity) {
    uint8_t* block = capacity != 0 ? allocateBlock(capacity) : nullptr;
    const uint32_t kept = block == nullptr ? 0 : m_length < capacity ? m_length : capacity;
    if (kept != 0) std::memcpy(block, data(), kept);
    delete[] m_data;
    m_data = block;
    m_lent = nullptr;
    m_capacity = block != nullptr ? capacity : 0;
    m_start = 0;
    m_length = kept;
}

uint8_t StreamBuffer::at(uint32_t i) const { return i < m_length ? data()[i] : 0; }

bool StreamBuffer::append(const uint8_t* bytes, uint32_t count) {
    if (count == 0) return true;
    const uint64_t needed = static_cast<uint64_t>(m_length) + count;
    if (needed > UINT32_MAX) {
        resize(0);
        return false;
    }
    if (m_lent != nullptr || m_capacity - m_start - m_length < count) {
        if (m_lent == nullptr && m_capacity >= needed) {
            // Room enough once the rest moves down: each byte moves at most
            // once, as the next consume takes the PDU it belongs to.
            std::memmove(m_data, m_data + m_start, m_length);
            m_start = 0;
        } else {
            const uint64_t grown = needed + m_length / 2;
            resize(static_cast<uint32_t>(grown > UINT32_MAX ? needed : grown));
            if (m_data == nullptr) return false;
        }
    }
    std::memcpy(m_data + m_start + m_length, bytes, count);
    m_length += count;
    return true;
}

void StreamBuffer::consume(uint32_t count) {
    if (count >= m_length) {
        resize(0);
        return;
    }
    m_start += count;
    m_length -= count;
}

void StreamBuffer::lend(const uint8_t* bytes, uint32_t count) {
    resize(0);
    if (bytes == nullptr || count == 0) return;
    m_lent = bytes;
    m_length = count;
}

bool StreamBuffer::keep() {
    if (m_lent == nullptr) return true;
    resize(m_length);
    return m_data != nullptr;
}
