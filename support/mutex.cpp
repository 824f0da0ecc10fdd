#include "support/mutex.h"

cMutex::cMutex() { InitializeCriticalSection(&m_section); }

cMutex::~cMutex() { DeleteCriticalSection(&m_section); }

void cMutex::lock() {
    ++m_count;
    EnterCriticalSection(&m_section);
}

void cMutex::unlock() {
    LeaveCriticalSection(&m_section);
    --m_count;
}
