// SPDX-License-Identifier: MIT
#include "fixtures.h"

#include "expected.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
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

Staged same_file(const std::string &name) { return same_file_holding(name, "42\n"); }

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
        Staged staged = c.set_up(c.name);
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
