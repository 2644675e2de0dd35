// SPDX-License-Identifier: MIT
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace harness {

namespace {

long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The test may itself run with a standard stream closed (CI gives it no
// standard input); a pipe would then land on fd 0, 1 or 2 and be lost in the
// child's redirections.
void hold_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reads what fd has into sink; closes fd at end of file.
void drain(int &fd, std::string &sink)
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
        if (n == 0 || errno != EAGAIN)
            close_fd(fd);
        return;
    }
}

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

} // namespace

bool wrapped() { return !wrapper_words().empty(); }

bool Result::exited(int code) const
{
    return !timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

bool Result::killed_by(int sig) const
{
    return !timed_out && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig;
}

std::string ending(const Result &r)
{
    if (r.timed_out)
        return "timed out";
    if (WIFEXITED(r.wait_status))
        return "exit status " + std::to_string(WEXITSTATUS(r.wait_status));
    if (WIFSIGNALED(r.wait_status))
        return "killed by signal " + std::to_string(WTERMSIG(r.wait_status));
    return "wait status " + std::to_string(r.wait_status);
}

std::string shown(std::string_view bytes)
{
    std::string s = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n': s += "\\n"; break;
        case '\t': s += "\\t"; break;
        case '\r': s += "\\r"; break;
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                s += static_cast<char>(c);
            } else {
                char hex[8];
                (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
                s += hex;
            }
        }
    }
    return s + "\"";
}

Child::Child(const Options &options) : deadline_ms_(now_ms() + options.timeout_seconds * 1000LL)
{
    // A write to a child that has stopped reading must fail, not kill us.
    (void)signal(SIGPIPE, SIG_IGN);
    hold_standard_fds();

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int rss[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (options.err_file.path.empty() && pipe2(err, O_CLOEXEC) != 0)
        return;
    if (options.measure_rss && pipe2(rss, O_CLOEXEC) != 0)
        return;
    if (options.in == Input::pipe && pipe2(in, O_CLOEXEC) != 0)
        return;
    if ((options.out == Output::pipe || options.out == Output::broken_pipe) &&
        pipe2(out, O_CLOEXEC) != 0)
        return;
    if (options.out == Output::broken_pipe)
        close_fd(out[0]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    switch (options.in) {
    case Input::pipe: posix_spawn_file_actions_adddup2(&fa, in[0], 0); break;
    case Input::closed: posix_spawn_file_actions_addclose(&fa, 0); break;
    case Input::directory: posix_spawn_file_actions_addopen(&fa, 0, "/", O_RDONLY, 0); break;
    case Input::descriptor: posix_spawn_file_actions_adddup2(&fa, options.in_fd, 0); break;
    }
    switch (options.out) {
    case Output::pipe:
    case Output::broken_pipe: posix_spawn_file_actions_adddup2(&fa, out[1], 1); break;
    case Output::dev_full:
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
        break;
    case Output::closed: posix_spawn_file_actions_addclose(&fa, 1); break;
    case Output::file:
        posix_spawn_file_actions_addopen(&fa, 1, options.out_file.path.c_str(),
                                         options.out_file.flags, 0644);
        break;
    }
    if (options.err_file.path.empty())
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, options.err_file.path.c_str(),
                                         options.err_file.flags, 0644);

    // The child starts with the default action for every signal, as from
    // a shell, whatever this process ignores; SIGPIPE stays ignored (as
    // here) if asked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigfillset(&defaults);
    if (options.ignore_sigpipe)
        sigdelset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = wrapper_words();
    if (options.measure_rss) {
        posix_spawn_file_actions_adddup2(&fa, rss[1], 3);
        words.insert(words.begin(), PEAK_RSS_PATH);
    }
    words.emplace_back(INTECHO_PATH);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);

    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(rss[1]);
    close_fd(err[1]);
    rss_ = rss[0];
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            fcntl(fd, F_SETFL, O_NONBLOCK);
}

Child::~Child()
{
    close_fd(rss_);
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Child::kill_if_overdue()
{
    if (!result_.timed_out && pid_ > 0 && now_ms() > deadline_ms_) {
        kill(pid_, SIGKILL);
        result_.timed_out = true;
    }
}

bool Child::pump(int wait_ms, bool writing)
{
    kill_if_overdue();
    pollfd fds[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {writing ? in_ : -1, POLLOUT, 0}};
    if (poll(fds, 3, wait_ms) <= 0)
        return false;
    if (fds[0].revents != 0)
        drain(out_, result_.out);
    if (fds[1].revents != 0)
        drain(err_, result_.err);
    return fds[2].revents != 0;
}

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

bool Child::await_sleep()
{
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    while (pid_ > 0 && !result_.timed_out) {
        if (FILE *f = std::fopen(stat.c_str(), "r")) {
            char line[512] = "";
            const bool read = std::fgets(line, sizeof line, f) != nullptr;
            (void)std::fclose(f);
            // The state follows the parenthesised command name.
            const char *paren = std::strrchr(line, ')');
            if (read && paren != nullptr && paren[1] == ' ' && paren[2] == 'S')
                return true;
        }
        pump(1, false);
    }
    return false;
}

void Child::send_signal(int sig) const
{
    if (pid_ > 0)
        kill(pid_, sig);
}

bool Child::await_line()
{
    while (result_.out.find('\n') == std::string::npos) {
        if (out_ < 0 || result_.timed_out)
            return false;
        pump(50, false);
    }
    return true;
}

Result Child::finish()
{
    close_fd(in_);
    while (out_ >= 0 || err_ >= 0)
        pump(50, false);
    if (pid_ > 0) {
        while (waitpid(pid_, &result_.wait_status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (rss_ >= 0) {
            std::string figure;
            fcntl(rss_, F_SETFL, 0);
            drain(rss_, figure);
            result_.max_rss_kb = std::strtol(figure.c_str(), nullptr, 10);
        }
    } else {
        result_.err += "intecho could not be started";
        result_.wait_status = 127 << 8;
    }
    return result_;
}

Result run(std::string_view input, const Options &options)
{
    Child child(options);
    child.send(input);
    return child.finish();
}

} // namespace harness
