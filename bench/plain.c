/* SPDX-License-Identifier: MIT */
/*
 * The job intecho does, done with C stdio and nothing else: the prompt,
 * one line read with fgets, an integer taken from its first five columns
 * with sscanf, the echo or the error report.  Not intecho's field rules in
 * every detail; it is the floor a run of intecho is measured against.
 */
#include <stdio.h>

int main(void)
{
    char line[64];
    int value;

    fputs("  Please enter AN INTEGER \n", stdout);
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) != NULL && sscanf(line, "%5d", &value) == 1)
        printf("%5d\n", value);
    else
        fputs("  HAD AN ERROR IN THE INPUT DATA \n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
