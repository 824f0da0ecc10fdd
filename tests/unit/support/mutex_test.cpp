#include "support/mutex.h"

#include <gtest/gtest.h>

TEST(Mutex, CountsLocksAndIsReentrant) {
    cMutex m;
    m.lock();
    m.lock();  // a critical section may be entered again by its owner
    EXPECT_EQ(m.count(), 2);
    m.unlock();
    m.unlock();
    EXPECT_EQ(m.count(), 0);
}
