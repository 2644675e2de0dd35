// SPDX-License-Identifier: MIT
// What makes intecho a well-behaved Unix filter around libf2c's I/O.
#ifndef INTECHO_FILTER_H
#define INTECHO_FILTER_H

namespace filter {

// Before the first I/O statement: standard output flushed, checked and
// closed at exit (a write error is reported, status 1); standard input made
// to wait even when it was left non-blocking; SIGINT and SIGTERM ending the
// run at once with libf2c's words and status.
void start();

// Flushes standard output, noting the reason if this is its first failure.
void flush_stdout();

// Once the field has been read: skips the rest of the input line, but not
// its line end, which libf2c's end of the read takes.
void skip_rest_of_line();

} // namespace filter

#endif
