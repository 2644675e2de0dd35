/* SPDX-License-Identifier: MIT */
/*
 * The floor of what a run can cost: exec, then the prompt written, a line
 * read and the exit, three raw system calls with no C library at all.
 * x86-64 only; the benchmark reports a run of intecho against it.
 */
static long call(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

void _start(void)
{
    static const char prompt[] = "  Please enter AN INTEGER \n";
    char line[64];

    call(1, 1, (long)prompt, sizeof prompt - 1); /* write */
    call(0, 0, (long)line, sizeof line);         /* read */
    call(231, 0, 0, 0);                          /* exit_group */
    for (;;)
        ;
}
