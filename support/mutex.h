// The analyser's lock. cMutexBase only counts; cMutex adds a critical section.
// The count is informative only.
#pragma once

#include "platform/win32.h"

#include <atomic>
#include <cstdint>

class cMutexBase {
public:
    cMutexBase() = default;
    virtual ~cMutexBase() = default;
    virtual void lock() { m_count.fetch_add(1, std::memory_order_relaxed); }
    virtual void unlock() { m_count.fetch_sub(1, std::memory_order_relaxed); }
    int32_t count() const { return m_count.load(std::memory_order_relaxed); }

    cMutexBase(const cMutexBase&) = delete;
    cMutexBase& operator=(const cMutexBase&) = delete;

protected:
    // Changed outside the critical section (before entering, after leaving),
    // so threads waiting for the lock touch it at once.
    std::atomic<int32_t> m_count{0};
};

class cMutex : public cMutexBase {
public:
    cMutex();
    ~cMutex() override;
    void lock() override;
    void unlock() override;

private:
    CRITICAL_SECTION m_section;
};

// Holds a lock for a scope.
class cMutexHold {
public:
    explicit cMutexHold(cMutexBase& m) : m_mutex(m) { m_mutex.lock(); }
    ~cMutexHold() { m_mutex.unlock(); }
    cMutexHold(const cMutexHold&) = delete;
    cMutexHold& operator=(const cMutexHold&) = delete;

private:
    cMutexBase& m_mutex;
};
