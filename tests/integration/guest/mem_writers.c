/* Writes memory every frame through each path the console has (psx-spx,
   "DMA Channels", "GPU", "SPU"), for the tests that follow what changed:
   - stores of each width, word-fill loops and a half and byte store loop;
   - a GPU rectangle, then VRAM read back to RAM by DMA channel 2;
   - the ordering-table clear of DMA channel 6;
   - a sine uploaded to sound RAM by DMA channel 4, played on voices 1 and
     3 (whose output the SPU writes to its capture buffers) with reverb on
     (the SPU writes its work area), and sound RAM read back to RAM by DMA
     channel 4.
   Prints "mem_writers: frame N" every 16 frames. */
#include "hw.h"

#define D4_MADR IO32(0x1F8010C0)
#define D4_BCR IO32(0x1F8010C4)
#define D4_CHCR IO32(0x1F8010C8)
#define D6_MADR IO32(0x1F8010E0)
#define D6_BCR IO32(0x1F8010E4)
#define D6_CHCR IO32(0x1F8010E8)
#define SPU_CNT IO16(0x1F801DAA)
#define SPU_STAT IO16(0x1F801DAE)
#define SPU_ADDR IO16(0x1F801DA6)
#define SOUND_ADDR 0x1000u
#define BUSY (1u << 24)

/* One ADPCM block of a coarse square wave, looping on itself (flags 3 on
   the last and only block: loop end and repeat; 2 on the first: start). */
static uint32_t s_sound[4] __attribute__((aligned(4)));
static uint32_t s_words[256];
static uint16_t s_halves[256];
static uint8_t s_bytes[256];
/* Spans of several pages: past the loops' first turns, which take the
   word-by-word path, a page is written by the loop paths alone. */
static uint32_t s_fill[8192] __attribute__((aligned(4096)));
static uint32_t s_copy[4096] __attribute__((aligned(4096)));
static uint32_t s_vram_back[16 * 16 / 2];
static uint32_t s_spu_back[64];
static uint32_t s_ot[64];

static void dma_wait(volatile uint32_t *chcr)
{
    for (int i = 0; i < 200000 && (*chcr & BUSY); ++i)
        ;
}

static void spu_wait_mode(uint16_t mode)
{
    for (int i = 0; i < 10000 && (SPU_STAT & 0x3F) != (mode & 0x3F); ++i)
        ;
}

static void spu_setup(void)
{
    /* 0x77 nibbles with shift 0 and filter 0: a loud, steady wave. */
    uint8_t *b = (uint8_t *)s_sound;
    b[0] = 0x00;
    b[1] = 0x07; /* start, loop end, repeat */
    for (int i = 2; i < 16; ++i)
        b[i] = (uint8_t)(i & 1 ? 0x77 : 0x99);
    SPU_CNT = 0x0000;
    IO16(0x1F801D80) = 0x3FFF;
    IO16(0x1F801D82) = 0x3FFF;
    IO16(0x1F801DA4) = 0xFFFF; /* IRQ address out of the way */
    SPU_ADDR = SOUND_ADDR / 8;
    SPU_CNT = 0x8020; /* on, DMA write */
    spu_wait_mode(0x20);
    DPCR |= 0x8u << 16 | 0x8u << 24 | 0x8u << 8;
    D4_MADR = (uint32_t)s_sound;
    D4_BCR = (1u << 16) | 4;
    D4_CHCR = 0x01000201;
    dma_wait(&D4_CHCR);
    SPU_CNT = 0x8000;
    for (int v = 1; v <= 3; v += 2) {
        const uint32_t base = 0x1F801C00u + 16u * (uint32_t)v;
        IO16(base + 0x0) = 0x3FFF;
        IO16(base + 0x2) = 0x3FFF;
        IO16(base + 0x4) = 0x1000;
        IO16(base + 0x6) = SOUND_ADDR / 8;
        IO16(base + 0x8) = 0x00FF; /* attack at once, sustain full */
        IO16(base + 0xA) = 0x1FC0;
        IO16(base + 0xE) = SOUND_ADDR / 8;
    }
    /* Reverb: work area at 0x70000, every address register inside it, the
       input and feedback volumes up, voices 1 and 3 sent into it. */
    IO16(0x1F801DA2) = 0x70000 / 8;
    for (uint32_t r = 0x1F801DC0u; r < 0x1F801DFCu; r += 2)
        IO16(r) = (uint16_t)(0x0010 + ((r - 0x1F801DC0u) << 2));
    IO16(0x1F801DC4) = 0x4000; /* vIIR */
    IO16(0x1F801DFC) = 0x4000; /* vLIN */
    IO16(0x1F801DFE) = 0x4000; /* vRIN */
    IO16(0x1F801D84) = 0x3FFF;
    IO16(0x1F801D86) = 0x3FFF;
    IO16(0x1F801D98) = 0x000A; /* EON: voices 1 and 3 */
    IO16(0x1F801D9A) = 0x0000;
    SPU_CNT = 0xC080; /* on, unmuted, reverb master on */
    IO16(0x1F801D88) = 0x000A; /* key on voices 1 and 3 */
    IO16(0x1F801D8A) = 0x0000;
}

static void stores(uint32_t f)
{
    for (int i = 0; i < 256; ++i) {
        s_words[i] = f * 0x01010101u + (uint32_t)i;
        s_halves[i] = (uint16_t)(f + (uint32_t)i * 3u);
        s_bytes[i] = (uint8_t)(f ^ (uint32_t)i);
    }
    /* Fills, four words a turn and the pointer stepped last: one register
       over the first half, two over the second; then a loop storing halves
       and bytes. */
    uint32_t *p = s_fill;
    uint32_t *const half = s_fill + 4096, *const end = s_fill + 8192;
    const uint32_t g = ~f;
    __asm__ volatile(".set noreorder\n"
                     "1: sw %2, 0(%0)\n"
                     "   sw %2, 4(%0)\n"
                     "   sw %2, 8(%0)\n"
                     "   sw %2, 12(%0)\n"
                     "   addiu %0, %0, 16\n"
                     "   bne %0, %1, 1b\n"
                     "   nop\n"
                     ".set reorder\n"
                     : "+r"(p)
                     : "r"(half), "r"(f)
                     : "memory");
    __asm__ volatile(".set noreorder\n"
                     "1: sw %2, 0(%0)\n"
                     "   sw %3, 4(%0)\n"
                     "   sw %2, 8(%0)\n"
                     "   sw %3, 12(%0)\n"
                     "   addiu %0, %0, 16\n"
                     "   bne %0, %1, 1b\n"
                     "   nop\n"
                     ".set reorder\n"
                     : "+r"(p)
                     : "r"(end), "r"(f), "r"(g)
                     : "memory");
    uint8_t *q = (uint8_t *)s_copy;
    uint8_t *const q_end = (uint8_t *)(s_copy + 4096);
    __asm__ volatile(".set noreorder\n"
                     "1: sh %2, 0(%0)\n"
                     "   sb %3, 3(%0)\n"
                     "   addiu %0, %0, 4\n"
                     "   bne %0, %1, 1b\n"
                     "   nop\n"
                     ".set reorder\n"
                     : "+r"(q)
                     : "r"(q_end), "r"(f), "r"(g)
                     : "memory");
}

static void gpu_round_trip(uint32_t f)
{
    gp0(0x02000000 | (f * 0x10203u & 0xFFFFFF)); /* fill (0,0) 16x16 */
    gp0(xy(0, 0));
    gp0(xy(16, 16));
    gpu_wait_cmd();
    gp0(0xC0000000); /* VRAM to CPU */
    gp0(xy(0, 0));
    gp0(xy(16, 16));
    for (int n = 0; n < 100000 && !(GPUSTAT & (1u << 27)); n++)
        ;
    GP1 = 0x04000003; /* DMA: GPUREAD to CPU */
    D2_MADR = (uint32_t)s_vram_back;
    D2_BCR = (8u << 16) | 16; /* 8 blocks of 16 words: 128 words, 256 pixels */
    D2_CHCR = 0x01000200;
    dma_wait(&D2_CHCR);
    GP1 = 0x04000002;
}

static void ot_clear(void)
{
    D6_MADR = (uint32_t)&s_ot[63];
    D6_BCR = 64;
    D6_CHCR = 0x11000002;
    dma_wait(&D6_CHCR);
}

static void spu_read_back(void)
{
    SPU_CNT = 0xC080;
    spu_wait_mode(0x00);
    SPU_ADDR = 0x0800 / 8; /* voice 1's capture buffer */
    SPU_CNT = 0xC0B0;      /* DMA read */
    spu_wait_mode(0x30);
    D4_MADR = (uint32_t)s_spu_back;
    D4_BCR = (4u << 16) | 16;
    D4_CHCR = 0x01000200;
    dma_wait(&D4_CHCR);
    SPU_CNT = 0xC080;
}

int main(void)
{
    gpu_setup();
    spu_setup();
    bios_printf("mem_writers: start\n");
    for (uint32_t f = 1;; ++f) {
        stores(f);
        gpu_round_trip(f);
        ot_clear();
        spu_read_back();
        if ((f & 15) == 0)
            bios_printf("mem_writers: frame %u words %08x vram %08x spu %08x ot %08x\n", f, s_words[5],
                        s_vram_back[3], s_spu_back[7], s_ot[10]);
        wait_vblank();
    }
    return 0;
}
