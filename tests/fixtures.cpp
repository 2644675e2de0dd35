// SPDX-License-Identifier: MIT
#include "fixtures.h"

#include "expected.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::literals;

namespace fixtures {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

size_t count(std::string_view haystack, std::string_view needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

Fifo::Fifo(const std::string &name, int mode) : file(name)
{
    if (mkfifo(file.path().c_str(), 0600) != 0)
        return;
    if (mode == O_WRONLY)
        other = open(file.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    input = open(file.path().c_str(), mode | (mode == O_WRONLY ? 0 : O_NONBLOCK) | O_CLOEXEC);
    if (mode == O_RDONLY)
        other = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
}

Fifo::~Fifo()
{
    for (const int fd : {input, other})
        if (fd >= 0)
            (void)close(fd);
}

bool verbatim(int slave)
{
    termios mode{};
    if (tcgetattr(slave, &mode) != 0)
        return false;
    mode.c_oflag &= ~tcflag_t(OPOST);
    mode.c_lflag &= ~tcflag_t(ECHO);
    return tcsetattr(slave, TCSANOW, &mode) == 0;
}

TwoTerminals::TwoTerminals()
{
    (void)mkdir(a_dir.path().c_str(), 0700);
    (void)mkdir(b_dir.path().c_str(), 0700);
    const std::vector<int> fds = harness::opened_apart(
        [&](std::string &failed) {
            std::vector<int> made;
            for (const std::string &dir : {a_dir.path(), b_dir.path()}) {
                if (mount("devpts", dir.c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                          "newinstance,ptmxmode=0666") != 0) {
                    failed = "mount -t devpts -o newinstance: " + std::string(strerror(errno));
                    return std::vector<int>{};
                }
                const int master = open((dir + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
                int unlocked = 0;
                const int slave = master < 0 || ioctl(master, TIOCSPTLCK, &unlocked) != 0
                                      ? -1
                                      : ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY);
                if (slave < 0) {
                    failed = dir + "/ptmx: " + std::string(strerror(errno));
                    return std::vector<int>{};
                }
                made.push_back(master);
                made.push_back(slave);
            }
            return made;
        },
        why);
    if (fds.size() == 4) {
        a_master = fds[0], a_slave = fds[1], b_master = fds[2], b_slave = fds[3];
        kind = "two devpts instances of the test's own, terminal 0 in each";
    } else if (a_here.made() && b_here.made()) {
        a_master = dup(a_here.master), a_slave = dup(a_here.slave);
        b_master = dup(b_here.master), b_slave = dup(b_here.slave);
        kind = "two terminals of the system's devpts (" + why + ")";
        why.clear();
    } else {
        why += "; " + a_here.why + b_here.why;
    }
    for (const int fd : {a_master, a_slave, b_master, b_slave}) {
        if (fd >= 0)
            (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

TwoTerminals::~TwoTerminals()
{
    for (const int fd : {a_master, a_slave, b_master, b_slave}) {
        if (fd >= 0)
            (void)close(fd);
    }
}

int through_dev_tty(int slave)
{
    std::string why;
    const std::vector<int> fds = harness::opened_in_child(
        [&](std::string &failed) {
            const int fd = setsid() >= 0 && ioctl(slave, TIOCSCTTY, 0) == 0
                               ? open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)
                               : -1;
            if (fd < 0)
                failed = std::string("/dev/tty: ") + std::strerror(errno);
            return fd < 0 ? std::vector<int>{} : std::vector<int>{fd};
        },
        why);
    return fds.size() == 1 ? fds[0] : -1;
}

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

Preloaded::Preloaded(const std::string &name, const char *moment, int sig) : mark_(name + "-loaded")
{
    options.preload = INTECHO_PRELOADED;
    options.env = {"INTECHO_TEST_RAISE=" + std::to_string(sig),
                   std::string("INTECHO_TEST_AT=") + moment, "INTECHO_TEST_LOADED=" + mark_.path()};
#ifdef INTECHO_SANITIZE
    options.env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
}

bool Preloaded::loaded() const { return access(mark_.path().c_str(), F_OK) == 0; }

std::shared_ptr<void> closing(int fd)
{
    return {nullptr, [fd](void *) {
                if (fd >= 0)
                    (void)close(fd);
            }};
}

Staged long_line(const std::string &name)
{
    auto file = std::make_shared<harness::ScratchFile>(name + "-input");
    write_file(file->path(), "12345" + std::string(20000, '7') + "\n");
    Staged staged;
    staged.options.in = harness::opened(file->path(), O_RDONLY);
    staged.kept = {file};
    return staged;
}

Staged long_line_to_dev_full(const std::string &name)
{
    Staged staged = long_line(name);
    staged.options.out = harness::opened("/dev/full", O_WRONLY);
    return staged;
}

Staged long_line_sigint_ignored(const std::string &name)
{
    Staged staged = long_line(name);
    staged.options.ignored = {SIGINT};
    return staged;
}

namespace {

// `<>f >&0', f holding bytes.
Staged same_file_holding(const std::string &name, std::string_view bytes)
{
    auto file = std::make_shared<harness::ScratchFile>(name + "-input");
    write_file(file->path(), bytes);
    const int fd = open(file->path().c_str(), O_RDWR | O_CLOEXEC);
    Staged staged;
    staged.options.in = staged.options.out = harness::shared(fd);
    staged.kept = {file, closing(fd)};
    staged.read_back = [path = file->path()] { return read_file(path); };
    return staged;
}

} // namespace

Staged same_file(const std::string &name) { return same_file_holding(name, "42\n"); }

std::string read_ahead_lines()
{
    std::string bytes = "   42" + std::string(1994, '7') + "\n";
    for (int line = 0; line < 45; ++line)
        bytes += "second line that must stay whole\n";
    return bytes;
}

Staged same_file_read_ahead(const std::string &name)
{
    return same_file_holding(name, read_ahead_lines());
}

Staged appended_read_ahead(const std::string &name)
{
    auto file = std::make_shared<harness::ScratchFile>(name + "-input");
    write_file(file->path(), read_ahead_lines());
    const int in = open(file->path().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(file->path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    Staged staged;
    staged.options.in = harness::shared(in);
    staged.options.out = harness::shared(out);
    staged.kept = {file, closing(in), closing(out)};
    staged.read_back = [path = file->path(), in] {
        return read_file(path) + "standard input at " + std::to_string(lseek(in, 0, SEEK_CUR));
    };
    return staged;
}

Staged fifo_stderr_closed(const std::string &name)
{
    auto fifo = std::make_shared<Fifo>(name, O_RDWR);
    EXPECT_EQ(write(fifo->input, "42\n", 3), 3);
    harness::set_nonblocking(fifo->input);
    Staged staged;
    staged.options.in = harness::shared(fifo->input);
    staged.options.err = harness::closed();
    staged.kept = {fifo};
    staged.read_back = [fd = fifo->input] { return harness::drain(fd); };
    return staged;
}

Staged fifo_sigterm_blocked(const std::string &name)
{
    Staged staged = fifo_stderr_closed(name);
    staged.options.blocked = {SIGTERM};
    staged.read_back = nullptr;
    return staged;
}

Staged long_line_sigquit_ignored(const std::string &name)
{
    Staged staged = long_line(name);
    staged.options.ignored = {SIGQUIT};
    return staged;
}

namespace {

// Runs intecho once, with a command before it (strace).
using RunWith = std::function<harness::Result(const std::vector<std::string> &prefix)>;

// The command that has strace make each fault happen in a run, found by a
// first run for each fault that traces its calls.  Empty, and why says
// why, where strace cannot trace here; empty, and a failure, where a run
// made too few of the calls.
std::vector<std::string> injecting(const std::vector<Fault> &faults, const RunWith &run,
                                   std::string &why)
{
    std::vector<std::string> prefix = {"strace", "-qq", "-o", "/dev/null"};
    for (const Fault &fault : faults) {
        const harness::ScratchFile log("strace-calls");
        const harness::Result traced_run =
            run({"strace", "-qq", "-o", log.path(), "-e", "trace="s + fault.call});
        std::vector<std::string> names; // of every call traced, in order
        std::vector<size_t> with_arg;   // the indexes of those with the fault's argument
        std::ifstream traced(log.path());
        for (std::string line; std::getline(traced, line);) {
            const size_t paren = line.find('(');
            if (paren == std::string::npos || paren == 0 || line.rfind("+++", 0) == 0)
                continue;
            names.push_back(line.substr(0, paren));
            // The first argument; an openat's path, after AT_FDCWD.
            size_t from = paren + 1;
            if (line.compare(from, 10, "AT_FDCWD, ") == 0)
                from += 10;
            const size_t end = from + std::strlen(fault.arg);
            if (line.compare(from, std::strlen(fault.arg), fault.arg) == 0 && end < line.size() &&
                (line[end] == ',' || line[end] == ')') &&
                line.find(fault.with, from) != std::string::npos)
                with_arg.push_back(names.size() - 1);
        }
        // A sandbox may refuse ptrace(2): strace then says so and traces nothing.
        if (names.empty() && traced_run.err.rfind("strace: ", 0) == 0) {
            why = "strace cannot trace here: " + traced_run.err;
            return {};
        }
        const size_t found = with_arg.size();
        if (found < size_t(fault.nth < 0 ? 1 : fault.nth)) {
            ADD_FAILURE() << "intecho made " << found << " " << fault.call << " calls on "
                          << fault.arg << " under strace; " << traced_run.err;
            return {};
        }
        const size_t failing = with_arg[fault.nth < 0 ? found - 1 : size_t(fault.nth) - 1];
        const std::string &name = names[failing];
        const auto when =
            std::count(names.begin(), names.begin() + std::ptrdiff_t(failing) + 1, name);
        prefix.insert(prefix.end(), {"-e", "inject=" + name + ":" + fault.what +
                                               ":when=" + std::to_string(when)});
    }
    return prefix;
}

// Why strace cannot be put before intecho here; empty where it can.
std::string cannot_inject()
{
    if (harness::wrapped())
        return "runs go through INTECHO_TEST_WRAPPER, whose calls strace would count";
    if (harness::find_program("strace").empty())
        return "strace is not installed";
    return "";
}

} // namespace

TEST_P(Injected, EndsTheRunAsItShould)
{
    const InjectedRow &c = GetParam();
    if (const std::string why = cannot_inject(); !why.empty())
        INTECHO_SKIP() << why;
    // One run of the row's set-up, with prefix before intecho; where the
    // set-up names a file to read back, its bytes stand in out.
    const RunWith run = [&](const std::vector<std::string> &prefix) {
        Staged staged = c.stage(c.name);
        staged.options.prefix = prefix;
#ifdef INTECHO_SANITIZE
        staged.options.env.emplace_back(
            "ASAN_OPTIONS=detect_leaks=0"); // LeakSanitizer cannot run traced
#endif
        harness::Result r = harness::run("", staged.options);
        if (staged.read_back)
            r.out = staged.read_back();
        return r;
    };
    std::vector<Fault> faults = {c.fault};
    if (c.also.call != nullptr)
        faults.push_back(c.also);
    std::string why;
    const std::vector<std::string> prefix = injecting(faults, run, why);
    if (!why.empty())
        INTECHO_SKIP() << why;
    ASSERT_FALSE(prefix.empty());
    const harness::Result r = run(prefix);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    expected::check_ended(r, c.status);
}

} // namespace fixtures
