/* A 24-bit picture as a video decoder leaves it: a flat 15-bit rectangle
   is drawn over the display area first, then the display turns to 24-bit
   colour and three different 320x240 RGB images are uploaded with GP0(A0h)
   one per frame, the last one staying. Pixel (x, y) of image k is
   r = x * 4 / 5 + k, g = y, b = (x + y) ^ (k * 85), three bytes per pixel
   packed into VRAM halfwords from (0, 0). */
#include "hw.h"

static uint8_t channel(int x, int y, int k, int c)
{
    if (c == 0)
        return (uint8_t)(x * 4 / 5 + k);
    if (c == 1)
        return (uint8_t)y;
    return (uint8_t)((x + y) ^ (k * 85));
}

static uint8_t byte_at(int row, int i, int k)
{
    return channel(i / 3, row, k, i % 3);
}

static void upload(int k)
{
    gp0(0xA0000000);
    gp0(xy(0, 0));
    gp0(240u << 16 | 480u);
    for (int row = 0; row < 240; row++)
        for (int i = 0; i < 960; i += 4)
            gp0((uint32_t)byte_at(row, i, k) | (uint32_t)byte_at(row, i + 1, k) << 8 |
                (uint32_t)byte_at(row, i + 2, k) << 16 | (uint32_t)byte_at(row, i + 3, k) << 24);
}

int main(void)
{
    gpu_setup();
    gp0(0x60000000 | 0x00C0C0);
    gp0(xy(0, 0));
    gp0(240u << 16 | 512u);
    wait_vblank();
    GP1 = 0x08000011; /* 320 wide, 24-bit colour */
    for (int k = 0; k < 3; k++) {
        upload(k);
        wait_vblank();
    }
    bios_printf("rgb24_image: uploaded\n");
    return 0;
}
