/* A walker steered by player 1's pad: each VBlank the kernel's pad word
   (B0:15) moves a square with the d-pad, and the buttons feed a running
   value that stamps a trail into RAM. Every frame's state depends on the
   whole input history, so a replay that feeds other input, or a machine
   that drifts, ends with other RAM. Every 300 frames a line tells where
   the walker is. */
#include "hw.h"

int bios_pad_init_and_start(uint32_t type, volatile uint32_t *dest, uint32_t unused1, uint32_t unused2);

static volatile uint32_t s_word;
static uint8_t s_trail[64][256];

int main(void)
{
    gpu_setup();
    bios_pad_init_and_start(0x20000001u, &s_word, 0, 0);
    int x = 160, y = 120;
    uint32_t mix = 1, frames = 0;
    for (;;) {
        s_word = 0;
        while (s_word == 0)
            ;
        /* The word holds the pad's two button bytes first byte high. */
        const uint32_t raw = s_word & 0xFFFF;
        const uint32_t pressed = ~(raw >> 8 | raw << 8) & 0xFFFF;
        if (pressed & 0x0010) y -= 1;
        if (pressed & 0x0040) y += 1;
        if (pressed & 0x0080) x -= 1;
        if (pressed & 0x0020) x += 1 + (pressed & 0x4000 ? 1 : 0);
        x &= 255;
        y &= 255;
        mix = mix * 1103515245u + 12345u + pressed;
        s_trail[y & 63][x] += (uint8_t)(1 + (mix >> 16 & 3));
        gp0(0x02000000); gp0(xy(0, 0)); gp0(240 << 16 | 320);
        gp0(0x60000000 | (mix >> 8 & 0xFFFFFF));
        gp0(xy(x, y & 0xDF));
        gp0(xy(12, 12));
        if (++frames % 300 == 0)
            bios_printf("replay_walk: frame %u at %d,%d mix %08x\n", (unsigned)frames, x, y, (unsigned)mix);
    }
    return 0;
}
