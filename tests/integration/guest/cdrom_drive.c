/* The CD-ROM drive through its ports, with the controller's interrupt
   masked and polled: status byte phases, GetlocL after a seek, GetlocP and
   the mode after Init, a seek past the end of the disc, and the acknowledge delay. Every
   expected value comes from public documentation:
   - psx-spx, "CDROM Drive": status byte bits (7 play, 6 seek, 5 read,
     4 shell open, 2 seek error, 1 motor on, 0 error), "CDROM - Seek
     Commands" (SeekL: INT3(stat), INT2(stat)), "CDROM - Read Commands"
     (ReadN: INT3(stat), INT1(stat) per sector), "CDROM - Status Commands"
     (GetlocL: amm ass asect mode file channel sm ci; GetlocP: track index
     mm ss sect amm ass asect), "CDROM - Control Commands" (Init sets
     mode=20h), "Error codes" (04h seek failed, with stat
     bit 2), "CDROM - Response Timings" (GetStat INT3 after 4A73h..3115Bh
     cycles), "Stat Seek/Play/Read bits" (only the seek bit while a read
     seeks), GetlocP's track AAh for the lead-out, RDDATA (a 2048-byte
     sector read past its end repeats the byte at 7F8h as padding), GetTD
     (the lead-out's start, seconds rounded down).
   - ECMA-130 / the Red Book: track 1 index 1 starts at absolute 00:02:00,
     a data sector's header is its BCD address and mode byte; in a track's
     pause (index 00) subchannel Q's time in the track counts down to zero
     at index 01.
   - At the end, reads driven by the drive's interrupt: each data-ready's
     handler asks DMA 3 for more words than the sector holds; the transfer
     must end at once with padding, and the stream go on. */
#include "hw.h"

#define T2_COUNT IO32(0x1F801120)
#define T2_MODE IO32(0x1F801124)
#define D3_MADR IO32(0x1F8010B0)
#define D3_BCR IO32(0x1F8010B4)
#define D3_CHCR IO32(0x1F8010B8)

int enter_critical(void);
int exit_critical(void);
int bios_enq_int(int prio, uint32_t *elem);
int bios_deq_int(int prio, uint32_t *elem);

static int checks, failed;

static void check(const char *what, int ok)
{
    checks++;
    if (!ok)
        failed++;
    bios_printf("cdrom_drive: %s %s\n", what, ok ? "pass" : "FAIL");
}

#include "cd_port.h"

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

static uint32_t t2_now(void) { return T2_COUNT & 0xFFFF; }
static uint32_t t2_cycles_since(uint32_t t0) { return ((t2_now() - t0) & 0xFFFF) * 8; }

static uint8_t msf_bcd(int v) { return (uint8_t)((v / 10) << 4 | v % 10); }
static int bcd_bin(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

/* Setloc to an absolute sector (LBA + 150) and SeekL: the second answer's
   type (2 landed, 5 failed). */
static int seek_abs(int abs_sector)
{
    const uint8_t loc[3] = {msf_bcd(abs_sector / 4500), msf_bcd(abs_sector / 75 % 60), msf_bcd(abs_sector % 75)};
    cd_send(0x02, loc, 3);
    cd_wait();
    cd_send(0x15, 0, 0);
    cd_wait();
    return cd_wait();
}

/* The interrupt-driven reads: sectors taken, transfers that did not end at
   once, padding words that differ, and sectors whose padding byte is not
   zero (those tell padding from a FIFO that reads as zero). */
#define OVERSIZED_WORDS 640
static uint32_t sector_words[OVERSIZED_WORDS];
static volatile int irq_sectors, irq_slow, irq_bad_pad, irq_telling, irq_others;
static volatile uint32_t irq_dma_cycles;
static uint32_t irq_elem[4];

static uint32_t cd_irq(void)
{
    if (!(I_STAT & 4))
        return 0;
    CD(0) = 1;
    const int type = CD(3) & 7;
    if (type == 1) {
        CD(0) = 0;
        CD(3) = 0x80; /* want data */
        DPCR |= 0x8000;
        D3_MADR = (uint32_t)sector_words & 0x00FFFFFFu;
        D3_BCR = 0x00010000u | OVERSIZED_WORDS;
        const uint32_t t0 = t2_now();
        D3_CHCR = 0x11000000u;
        for (int n = 0; n < 100000 && (D3_CHCR & 0x01000000u); n++)
            ;
        const uint32_t took = t2_cycles_since(t0);
        if (took > irq_dma_cycles)
            irq_dma_cycles = took;
        if ((D3_CHCR & 0x01000000u) || took > 0x4000) {
            D3_CHCR = 0;
            irq_slow++;
        } else {
            const uint8_t pad = (uint8_t)(sector_words[0x7F8 / 4] & 0xFF);
            const uint32_t want = pad * 0x01010101u;
            for (int i = 512; i < OVERSIZED_WORDS; i++)
                if (sector_words[i] != want) {
                    irq_bad_pad++;
                    break;
                }
            if (pad)
                irq_telling++;
        }
        CD(0) = 0;
        CD(3) = 0x00;
        irq_sectors++;
    } else {
        irq_others++;
    }
    CD(0) = 1;
    CD(3) = 0x1F;
    I_STAT = ~0x4u;
    return 0;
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
    check("getstat acknowledge after at least 4A73h cycles", cycles >= 0x4A73);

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


    /* A read from a new target (in FILLER.BIN, whose bytes are seldom zero)
       seeks first: GetStat shows only the seek bit until the first sector. */
    const uint8_t loc40[3] = {0x00, 0x02, 0x40};
    cd_send(0x02, loc40, 3);
    cd_wait();
    cd_send(0x06, 0, 0);
    type = cd_wait();
    check("readn from new target acknowledged seeking 42", type == 3 && resp_is((const uint8_t[]){0x42}, 1));
    cd_send(0x01, 0, 0);
    type = cd_wait();
    show("getstat during the read's seek");
    check("getstat during the read's seek 42", type == 3 && resp_is((const uint8_t[]){0x42}, 1));
    type = cd_wait();
    /* That sector through the data register, then past its end. */
    CD(0) = 0;
    CD(3) = 0x80;
    uint8_t sector[2048];
    for (int i = 0; i < 2048; i++)
        sector[i] = CD(2);
    int pad_ok = 1;
    for (int i = 0; i < 16; i++)
        if (CD(2) != sector[0x7F8])
            pad_ok = 0;
    CD(3) = 0x00;
    bios_printf("cdrom_drive: padding byte %02x\n", sector[0x7F8]);
    check("data register past the sector repeats the byte at 7F8h", type == 1 && pad_ok && sector[0x7F8] != 0);

    cd_send(0x09, 0, 0);
    for (int i = 0; i < 6 && (type = cd_wait()) != 2 && type != 0; i++)
        ;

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
    /* Init sets the mode to 20h; the program had set 80h. */
    cd_send(0x0F, 0, 0);
    type = cd_wait();
    show("getparam after init");
    check("init sets the mode to 20h", type == 3 && resp_len == 5 && resp[1] == 0x20);

    /* The boot's Init came first; this second one keeps the last header
       read (from the read at 00:02:40 and on). */
    cd_send(0x10, 0, 0);
    type = cd_wait();
    show("getlocl after init");
    check("getlocl after a second init last header",
          type == 3 && resp_len == 8 && resp[0] == 0x00 && resp[1] == 0x02 && resp[2] >= 0x40 && resp[2] <= 0x50 &&
              resp[3] == 0x02);

    /* 00:01:50 lies in track 1's pause: index 00, 25 sectors before index
       01 in the track's time. */
    type = seek_abs(125);
    cd_send(0x11, 0, 0);
    type = cd_wait();
    show("getlocp in the pregap");
    check("getlocp in the pregap index 00 counting down",
          type == 3 && resp_is((const uint8_t[]){0x01, 0x00, 0x00, 0x00, 0x25, 0x00, 0x01, 0x50}, 8));

    /* The lead-out's start: GetTD(0) gives its minute and second; the last
       frame of that second SeekL reaches is the start itself. */
    cd_send(0x14, (const uint8_t[]){0x00}, 1);
    type = cd_wait();
    const int lead_sec = bcd_bin(resp[1]) * 60 + bcd_bin(resp[2]);
    int lo = 0, hi = 75;
    if (seek_abs(lead_sec * 75) != 2)
        hi = 0;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (seek_abs(lead_sec * 75 + mid) == 2)
            lo = mid;
        else
            hi = mid;
    }
    const int lead_out = lead_sec * 75 + lo;
    type = seek_abs(lead_out);
    cd_send(0x11, 0, 0);
    const int loc_type = cd_wait();
    show("getlocp at the lead-out");
    check("seekl to the lead-out start lands and getlocp reports track aa",
          type == 2 && loc_type == 3 && resp_len == 8 && resp[0] == 0xAA && resp[1] == 0x01 && resp[2] == 0 &&
              resp[3] == 0 && resp[4] == 0 && resp[5] == msf_bcd(lead_out / 4500) &&
              resp[6] == msf_bcd(lead_out / 75 % 60) && resp[7] == msf_bcd(lead_out % 75));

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

    /* Reads driven by the interrupt, each handler asking for more words
       than the 2048-byte sector holds. */
    mode = 0x80;
    cd_send(0x0E, &mode, 1);
    cd_wait();
    const uint8_t loc50[3] = {0x00, 0x02, 0x50};
    cd_send(0x02, loc50, 3);
    cd_wait();
    cd_send(0x06, 0, 0);
    type = cd_wait();
    irq_elem[2] = (uint32_t)cd_irq;
    bios_enq_int(0, irq_elem);
    const uint32_t mask = I_MASK;
    I_STAT = ~0x4u;
    I_MASK = 0x4;
    exit_critical();
    /* Eight sectors take about 1.8M cycles at double speed. */
    for (int spins = 0; irq_sectors < 8 && spins < 100; spins++) {
        const uint32_t t0 = t2_now();
        while (t2_cycles_since(t0) < 0x10000)
            ;
    }
    enter_critical();
    I_MASK = mask & ~0x4u;
    bios_deq_int(0, irq_elem);
    bios_printf("cdrom_drive: interrupt reads %d sectors, %d slow, %d bad padding, %d telling, longest %d cycles\n",
                irq_sectors, irq_slow, irq_bad_pad, irq_telling, (int)irq_dma_cycles);
    check("interrupt reads past the sector end go on over 8 sectors",
          type == 3 && irq_sectors >= 8 && irq_slow == 0 && irq_bad_pad == 0 && irq_telling > 0);
    cd_send(0x09, 0, 0);
    for (int i = 0; i < 6 && (type = cd_wait()) != 2 && type != 0; i++)
        ;

    bios_printf("cdrom_drive: %d checks, %d failed\n", checks, failed);
    for (;;)
        ;
}
