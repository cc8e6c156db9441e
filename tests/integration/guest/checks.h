/* Pass or fail per case through the console, and the closing count the
   integration test looks for: "<program>: N checks, 0 failed". */
#ifndef INTEGRATION_GUEST_CHECKS_H
#define INTEGRATION_GUEST_CHECKS_H

#include "hw.h"

int enter_critical(void);
void exit_critical(void);

static const char *s_program;
static const char *s_case = ""; /* printed before each check's name */
static int s_checks, s_failed;

static void check(const char *what, uint32_t got, uint32_t want)
{
    s_checks++;
    if (got == want) {
        bios_printf("%s: %s%s ok\n", s_program, s_case, what);
    } else {
        s_failed++;
        bios_printf("%s: %s%s FAIL: %08x, want %08x\n", s_program, s_case, what, (unsigned)got, (unsigned)want);
    }
}

/* lo <= got <= hi */
static void check_range(const char *what, uint32_t got, uint32_t lo, uint32_t hi)
{
    s_checks++;
    if (got >= lo && got <= hi) {
        bios_printf("%s: %s%s ok\n", s_program, s_case, what);
    } else {
        s_failed++;
        bios_printf("%s: %s%s FAIL: %u, want %u..%u\n", s_program, s_case, what, (unsigned)got, (unsigned)lo,
                    (unsigned)hi);
    }
}

static int checks_done(void)
{
    bios_printf("%s: %d checks, %d failed\n", s_program, s_checks, s_failed);
    return s_failed;
}

#endif
