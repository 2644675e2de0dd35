/* SPDX-License-Identifier: MIT */
/* Calls both truncations that intecho's link refuses: ftruncate as itself,
   not as the ftruncate64 that 64-bit offsets would make of it. */
#undef _FILE_OFFSET_BITS
#define _LARGEFILE64_SOURCE
#include <unistd.h>

int main(void) { return ftruncate(1, 0) + ftruncate64(1, 0); }
