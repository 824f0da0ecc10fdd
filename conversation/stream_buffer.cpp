#include "conversation/stream_buffer.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {
std::atomic<bool> g_failNextAllocation{false};

uint8_t* allocateBlock(uint32_t size) {
    if (g_failNextAllocation.exchange(false, std::memory_order_relaxed)) return nullptr;
    return new (std::nothrow) uint8_t[size];
}
}  // namespace

void failNextStreamBufferAllocation(bool fail) {
    g_failNextAllocation.store(fail, std::memory_order_relaxed);
}

StreamBuffer::~StreamBuffer() { delete[] m_data; }

void StreamBuffer::resize(uint32_t capacity) {
    uint8_t* block = capacity != 0 ? allocateBlock(capacity) : nullptr;
    if (block == nullptr) {
        delete[] m_data;
        m_data = nullptr;
        m_capacity = 0;
        m_length = 0;
        return;
    }
    const uint32_t kept = m_length < capacity ? m_length : capacity;
    if (kept != 0) std::memcpy(block, m_data, kept);
    delete[] m_data;
    m_data = block;
    m_capacity = capacity;
    m_length = kept;
}

uint8_t StreamBuffer::at(uint32_t i) const {
    static const uint8_t zero = 0;
    return i < m_capacity ? m_data[i] : zero;
}

bool StreamBuffer::append(const uint8_t* bytes, uint32_t count) {
    if (m_capacity - m_length < count) {
        const uint64_t wanted = static_cast<uint64_t>(m_capacity) + count;
        resize(wanted > UINT32_MAX ? 0 : static_cast<uint32_t>(wanted));
    }
    if (m_data == nullptr) return false;
    std::memcpy(m_data + m_length, bytes, count);
    m_length += count;
    return true;
}

void StreamBuffer::consume(uint32_t count) {
    if (count >= m_length) {
        m_length = 0;
        return;
    }
    m_length -= count;
    std::memmove(m_data, m_data + count, m_length);
}
