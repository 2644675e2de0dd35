// SPDX-License-Identifier: MIT
// The harness itself, where a fault of its own would pass a faulty intecho.
#include "harness.h"
#include "texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The model test starts a batch and collects one child after the other: a
// child that ended in time is no timeout, however late it is collected.
TEST(Harness, ChildCollectedAfterItsDeadlineIsNoTimeout)
{
    if (harness::wrapped())
        GTEST_SKIP() << "under a wrapper intecho may not end within the test's 1 s deadline";
    harness::Options options;
    options.timeout_seconds = 1;
    harness::Child child(options);
    child.send("42\n");
    child.close_input();
    (void)usleep(1500 * 1000);
    const harness::Result r = child.finish();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, texts::answered("   42\n"));
    EXPECT_TRUE(r.exited(0)) << harness::ending(r);
}

} // namespace
