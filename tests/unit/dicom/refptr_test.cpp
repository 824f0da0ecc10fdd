#include "dicom/refptr.h"

#include <gtest/gtest.h>

namespace {
struct Counted {
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() { --*alive_; }
    int* alive_;
};
}  // namespace

TEST(RefPtr, SharesAndReleasesAtLastHandle) {
    int alive = 0;
    {
        RefPtr<Counted> a(new Counted(&alive));
        RefPtr<Counted> b = a;
        EXPECT_EQ(a.use_count(), 2);
        a.reset(a.get());  // re-pointing to the same object does nothing
        EXPECT_EQ(b.use_count(), 2);
        a.reset(new Counted(&alive));  // old object stays with b, fresh counter
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(b.use_count(), 1);
        b = a;
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}
