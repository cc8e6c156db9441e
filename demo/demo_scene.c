/* The demo: a cube with a checker texture turning over a shaded
   background, drawn by the GTE and the GPU into the buffer that is not on
   screen, with a title and a frame counter in a 5x7 font. */
#include <stdint.h>

#define IO32(a) (*(volatile uint32_t *)(a))
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define GPUSTAT IO32(0x1F801814)
#define I_STAT IO32(0x1F801070)

int bios_printf(const char *fmt, ...);

/* Bounded waits: a machine that never gets ready must not hang the demo. */
static void gp0(uint32_t w)
{
    for (int n = 0; n < 100000 && !(GPUSTAT & (1u << 26)); n++)
        ;
    GP0 = w;
}

static void wait_vblank(void)
{
    I_STAT = ~1u;
    for (int n = 0; n < 2000000 && !(I_STAT & 1); n++)
        ;
    I_STAT = ~1u;
}

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }
static uint32_t pack(int lo, int hi) { return (uint32_t)(lo & 0xFFFF) | (uint32_t)hi << 16; }

/* sin(2 pi i / 64) in 4.12 fixed point, a quarter and one more entry */
static const int16_t quarter[17] = {0,    401,  799,  1189, 1567, 1931, 2276, 2598, 2896,
                                    3166, 3406, 3612, 3784, 3920, 4017, 4076, 4096};

static int fsin(int a)
{
    a &= 63;
    const int q = a >> 4, i = a & 15;
    const int v = q & 1 ? quarter[16 - i] : quarter[i];
    return q & 2 ? -v : v;
}
static int fcos(int a) { return fsin(a + 16); }

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
#define MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "; nop" : "=r"(v))
#define RTPS() __asm__ volatile("cop2 0x0180001")
#define NCLIP() __asm__ volatile("cop2 0x1400006")

/* The texture lives right of both display buffers: page x 640, y 0. */
#define TEX_X 640
#define TPAGE (TEX_X / 64 | 2 << 7) /* 15-bit direct texels */

static void upload_texture(void)
{
    gp0(0x01000000); /* clear the texture cache */
    gp0(0xA0000000);
    gp0(xy(TEX_X, 0));
    gp0(64 << 16 | 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x += 2) {
            uint32_t w = 0;
            for (int k = 0; k < 2; k++) {
                const int px = x + k, check = ((px >> 3) ^ (y >> 3)) & 1;
                const int r = check ? 31 : 4 + (px >> 2), g = check ? 24 : 4, b = check ? 6 : 12 + (y >> 2);
                w |= (uint32_t)(r | g << 5 | b << 10 | 0x8000) << (16 * k);
            }
            gp0(w);
        }
}

static void set_rotation(int ax, int ay)
{
    const int sx = fsin(ax), cx = fcos(ax), sy = fsin(ay), cy = fcos(ay);
    CTC2(pack(cy, (sy * sx) >> 12), 0);
    CTC2(pack((sy * cx) >> 12, 0), 1);
    CTC2(pack(cx, -sx), 2);
    CTC2(pack(-sy, (cy * sx) >> 12), 3);
    CTC2((cy * cx) >> 12, 4);
}

static void gte_setup(void)
{
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
    sr |= 0x40000000; /* COP2 usable */
    __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(520, 7);
    CTC2(160 << 16, 24);
    CTC2(124 << 16, 25);
    CTC2(280, 26);
}

#define S 90
static const int16_t corner[8][3] = {
    {-S, -S, -S}, {S, -S, -S}, {-S, S, -S}, {S, S, -S}, {-S, -S, S}, {S, -S, S}, {-S, S, S}, {S, S, S},
};
static const uint8_t face[6][4] = {
    {0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7},
};
/* each face tinted a little differently, so the turning reads */
static const uint32_t tint[6] = {0x808080, 0x6080A0, 0xA08060, 0x70A070, 0x9090C0, 0xC0A080};
static uint32_t sxy[8];

static void project(void)
{
    for (int i = 0; i < 8; i++) {
        MTC2(pack(corner[i][0], corner[i][1]), 0);
        MTC2(corner[i][2], 1);
        RTPS();
        MFC2(sxy[i], 14);
    }
}

static int facing(const uint8_t *f)
{
    int mac0;
    MTC2(sxy[f[0]], 12);
    MTC2(sxy[f[1]], 13);
    MTC2(sxy[f[2]], 14);
    NCLIP();
    MFC2(mac0, 24);
    return mac0 > 0;
}

/* 5x7 glyphs, a row a byte, the top bit of five on the left */
struct Glyph {
    char c;
    uint8_t row[7];
};
static const struct Glyph font[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}},
    {'F', {31, 16, 16, 30, 16, 16, 16}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 25, 21, 19, 17, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'R', {30, 17, 17, 30, 20, 18, 17}}, {'T', {31, 4, 4, 4, 4, 4, 4}},       {'W', {17, 17, 17, 21, 21, 27, 17}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},
    {'3', {30, 1, 1, 14, 1, 1, 30}},     {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}},
    {'9', {14, 17, 17, 15, 1, 2, 12}},
};

static const uint8_t *glyph(char c)
{
    for (unsigned i = 0; i < sizeof font / sizeof font[0]; i++)
        if (font[i].c == c)
            return font[i].row;
    return 0; /* a space */
}

/* Each lit dot is a 2x2 rectangle; a dark copy one dot down-right first. */
static void text(int x, int y, const char *s, uint32_t colour)
{
    for (int pass = 0; pass < 2; pass++) {
        const int ox = pass ? 0 : 2, oy = pass ? 0 : 2;
        for (int i = 0; s[i]; i++) {
            const uint8_t *g = glyph(s[i]);
            for (int r = 0; g && r < 7; r++)
                for (int b = 0; b < 5; b++)
                    if (g[r] & (16 >> b)) {
                        gp0(0x60000000 | (pass ? colour : 0x101010));
                        gp0(xy(x + i * 12 + b * 2 + ox, y + r * 2 + oy));
                        gp0(2 << 16 | 2);
                    }
        }
    }
}

static void number(char *out, unsigned v)
{
    char tmp[10];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v && n < 10);
    for (int i = 0; i < n; i++)
        out[i] = tmp[n - 1 - i];
    out[n] = 0;
}

static int draw(int y0, unsigned frame)
{
    gp0(0xE3000000 | (uint32_t)y0 << 10);
    gp0(0xE4000000 | (uint32_t)(y0 + 239) << 10 | 319);
    gp0(0xE5000000 | (uint32_t)y0 << 11);
    /* background: a shaded quad from deep blue to violet */
    gp0(0x38301008);
    gp0(xy(0, 0));
    gp0(0x301008);
    gp0(xy(320, 0));
    gp0(0x401830);
    gp0(xy(0, 240));
    gp0(0x200818);
    gp0(xy(320, 240));

    set_rotation((int)frame / 2, (int)frame / 3);
    project();
    int drawn = 0;
    for (int i = 0; i < 6; i++) {
        const uint8_t *f = face[i];
        if (!facing(f))
            continue;
        gp0(0x2C000000 | tint[i]);
        gp0(sxy[f[0]]);
        gp0(0x00000000); /* clut unused for 15-bit texels; u 0, v 0 */
        gp0(sxy[f[1]]);
        gp0((uint32_t)TPAGE << 16 | 63);
        gp0(sxy[f[2]]);
        gp0(63 << 8);
        gp0(sxy[f[3]]);
        gp0(63 << 8 | 63);
        drawn++;
    }

    text(76, 12, "TARNWHEEL DEMO", 0xF0F0F0);
    char line[24] = "FRAME ";
    number(line + 6, frame);
    text(16, 216, line, 0x60E0F0);
    return drawn;
}

int main(void)
{
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320x240 NTSC, 15-bit */
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x05000000;
    gp0(0xE1000400 | TPAGE); /* drawing to the displayed area allowed */
    gp0(0xE2000000);         /* no texture window */
    gp0(0xE6000000);
    upload_texture();
    gte_setup();
    GP1 = 0x03000000;
    bios_printf("demo: tarnwheel demo disc running\n");
    for (unsigned frame = 0;; frame++) {
        const int back = frame & 1 ? 0 : 256;
        const int faces = draw(back, frame);
        if (frame % 600 == 0)
            bios_printf("demo: frame %u, %d faces\n", frame, faces);
        wait_vblank();
        GP1 = 0x05000000 | (uint32_t)back << 10;
    }
}
