// SPDX-License-Identifier: MIT
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace harness {

namespace {
// The monotonic clock keeps deadlines right when the wall clock is set. Whole milliseconds are
// cut, not rounded: 12 s and 345678901 ns give 12345.
long long now_ms()
{
    timespec t{};
    (void)clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec * 1000LL) + (t.tv_nsec / 1000000);
}

// What this process needs, whatever state its parent left it in, before
// it starts a child.
void prepare_process()
{
    // A function-local static is initialised once, so later calls from the Child constructor cost
    // nothing and repeat none of these steps.
    static const bool done = [] {
        // A write to a child that has stopped reading must fail, not kill us.
        (void)signal(SIGPIPE, SIG_IGN);
        // Inherited SIG_IGN would make the kernel reap our children itself.
        (void)signal(SIGCHLD, SIG_DFL);
        // Hundreds of runs end in libf2c's abort: no core files, nothing for
        // a core handler to log.  The children inherit the limit.
        const rlimit none{0, 0};
        (void)setrlimit(RLIMIT_CORE, &none);
        // The test may itself run with a standard stream closed (CI gives it
        // no standard input); a pipe would then land on fd 0, 1 or 2 and be
        // lost in the child's redirections.
        for (int fd = 0; fd <= 2; ++fd)
            if (fcntl(fd, F_GETFD) == -1)
                (void)open("/dev/null", O_RDWR);
        return true;
    }();
    (void)done;
}

// Leaves -1 behind, the mark for "no descriptor", so that a second call or a destructor never
// closes a number that has since been reused.
void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Moves ownership to the caller: the Pipe it came from then holds -1, and its destructor leaves
// the descriptor open.
int take(int &fd)
{
    const int taken = fd;
    fd = -1;
    return taken;
}

// Reads what the non-blocking fd has into sink; closes fd at end of file.
void collect(int &fd, std::string &sink)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            sink.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means only that nothing is there for now, so fd stays open. End of file or any
        // other error turns it into -1, which is what ends the reading loop in Child::finish.
        if (n == 0 || errno != EAGAIN)
            close_fd(fd);
        return;
    }
}

// Splits at white space without any quoting: "valgrind -q" gives two words. Unset or blank gives
// none, which wrapped() takes as no wrapper.
std::vector<std::string> wrapper_words()
{
    std::vector<std::string> words;
    if (const char *w = std::getenv("INTECHO_TEST_WRAPPER")) {
        std::istringstream in(w);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

// Gives at most the first 512 bytes, and an empty string if the file cannot be opened, as when the
// process is gone.
std::string read_proc(pid_t pid, const char *what)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + what;
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        text.assign(buf, n);
        (void)std::fclose(f);
    }
    return text;
}

// What kind of machine an ELF file is for: class, byte order and machine,
// which sit at the same place in every ELF header.
std::string machine_of(const std::string &path)
{
    std::ifstream elf(path, std::ios::binary);
    char header[20] = {};
    elf.read(header, sizeof header);
    if (!elf || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return "";
    // The two machine bytes are compared as they stand, so no byte swapping is needed. The braces
    // build a string of exactly four characters, zero bytes included; x86-64 gives 2, 1, 62, 0.
    return {header[EI_CLASS], header[EI_DATA], header[18], header[19]};
}

// What the row that runs writes, and how, when its time is up: made ahead,
// as a signal handler can only write it.
char row_name[256];
char hung_note[512];
size_t hung_note_size = 0;

void on_row_time_up(int /*sig*/)
{
    const ssize_t written = ::write(STDERR_FILENO, hung_note, hung_note_size);
    (void)written; // the row fails whatever it gave
    _exit(1);
}

// Arms each row's limit as it starts, and disarms it as it ends (main).
class RowLimit : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest & /*suite*/) override
    {
        (void)signal(SIGALRM, on_row_time_up);
    }
    void OnTestStart(const testing::TestInfo &row) override
    {
        (void)std::snprintf(row_name, sizeof row_name, "%s.%s", row.test_suite_name(), row.name());
        row_may_take(5LL * 60 * 1000);
    }
    void OnTestEnd(const testing::TestInfo & /*row*/) override { (void)alarm(0); }
};

// Room for as many descriptors as a child hands back at most.
constexpr size_t most_handed = 8;

// Ends the forked child: sends either the descriptors or the reason for having none, and never
// returns.
void hand_back(int socket, const std::vector<int> &fds, const std::string &why)
{
    char byte = 0;
    // Descriptors travel only along with ordinary data on a stream socket, hence the single zero
    // byte when there is no reason to send.
    iovec data{why.empty() ? &byte : const_cast<char *>(why.data()), why.empty() ? 1 : why.size()};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * most_handed)] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    if (why.empty() && !fds.empty() && fds.size() <= most_handed) {
        header.msg_control = space;
        // CMSG_SPACE counts the padding after the data and CMSG_LEN does not: three descriptors on
        // a 64-bit machine take 32 and 28 bytes.
        header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr *c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the test
    // process, whose pending output would otherwise appear twice. The message itself keeps the
    // descriptors open.
    _exit(sendmsg(socket, &header, 0) > 0 ? 0 : 1);
}

// The text goes out in one write because the kernel takes an ID map only once and whole; a short
// write counts as failure.
bool put(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        (void)close(fd);
    return done;
}

// A mount namespace of this process's own, whose mounts reach no other.
bool own_mounts(std::string &why)
{
    // The IDs are read before unshare: in a new user namespace without a map they would show as
    // the overflow ID.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Root may make a mount namespace directly. Anyone else needs a user namespace with it, in
    // which the process has the required capability.
    if (unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) {
        why = std::string("no mount namespace of the test's own here: unshare: ") +
              std::strerror(errno);
        return false;
    }
    // Without privilege, gid_map can be written only after setgroups is denied, so the order
    // matters. For user 1000 the map reads "0 1000 1": ID 0 inside is 1000 outside, for one ID.
    if (uid != 0 && (!put("/proc/self/setgroups", "deny") ||
                     !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                     !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
        why = std::string("no user namespace of the test's own here: ") + std::strerror(errno);
        return false;
    }
    // The new namespace starts with copies of mounts that may be shared; until they are made
    // private, a mount made here could spread to the original.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("mounts that reach no other namespace: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// A setting of the suite's environment that intecho must not inherit: the
// dynamic loader's (LD_DEBUG writes on standard error; a library that
// whoever runs the suite preloads, such as a build environment's
// libfaketime, opens a file at the lowest free descriptor, and makes
// system calls of its own), and libfaketime's.  A row's own preload is
// given apart.
bool not_inherited(std::string_view name)
{
    return name.rfind("LD_", 0) == 0 || name.rfind("FAKETIME", 0) == 0 ||
           name == "DONT_FAKE_MONOTONIC";
}

// This process's environment but what it must not inherit, with the
// settings given (NAME=value) in place of its own of those names.
std::vector<std::string> environment_with(const std::vector<std::string> &env)
{
    std::vector<std::string> words(env);
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view name(*e, std::strcspn(*e, "="));
        if (!not_inherited(name) && std::none_of(env.begin(), env.end(), [&](const std::string &w) {
                return w.compare(0, name.size() + 1, std::string(name) + "=") == 0;
            }))
            words.emplace_back(*e);
    }
    return words;
}

// How many children the descriptor limit leaves room for: each holds three
// of this process's descriptors while it runs, and its start three more.
size_t room_for_children()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    size_t open_now = 0;
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr)
            ++open_now;
        (void)closedir(fds);
    }
    const size_t free = limit.rlim_cur > open_now + 3 ? size_t(limit.rlim_cur) - open_now - 3 : 0;
    return std::max<size_t>(1, free / 3);
}

} // namespace

// An empty variable counts as unset and leaves the path compiled in.
std::string program()
{
    const char *path = std::getenv("INTECHO_TEST_PROGRAM");
    return path != nullptr && *path != '\0' ? path : INTECHO_PATH;
}

bool wrapped() { return !wrapper_words().empty(); }

bool no_skip()
{
    const char *set = std::getenv("INTECHO_TEST_NO_SKIP");
    return set != nullptr && *set != '\0';
}

// Empty when the file cannot be read or is not ELF. ElfW picks the structures of the harness's own
// word size, so the fields have meaning only for a program of the same class.
std::vector<ElfW(Phdr)> program_headers(const std::string &path)
{
    std::ifstream elf(path, std::ios::binary);
    ElfW(Ehdr) header{};
    elf.read(reinterpret_cast<char *>(&header), sizeof header);
    std::vector<ElfW(Phdr)> segments;
    // A file shorter than the header puts the stream in a failed state, so that is caught here
    // along with a wrong magic number.
    if (!elf || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return segments;
    for (unsigned i = 0; i < header.e_phnum && elf; ++i) {
        ElfW(Phdr) segment{};
        // The stride comes from the file, not from sizeof: with a table at 64 and entries of 56
        // bytes, entry 2 is at 64 + 2 * 56 = 176.
        elf.seekg(std::streamoff(header.e_phoff + (ElfW(Off)(i) * header.e_phentsize)));
        elf.read(reinterpret_cast<char *>(&segment), sizeof segment);
        segments.push_back(segment);
    }
    return segments;
}

// Compares the program with the running test itself. A program that cannot be read yields an empty
// string and counts as not native, even if both are empty.
bool native()
{
    const std::string machine = machine_of(program());
    return !machine.empty() && machine == machine_of("/proc/self/exe");
}

std::string find_program(std::string_view name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH stands for the current directory: ":/bin" tries "./name" and then
        // "/bin/name". The first executable match wins.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + std::string(name);
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Returns the reason why a preload is impossible, or an empty string if it is possible. The
// wrapper is ruled out first, since LD_PRELOAD would act on it whatever the program is.
std::string cannot_preload()
{
    if (wrapped())
        return "runs go through INTECHO_TEST_WRAPPER, into which the library would be preloaded";
    const std::vector<ElfW(Phdr)> segments = program_headers(program());
    if (segments.empty())
        return program() + " is no ELF program that can be read";
    // PT_INTERP names the dynamic loader, and it is the loader that acts on LD_PRELOAD.
    if (std::none_of(segments.begin(), segments.end(),
                     [](const auto &s) { return s.p_type == PT_INTERP; }))
        return "intecho is linked statically: no library can be preloaded into it";
    return "";
}

// Returns the line that qemu itself adds when the program aborts, but only if text holds it, so
// that a caller can tell it from the program's own output.
std::string wrapper_note(std::string_view text)
{
    const std::vector<std::string> words = wrapper_words();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare "qemu-arm" is compared
    // from its start; "/usr/bin/qemu-arm" is compared from 9.
    if (words.empty() || words.front().compare(words.front().rfind('/') + 1, 5, "qemu-") != 0)
        return "";
    std::string note = "qemu: uncaught target signal " + std::to_string(SIGABRT) + " (" +
                       strsignal(SIGABRT) + ") - core dumped\n";
    return text.find(note) != std::string_view::npos ? note : "";
}

// Counts the processors this process may run on, which can be fewer than the machine has. If the
// mask cannot be read the answer is 1, and it is never 0.
unsigned cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// A wrapper slows the program down, so each limit grows tenfold: 10000 ms becomes 100000 ms.
long long limit_ms(long long plain_ms) { return wrapped() ? 10 * plain_ms : plain_ms; }

void row_may_take(long long plain_ms)
{
    const long long seconds = (limit_ms(plain_ms) + 999) / 1000;
    const int n =
        std::snprintf(hung_note, sizeof hung_note,
                      "%s took more than %lld s, its limit: taken for hung\n", row_name, seconds);
    hung_note_size = n > 0 ? std::min(size_t(n), sizeof hung_note - 1) : 0;
    (void)alarm(unsigned(seconds));
}

bool nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

void set_nonblocking(int fd, bool on)
{
    const int flags = fcntl(fd, F_GETFL);
    EXPECT_NE(flags, -1) << "fcntl F_GETFL: " << std::strerror(errno);
    EXPECT_EQ(fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK), 0)
        << "fcntl F_SETFL: " << std::strerror(errno);
}

Pipe::Pipe()
{
    int fds[2];
    // Close-on-exec keeps both ends out of the children, except for the copies made on purpose. A
    // stray write end in another child would hold back end of file from the reader.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    read = fds[0];
    write = fds[1];
}

Pipe::~Pipe()
{
    close_fd(read);
    close_fd(write);
}

void Pipe::close_read() { close_fd(read); }

void Pipe::close_write() { close_fd(write); }

std::string fill(int write_end)
{
    const int size = fcntl(write_end, F_GETPIPE_SZ);
    if (size < 0) {
        // A socket: as much as it takes without waiting.
        std::string bytes;
        const std::string block(4096, 'f');
        for (ssize_t n = 0; n >= 0; bytes.append(block, 0, size_t(std::max<ssize_t>(n, 0))))
            n = send(write_end, block.data(), block.size(), MSG_DONTWAIT);
        EXPECT_EQ(errno, EAGAIN) << "filling a socket: " << std::strerror(errno);
        return bytes;
    }
    std::string bytes(static_cast<size_t>(size), 'f');
    const ssize_t n = ::write(write_end, bytes.data(), bytes.size());
    EXPECT_EQ(n, ssize_t(bytes.size())) << "filling a pipe: " << std::strerror(errno);
    return bytes;
}

Terminal::Terminal(int slave_flags)
{
    char name[64];
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
        ptsname_r(master, name, sizeof name) == 0) {
        slave = open(name, slave_flags | O_NOCTTY | O_CLOEXEC);
        this->name = name;
    }
    if (slave < 0)
        why = std::string("a new terminal: ") + std::strerror(errno);
}

Terminal::~Terminal()
{
    close_fd(slave);
    close_fd(master);
}

// Runs make in a forked child and receives copies of the descriptors it opened, so whatever make
// changes in its own process ends with that child. An empty result means failure, and only then is
// why set.
std::vector<int> opened_in_child(const std::function<std::vector<int>(std::string &why)> &make,
                                 std::string &why)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = std::string("socketpair: ") + std::strerror(errno);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        std::string failed;
        const std::vector<int> fds = make(failed);
        // If make gives a reason, that is sent and its descriptors are dropped.
        hand_back(pair[1], fds, failed.empty() && fds.empty() ? "nothing was opened" : failed);
    }
    (void)close(pair[1]);
    char text[512];
    iovec data{text, sizeof text};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * most_handed)] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = space;
    header.msg_controllen = sizeof space;
    // The parent has closed its copy of pair[1], so a child that dies without sending makes
    // recvmsg return 0 instead of waiting forever. After a failed fork there is nobody to hear
    // from.
    const ssize_t n = child > 0 ? recvmsg(pair[0], &header, MSG_CMSG_CLOEXEC) : -1;
    std::vector<int> fds;
    const cmsghdr *c = n > 0 ? CMSG_FIRSTHDR(&header) : nullptr;
    if (c != nullptr && c->cmsg_type == SCM_RIGHTS) {
        // The length includes the header: 28 bytes less 16 leave 12, which is three descriptors of
        // 4 bytes.
        fds.resize((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        std::memcpy(fds.data(), CMSG_DATA(c), fds.size() * sizeof(int));
    }
    // One byte is the filler sent in place of a reason; only a longer message is text, cut at the
    // size of the buffer.
    if (fds.empty())
        why = n > 1 ? std::string(text, size_t(n)) : "the child handed back nothing";
    (void)close(pair[0]);
    // After a failed fork child is -1, and waitpid would then wait for any child of the test.
    if (child > 0)
        (void)waitpid(child, nullptr, 0);
    return fds;
}

// As opened_in_child, but make runs inside a mount namespace of its own. The descriptors stay
// usable after that namespace is gone, since an open file keeps its mount alive.
std::vector<int> opened_apart(const std::function<std::vector<int>(std::string &why)> &make,
                              std::string &why)
{
    return opened_in_child(
        [&](std::string &failed) { return own_mounts(failed) ? make(failed) : std::vector<int>{}; },
        why);
}

// Only composes the path and creates nothing. The process ID keeps tests running side by side
// apart; within one process the names must differ.
ScratchFile::ScratchFile(std::string_view name)
    : path_(testing::TempDir() + "intecho-" + std::to_string(getpid()) + "-" + std::string(name))
{
}

ScratchFile::~ScratchFile() { (void)std::remove(path_.c_str()); }

std::string drain(int fd)
{
    std::string bytes;
    pollfd p{fd, POLLIN, 0};
    char buf[65536];
    // A timeout of 0 takes what is there now and never waits for more. A hang-up also wakes poll,
    // and the read that follows then ends the loop.
    while (poll(&p, 1, 0) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// wait_status means something only once the child has been reaped, so an unreaped child matches no
// code.
bool Result::exited(int code) const
{
    return reaped && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

bool Result::killed_by(int sig) const
{
    return reaped && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig;
}

std::string ending(const Result &r)
{
    // Asked first, since a child killed at its deadline would otherwise be reported as killed by
    // SIGKILL.
    if (r.timed_out)
        return "timed out";
    if (!r.reaped)
        return "never reaped";
    if (WIFEXITED(r.wait_status))
        return "exit status " + std::to_string(WEXITSTATUS(r.wait_status));
    if (WIFSIGNALED(r.wait_status))
        return "killed by signal " + std::to_string(WTERMSIG(r.wait_status));
    return "wait status " + std::to_string(r.wait_status);
}

Child::Child(const Options &options) : deadline_ms_(now_ms() + limit_ms(options.timeout_ms))
{
    // Run directly, a program for another machine could not be watched
    // waiting (/proc/PID/syscall gives this machine's numbers): every row
    // would wait out its deadlines.
    if (options.instead.empty() && !wrapped() && !machine_of(program()).empty() && !native()) {
        ADD_FAILURE() << program() << " is a program for another machine: run it through "
                      << "INTECHO_TEST_WRAPPER (qemu-user for that machine)";
        return;
    }
    prepare_process();

    // Each descriptor in turn; the harness keeps the other end of its pipes.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const Stream *streams[] = {&options.in, &options.out, &options.err};
    Pipe pipes[3];
    for (int fd = 0; fd <= 2; ++fd) {
        const Stream &s = *streams[fd];
        switch (s.kind) {
        case Stream::Kind::pipe:
            posix_spawn_file_actions_adddup2(&fa, fd == 0 ? pipes[fd].read : pipes[fd].write, fd);
            break;
        case Stream::Kind::closed: posix_spawn_file_actions_addclose(&fa, fd); break;
        case Stream::Kind::path:
            posix_spawn_file_actions_addopen(&fa, fd, s.path.c_str(), s.flags, 0644);
            break;
        case Stream::Kind::descriptor: posix_spawn_file_actions_adddup2(&fa, s.fd, fd); break;
        }
    }
    // LD_PRELOAD splits its list at blanks and colons, which the library's
    // path may hold (a checkout in "My projects"): intecho gets the library
    // as a descriptor, and the loader opens it by that.
    std::vector<std::string> env(options.env);
    int library = -1;
    if (!options.preload.empty()) {
        constexpr int preloaded = 8;
        library = open(options.preload.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(library, 0) << options.preload << ": " << std::strerror(errno);
        posix_spawn_file_actions_adddup2(&fa, library, preloaded);
        env.push_back("LD_PRELOAD=/proc/self/fd/" + std::to_string(preloaded));
    }
    // Opened without O_NOCTTY by the leader of a new session, which has no
    // controlling terminal yet, a terminal becomes its controlling one.
    constexpr int spare = 9;
    if (!options.controlling_terminal.empty()) {
        posix_spawn_file_actions_addopen(&fa, spare, options.controlling_terminal.c_str(), O_RDWR,
                                         0);
        posix_spawn_file_actions_addclose(&fa, spare);
    }

    // The child starts as from a shell: the default action for every
    // signal, whatever this process ignores, but for those it is to find
    // ignored, which this process ignores while it starts it; and no signal
    // blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigfillset(&defaults);
    std::vector<std::pair<int, struct sigaction>> restore;
    for (const int sig : options.ignored) {
        sigdelset(&defaults, sig);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        restore.emplace_back(sig, ignore);
        (void)sigaction(sig, &ignore, &restore.back().second);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : options.blocked)
        sigaddset(&blocked, sig);
    posix_spawnattr_setsigmask(&attr, &blocked);
    // A process group of its own, or a session: what it starts (intecho,
    // when the child is a tracer) ends with it, should the deadline come.
    const bool session = options.new_session || !options.controlling_terminal.empty();
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        (session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP));

    std::vector<std::string> words = options.instead;
    if (words.empty()) {
        words = wrapper_words();
        words.insert(words.end(), options.prefix.begin(), options.prefix.end());
        words.push_back(program());
    }
    std::vector<std::string> env_words = environment_with(env);
    std::vector<char *> envp;
    envp.reserve(env_words.size() + 1);
    for (std::string &w : env_words)
        envp.push_back(w.data());
    envp.push_back(nullptr);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    started_ = posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) == 0;
    for (const auto &[sig, was] : restore)
        (void)sigaction(sig, &was, nullptr);
    if (!started_)
        pid_ = -1;
    close_fd(library);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);

    if (options.in.kind == Stream::Kind::pipe)
        in_ = take(pipes[0].write);
    if (options.out.kind == Stream::Kind::pipe)
        out_ = take(pipes[1].read);
    if (options.err.kind == Stream::Kind::pipe)
        err_ = take(pipes[2].read);
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            set_nonblocking(fd);
}

Child::~Child()
{
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ > 0) {
        // The negative number kills the whole group. The wait then removes the zombie; once a
        // child is reaped pid_ is -1, so a reused number is never hit.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// False has two meanings, told apart by pid_: still positive, the child is running on; -1, the
// wait itself failed and there is nothing left to wait for.
bool Child::reap(int flags)
{
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid_, &status, flags);
        if (got == pid_) {
            result_.wait_status = status;
            result_.reaped = true;
            pid_ = -1;
            return true;
        }
        if (got == 0)
            return false;
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid " << pid_ << ": " << std::strerror(errno);
            pid_ = -1;
            return false;
        }
    }
}

void Child::kill_if_overdue()
{
    if (result_.timed_out || pid_ <= 0 || now_ms() <= deadline_ms_)
        return;
    // A child that ended in time but was not collected yet is no timeout.
    if (reap(WNOHANG) || pid_ <= 0)
        return;
    // Only kills and marks; the child is still to be collected, by finish() or the destructor.
    kill(-pid_, SIGKILL);
    result_.timed_out = true;
}

// One round of the event loop: enforces the deadline, waits at most wait_ms, gathers output, and
// tells whether in_ can be written without blocking.
bool Child::pump(int wait_ms, bool writing)
{
    kill_if_overdue();
    // poll skips negative descriptors, so closed streams need no special case, and with all three
    // at -1 this is a plain sleep.
    pollfd fds[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {writing ? in_ : -1, POLLOUT, 0}};
    if (poll(fds, 3, wait_ms) <= 0)
        return false;
    if (fds[0].revents != 0)
        collect(out_, result_.out);
    if (fds[1].revents != 0)
        collect(err_, result_.err);
    return fds[2].revents != 0;
}

// Gathers output while it writes: a child stuck on a full output pipe would stop reading its
// input, and both sides would wait for each other. Returns with bytes unsent if the child closes
// its input or times out.
void Child::send(std::string_view bytes)
{
    while (!bytes.empty() && in_ >= 0 && !result_.timed_out) {
        if (!pump(50, true))
            continue;
        ssize_t n = write(in_, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            close_fd(in_); // intecho closed its standard input
    }
}

void Child::close_input() { close_fd(in_); }

// What was gathered so far stays in the result; the child's next write meets a pipe without a
// reader.
void Child::close_output() { close_fd(out_); }

bool Child::await_read() { return await_call({SYS_read}, 0); }

// musl writes standard output with writev(2), glibc with write(2); before
// the write, intecho waits for room in poll(2), or ppoll(2), of which it
// makes no other that waits.
bool Child::await_write()
{
#ifdef SYS_poll
    return await_call({SYS_write, SYS_writev}, 1, {SYS_poll, SYS_ppoll});
#else
    return await_call({SYS_write, SYS_writev}, 1, {SYS_ppoll});
#endif
}

bool Child::await_call(std::initializer_list<long> numbers, int fd,
                       std::initializer_list<long> on_any)
{
    // /proc/PID/syscall starts with the number of the system call the
    // process waits in, then its arguments in hex, the descriptor first.
    // The numbers are those of the harness's own machine, which is the
    // process's: intecho built for it, or a wrapper built for it (valgrind,
    // or qemu-user running a foreign intecho).
    std::vector<std::string> prefixes;
    for (const long number : numbers) {
        char prefix[32];
        (void)std::snprintf(prefix, sizeof prefix, "%ld 0x%x ", number, fd);
        prefixes.emplace_back(prefix);
    }
    for (const long number : on_any)
        prefixes.push_back(std::to_string(number) + " ");
    const long long bound = now_ms() + limit_ms(10000);
    while (pid_ > 0 && !result_.timed_out) {
        // The state follows the parenthesised command name; gone or a
        // zombie, it will wait for nothing any more.
        const std::string stat = read_proc(pid_, "stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' ||
            stat[paren + 2] == 'X')
            return false;
        const std::string syscall = read_proc(pid_, "syscall");
        for (const std::string &prefix : prefixes)
            if (syscall.rfind(prefix, 0) == 0)
                return true;
        if (now_ms() > bound) {
            ADD_FAILURE() << "intecho never blocked in system call "
                          << testing::PrintToString(prefixes.front()) << " (or the like) on fd "
                          << fd << ": /proc/" << pid_ << "/syscall shows "
                          << testing::PrintToString(syscall);
            return false;
        }
        pump(1, false);
    }
    return false;
}

long Child::peak_kb() const
{
    // "VmHWM:     1256 kB"
    const std::string status = read_proc(pid_, "status");
    // The newline ties the match to the start of a line; with it the label is 7 characters long,
    // and strtol skips the blanks before the number.
    const size_t at = status.find("\nVmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 7, nullptr, 10);
}

// Reaches the child alone, not its group, unlike the kill at the deadline.
void Child::send_signal(int sig) const
{
    if (pid_ > 0)
        kill(pid_, sig);
}

// Looks at all output since the start, so a line that came earlier satisfies it at once. Any fd
// other than 1 means standard error.
bool Child::await_line(int fd)
{
    const long long bound = now_ms() + limit_ms(10000);
    const std::string &text = fd == 1 ? result_.out : result_.err;
    while (text.find('\n') == std::string::npos) {
        if ((fd == 1 ? out_ : err_) < 0 || result_.timed_out || now_ms() > bound)
            return false;
        pump(50, false);
    }
    return true;
}

// Closes the input first, so that a child reading to end of file can finish, then reads both
// outputs to their end before reaping. A process that the child left behind can hold an output
// open until the deadline.
Result Child::finish()
{
    close_fd(in_);
    while (out_ >= 0 || err_ >= 0)
        pump(50, false);
    // With no pipe of the harness's left to watch, the deadline still holds.
    while (pid_ > 0 && !reap(WNOHANG)) {
        // The child has been sent SIGKILL by now, so waiting without WNOHANG does not last.
        if (result_.timed_out) {
            (void)reap(0);
            break;
        }
        kill_if_overdue();
        (void)usleep(2000);
    }
    if (!started_) {
        result_.err += "intecho could not be started";
        // The exit code sits in the second byte of a wait status: 127 << 8 reads as exit status
        // 127, which a shell gives for a command not found.
        result_.wait_status = 127 << 8;
        result_.reaped = true;
    }
    return result_;
}

Result run(std::string_view input, const Options &options)
{
    Child child(options);
    child.send(input);
    return child.finish();
}

void run_all(const std::vector<std::string> &inputs, const Options &options, size_t together,
             const std::function<void(size_t, const Result &)> &check)
{
    together = std::min(together, room_for_children());
    for (size_t start = 0; start < inputs.size() && !testing::Test::HasFailure();
         start += together) {
        const size_t end = std::min(inputs.size(), start + together);
        std::vector<std::unique_ptr<Child>> children;
        for (size_t i = start; i < end; ++i) {
            children.push_back(std::make_unique<Child>(options));
            children.back()->send(inputs[i]);
            children.back()->close_input();
        }
        for (size_t i = start; i < end; ++i)
            check(i, children[i - start]->finish());
    }
}

} // namespace harness

// The suite's main: GoogleTest's, with each row's time limit, which
// GoogleTest takes and deletes.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(
        std::make_unique<harness::RowLimit>().release());
    return RUN_ALL_TESTS();
}
