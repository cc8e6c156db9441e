/* The CD-ROM drive through its ports, with the controller's interrupt
   masked and polled: status byte phases, GetlocL after a seek, GetlocP after
   Init, a seek past the end of the disc, and the acknowledge delay. Every
   expected value comes from public documentation:
   - psx-spx, "CDROM Drive": status byte bits (7 play, 6 seek, 5 read,
     4 shell open, 2 seek error, 1 motor on, 0 error), "CDROM - Seek
     Commands" (SeekL: INT3(stat), INT2(stat)), "CDROM - Read Commands"
     (ReadN: INT3(stat), INT1(stat) per sector), "CDROM - Status Commands"
     (GetlocL: amm ass asect mode file channel sm ci; GetlocP: track index
     mm ss sect amm ass asect), "Error codes" (04h seek failed, with stat
     bit 2), "CDROM - Response Timings" (GetStat INT3 at most 3115Bh cycles).
   - ECMA-130 / the Red Book: track 1 index 1 starts at absolute 00:02:00,
     a data sector's header is its BCD address and mode byte. */
#include "hw.h"

#define CD(n) IO8(0x1F801800 + (n))
#define T2_COUNT IO32(0x1F801120)
#define T2_MODE IO32(0x1F801124)

static int checks, failed;
static uint8_t resp[16];
static int resp_len;

static void check(const char *what, int ok)
{
    checks++;
    if (!ok)
        failed++;
    bios_printf("cdrom_drive: %s %s\n", what, ok ? "pass" : "FAIL");
}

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

static int resp_is(const uint8_t *want, int n)
{
    if (resp_len != n)
        return 0;
    for (int i = 0; i < n; i++)
        if (resp[i] != want[i])
            return 0;
    return 1;
}

static void show(const char *what)
{
    bios_printf("cdrom_drive: %s:", what);
    for (int i = 0; i < resp_len; i++)
        bios_printf(" %02x", resp[i]);
    bios_printf("\n");
}

int main(void)
{
    I_MASK = I_MASK & ~0x4u;
    /* Whatever the loader left pending is taken first. */
    for (int i = 0; i < 4 && cd_flag(); i++)
        cd_wait();

    uint8_t mode = 0x80;
    cd_send(0x0E, &mode, 1);
    cd_wait();
    cd_send(0x01, 0, 0);
    cd_wait(); /* clears a latched shell-open bit */

    /* The acknowledge of GetStat, timed by root counter 2 at clock / 8. */
    T2_MODE = 0x0200;
    cd_send(0x01, 0, 0);
    const uint32_t t0 = T2_COUNT & 0xFFFF;
    int type = 0;
    for (int n = 0; n < 4000000 && !(type = cd_flag()); n++)
        ;
    const uint32_t cycles = (((T2_COUNT & 0xFFFF) - t0) & 0xFFFF) * 8;
    cd_wait();
    bios_printf("cdrom_drive: GetStat acknowledge after %d cycles\n", (int)cycles);
    check("getstat motor on 02", type == 3 && resp_is((const uint8_t[]){0x02}, 1));
    check("getstat acknowledge within 3115Bh cycles", cycles > 0 && cycles <= 0x3115B);

    /* Setloc 00:02:20 (LBA 20), SeekL: seeking 42h, then idle 02h. */
    const uint8_t loc[3] = {0x00, 0x02, 0x20};
    cd_send(0x02, loc, 3);
    cd_wait();
    cd_send(0x15, 0, 0);
    type = cd_wait();
    check("seekl acknowledge seeking 42", type == 3 && resp_is((const uint8_t[]){0x42}, 1));
    type = cd_wait();
    check("seekl complete idle 02", type == 2 && resp_is((const uint8_t[]){0x02}, 1));

    cd_send(0x10, 0, 0);
    type = cd_wait();
    show("getlocl after seek");
    check("getlocl after seek header 00:02:20 mode 2",
          type == 3 && resp_len == 8 && resp[0] == 0x00 && resp[1] == 0x02 && resp[2] == 0x20 && resp[3] == 0x02);

    /* ReadN from the seek target: data-ready with the reading bit. */
    cd_send(0x06, 0, 0);
    cd_wait();
    type = cd_wait();
    check("readn data ready reading 22", type == 1 && resp_is((const uint8_t[]){0x22}, 1));
    cd_send(0x09, 0, 0);
    cd_wait();
    type = cd_wait();
    check("pause complete idle 02", type == 2 && resp_is((const uint8_t[]){0x02}, 1));

    /* Init, then GetlocP: track 01 index 01, 00:00:00 in the track, 00:02:00
       on the disc. */
    cd_send(0x0A, 0, 0);
    cd_wait();
    type = cd_wait();
    check("init complete", type == 2);
    cd_send(0x11, 0, 0);
    type = cd_wait();
    show("getlocp after init");
    check("getlocp after init start of track 1",
          type == 3 && resp_is((const uint8_t[]){0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, 8));

    /* 70:00:00 lies far past the end of this small disc. */
    const uint8_t far[3] = {0x70, 0x00, 0x00};
    cd_send(0x02, far, 3);
    cd_wait();
    cd_send(0x15, 0, 0);
    type = cd_wait();
    check("seekl past lead-out acknowledged 42", type == 3 && resp_is((const uint8_t[]){0x42}, 1));
    type = cd_wait();
    show("seekl past lead-out");
    check("seekl past lead-out error 04", type == 5 && resp_len == 2 && (resp[0] & 0x04) && resp[1] == 0x04);

    bios_printf("cdrom_drive: %d checks, %d failed\n", checks, failed);
    for (;;)
        ;
}
