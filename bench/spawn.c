/* SPDX-License-Identifier: MIT */
/*
 * spawn ROUNDS RUNS INPUT PROGRAM BASELINE: what a whole run of PROGRAM
 * costs next to a run of BASELINE, start-up and exit included.
 *
 * Each round starts the two programs RUNS times each, taking turns, every
 * run with standard input from the file INPUT and standard output on
 * /dev/null, and takes the median wall time of each.  Prints one line:
 * the median of the rounds' medians for each program, in milliseconds, and
 * the median of the rounds' ratios.  Exits 1 if a run fails.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static int compare(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, compare);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* One run of path; its wall time in milliseconds, or -1 if it failed. */
static double run(const char *path, const char *input)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {(char *)path, NULL};
    struct timespec t0, t1;
    int status = -1;
    pid_t pid;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int rc = posix_spawn(&pid, path, &fa, NULL, argv, environ);
    if (rc == 0)
        while (waitpid(pid, &status, 0) < 0)
            ;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: spawn ROUNDS RUNS INPUT PROGRAM BASELINE\n");
        return 2;
    }
    const int rounds = atoi(argv[1]), runs = atoi(argv[2]);
    if (rounds < 1 || runs < 1) {
        fprintf(stderr, "spawn: ROUNDS and RUNS must be positive\n");
        return 2;
    }
    double *a = malloc(sizeof(double) * (size_t)runs), *b = malloc(sizeof(double) * (size_t)runs);
    double *ma = malloc(sizeof(double) * (size_t)rounds),
           *mb = malloc(sizeof(double) * (size_t)rounds);
    double *ratio = malloc(sizeof(double) * (size_t)rounds);
    if (!a || !b || !ma || !mb || !ratio) {
        perror("spawn");
        return 1;
    }
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < runs; ++i) {
            a[i] = run(argv[4], argv[3]);
            b[i] = run(argv[5], argv[3]);
            if (a[i] < 0 || b[i] < 0) {
                fprintf(stderr, "spawn: a run of %s failed\n", a[i] < 0 ? argv[4] : argv[5]);
                return 1;
            }
        }
        ma[r] = median(a, runs);
        mb[r] = median(b, runs);
        ratio[r] = ma[r] / mb[r];
    }
    printf("%.3f %.3f %.3f\n", median(ma, rounds), median(mb, rounds), median(ratio, rounds));
    return 0;
}
