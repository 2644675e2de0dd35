/* SPDX-License-Identifier: MIT */
/*
 * peak_rss COMMAND [ARG...]: runs the command, writes its peak resident
 * memory in kB (wait4's ru_maxrss) on file descriptor 3, then ends as the
 * command did.
 *
 * The benchmark starts intecho through this small static program because
 * a child's ru_maxrss also counts the memory it had before exec: for a
 * child of a big process, that whole process.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 127;
    fcntl(3, F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
        return 127;
    dprintf(3, "%ld\n", usage.ru_maxrss);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WEXITSTATUS(status);
}
