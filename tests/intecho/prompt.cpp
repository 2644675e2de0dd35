// SPDX-License-Identifier: MIT
// The prompt: out before intecho waits for input, on a pipe, a file or a
// FIFO, but held back to go out with the answer where standard output is
// the very file, FIFO or device that standard input reads, or cannot be
// told from it; then, through one offset, right after the line read.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using fixtures::Injected;
using fixtures::read_file;
using fixtures::write_file;
using harness::ending;
using harness::Options;
using harness::ScratchFile;

namespace {

using expected::answered;
using expected::prompt;

// What intecho's reader saw of the prompt while intecho waited, and what
// it got after the line "5": each with what it must be.  why says why the
// output cannot be had here.
struct ReaderSaw {
    std::string why;
    std::string waiting, waiting_expected;
    std::string after, after_expected;
    harness::Result r;
};

ReaderSaw on_a_pipe()
{
    ReaderSaw saw;
    harness::Child child;
    EXPECT_TRUE(child.await_line()) << "no prompt line while intecho waits for input";
    saw.waiting = child.out();
    saw.waiting_expected = prompt;
    child.send("5\n");
    saw.r = child.finish();
    saw.after = saw.r.out;
    saw.after_expected = answered("    5\n");
    return saw;
}

// Past what a 32-bit fstat without 64-bit offsets takes: it fails, and the
// prompt would wait as where it cannot be told from the input.
ReaderSaw on_a_file_of_3_gib()
{
    ReaderSaw saw;
    const ScratchFile file("big");
    constexpr off_t big = 3LL << 30;
    const int fd = open(file.path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(ftruncate(fd, big), 0) << std::strerror(errno); // sparse
    (void)close(fd);
    Options options;
    options.out = harness::opened(file.path(), O_WRONLY | O_APPEND);
    harness::Child child(options);
    EXPECT_TRUE(child.await_read());
    struct stat now = {};
    EXPECT_EQ(stat(file.path().c_str(), &now), 0);
    saw.waiting = std::to_string(now.st_size - big) + " bytes";
    saw.waiting_expected = std::to_string(prompt.size()) + " bytes";
    child.send("5\n");
    saw.r = child.finish();
    return saw;
}

// A FIFO that shares its inode number with the FIFO being read, on
// another mount: two new tmpfs number their files alike.
ReaderSaw on_a_fifo_with_the_inode_number_of_the_input()
{
    ReaderSaw saw;
    const ScratchFile in_dir("fifo-in");
    const ScratchFile out_dir("fifo-out");
    (void)mkdir(in_dir.path().c_str(), 0700);
    (void)mkdir(out_dir.path().c_str(), 0700);
    const std::vector<int> fifos = harness::opened_apart( // the input's, then the output's
        [&](std::string &failed) {
            std::vector<int> made;
            for (const std::string &dir : {in_dir.path(), out_dir.path()}) {
                const std::string fifo = dir + "/fifo";
                if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0 ||
                    mkfifo(fifo.c_str(), 0600) != 0) {
                    failed = dir + ": " + std::strerror(errno);
                    return std::vector<int>{};
                }
                made.push_back(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
            }
            return made;
        },
        saw.why);
    if (fifos.size() != 2)
        return saw;
    saw.why.clear();
    struct stat in = {};
    struct stat out = {};
    EXPECT_EQ(fstat(fifos[0], &in), 0);
    EXPECT_EQ(fstat(fifos[1], &out), 0);
    EXPECT_EQ(in.st_ino, out.st_ino) << "two new tmpfs numbered their first files apart";
    EXPECT_NE(in.st_dev, out.st_dev);
    Options options;
    options.in = harness::shared(fifos[0]);
    options.out = harness::shared(fifos[1]);
    harness::Child child(options);
    EXPECT_TRUE(child.await_read());
    saw.waiting = harness::drain(fifos[1]);
    saw.waiting_expected = prompt;
    EXPECT_EQ(write(fifos[0], "5\n", 2), 2);
    saw.r = child.finish();
    saw.after = harness::drain(fifos[1]);
    saw.after_expected = "    5\n";
    for (const int fd : fifos)
        (void)close(fd);
    return saw;
}

// A program driving intecho must see the prompt before it answers.
struct OutputRow : fixtures::Row {
    ReaderSaw (*set_up)();
};

const OutputRow outputs[] = {
    {{"Pipe"}, on_a_pipe},
    {{"FileOf3GiB"}, on_a_file_of_3_gib},
};

// Needs a mount namespace of the test's own.
const OutputRow privileged_outputs[] = {
    {{"FifoOnAnotherMountWithTheSameInodeNumber"}, on_a_fifo_with_the_inode_number_of_the_input},
};

class Output : public testing::TestWithParam<OutputRow> {};

TEST_P(Output, GetsThePromptBeforeInput)
{
    const ReaderSaw saw = GetParam().set_up();
    if (!saw.why.empty())
        INTECHO_SKIP() << saw.why;
    EXPECT_EQ(saw.waiting, saw.waiting_expected) << expected::prompt_first;
    EXPECT_EQ(saw.after, saw.after_expected);
    EXPECT_TRUE(saw.r.exited(0)) << ending(saw.r);
}

INSTANTIATE_TEST_SUITE_P(Prompt, Output, testing::ValuesIn(outputs), fixtures::row_name<OutputRow>);
INSTANTIATE_TEST_SUITE_P(PrivilegedPrompt, Output, testing::ValuesIn(privileged_outputs),
                         fixtures::row_name<OutputRow>);

// Standard input closed, standard output and standard error one file
// (`<&- >>f 2>&1'): nothing is read, so the prompt goes first, before
// libf2c's end-of-file diagnostic.
TEST(Prompt, ComesBeforeTheDiagnosticWithStdinClosed)
{
    const ScratchFile file("closed-input");
    const int fd = open(file.path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    harness::Options options;
    options.in = harness::closed();
    options.out = options.err = harness::shared(fd);
    const harness::Result r = harness::run("", options);
    (void)close(fd);
    const std::string after = read_file(file.path());
    EXPECT_EQ(after, std::string(expected::prompt) + std::string(expected::end_of_file) +
                         harness::wrapper_note(after));
    EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
}

// Standard output the very file that standard input reads: the line is
// read before the prompt can write over it or be read as it, and the file
// then holds what libf2c alone leaves there (but for its cut of an
// appended one).  Where the two share one offset (`<>f >&0'), the prompt
// and the answer go right after the line read, over what follows it, and a
// second run reads on after them: wherever standard input's C library read
// ahead to (1 KiB on musl, a block of the file system's on glibc).
// Where standard output is, given standard input's descriptor to the file
// (read and write) and the file's path.
void same_descriptor(Options &options, int fd, const std::string & /*path*/) // `<>f >&0'
{
    options.in = options.out = harness::shared(fd);
}

void read_write(Options &options, int /*fd*/, const std::string &path) // `<f 1<>f'
{
    options.out = harness::opened(path, O_RDWR);
}

void appended(Options &options, int /*fd*/, const std::string &path) // `<f >>f'
{
    options.out = harness::opened(path, O_WRONLY | O_APPEND);
}

struct SameFileRow : fixtures::Row {
    void (*set_up)(Options &, int fd, const std::string &path); // standard output
    std::string before; // what the file holds before the first run
    std::string after;  // what it holds after the last
    int runs;           // one after the other, on the same descriptors
    int status;         // each run's exit status; -1: libf2c's abort
    std::string err;    // on standard error, each run
};

class SameFileAsInput : public testing::TestWithParam<SameFileRow> {};

TEST_P(SameFileAsInput, IsReadBeforeThePrompt)
{
    const SameFileRow &c = GetParam();
    const ScratchFile file(c.name);
    write_file(file.path(), c.before);
    const int fd = open(file.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    harness::Options options;
    options.in = harness::opened(file.path(), O_RDONLY);
    c.set_up(options, fd, file.path());
    for (int run = 1; run <= c.runs; ++run) {
        const harness::Result r = harness::run("", options);
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(r.err, std::string(c.err) + harness::wrapper_note(r.err));
        expected::check_ended(r, c.status);
    }
    (void)close(fd);
    const std::string after = read_file(file.path());
    EXPECT_EQ(after.size(), c.after.size());
    EXPECT_TRUE(after == c.after)
        << "the first byte that differs: "
        << std::mismatch(after.begin(), after.end(), c.after.begin(), c.after.end()).first -
               after.begin();
}

// lines lines of the file, each 23 bytes long, numbered from first on.
std::string numbered(int first, int lines)
{
    std::string text;
    for (int i = first; i < first + lines; ++i) {
        char line[32];
        (void)std::snprintf(line, sizeof line, "%05d line of the file\n", i);
        text += line;
    }
    return text;
}

// bytes written over text at offset at.
std::string written_over(std::string text, size_t at, std::string_view bytes)
{
    return text.replace(at, bytes.size(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, SameFileAsInput,
    testing::Values(
        SameFileRow{{"SameDescriptor"},
                    same_descriptor,
                    "42\n",
                    "42\n  Please enter AN INTEGER \n   42\n",
                    1,
                    0,
                    ""},
        SameFileRow{
            {"ReadWrite"}, read_write, "42\n", "  Please enter AN INTEGER \n   42\n", 1, 0, ""},
        SameFileRow{
            {"Appended"}, appended, "42\n", "42\n  Please enter AN INTEGER \n   42\n", 1, 0, ""},
        // Longer than musl's read-ahead, shorter than glibc's.
        SameFileRow{{"SameDescriptorTwoKiB"},
                    same_descriptor,
                    "42\n" + numbered(0, 89),
                    written_over("42\n" + numbered(0, 89), 3, expected::answered("   42\n")),
                    1,
                    0,
                    ""},
        // Longer than either.
        SameFileRow{{"SameDescriptorNineKiB"},
                    same_descriptor,
                    "42\n" + numbered(0, 400),
                    written_over("42\n" + numbered(0, 400), 3, expected::answered("   42\n")),
                    1,
                    0,
                    ""},
        // The second run reads the line after what the first wrote.
        SameFileRow{{"SameDescriptorTwoRuns"},
                    same_descriptor,
                    "42\n" + std::string(32, '-') + "\n7\n" + numbered(0, 400),
                    "42\n" + expected::answered("   42\n") + "7\n" +
                        written_over(numbered(0, 400), 0, expected::answered("    7\n")),
                    2,
                    0,
                    ""},
        // libf2c's abort path writes the prompt held back, at the end.
        SameFileRow{{"SameDescriptorEndingInTheField"},
                    same_descriptor,
                    "42",
                    "42  Please enter AN INTEGER \n",
                    1,
                    -1,
                    std::string(expected::end_of_file)}),
    fixtures::row_name<SameFileRow>);

// Standard output the very FIFO that standard input reads (`<p >p'),
// another program writing the line later: the prompt is not read back as
// the field, and the FIFO then holds the prompt and the answer.
TEST(Prompt, SameFifoAsInputIsReadBeforeThePrompt)
{
    const ScratchFile fifo("fifo");
    ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0) << std::strerror(errno);
    const int in = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = open(fifo.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0) << std::strerror(errno);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    harness::set_nonblocking(in, false);
    harness::Options options;
    options.in = harness::shared(in);
    options.out = harness::opened(fifo.path(), O_WRONLY);
    harness::Child child(options);
    if (child.await_read()) {
        EXPECT_EQ(write(writer, "42\n", 3), 3);
    }
    const harness::Result r = child.finish();
    EXPECT_EQ(harness::drain(in), expected::answered("   42\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    (void)close(writer);
    (void)close(in);
}

// A loop device on a file of the test's, cleared when the last descriptor
// of it goes.  Only root can make one.
struct LoopDevice {
    std::string path;
    std::string why;
    int fd = -1;
    explicit LoopDevice(const std::string &file);
    ~LoopDevice();
    bool made() const { return fd >= 0; }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
};

LoopDevice::LoopDevice(const std::string &file)
{
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (control < 0 || backing < 0) {
        why = std::string("no loop device can be made here: /dev/loop-control: ") +
              std::strerror(errno);
    }
    // Another program may take the free device first.
    for (int tries = 0; control >= 0 && backing >= 0 && fd < 0 && tries < 10; ++tries) {
        const int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) {
            why = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
            break;
        }
        path = "/dev/loop" + std::to_string(n);
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && ioctl(fd, LOOP_SET_FD, backing) != 0) {
            why = path + ": LOOP_SET_FD: " + std::strerror(errno);
            (void)close(fd);
            fd = -1;
        }
    }
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (fd >= 0)
        (void)ioctl(fd, LOOP_SET_STATUS64, &info);
    for (const int d : {control, backing})
        if (d >= 0)
            (void)close(d);
}

LoopDevice::~LoopDevice()
{
    if (fd >= 0)
        (void)close(fd);
}

// Standard output the very block device that standard input reads: the
// line is read first, and the rest of the device stays as it was.  Through
// the same descriptor (`<>/dev/loop0 >&0'), the prompt and the answer go
// after what was read; through a node of its own for the same device
// (`</dev/sdb 1<>/dev/disk/by-id/...'), at the start, over the line read,
// as with libf2c alone.
// Where standard output is, given standard input's descriptor to the
// device and a path for a node: why it cannot be had, or nothing.
std::string device_descriptor(Options & /*options*/, int /*fd*/, const std::string & /*node*/)
{
    return "";
}

std::string another_node(Options &options, int fd, const std::string &node)
{
    struct stat device = {};
    if (fstat(fd, &device) != 0)
        return std::string("fstat: ") + std::strerror(errno);
    // A user namespace's root may not make a device node, and fakeroot
    // makes a plain file: neither is the device.
    if (mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev) != 0)
        return std::string("no device node can be made here: mknod: ") + std::strerror(errno);
    const int made = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t size = 0;
    const bool is_device = made >= 0 && ioctl(made, BLKGETSIZE64, &size) == 0;
    if (made >= 0)
        (void)close(made);
    if (!is_device)
        return "the node that mknod made here is no block device (fakeroot?)";
    options.out = harness::opened(node, O_RDWR);
    return "";
}

struct DeviceRow : fixtures::Row {
    std::string (*set_up)(Options &, int fd, const std::string &node);
    size_t answer_at; // where the prompt and the answer go
};

class SameBlockDeviceAsInput : public testing::TestWithParam<DeviceRow> {};

TEST_P(SameBlockDeviceAsInput, IsReadBeforeThePrompt)
{
    const DeviceRow &c = GetParam();
    const ScratchFile image(std::string(c.name) + "-image");
    std::string bytes(65536, '\0');
    bytes.replace(0, 3, "42\n");
    write_file(image.path(), bytes);
    const LoopDevice loop(image.path());
    if (!loop.made())
        INTECHO_SKIP() << loop.why;
    const ScratchFile node(std::string(c.name) + "-node");
    harness::Options options;
    options.in = options.out = harness::shared(loop.fd);
    if (const std::string why = c.set_up(options, loop.fd, node.path()); !why.empty())
        INTECHO_SKIP() << why;
    const harness::Result r = harness::run("", options);
    std::string after(bytes.size(), 'x');
    ASSERT_EQ(pread(loop.fd, after.data(), after.size(), 0), ssize_t(after.size()));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    const std::string answer = expected::answered("   42\n");
    EXPECT_EQ(after.find(answer), c.answer_at) << "the prompt and the answer are elsewhere";
    EXPECT_TRUE(after == bytes.replace(c.answer_at, answer.size(), answer))
        << "other bytes of the device changed";
}

// Needs root, for a loop device.
INSTANTIATE_TEST_SUITE_P(PrivilegedPrompt, SameBlockDeviceAsInput,
                         testing::Values(DeviceRow{{"SameDescriptor"}, device_descriptor, 3},
                                         DeviceRow{{"AnotherNode"}, another_node, 0}),
                         fixtures::row_name<DeviceRow>);

// fstat of standard output or input, where they are one file, failing
// (EOVERFLOW, as a 32-bit fstat gives for a big file): the two cannot be
// told apart, and the prompt waits, as with libf2c alone, rather than go
// over the line to be read.
const fixtures::InjectedRow failures[] = {
    {{"FstatOfStdoutThatIsStdin"},
     fixtures::same_file,
     {"%fstat", "1", -1, "error=EOVERFLOW"},
     "42\n  Please enter AN INTEGER \n   42\n",
     "",
     0},
    {{"FstatOfStdinThatIsStdout"},
     fixtures::same_file,
     {"%fstat", "0", 1, "error=EOVERFLOW"},
     "42\n  Please enter AN INTEGER \n   42\n",
     "",
     0},
};

INSTANTIATE_TEST_SUITE_P(Prompt, Injected, testing::ValuesIn(failures),
                         fixtures::row_name<fixtures::InjectedRow>);

} // namespace
