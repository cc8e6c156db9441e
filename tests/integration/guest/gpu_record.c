/* A scene for the GPU call recording and the transfer histories: uploads of
   known rectangles (an odd one, one that wraps at the right and bottom
   edges, one under the mask bits), fills, copies (one overlapping its
   source), flat, shaded and textured polygons, rectangles and a line, then
   read-backs of known rectangles through GPUREAD. Dithering stays off. */
#include "hw.h"

#define CLUT_Y 480
#define PAGE15 (10 | 2 << 7) /* direct texture at 640,0 */
#define PAGE4 11             /* 4-bit texture at 704,0 */
#define CLUT (CLUT_Y << 6)

/* Pixel i of an upload: 15 bits from the seed, never the mask bit. */
static uint16_t px(uint32_t seed, int i) { return (uint16_t)((seed * 31u + (uint32_t)i * 97u) & 0x7FFF); }

static void upload(int x, int y, int w, int h, uint32_t seed)
{
    const int n = w * h;
    gp0(0xA0000000);
    gp0(xy(x, y));
    gp0((uint32_t)h << 16 | (uint32_t)w);
    for (int i = 0; i < n; i += 2)
        gp0(px(seed, i) | (uint32_t)(i + 1 < n ? px(seed, i + 1) : 0) << 16);
}

static uint32_t download(int x, int y, int w, int h)
{
    const int words = (w * h + 1) / 2;
    uint32_t sum = 0;
    gp0(0xC0000000);
    gp0(xy(x, y));
    gp0((uint32_t)h << 16 | (uint32_t)w);
    for (int n = 0; n < 100000 && !(GPUSTAT & (1u << 27)); n++)
        ;
    for (int i = 0; i < words; i++)
        sum += GPUREAD;
    return sum;
}

static void polygons(void)
{
    gp0(0x200000FF); gp0(xy(10, 10)); gp0(xy(60, 10)); gp0(xy(10, 60));
    gp0(0x300000FF); gp0(xy(70, 10)); gp0(0x0000FF00); gp0(xy(120, 30)); gp0(0x00FF0000); gp0(xy(80, 65));
    /* two shaded quads, the second semi-transparent */
    gp0(0x38FFFFFF); gp0(xy(130, 10)); gp0(0x000000FF); gp0(xy(180, 10));
    gp0(0x0000FF00); gp0(xy(130, 60)); gp0(0x00FF0000); gp0(xy(180, 60));
    gp0(0x3A102030); gp0(xy(150, 30)); gp0(0x00405060); gp0(xy(200, 30));
    gp0(0x00708090); gp0(xy(150, 80)); gp0(0x00A0B0C0); gp0(xy(200, 80));
    /* textured: 4-bit through the CLUT, direct, raw, shaded */
    gp0(0x24808080); gp0(xy(10, 80)); gp0(CLUT << 16 | 0x0000); gp0(xy(60, 80));
    gp0((uint32_t)PAGE4 << 16 | 0x000F); gp0(xy(10, 130)); gp0(0x0F00);
    gp0(0x2C808080); gp0(xy(70, 80)); gp0(CLUT << 16 | 0x0000); gp0(xy(120, 80));
    gp0((uint32_t)PAGE15 << 16 | 0x000F); gp0(xy(70, 130)); gp0(0x0F00); gp0(xy(120, 130)); gp0(0x0F0F);
    gp0(0x25000000); gp0(xy(130, 90)); gp0(CLUT << 16 | 0x0000); gp0(xy(175, 95));
    gp0((uint32_t)PAGE4 << 16 | 0x000F); gp0(xy(135, 140)); gp0(0x0F00);
    gp0(0x34FF4040); gp0(xy(180, 90)); gp0(CLUT << 16 | 0x0000);
    gp0(0x0040FF40); gp0(xy(230, 90)); gp0((uint32_t)PAGE15 << 16 | 0x000F);
    gp0(0x004040FF); gp0(xy(180, 140)); gp0(0x0F00);
    /* semi-transparent textured triangle across the others */
    gp0(0x26808080); gp0(xy(40, 100)); gp0(CLUT << 16 | 0x0000); gp0(xy(200, 110));
    gp0((uint32_t)(PAGE15 | 1 << 5) << 16 | 0x000F); gp0(xy(90, 150)); gp0(0x0F00);
}

static void rects_and_lines(void)
{
    gp0(0x60C0C0C0); gp0(xy(10, 160)); gp0(0x0014001E);
    gp0(0x64808080); gp0(xy(50, 160)); gp0(CLUT << 16); gp0(0x00100010);
    gp0(0x7C808080); gp0(xy(70, 160)); gp0(CLUT << 16 | 0x0404);
    gp0(0x40FFFFFF); gp0(xy(10, 200)); gp0(xy(120, 230));
}

int main(void)
{
    gpu_setup();
    gp0(0x02402010); gp0(xy(0, 0)); gp0(240 << 16 | 320);
    upload(640, 0, 16, 16, 1);  /* direct texture */
    upload(704, 0, 4, 16, 2);   /* 4-bit texture */
    upload(0, CLUT_Y, 16, 1, 3); /* palette */
    upload(512, 256, 7, 3, 4);  /* odd pixel count */
    upload(1020, 500, 8, 20, 5); /* wraps at both edges */
    gp0(0xE6000001);            /* set the mask bit */
    upload(600, 300, 8, 2, 6);
    gp0(0xE6000003);            /* and keep masked pixels: this one is refused */
    upload(600, 300, 8, 2, 7);
    gp0(0xE6000000);
    polygons();
    rects_and_lines();
    gp0(0x02FF0000); gp0(xy(320, 0)); gp0(32 << 16 | 64);
    gp0(0x80000000); gp0(xy(0, 0)); gp0(xy(400, 300)); gp0(0x00200040);
    gp0(0x80000000); gp0(xy(400, 300)); gp0(xy(408, 304)); gp0(0x00200040);
    const uint32_t a = download(408, 304, 4, 2);
    const uint32_t b = download(512, 256, 7, 3);
    const uint32_t c = download(600, 300, 8, 2);
    bios_printf("gpu_record: drawn, read back %08x %08x %08x\n", a, b, c);
    for (;;)
        wait_vblank();
    return 0;
}
