/* Leaks one block on purpose: the leak checker with the tests' suppressions
   must still report it, so a leak in the runner's own code fails its test. */
#include <stdio.h>
#include <stdlib.h>

static void* volatile g_sink;

int main(void)
{
    g_sink = malloc(128);
    g_sink = 0;
    puts("leaked");
    return 0;
}
