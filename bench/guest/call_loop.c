/* A call-heavy guest run: a loop calling a small function a million times
   a pass, each call with a0 pointing at a Shift-JIS text record and a1 at
   plain data, as a game's text routines are called. */
#include "../../tests/integration/guest/hw.h"

static const char text[] = "\0\x83\x65\x83\x58\x83\x67\0";
static unsigned data[4] = {1, 2, 3, 4};

__attribute__((noinline)) unsigned take(const char *s, const unsigned *d, unsigned i)
{
    return (unsigned char)s[i & 3] + d[i & 3] + i;
}

int main(void)
{
    gpu_setup();
    volatile unsigned acc = 0;
    for (;;)
        for (unsigned i = 0; i < 1000000; i++)
            acc += take(text + 1, data, i);
    return 0;
}
