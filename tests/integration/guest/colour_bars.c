/* Flat colour: eight bars over the top two thirds and a grey ramp of
   sixteen steps below, each a GP0(60h) flat rectangle (never dithered), so
   every displayed pixel is one known 15-bit colour. */
#include "hw.h"

static void rect(uint32_t rgb, int x, int y, int w, int h)
{
    gp0(0x60000000 | rgb);
    gp0(xy(x, y));
    gp0((uint32_t)h << 16 | (uint32_t)w);
}

int main(void)
{
    static const uint32_t bars[8] = {0xC0C0C0, 0x00C0C0, 0xC0C000, 0x00C000,
                                     0xC000C0, 0x0000C0, 0xC00000, 0x101010};
    gpu_setup();
    for (int i = 0; i < 8; i++)
        rect(bars[i], 40 * i, 0, 40, 160);
    for (int i = 0; i < 16; i++) {
        const uint32_t v = (uint32_t)(i * 16 + 8);
        rect(v | v << 8 | v << 16, 20 * i, 160, 20, 80);
    }
    bios_printf("colour_bars: drawn\n");
    return 0;
}
