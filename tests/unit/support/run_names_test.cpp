#include "support/run_names.h"

#include <gtest/gtest.h>

TEST(RunNames, PlainNameFirstThenNumberedAndNoClashWithATakenNumber) {
    forgetNamesInRun();
    EXPECT_EQ(uniqueNameInRun("1", ".dcm"), "1.dcm");
    EXPECT_EQ(uniqueNameInRun("1_3", ".dcm"), "1_3.dcm");  // a UID-like name that a suffix would make
    EXPECT_EQ(uniqueNameInRun("1", ".dcm"), "1_2.dcm");
    EXPECT_EQ(uniqueNameInRun("1", ".dcm"), "1_4.dcm");
    EXPECT_EQ(uniqueNameInRun("print_03", ".jpg"), "print_03.jpg");
    for (int i = 0; i < 10000; ++i) uniqueNameInRun("print_03", ".jpg");
    EXPECT_EQ(uniqueNameInRun("print_03", ".jpg"), "print_03_10002.jpg");
    forgetNamesInRun();
    EXPECT_EQ(uniqueNameInRun("1", ".dcm"), "1.dcm");
}
