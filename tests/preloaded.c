/* SPDX-License-Identifier: MIT */
/* Preloaded into intecho by the suite, to make the signal INTECHO_TEST_RAISE
   (a number) come at one moment, or an open give another file, as
   INTECHO_TEST_AT says:
     opening   as intecho's open of /proc/self/fd/0 starts, which then
               hangs for 10 s, as an open of a FIFO on a mount that does
               not answer may;
     elsewhere that open gives /dev/null, as a /proc that is not the
               kernel's may give any file (no signal);
     elsewhere-same-device, elsewhere-same-inode
               the same, and fstat says that /dev/null is on standard
               input's device, or has its inode number;
     tty, console, tty0
               fstat says that standard input is the device that /dev/tty,
               /dev/console or /dev/tty0 is (no signal).
   The file INTECHO_TEST_LOADED is made when the library is loaded, to tell
   a library that was not from a moment that never came.  glibc's open, and
   the _FORTIFY_SOURCE forms of it. */
/* This file defines open and fstat itself: none of the headers' own forms
   of them. */
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

static int at(const char *moment)
{
    const char *wanted = getenv("INTECHO_TEST_AT");
    return wanted != NULL && strcmp(wanted, moment) == 0;
}

/* 0, no signal, where none is named. */
static int signal_wanted(void)
{
    const char *sig = getenv("INTECHO_TEST_RAISE");
    return sig != NULL ? atoi(sig) : 0;
}

__attribute__((constructor)) static void loaded(void)
{
    const char *mark = getenv("INTECHO_TEST_LOADED");
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    const int made = mark != NULL ? real(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (made >= 0)
        (void)close(made);
}

/* The descriptor that an open gave in /proc/self/fd/0's place. */
static int substituted = -1;

/* The file to open in path's place. */
static const char *before(const char *path)
{
    const struct timespec hang = {10, 0};
    const char *wanted = getenv("INTECHO_TEST_AT");
    if (strcmp(path, "/proc/self/fd/0") != 0)
        return path;
    if (wanted != NULL && strncmp(wanted, "elsewhere", 9) == 0)
        return "/dev/null";
    if (at("opening")) {
        (void)raise(signal_wanted());
        (void)nanosleep(&hang, NULL);
    }
    return path;
}

static int after(const char *path, int fd)
{
    if (fd >= 0 && strcmp(path, "/proc/self/fd/0") == 0)
        substituted = fd;
    return fd;
}

#define OPEN(name)                                                                                 \
    int name(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, mode_t) : 0;         \
        va_end(ap);                                                                                \
        int (*real)(const char *, int, ...) = dlsym(RTLD_NEXT, #name);                             \
        return after(path, real(before(path), flags, mode));                                       \
    }
OPEN(open)
OPEN(open64)

#define OPEN_2(name)                                                                               \
    int name(const char *path, int flags)                                                          \
    {                                                                                              \
        int (*real)(const char *, int) = dlsym(RTLD_NEXT, #name);                                  \
        return after(path, real(before(path), flags));                                             \
    }
OPEN_2(__open_2)
OPEN_2(__open64_2)

/* What fstat says of standard input's device, and of the substituted
   descriptor: standard input's device or inode number, where the moment
   asks for it. */
#define FSTAT(name, type)                                                                          \
    int name(int fd, struct type *st)                                                              \
    {                                                                                              \
        int (*real)(int, struct type *) = dlsym(RTLD_NEXT, #name);                                 \
        struct type in;                                                                            \
        const int done = real(fd, st);                                                             \
        if (done == 0 && fd == 0)                                                                  \
            st->st_rdev = at("tty")       ? makedev(5, 0)                                          \
                          : at("console") ? makedev(5, 1)                                          \
                          : at("tty0")    ? makedev(4, 0)                                          \
                                          : st->st_rdev;                                              \
        if (done == 0 && fd == substituted && real(0, &in) == 0) {                                 \
            if (at("elsewhere-same-device"))                                                       \
                st->st_dev = in.st_dev;                                                            \
            if (at("elsewhere-same-inode"))                                                        \
                st->st_ino = in.st_ino;                                                            \
        }                                                                                          \
        return done;                                                                               \
    }
FSTAT(fstat, stat)
FSTAT(fstat64, stat64)
