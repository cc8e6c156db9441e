/* Reads DATA.BIN from the disc through the BIOS file calls and prints the
   CRC-32 (the zlib polynomial) of its bytes. A plug-in may have replaced
   the file: the game's own lookup must then find the new bytes. The file's
   first word holds its length, a whole number of sectors; a read past the
   length the directory lists would come up short. */
#include "hw.h"

int bios_close(int fd);

static uint8_t buf[64 * 1024];

static uint32_t crc32(const uint8_t *p, int n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

int main(void)
{
    int fd = bios_open("cdrom:\\DATA.BIN;1", 1);
    int n = -1;
    uint32_t length = 0;
    if (fd >= 0 && bios_read(fd, buf, 2048) == 2048) {
        length = buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24;
        if (length >= 2048 && length <= sizeof buf && length % 2048 == 0)
            n = 2048 + bios_read(fd, buf + 2048, (int)length - 2048);
    }
    if (fd >= 0)
        bios_close(fd);
    if (n == (int)length)
        bios_printf("file_crc: read %d crc %08x\n", n, (unsigned)crc32(buf, n));
    else
        bios_printf("file_crc: read failed (fd %d, length %d, read %d)\n", fd, (int)length, n);
    bios_printf("file_crc: done\n");
    for (;;) {
    }
    return 0;
}
