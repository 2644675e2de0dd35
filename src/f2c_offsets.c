/* SPDX-License-Identifier: MIT */
/*
 * libf2c's offsets f__cursor and f__hiwater at the size that libf2c's I/O
 * uses them with, for a libf2c.a whose err.o defines them too small: the
 * link sends every reference here (FindF2C.cmake says when and why).
 */
#include <stdint.h>

int64_t __wrap_f__cursor, __wrap_f__hiwater;
