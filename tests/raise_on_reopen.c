/* SPDX-License-Identifier: MIT */
/* Preloaded into intecho by the suite: the signal INTECHO_TEST_RAISE (a
   number) comes the moment intecho has opened /proc/self/fd/0 again, as if
   sent in that instant; the file INTECHO_TEST_RAISED is made first, to say
   that the library was loaded and the moment came.  glibc's open, and the
   _FORTIFY_SOURCE forms of it. */
/* This file defines open itself: none of the headers' own forms of it. */
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int raise_after(const char *path, int fd)
{
    const char *sig = getenv("INTECHO_TEST_RAISE");
    const char *mark = getenv("INTECHO_TEST_RAISED");
    if (fd < 0 || sig == NULL || mark == NULL || strcmp(path, "/proc/self/fd/0") != 0)
        return fd;
    typedef int open_fn(const char *, int, ...);
    open_fn *real = (open_fn *)dlsym(RTLD_NEXT, "open");
    const int made = real(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0)
        (void)close(made);
    (void)raise(atoi(sig));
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
        return raise_after(path, real(path, flags, mode));                                         \
    }
OPEN(open)
OPEN(open64)

#define OPEN_2(name)                                                                               \
    int name(const char *path, int flags)                                                          \
    {                                                                                              \
        int (*real)(const char *, int) = dlsym(RTLD_NEXT, #name);                                  \
        return raise_after(path, real(path, flags));                                               \
    }
OPEN_2(__open_2)
OPEN_2(__open64_2)
