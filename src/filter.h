// SPDX-License-Identifier: MIT
// What makes intecho a well-behaved Unix filter around libf2c's I/O.
#ifndef INTECHO_FILTER_H
#define INTECHO_FILTER_H

namespace filter {

// Before the first I/O statement: standard output flushed, checked and
// closed at exit (a write error is reported, status 1); standard input, and
// a terminal on standard output, made to wait even when they were left
// non-blocking; SIGINT and SIGTERM ending the run at once with libf2c's
// words and status.
void start();

// After the prompt's write: the prompt out before intecho waits for input,
// unless standard output is the very file, FIFO or device being read; then
// it goes out with the answer, at standard output's own offset.
void flush_prompt();

// After the read's start: libf2c's end of the record, after the field or
// after a bad one, skips the rest of a long record a block at a time.
void skip_record_fast();

} // namespace filter

#endif
