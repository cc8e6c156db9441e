/* Code overlays loaded by CD-ROM DMA, as a game loads them: OVL/A.BIN is
   read sector by sector through DMA channel 3 into 0x80140000 and run,
   then OVL/B.BIN is read over it and run. The files are found through the
   ISO 9660 volume descriptor at sector 16 and the directory records
   (ECMA-119); the drive is driven as psx-spx "CDROM Controller" documents
   (Setmode 80h, Setloc, ReadN with INT1 per sector, want-data then DMA 3
   in sync mode 0, Pause) and the instruction cache is flushed through the
   kernel's FlushCache (A0h:44h) before new code runs. */
#include "hw.h"

#define D3_MADR IO32(0x1F8010B0)
#define D3_BCR IO32(0x1F8010B4)
#define D3_CHCR IO32(0x1F8010B8)
#define OVERLAY_AT 0x80140000u

void bios_flush_cache(void);

static uint8_t sector[2048];

#include "cd_port.h"

static uint8_t bcd(int v) { return (uint8_t)((v / 10) << 4 | v % 10); }

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static uint32_t dma_to;

/* Streams count sectors from lba into the sector buffer (CPU reads of the
   data register) or, with dma_to set, by DMA to consecutive 2048-byte
   blocks from there; 0 when the drive stopped answering. */
static int read_sectors(uint32_t lba, int count)
{
    const int abs = (int)lba + 150;
    const uint8_t loc[3] = {bcd(abs / 4500), bcd(abs / 75 % 60), bcd(abs % 75)};
    cd_send(0x02, loc, 3);
    cd_wait();
    cd_send(0x06, 0, 0);
    if (cd_wait() != 3)
        return 0;
    int ok = 1;
    for (int i = 0; i < count; i++) {
        if (cd_wait() != 1) {
            ok = 0;
            break;
        }
        CD(0) = 0;
        CD(3) = 0x80;
        if (dma_to) {
            DPCR |= 0x8000;
            D3_MADR = (dma_to + 2048u * (uint32_t)i) & 0x00FFFFFFu;
            D3_BCR = 0x00010000u | 512u;
            D3_CHCR = 0x11000000u;
            for (int n = 0; n < 100000 && (D3_CHCR & 0x01000000u); n++)
                ;
            if (D3_CHCR & 0x01000000u)
                ok = 0;
        } else {
            for (int k = 0; k < 2048; k++)
                sector[k] = CD(2);
        }
        CD(3) = 0x00;
        if (!ok)
            break;
    }
    cd_send(0x09, 0, 0);
    cd_wait();
    cd_wait();
    return ok;
}

/* The directory record named name in the directory sector now read. */
static int find_record(const char *name, uint32_t *extent, uint32_t *size)
{
    for (int at = 0; at < 2048 && sector[at];) {
        const uint8_t *r = sector + at;
        const int n = r[32];
        int same = 1;
        for (int i = 0; i < n || name[i]; i++)
            if (i >= n || !name[i] || r[33 + i] != (uint8_t)name[i]) {
                same = 0;
                break;
            }
        if (same) {
            *extent = le32(r + 2);
            *size = le32(r + 10);
            return 1;
        }
        at += r[0];
    }
    return 0;
}

/* Loads OVL/<name> by DMA to OVERLAY_AT and calls it with arg. */
static int run_overlay(const char *name, uint32_t arg, uint32_t *result)
{
    uint32_t extent, size;
    dma_to = 0;
    if (!read_sectors(16, 1))
        return 0;
    const uint32_t root = le32(sector + 156 + 2);
    if (!read_sectors(root, 1) || !find_record("OVL", &extent, &size) || !read_sectors(extent, 1) ||
        !find_record(name, &extent, &size))
        return 0;
    dma_to = OVERLAY_AT;
    const int ok = read_sectors(extent, (int)((size + 2047) / 2048));
    dma_to = 0;
    if (!ok)
        return 0;
    bios_flush_cache();
    uint32_t (*entry)(uint32_t) = (uint32_t(*)(uint32_t))OVERLAY_AT;
    *result = entry(arg);
    return 1;
}

int main(void)
{
    I_MASK = I_MASK & ~0x4u;
    for (int i = 0; i < 4 && cd_flag(); i++)
        cd_wait();
    uint8_t mode = 0x80;
    cd_send(0x0E, &mode, 1);
    cd_wait();
    uint32_t a = 0, b = 0;
    if (!run_overlay("A.BIN;1", 5, &a) || !run_overlay("B.BIN;1", 5, &b)) {
        bios_printf("overlay_disc: a load failed\n");
        for (;;)
            ;
    }
    bios_printf("overlay_disc: a returned %08x, b returned %08x\n", a, b);
    bios_printf("overlay_disc: done\n");
    for (;;)
        ;
}
