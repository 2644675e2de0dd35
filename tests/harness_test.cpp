// SPDX-License-Identifier: MIT
// The harness itself, where a fault of its own would pass a faulty intecho
// or make many tests wait out their deadlines.
#include "harness.h"
#include "texts.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// The model test starts a batch and collects one child after the other: a
// child that ended in time is no timeout, however late it is collected.
TEST(Harness, ChildCollectedAfterItsDeadlineIsNoTimeout)
{
    if (harness::wrapped())
        INTECHO_SKIP() << "under a wrapper intecho may not end within the test's 0.4 s deadline";
    harness::Options options;
    options.timeout_ms = 400;
    harness::Child child(options);
    child.send("42\n");
    child.close_input();
    (void)usleep(600 * 1000);
    const harness::Result r = child.finish();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, texts::answered("   42\n"));
    EXPECT_TRUE(r.exited(0)) << harness::ending(r);
}

// The signal, file and congested-output tests act once intecho waits for
// input: the harness must see it wait, on this machine's system call
// numbers, and must not wait on a child that has ended.
TEST(Harness, SeesIntechoWaitForInput)
{
    harness::Child waiting;
    ASSERT_TRUE(waiting.await_read());
    ASSERT_TRUE(waiting.await_line()) << texts::prompt_first;
    EXPECT_EQ(waiting.out(), texts::prompt);
    waiting.send("42\n");
    const harness::Result r = waiting.finish();
    EXPECT_EQ(r.out, texts::answered("   42\n"));

    // With standard input closed intecho ends at once; waiting past that
    // would end in await_read's own failure.
    harness::Options closed;
    closed.in = harness::closed();
    harness::Child ended(closed);
    EXPECT_FALSE(ended.await_read());
}

// The harness puts INTECHO_TEST_WRAPPER before every run of intecho, so
// that the suite under valgrind or qemu-user runs what it says: with a
// wrapper that runs nothing and fails, no run answers.
TEST(Harness, PutsTheWrapperBeforeIntecho)
{
    const char *was = std::getenv("INTECHO_TEST_WRAPPER");
    const std::string saved = was != nullptr ? was : "";
    ASSERT_EQ(setenv("INTECHO_TEST_WRAPPER", "false", 1), 0);
    const harness::Result r = harness::run("42\n");
    if (was != nullptr)
        (void)setenv("INTECHO_TEST_WRAPPER", saved.c_str(), 1);
    else
        (void)unsetenv("INTECHO_TEST_WRAPPER");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.exited(1)) << harness::ending(r);
}

} // namespace
