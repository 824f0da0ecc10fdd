#include "support/mutex.h"

cMutex::cMutex() { InitializeCriticalSection(&m_section); }

cMutex::~cMutex() { DeleteCriticalSection(&m_section); }

void cMutex::lock() {
    m_count.fetch_add(1, std::memory_order_relaxed);
    EnterCriticalSection(&m_section);
}

void cMutex::unlock() {
    LeaveCriticalSection(&m_section);
    m_count.fetch_sub(1, std::memory_order_relaxed);
}
