/* CD-ROM controller driver: polled commands, and sector reads through DMA
   channel 3 in 2340-byte mode so that each sector's header can be checked
   against the sector that was asked for. The CD interrupt is masked while
   the driver works, so a game's own handler does not take its answers.
   Its steps stay out of line: inlined into every caller they would not fit
   the kernel image. */
#include "hw.h"
#include "kernel.h"
#include "iso9660.h"
#include "kstring.h"

#define CD_GETSTAT 0x01
#define CD_SETLOC 0x02
#define CD_READN 0x06
#define CD_PAUSE 0x09
#define CD_INIT 0x0A
#define CD_DEMUTE 0x0C
#define CD_SETMODE 0x0E
#define CD_GETID 0x1A

#define STAT_SHELL_OPEN 0x10

#define MODE_DOUBLE_SPEED 0x80
#define MODE_SECTOR_2340 0x20

/* Polls of I_STAT before giving up (each about 11 cycles; the slowest
   answers, a far seek or a pause, take under 2 M cycles). */
#define WAIT_SHORT 600000u
#define WAIT_LONG 6000000u
#define WAIT_STRETCH 0x8000u

/* Header (4), subheader (8) and user data: all a sector has in 2060-byte
   form and the start of one in 2340-byte form. */
#define SECTOR_WORDS (2060u / 4)

static uint8_t s_resp[16];
static uint32_t s_resp_len;
static uint8_t s_stat;
/* The last sector read; it doubles as a one-sector cache. */
static uint32_t s_sector[SECTOR_WORDS];
static uint32_t s_sector_lba = 0xFFFFFFFFu;

static void port_w(uint32_t n, uint8_t v) { IO8(CD_PORT(n)) = v; }
static uint8_t port_r(uint32_t n) { return IO8(CD_PORT(n)); }

static void ack(void)
{
    port_w(0, 1);
    port_w(3, 0x1F);
    port_w(0, 0);
    IO32(I_STAT) = ~IRQ_CDROM;
}

/* The pending interrupt type (0 = none), with its response read. */
static __attribute__((noinline)) int poll_irq(void)
{
    int t;
    port_w(0, 1);
    t = port_r(3) & 7;
    if (t) {
        s_resp_len = 0;
        while ((port_r(0) & 0x20) && s_resp_len < sizeof s_resp)
            s_resp[s_resp_len++] = port_r(1);
        if (s_resp_len)
            s_stat = s_resp[0];
    }
    return t;
}

/* Waits for the drive's interrupt as the console's kernel does: on the
   interrupt controller's CD-ROM line, then the drive's flags. The line is
   cleared before each look at the flags, so an answer that comes after the
   look raises it again. The flags are looked at again after each stretch of
   WAIT_STRETCH polls, so an answer whose line never rises (a program that
   turned the drive's interrupt enable off) is still found. */
static __attribute__((noinline)) int wait_irq(uint32_t polls)
{
    uint32_t (*wait_line)(uint32_t) = ROM_CACHED(rom_wait_cd_line);
    for (;;) {
        uint32_t n = polls < WAIT_STRETCH ? polls : WAIT_STRETCH;
        int t;
        IO32(I_STAT) = ~IRQ_CDROM;
        t = poll_irq();
        if (t || polls == 0)
            return t;
        polls -= n - wait_line(n);
    }
}

/* Drops whatever is pending, so that a command runs at once. */
static __attribute__((noinline)) void drain(void)
{
    int i;
    for (i = 0; i < 4 && poll_irq(); i++)
        ack();
    port_w(0, 0);
    port_w(3, 0x00); /* no data wanted */
}

/* Sends a command and waits for its first answer: 0 on INT3, -1 on an
   error answer or a timeout. Data-ready interrupts on the way are dropped. */
static __attribute__((noinline)) int command(uint8_t cmd, const uint8_t *param, uint32_t n)
{
    uint32_t i;
    drain();
    port_w(0, 0);
    for (i = 0; i < n; i++)
        port_w(2, param[i]);
    port_w(1, cmd);
    for (;;) {
        int t = wait_irq(WAIT_SHORT * 4);
        if (t == 0)
            return -1;
        ack();
        if (t == 3)
            return 0;
        if (t == 5)
            return -1;
    }
}

/* The second answer of Init, Pause or GetID: 0 on INT2, -1 otherwise. */
static __attribute__((noinline)) int second(void)
{
    for (;;) {
        int t = wait_irq(WAIT_LONG);
        if (t == 0)
            return -1;
        ack();
        if (t == 2)
            return 0;
        if (t == 5)
            return -1;
    }
}

static uint32_t mask_cd_irq(void)
{
    uint32_t m = IO32(I_MASK);
    IO32(I_MASK) = m & ~IRQ_CDROM;
    return m;
}

static void unmask_cd_irq(uint32_t m)
{
    IO32(I_STAT) = ~IRQ_CDROM;
    IO32(I_MASK) = m;
}

static int set_mode(void)
{
    uint8_t mode = MODE_DOUBLE_SPEED | MODE_SECTOR_2340;
    return command(CD_SETMODE, &mode, 1);
}

int cd_init(void)
{
    uint32_t m = mask_cd_irq();
    int r;
    port_w(0, 1);
    port_w(3, 0x5F); /* acknowledge everything, clear the parameter FIFO */
    port_w(2, 0x1F); /* all interrupt types enabled */
    port_w(0, 0);
    port_w(3, 0x00);
    command(CD_GETSTAT, 0, 0);
    r = command(CD_INIT, 0, 0) == 0 && second() == 0 ? 0 : -1;
    command(CD_DEMUTE, 0, 0);
    set_mode();
    cd_cache_drop();
    unmask_cd_irq(m);
    return r;
}

uint8_t cd_last_stat(void) { return s_stat; }

int cd_lid_open(void)
{
    uint32_t m = mask_cd_irq();
    int open = command(CD_GETSTAT, 0, 0) == 0 && (s_stat & STAT_SHELL_OPEN);
    unmask_cd_irq(m);
    return open;
}

/* A closed lid with a disc that identifies itself. */
int cd_disc_ready(void)
{
    uint32_t m = mask_cd_irq();
    int ok = 0;
    command(CD_GETSTAT, 0, 0); /* a second Getstat shows the lid as it is now */
    if (command(CD_GETSTAT, 0, 0) == 0 && !(s_stat & STAT_SHELL_OPEN)) {
        if (command(CD_INIT, 0, 0) == 0 && second() == 0 && command(CD_GETID, 0, 0) == 0 && second() == 0)
            ok = set_mode() == 0;
    }
    cd_cache_drop();
    unmask_cd_irq(m);
    return ok;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }
static uint32_t from_bcd(uint8_t b) { return (b >> 4) * 10u + (b & 15u); }

static int seek_and_read(uint32_t lba)
{
    uint32_t a = lba + 150;
    uint8_t msf[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    if (set_mode() != 0 || command(CD_SETLOC, msf, 3) != 0)
        return -1;
    return command(CD_READN, 0, 0);
}

/* Set by cd_hold_stream: a read leaves the drive reading, and the next
   read seeks from the running stream instead of first waiting out a Pause
   (over a million cycles at double speed). s_reading: the drive is still
   reading from a held read. */
static int s_hold, s_reading;

static void pause(void)
{
    s_reading = 0;
    if (command(CD_PAUSE, 0, 0) == 0)
        second();
}

void cd_hold_stream(int hold)
{
    s_hold = hold;
    if (!hold && s_reading) {
        uint32_t m = mask_cd_irq();
        pause();
        drain();
        unmask_cd_irq(m);
    }
}

/* Moves the announced sector into s_sector; 0 on success. */
static int fetch_sector(void)
{
    uint32_t n;
    s_sector_lba = 0xFFFFFFFFu;
    port_w(0, 0);
    port_w(3, 0x00);
    port_w(3, 0x80); /* want data: load the newest sector */
    for (n = 0; n < 10000 && !(port_r(0) & 0x40); n++)
        ;
    if (!(port_r(0) & 0x40))
        return -1;
    IO32(DMA_DPCR) |= 0x00008000u;
    IO32(DMA_MADR(DMA_CH_CDROM)) = (uint32_t)(uintptr_t)s_sector & 0x00FFFFFFu;
    IO32(DMA_BCR(DMA_CH_CDROM)) = 0x00010000u | SECTOR_WORDS;
    IO32(DMA_CHCR(DMA_CH_CDROM)) = 0x11000000u; /* to RAM, start now */
    for (n = 0; n < 200000 && (IO32(DMA_CHCR(DMA_CH_CDROM)) & DMA_CHCR_BUSY); n++)
        ;
    port_w(0, 0);
    port_w(3, 0x00); /* the rest of the sector is not wanted */
    if (IO32(DMA_CHCR(DMA_CH_CDROM)) & DMA_CHCR_BUSY) {
        IO32(DMA_CHCR(DMA_CH_CDROM)) = 0;
        return -1;
    }
    return 0;
}

int cd_read_sectors(uint32_t lba, uint32_t count, cd_sink_fn sink, void *ctx)
{
    uint32_t m = mask_cd_irq(), next = lba, end = lba + count, restarts = 0, stray = 0, restart_at = lba;
    int result = -1;
    if (count == 0) {
        unmask_cd_irq(m);
        return 0;
    }
restart:
    /* Give up after 8 restarts in a row that brought no sector. */
    stray = 0;
    if (next != restart_at) {
        restart_at = next;
        restarts = 0;
    }
    if (restarts++ > 8)
        goto out;
    if (seek_and_read(next) != 0) {
        pause();
        goto restart;
    }
    while (next < end) {
        int t = wait_irq(WAIT_LONG);
        const uint8_t *sec = (const uint8_t *)s_sector;
        if (t != 1) {
            ack();
            if (t == 0 || t == 5) {
                pause();
                goto restart;
            }
            continue;
        }
        if (fetch_sector() != 0) {
            ack();
            pause();
            goto restart;
        }
        ack();
        /* The header names the sector that arrived. */
        uint32_t got = from_bcd(sec[0]) * 4500 + from_bcd(sec[1]) * 75 + from_bcd(sec[2]) - 150;
        if (got == next) {
            s_sector_lba = got;
            if (sink)
                sink(ctx, next - lba, sec + 12);
            next++;
        } else if (got > next || ++stray > 16) {
            pause(); /* a sector was missed: go back for it */
            goto restart;
        }
    }
    if (s_hold)
        s_reading = 1;
    else
        pause();
    result = 0;
out:
    drain();
    unmask_cd_irq(m);
    return result;
}

static void copy_sink(void *ctx, uint32_t index, const uint8_t *data)
{
    k_memcpy((uint8_t *)ctx + index * ISO_SECTOR, data, ISO_SECTOR);
}

/* The user data of one sector, read unless it is the last one read; valid
   until the next read. */
const uint8_t *cd_sector(uint32_t lba)
{
    if (lba != s_sector_lba && cd_read_sectors(lba, 1, 0, 0) != 0)
        return 0;
    return (const uint8_t *)s_sector + 12;
}

int cd_read_cached(void *ctx, uint32_t lba, uint8_t *out)
{
    const uint8_t *p = cd_sector(lba);
    (void)ctx;
    if (!p)
        return -1;
    k_memcpy(out, p, ISO_SECTOR);
    return 0;
}

void cd_cache_drop(void) { s_sector_lba = 0xFFFFFFFFu; }

int cd_read_to(uint32_t lba, uint32_t count, void *dst) { return cd_read_sectors(lba, count, copy_sink, dst); }
