// SPDX-License-Identifier: MIT
// The kinds of standard output: on each, intecho ends as its main program
// on libf2c alone ends (tests/libf2c_alone.cpp), within its limit, and the
// other end gets the same bytes; where libf2c alone loses the lines
// without a word, intecho says why and exits with status 1.  Only where a
// write waits for room (a full pipe, FIFO or socket, a stopped terminal)
// do both wait, until the room is made.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

using fixtures::AnswerRow;
using harness::Options;

namespace {

// What a kind's set-up made for one run: standard output, with SIGPIPE
// ignored unless the kind says, what it must outlive, and how the other
// end's bytes are read back (none where there is no other end); for a kind
// whose write waits for room, what makes the room once the run waits.  why
// says why the kind cannot be had here.
struct Output {
    fixtures::Staged staged;
    std::shared_ptr<fixtures::Fifo> fifo; // where it is a FIFO of the set-up's
    std::function<void()> make_room;
    std::string why;
    Output() { staged.options.ignored = {SIGPIPE}; }
};

// A copy of a descriptor, closed on exec.
int copy(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// An output on a descriptor of the set-up's, whose peer, if any, reads
// back; both closed with the last copy of what the run keeps.
Output on(int fd, int peer = -1)
{
    Output made;
    if (fd < 0)
        made.why = std::string("no descriptor of that kind: ") + std::strerror(errno);
    made.staged.options.out = harness::shared(fd);
    made.staged.kept = {fixtures::closing(fd), fixtures::closing(peer)};
    if (peer >= 0)
        made.staged.read_back = [peer] { return harness::drain(peer); };
    return made;
}

// Full when the run starts: the room is made by reading the fill, which
// does not count as what the peer got.
Output filled(Output made, int peer)
{
    if (!made.why.empty())
        return made;
    auto got = std::make_shared<std::string>();
    const size_t fill = harness::fill(made.staged.options.out.fd).size();
    made.make_room = [got, peer] { *got += harness::drain(peer); };
    made.staged.read_back = [got, peer, fill] {
        *got += harness::drain(peer);
        return got->substr(std::min(fill, got->size()));
    };
    return made;
}

// intecho's end of a pipe, and the test's.
Output pipe_end(int end, bool full = false)
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    Output made = on(fds[end], fds[1 - end]);
    return full ? filled(std::move(made), fds[0]) : made;
}

Output pipe_writer() { return pipe_end(1); }
Output pipe_full() { return pipe_end(1, true); }
// `1<&0' of a pipe whose writer is still there: open for reading only.
Output pipe_reader() { return pipe_end(0); }

Output pipe_whose_reader_is_gone()
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    (void)close(fds[0]);
    return on(fds[1]);
}

// SIGPIPE ends the run, as it ends libf2c alone.
Output pipe_whose_reader_is_gone_sigpipe_default()
{
    Output made = pipe_whose_reader_is_gone();
    made.staged.options.ignored.clear();
    return made;
}

// A FIFO of the test's, intecho's side opened in mode, the test's own
// other side kept, or closed; the bytes are read back from the FIFO.
Output fifo(int mode, bool other_kept = true)
{
    auto fifo = std::make_shared<fixtures::Fifo>("output-fifo", mode);
    Output made;
    if (fifo->input < 0) {
        made.why = std::string("no FIFO: ") + std::strerror(errno);
        return made;
    }
    // Blocking, as a shell opens it once the other side is there.
    harness::set_nonblocking(fifo->input, false);
    if (!other_kept)
        (void)close(std::exchange(fifo->other, -1));
    made.staged.options.out = harness::shared(fifo->input);
    made.fifo = fifo;
    const int reader = mode == O_WRONLY ? fifo->other : fifo->input;
    if (reader >= 0)
        made.staged.read_back = [reader] { return harness::drain(reader); };
    return made;
}

Output fifo_write_only() { return fifo(O_WRONLY); }
Output fifo_read_write() { return fifo(O_RDWR); }
// `exec 3<>p; intecho 1<p': its writer still there.
Output fifo_read_only() { return fifo(O_RDONLY); }
Output fifo_whose_reader_is_gone() { return fifo(O_WRONLY, false); }

Output fifo_full()
{
    Output made = fifo(O_WRONLY);
    if (!made.why.empty())
        return made;
    const int reader = made.fifo->other;
    return filled(std::move(made), reader);
}

// A pair of connected Unix sockets of type: intecho's and its peer's.
Output socket_pair(int type, bool full = false)
{
    int fds[2] = {-1, -1};
    (void)socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds);
    Output made = on(fds[0], fds[1]);
    return full ? filled(std::move(made), fds[1]) : made;
}

Output stream_socket() { return socket_pair(SOCK_STREAM); }
Output stream_socket_full() { return socket_pair(SOCK_STREAM, true); }
Output datagram_socket() { return socket_pair(SOCK_DGRAM); }
Output seqpacket_socket() { return socket_pair(SOCK_SEQPACKET); }

Output stream_socket_whose_peer_is_gone()
{
    int fds[2] = {-1, -1};
    (void)socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    (void)close(fds[1]);
    return on(fds[0]);
}

Output stream_socket_shut_for_writing()
{
    Output made = socket_pair(SOCK_STREAM);
    (void)shutdown(made.staged.options.out.fd, SHUT_WR);
    return made;
}

Output unconnected(int domain, int type) { return on(socket(domain, type | SOCK_CLOEXEC, 0)); }

Output stream_socket_unconnected() { return unconnected(AF_UNIX, SOCK_STREAM); }
Output datagram_socket_unconnected() { return unconnected(AF_UNIX, SOCK_DGRAM); }
Output seqpacket_socket_unconnected() { return unconnected(AF_UNIX, SOCK_SEQPACKET); }
Output tcp_socket_unconnected() { return unconnected(AF_INET, SOCK_STREAM); }

// Listening on an address of its own, which needs no network: a Unix
// socket's autobound one (an address of the family alone), TCP's any port.
Output listening(int domain, int type)
{
    Output made = unconnected(domain, type);
    const int fd = made.staged.options.out.fd;
    sockaddr_storage own = {};
    own.ss_family = sa_family_t(domain);
    if (made.why.empty() && ((domain == AF_UNIX && bind(fd, reinterpret_cast<sockaddr *>(&own),
                                                        sizeof own.ss_family) != 0) ||
                             listen(fd, 1) != 0))
        made.why = std::string("a listening socket: ") + std::strerror(errno);
    return made;
}

Output stream_socket_listening() { return listening(AF_UNIX, SOCK_STREAM); }
Output seqpacket_socket_listening() { return listening(AF_UNIX, SOCK_SEQPACKET); }
Output tcp_socket_listening() { return listening(AF_INET, SOCK_STREAM); }

// A terminal of the test's, which hands over intecho's bytes as they are:
// intecho gets its slave side opened in mode, or a copy of its master
// side; the other side reads back.  Stopped, its output waits for ^Q, which
// makes the room where intecho may write.
Output terminal(int mode, bool master = false, bool stopped = false)
{
    const harness::Terminal t;
    Output made;
    if (!t.made() || !fixtures::verbatim(t.slave)) {
        made.why = t.made() ? "the terminal cannot be set" : t.why;
        return made;
    }
    if (stopped) {
        EXPECT_EQ(tcflow(t.slave, TCOOFF), 0) << std::strerror(errno);
    }
    const int fd = master ? copy(t.master) : open(t.name.c_str(), mode | O_NOCTTY | O_CLOEXEC);
    made = on(fd, copy(master ? t.slave : t.master));
    const int slave = copy(t.slave);
    made.staged.kept.push_back(fixtures::closing(slave));
    if (stopped && (mode & O_ACCMODE) != O_RDONLY)
        made.make_room = [slave] { EXPECT_EQ(tcflow(slave, TCOON), 0) << std::strerror(errno); };
    return made;
}

Output terminal_read_write() { return terminal(O_RDWR); }
Output terminal_write_only() { return terminal(O_WRONLY); }
Output terminal_read_only() { return terminal(O_RDONLY); }
Output terminal_stopped() { return terminal(O_RDWR, false, true); }
Output terminal_stopped_read_only() { return terminal(O_RDONLY, false, true); }
Output terminal_master_side() { return terminal(O_RDWR, true); }

// A master side of its own, opened for reading only (a copy would share
// the open file's access mode).
Output terminal_master_side_read_only()
{
    return on(open("/dev/ptmx", O_RDONLY | O_NOCTTY | O_CLOEXEC));
}

// A path opened as a shell's redirection opens it; a file's bytes are read
// back from it.
Output path(const char *name, int flags)
{
    Output made;
    made.staged.options.out = harness::opened(name, flags);
    return made;
}

Output file(int flags)
{
    // Empty: libf2c alone would cut what it held (files.cpp).
    auto f = std::make_shared<harness::ScratchFile>("output-file");
    fixtures::write_file(f->path(), "");
    Output made = path(f->path().c_str(), flags);
    made.staged.kept = {f};
    made.staged.read_back = [f] { return fixtures::read_file(f->path()); };
    return made;
}

Output file_truncated() { return file(O_WRONLY | O_CREAT | O_TRUNC); }
Output file_appended() { return file(O_WRONLY | O_CREAT | O_APPEND); }
Output file_read_write() { return file(O_RDWR | O_CREAT); }
Output file_read_only() { return file(O_RDONLY); }
Output directory() { return path("/", O_RDONLY); }
Output dev_null() { return path("/dev/null", O_WRONLY); }
Output dev_full() { return path("/dev/full", O_WRONLY); }
// Takes any write at once, though poll may never call it writable.
Output dev_random() { return path("/dev/random", O_WRONLY); }

Output closed()
{
    Output made;
    made.staged.options.out = harness::closed();
    return made;
}

// The kernel's event descriptors.
Output event_fd() { return on(eventfd(0, EFD_CLOEXEC)); }
Output timer_fd() { return on(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)); }
Output inotify_fd() { return on(inotify_init1(IN_CLOEXEC)); }
Output epoll_fd() { return on(epoll_create1(EPOLL_CLOEXEC)); }

Output signal_fd()
{
    sigset_t none;
    (void)sigemptyset(&none);
    return on(signalfd(-1, &none, SFD_CLOEXEC));
}

Output pid_fd() { return on(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0))); }

// A file of the kernel's that poll never calls writable, which root alone
// may open for writing.
Output proc_mounts()
{
    const int fd = open("/proc/self/mounts", O_RDWR | O_CLOEXEC);
    const int error = errno;
    Output made = on(fd);
    if (fd < 0)
        made.why = std::string("/proc/self/mounts for writing: ") + std::strerror(error);
    return made;
}

// ENOTCONN, in the words of intecho's C library.
#ifdef INTECHO_TEST_MUSL
constexpr std::string_view not_connected = "Socket not connected";
#else
constexpr std::string_view not_connected = "Transport endpoint is not connected";
#endif

// A kind of standard output, and why a write there fails, in strerror's
// words: none where it takes the lines.
struct KindRow : fixtures::Row {
    Output (*set_up)();
    std::string_view error;
};

const KindRow kinds[] = {
    {{"Pipe"}, pipe_writer, ""},
    {{"PipeFull"}, pipe_full, ""},
    {{"PipeWhoseReaderIsGone"}, pipe_whose_reader_is_gone, "Broken pipe"},
    {{"PipeWhoseReaderIsGoneSigpipeDefault"}, pipe_whose_reader_is_gone_sigpipe_default, ""},
    {{"PipeReader"}, pipe_reader, "Bad file descriptor"},
    {{"FifoWriteOnly"}, fifo_write_only, ""},
    {{"FifoReadWrite"}, fifo_read_write, ""},
    {{"FifoReadOnly"}, fifo_read_only, "Bad file descriptor"},
    {{"FifoFull"}, fifo_full, ""},
    {{"FifoWhoseReaderIsGone"}, fifo_whose_reader_is_gone, "Broken pipe"},
    {{"StreamSocket"}, stream_socket, ""},
    {{"StreamSocketFull"}, stream_socket_full, ""},
    {{"StreamSocketWhosePeerIsGone"}, stream_socket_whose_peer_is_gone, "Broken pipe"},
    {{"StreamSocketShutForWriting"}, stream_socket_shut_for_writing, "Broken pipe"},
    {{"StreamSocketUnconnected"}, stream_socket_unconnected, not_connected},
    {{"StreamSocketListening"}, stream_socket_listening, not_connected},
    {{"DatagramSocket"}, datagram_socket, ""},
    {{"DatagramSocketUnconnected"}, datagram_socket_unconnected, not_connected},
    {{"SeqpacketSocket"}, seqpacket_socket, ""},
    {{"SeqpacketSocketUnconnected"}, seqpacket_socket_unconnected, not_connected},
    {{"SeqpacketSocketListening"}, seqpacket_socket_listening, not_connected},
    {{"TcpSocketUnconnected"}, tcp_socket_unconnected, "Broken pipe"},
    {{"TcpSocketListening"}, tcp_socket_listening, "Broken pipe"},
    {{"Terminal"}, terminal_read_write, ""},
    {{"TerminalWriteOnly"}, terminal_write_only, ""},
    {{"TerminalReadOnly"}, terminal_read_only, "Bad file descriptor"},
    {{"TerminalStopped"}, terminal_stopped, ""},
    {{"TerminalStoppedReadOnly"}, terminal_stopped_read_only, "Bad file descriptor"},
    {{"TerminalMasterSide"}, terminal_master_side, ""},
    {{"TerminalMasterSideReadOnly"}, terminal_master_side_read_only, "Bad file descriptor"},
    {{"DevNull"}, dev_null, ""},
    {{"DevFull"}, dev_full, "No space left on device"},
    {{"DevRandom"}, dev_random, ""},
    {{"Closed"}, closed, "Bad file descriptor"},
    {{"FileTruncated"}, file_truncated, ""},
    {{"FileAppended"}, file_appended, ""},
    {{"FileReadWrite"}, file_read_write, ""},
    {{"FileReadOnly"}, file_read_only, "Bad file descriptor"},
    {{"Directory"}, directory, "Bad file descriptor"},
    {{"Eventfd"}, event_fd, "Invalid argument"},
    {{"Timerfd"}, timer_fd, "Invalid argument"},
    {{"Signalfd"}, signal_fd, "Invalid argument"},
    {{"Inotify"}, inotify_fd, "Bad file descriptor"},
    {{"Epoll"}, epoll_fd, "Invalid argument"},
    {{"Pidfd"}, pid_fd, "Invalid argument"},
};

// Needs root.
const KindRow privileged_kinds[] = {
    {{"ProcMountsReadWrite"}, proc_mounts, "Invalid argument"},
};

// One run of program on a new output of the row's kind with the answer's
// input, SIGPIPE ignored unless the kind says: how it ended, and what the
// peer got.  Where the kind waits for room, the run must be seen to wait
// before the room is made.
struct Seen {
    harness::Result r;
    std::string peer;
};

Seen run_on(const KindRow &kind, const AnswerRow &answer, const std::string &program)
{
    Output made = kind.set_up();
    Options options = made.staged.options;
    options.timeout_ms = 10000;
    if (!program.empty())
        options.instead = {program};
    harness::Child child(options);
    child.send(answer.input);
    child.close_input();
    if (made.make_room) {
        EXPECT_TRUE(child.await_write()) << "did not wait for room";
        made.make_room();
    }
    Seen seen{child.finish(), ""};
    if (made.staged.read_back)
        seen.peer = made.staged.read_back();
    return seen;
}

class Kind : public testing::TestWithParam<std::tuple<KindRow, AnswerRow>> {};

TEST_P(Kind, EndsAsOnLibf2cAlone)
{
    const auto &[kind, answer] = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(answer.input));
    if (const std::string why = kind.set_up().why; !why.empty())
        INTECHO_SKIP() << why;
    const Seen alone = run_on(kind, answer, INTECHO_LIBF2C_ALONE);
    const Seen seen = run_on(kind, answer, "");
    EXPECT_FALSE(alone.r.timed_out) << "libf2c alone did not end";
    EXPECT_FALSE(seen.r.timed_out) << "intecho did not end within its limit";
    EXPECT_EQ(seen.peer, alone.peer) << "the peer's bytes, next to libf2c alone's";
    if (kind.error.empty()) {
        EXPECT_EQ(seen.r.err, alone.r.err);
        EXPECT_EQ(harness::ending(seen.r), harness::ending(alone.r))
            << "the end, next to libf2c alone's";
    } else {
        // libf2c alone loses the lines without a word.
        EXPECT_EQ(alone.r.err, "");
        EXPECT_TRUE(alone.r.exited(0)) << "libf2c alone: " << harness::ending(alone.r);
        EXPECT_EQ(seen.r.err, "intecho: write error: " + std::string(kind.error) + "\n");
        EXPECT_TRUE(seen.r.exited(1)) << harness::ending(seen.r);
    }
}

INSTANTIATE_TEST_SUITE_P(Output, Kind,
                         testing::Combine(testing::ValuesIn(kinds),
                                          testing::ValuesIn(fixtures::both_answers)),
                         (fixtures::row_name<KindRow, AnswerRow>));
INSTANTIATE_TEST_SUITE_P(PrivilegedOutput, Kind,
                         testing::Combine(testing::ValuesIn(privileged_kinds),
                                          testing::ValuesIn(fixtures::both_answers)),
                         (fixtures::row_name<KindRow, AnswerRow>));

} // namespace
