// SPDX-License-Identifier: MIT
// The libf2c entry points intecho calls.
//
// f2c.h gives libf2c's types but none of its functions.  The pointer
// parameters are const here because libf2c only reads through them; that
// lets our control lists, format texts and item count live in read-only
// memory.  The calling convention is the same either way.
#ifndef INTECHO_LIBF2C_H
#define INTECHO_LIBF2C_H

#include <f2c.h>

extern "C" {

// Formatted sequential external write: start (takes the control list),
// finish the record and write its line end.
integer s_wsfe(const cilist *list);
integer e_wsfe(void);

// Formatted sequential external read: start, and finish by skipping the
// rest of the input record.
integer s_rsfe(const cilist *list);
integer e_rsfe(void);

// Transfers *count items of len bytes each, starting at item, under the
// format of the statement in progress.
integer do_fio(const ftnint *count, char *item, ftnlen len);

// The end of the record for the formatted read in progress, which s_rsfe
// sets and libf2c's end of the read and its error path call; libf2c's own
// skips the rest of the record.  Not in f2c.h: libf2c's own fio.h has it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libf2c's name
extern int (*f__doend)(void);

// libf2c's exit handler: closes its units, calling t_runc for each one
// written.  Its first call alone does anything.
void f_exit(void);

// STOP: writes the stop code, if it has one, to standard error and exits
// with status 0.
[[noreturn]] int s_stop(const char *code, ftnlen len);
}

#endif
