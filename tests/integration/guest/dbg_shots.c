/* A known VRAM image for the picture views: the whole of VRAM filled with
   one colour, three filled rectangles on the displayed 320x240 area, and
   two blocks of pseudo-random words uploaded through GP0(A0h), one on the
   display and one off it (mask bits included). Then 0xC0DEC0DE at
   0x800F0400, and the picture is held. */
#include "hw.h"

static void fill(uint32_t bgr, int x, int y, int w, int h)
{
    gp0(0x02000000 | bgr);
    gp0(xy(x, y));
    gp0((uint32_t)h << 16 | (uint32_t)w);
}

static uint32_t s_seed = 0x1234567u;

static uint16_t next_word(void)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (uint16_t)(s_seed >> 16);
}

static void upload(int x, int y, int w, int h)
{
    gp0(0xA0000000);
    gp0(xy(x, y));
    gp0((uint32_t)h << 16 | (uint32_t)w);
    for (int i = 0; i < w * h; i += 2) {
        const uint32_t lo = next_word();
        gp0(lo | (uint32_t)next_word() << 16);
    }
}

int main(void)
{
    gpu_setup();
    for (int i = 0; i < 4; i++)
        fill(0x302010, 512 * (i & 1), 256 * (i >> 1), 512, 256);
    fill(0x0000F8, 32, 128, 64, 48);
    fill(0x00F800, 160, 32, 96, 64);
    fill(0xF84008, 0, 200, 320, 40);
    upload(200, 150, 64, 40);
    upload(600, 300, 16, 8);
    bios_printf("dbg_shots: drawn\n");
    *(volatile uint32_t *)0x800F0400 = 0xC0DEC0DEu;
    for (;;)
        wait_vblank();
}
