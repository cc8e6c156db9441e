/* Reads DATA/DISC.BIN through the CD-ROM drive's ports (interrupt masked
   and polled), waits for the lid to open and close again, as a disc change
   does, and reads the file once more. Each read prints the volume name, the
   file's size and its CRC-32 (the zlib polynomial), for the test to compare
   with the files isoinfo extracts. The file is found through the ISO 9660
   volume descriptor at sector 16 and the directory records (ECMA-119), the
   drive is driven as psx-spx "CDROM Controller" documents: Setmode 80h
   (double speed, 2048-byte sectors), Setloc, ReadN with INT1 per sector and
   the data FIFO read after the want-data bit, Pause; Getstat bit 4 is the
   shell-open bit. */
#include "hw.h"


static uint8_t sector[2048];
static uint32_t crc_table[256];

#include "cd_port.h"

static uint8_t bcd(int v) { return (uint8_t)((v / 10) << 4 | v % 10); }

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Streams count sectors from lba, each through take(); 0 when the drive
   stopped answering. */
static int read_sectors(uint32_t lba, int count, void (*take)(int index))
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
        for (int k = 0; k < 2048; k++)
            sector[k] = CD(2);
        CD(3) = 0x00;
        take(i);
    }
    cd_send(0x09, 0, 0);
    cd_wait();
    cd_wait();
    return ok;
}

static void keep(int index) { (void)index; }

static uint32_t crc, crc_left;
static void crc_sector(int index)
{
    (void)index;
    for (int k = 0; k < 2048 && crc_left; k++, crc_left--)
        crc = crc_table[(crc ^ sector[k]) & 0xFF] ^ (crc >> 8);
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

static void read_file(const char *when)
{
    uint32_t extent, size;
    char volume[33];
    if (!read_sectors(16, 1, keep)) {
        bios_printf("tray_read: %s: no volume descriptor\n", when);
        return;
    }
    for (int i = 0; i < 32; i++)
        volume[i] = sector[40 + i] == ' ' ? 0 : (char)sector[40 + i];
    volume[32] = 0;
    const uint32_t root = le32(sector + 156 + 2);
    if (!read_sectors(root, 1, keep) || !find_record("DATA", &extent, &size) || !read_sectors(extent, 1, keep) ||
        !find_record("DISC.BIN;1", &extent, &size)) {
        bios_printf("tray_read: %s: DATA/DISC.BIN not found\n", when);
        return;
    }
    crc = 0xFFFFFFFFu;
    crc_left = size;
    if (!read_sectors(extent, (int)((size + 2047) / 2048), crc_sector)) {
        bios_printf("tray_read: %s: read failed\n", when);
        return;
    }
    bios_printf("tray_read: %s: volume %s size %d crc %08x\n", when, volume, (int)size, crc ^ 0xFFFFFFFFu);
}

int main(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    I_MASK = I_MASK & ~0x4u;
    for (int i = 0; i < 4 && cd_flag(); i++)
        cd_wait();
    uint8_t mode = 0x80;
    cd_send(0x0E, &mode, 1);
    cd_wait();
    cd_send(0x01, 0, 0);
    cd_wait(); /* clears a latched shell-open bit */
    read_file("first");

    /* The lid opens (its own interrupt, or the shell bit in Getstat), then
       closes: the first Getstat after the close still shows the bit. */
    int seen_open = 0, closed = 0;
    for (int n = 0; n < 200000 && !closed; n++) {
        if (cd_flag() == 5) {
            cd_wait();
            seen_open = 1;
            continue;
        }
        cd_send(0x01, 0, 0);
        const int type = cd_wait();
        const int shell = resp_len > 0 && (resp[0] & 0x10);
        if (shell || type == 5)
            seen_open = 1;
        else if (seen_open && type == 3)
            closed = 1;
    }
    if (!closed) {
        bios_printf("tray_read: the lid did not open and close\n");
        for (;;)
            ;
    }
    cd_send(0x0E, &mode, 1);
    cd_wait();
    read_file("after the change");
    bios_printf("tray_read: done\n");
    for (;;)
        ;
}
