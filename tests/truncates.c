/* SPDX-License-Identifier: MIT */
/* Calls both truncations that intecho's link refuses. */
#define _LARGEFILE64_SOURCE
#include <unistd.h>

int main(void) { return ftruncate(1, 0) + ftruncate64(1, 0); }
