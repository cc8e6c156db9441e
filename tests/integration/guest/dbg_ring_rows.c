/* VRAM that changes a few rows a frame, for the display ring: all of VRAM
   filled with one colour, then after each VBlank k a band of rows filled
   with a colour of k, 16x2 pixels of k uploaded through GP0(A0h) and a
   block at (1008, 504) holding k itself, so each
   captured frame says which draw it shows. Some draws stay up for a few
   frames more (runs of frames with the same picture). The count of draws
   goes to 0x800F0400. */
#include "hw.h"

static void fill(uint32_t bgr, int x, int y, int w, int h)
{
    gp0(0x02000000 | bgr);
    gp0(xy(x, y));
    gp0((uint32_t)h << 16 | (uint32_t)w);
}

/* The 15-bit colour of k's low 15 bits as a fill colour. */
static uint32_t colour_of(uint32_t k)
{
    return (k & 31) << 3 | ((k >> 5) & 31) << 11 | ((k >> 10) & 31) << 19;
}

/* 16x2 pixels at (x, y), pixel i being (k * 40503 + i * 257) & 0x7FFF. */
static void upload(uint32_t k, int x, int y)
{
    gp0(0xA0000000);
    gp0(xy(x, y));
    gp0(2u << 16 | 16u);
    for (uint32_t i = 0; i < 32; i += 2)
        gp0(((k * 40503u + i * 257u) & 0x7FFFu) | ((k * 40503u + (i + 1) * 257u) & 0x7FFFu) << 16);
}

int main(void)
{
    gpu_setup();
    for (int i = 0; i < 4; i++)
        fill(0x302010, 512 * (i & 1), 256 * (i >> 1), 512, 256);
    for (uint32_t k = 1;; k++) {
        wait_vblank();
        for (uint32_t i = 0; i < (k % 7 == 3 ? 5u : k % 3 == 0 ? 1u : 0u); i++)
            wait_vblank();
        fill(colour_of(k * 2654435761u >> 17), (int)(16 * ((k * 7) % 56)), (int)((k * 37) % 500), 64, (int)(k % 5) + 1);
        upload(k, (int)(16 * ((k * 5) % 60)), (int)((k * 11) % 510));
        fill(colour_of(k), 1008, 504, 16, 8);
        *(volatile uint32_t *)0x800F0400 = k;
    }
    return 0;
}
