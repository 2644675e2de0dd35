// SPDX-License-Identifier: MIT
// The harness itself, where a fault of its own would pass a faulty intecho
// or make many tests wait out their deadlines.
#include "expected.h"
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The temporary folder that every scratch file is made in (GoogleTest's:
// TEST_TMPDIR, else TMPDIR, else /tmp), checked once before the suite's
// rows, which ctest runs after this one (a fixture of theirs): where it
// cannot take them, this says so rather than each row in its own obscure
// way.  The largest rows write 2 MiB each, and ctest may run a few at once.
TEST(TemporaryFolder, HasRoomForTheSuite)
{
    const std::string folder = testing::TempDir();
    struct statvfs room = {};
    ASSERT_TRUE(access(folder.c_str(), W_OK | X_OK) == 0 && statvfs(folder.c_str(), &room) == 0)
        << "the temporary folder " << folder << " cannot be written: " << std::strerror(errno);
    constexpr unsigned long long needed = 8ULL << 20;
    const unsigned long long free = room.f_bavail * (unsigned long long)room.f_frsize;
    EXPECT_GE(free, needed) << "the temporary folder " << folder << " has " << (free >> 10)
                            << " KiB free: the suite needs " << (needed >> 20) << " MiB";
}

// The suite's room is checked once per run (TemporaryFolder), not in each
// row's own process, where rows running beside it would eat its margin: a
// row that needs no room runs with a temporary folder of 1 MiB, a tmpfs
// in a mount namespace of its own.
TEST(PrivilegedHarness, RowRunsWithLessRoomThanTheSuiteNeeds)
{
    harness::Options probe;
    probe.instead = {"unshare", "--map-root-user", "--mount", "true"};
    if (const harness::Result r = harness::run("", probe); !r.exited(0))
        INTECHO_SKIP() << "no mount namespace of the test's own here: unshare: " << r.err;
    const harness::ScratchFile folder("small-tmp");
    ASSERT_EQ(mkdir(folder.path().c_str(), 0700), 0) << std::strerror(errno);
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // sh's $0 the folder, $1 this test program.
    const std::string script = "mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$1\" "
                               "--gtest_filter=Harness.SeesIntechoWaitForInput";
    harness::Options row;
    row.instead = {"unshare", "--map-root-user", "--mount", "sh", "-c",
                   script,    folder.path(),     self};
    row.env = {"TMPDIR=" + folder.path() + "/", "TEST_TMPDIR=" + folder.path() + "/"};
    const harness::Result r = harness::run("", row);
    EXPECT_TRUE(r.exited(0)) << harness::ending(r) << ": " << r.out << r.err;
    (void)rmdir(folder.path().c_str());
}

// The model test starts a batch and collects one child after the other: a
// child that ended in time is no timeout, however late it is collected.
// Where a busy machine ends it only after the deadline, the deadline is
// doubled and the test run again.
TEST(Harness, ChildCollectedAfterItsDeadlineIsNoTimeout)
{
    for (int deadline_ms = 400;; deadline_ms *= 2) {
        harness::Options options;
        options.timeout_ms = deadline_ms;
        const auto started = std::chrono::steady_clock::now();
        harness::Child child(options);
        child.send("42\n");
        child.close_input();
        siginfo_t ended = {};
        ASSERT_EQ(waitid(P_PID, id_t(child.pid()), &ended, WEXITED | WNOWAIT), 0);
        const auto ended_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
        if (ended_ms >= harness::limit_ms(deadline_ms)) {
            ASSERT_LT(deadline_ms, 60000) << "intecho never ended within its deadline";
            continue;
        }
        (void)usleep(useconds_t(harness::limit_ms(deadline_ms) - ended_ms + 200) * 1000);
        const harness::Result r = child.finish();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, expected::answered("   42\n"));
        EXPECT_TRUE(r.exited(0)) << harness::ending(r);
        return;
    }
}

// The signal, file and congested-output tests act once intecho waits for
// input: the harness must see it wait, on this machine's system call
// numbers, and must not wait on a child that has ended.
TEST(Harness, SeesIntechoWaitForInput)
{
    harness::Child waiting;
    ASSERT_TRUE(waiting.await_read());
    ASSERT_TRUE(waiting.await_line()) << expected::prompt_first;
    EXPECT_EQ(waiting.out(), expected::prompt);
    waiting.send("42\n");
    const harness::Result r = waiting.finish();
    EXPECT_EQ(r.out, expected::answered("   42\n"));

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

// Whoever runs the suite may have the dynamic loader write what it does
// (LD_DEBUG) or preload a library: intecho inherits none of it.
TEST(Harness, DropsTheLoadersSettings)
{
    ASSERT_EQ(setenv("LD_DEBUG", "libs", 1), 0);
    const harness::Result r = harness::run("42\n");
    (void)unsetenv("LD_DEBUG");
    EXPECT_EQ(r.err, harness::wrapper_note(r.err));
    EXPECT_EQ(r.out, expected::answered("   42\n"));
}

// A batch of runs at once takes no more descriptors than the limit leaves:
// 32, or the hard limit where that is lower.
TEST(Harness, RunsAsManyAtOnceAsDescriptorsAllow)
{
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit low = was;
    low.rlim_cur = std::min<rlim_t>(32, was.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::vector<std::string> inputs(40, "42\n");
    harness::run_all(inputs, {}, 40, [](size_t, const harness::Result &r) {
        EXPECT_EQ(r.out, expected::answered("   42\n"));
    });
    (void)setrlimit(RLIMIT_NOFILE, &was);
}

} // namespace
