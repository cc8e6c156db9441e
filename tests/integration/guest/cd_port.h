/* The drive's ports as the CD-ROM test programs drive them: a command with
 * its parameters, and the next interrupt with its response bytes. */
#pragma once

#include "hw.h"

#define CD(n) IO8(0x1F801800 + (n))

static uint8_t resp[16];
static int resp_len;

static int cd_flag(void)
{
    CD(0) = 1;
    return CD(3) & 7;
}

static void cd_ack(void)
{
    CD(0) = 1;
    CD(3) = 0x1F;
    I_STAT = ~0x4u;
}

/* The next interrupt's type and response bytes; 0 when none came. */
static int cd_wait(void)
{
    int type = 0;
    for (int n = 0; n < 4000000 && !(type = cd_flag()); n++)
        ;
    resp_len = 0;
    while ((CD(0) & 0x20) && resp_len < 16)
        resp[resp_len++] = CD(1);
    cd_ack();
    return type;
}

static void cd_send(uint8_t cmd, const uint8_t *params, int n)
{
    CD(0) = 0;
    for (int i = 0; i < n; i++)
        CD(2) = params[i];
    CD(1) = cmd;
}
