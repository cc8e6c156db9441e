/* The DMA controller's documented behaviour (psx-spx, "DMA Channels"):
   - the ordering-table channel's control register D6_CHCR has only bits 24,
     28 and 30 writable; bit 1 (step backwards) always reads 1, every other
     bit 0;
   - a GPU linked list ends only at the end code 00FFFFFFh: a node that
     links to itself keeps channel 2 busy for ever, with no completion flag
     in DICR and no DMA interrupt request, until the program stops it;
   - a GPU transfer moves a word a cycle, 0110h cycles for 100h words
     ("DMA Transfer Rates"); in block mode each block is asked for, so
     256 blocks of one word take longer than 16 of 16, and a chopped burst
     lends the CPU its window (CHCR bits 20-22: 2^n cycles) after each DMA
     window (bits 16-18: 2^n words) but the last. */
#include "checks.h"

#define DICR IO32(0x1F8010F4)
#define D6_MADR IO32(0x1F8010E0)
#define D6_BCR IO32(0x1F8010E4)
#define D6_CHCR IO32(0x1F8010E8)

#define CH2_ON (1u << 11)
#define CH6_ON (1u << 27)
#define START (1u << 24)
#define TRIGGER (1u << 28)
#define LIST_FROM_RAM (2u << 9 | 1u)

static uint32_t s_table[8];
static uint32_t s_nodes[8];

static void otc(void)
{
    s_case = "OTC ";
    D6_CHCR = 0;
    check("control after 0 written", D6_CHCR, 0x00000002);
    D6_CHCR = 0xFFFFFFFFu & ~(START | TRIGGER);
    check("control after all but start and trigger written", D6_CHCR, 0x40000002);
    D6_CHCR = 0;

    /* The clear itself: the last entry first, each pointing at the one below. */
    for (int i = 0; i < 8; i++)
        s_table[i] = 0xAAAAAAAAu;
    DPCR |= CH6_ON;
    D6_MADR = (uint32_t)&s_table[7];
    D6_BCR = 8;
    D6_CHCR = START | TRIGGER;
    for (int n = 0; n < 100000 && (D6_CHCR & START); n++)
        ;
    check("clear finished", D6_CHCR & START, 0);
    check("entry 7 links to entry 6", s_table[7], (uint32_t)&s_table[6] & 0x00FFFFFFu);
    check("entry 1 links to entry 0", s_table[1], (uint32_t)&s_table[0] & 0x00FFFFFFu);
    check("entry 0 ends the table", s_table[0], 0x00FFFFFFu);
}

static void start_list(uint32_t head)
{
    DICR = DICR | 1u << 26;                  /* acknowledge an old channel 2 flag */
    DICR = (DICR & 0x00FFFFFFu) | 1u << 18 | 1u << 23;  /* channel 2 flag enabled, master on */
    I_STAT = ~(1u << 3);
    D2_MADR = head;
    D2_BCR = 0;
    D2_CHCR = START | LIST_FROM_RAM;
}

static void gpu_list(void)
{
    s_case = "GPU list ";
    GP1 = 0x04000002; /* DMA direction: CPU to GP0 */
    DPCR |= CH2_ON;

    /* A list that ends: the control case. */
    s_nodes[0] = ((uint32_t)&s_nodes[2] & 0x00FFFFFFu);
    s_nodes[2] = 0x00FFFFFFu;
    start_list((uint32_t)&s_nodes[0]);
    for (int n = 0; n < 100000 && (D2_CHCR & START); n++)
        ;
    check("ending list: finished", D2_CHCR & START, 0);
    check("ending list: DICR flag", (DICR >> 26) & 1, 1);
    check("ending list: interrupt request", (I_STAT >> 3) & 1, 1);

    /* One node linked to itself, with a GP0 no-op as payload. */
    s_nodes[4] = 1u << 24 | ((uint32_t)&s_nodes[4] & 0x00FFFFFFu);
    s_nodes[5] = 0;
    start_list((uint32_t)&s_nodes[4]);
    wait_vblank();
    wait_vblank();
    check("self-linked node: still busy two frames on", (D2_CHCR & START) != 0, 1);
    check("self-linked node: no DICR flag", (DICR >> 26) & 1, 0);
    check("self-linked node: no interrupt request", (I_STAT >> 3) & 1, 0);
    D2_CHCR = LIST_FROM_RAM; /* stopped by the program */
    check("self-linked node: stopped", D2_CHCR & START, 0);
    check("self-linked node: still no DICR flag", (DICR >> 26) & 1, 0);
    DICR = 0;
}

#define T2_VALUE IO32(0x1F801120)
#define T2_MODE IO32(0x1F801124)

static uint32_t s_pixels[256];

/* System-clock cycles from the CHCR write to the busy bit falling, for a
   256-word upload of a 16x32 rectangle. The poll's own cost is the same in
   every case, so the cases are compared with one another. */
static uint32_t time_upload(uint32_t bcr, uint32_t chcr)
{
    uint32_t t0, t1;
    while (!(GPUSTAT & (1u << 26)))
        ;
    GP0 = 0xA0000000;
    GP0 = 0;
    GP0 = 32u << 16 | 16;
    D2_MADR = (uint32_t)s_pixels;
    D2_BCR = bcr;
    T2_MODE = 0; /* system clock, free-running */
    t0 = T2_VALUE;
    D2_CHCR = chcr | START | 1u;
    while (D2_CHCR & START)
        ;
    t1 = T2_VALUE;
    return (t1 - t0) & 0xFFFF;
}

static void gpu_timing(void)
{
    uint32_t b16, b4, b1, burst, chop16, chop1;
    s_case = "GPU transfer time ";
    GP1 = 0x04000002;
    DPCR |= CH2_ON;
    b16 = time_upload(0x00100010, 1u << 9);
    b4 = time_upload(0x00400004, 1u << 9);
    b1 = time_upload(0x01000001, 1u << 9);
    burst = time_upload(0x100, 0);
    chop16 = time_upload(0x100, 1u << 8 | 4u << 16 | 3u << 20);
    chop1 = time_upload(0x100, 1u << 8 | 0u << 16 | 0u << 20);
    check_range("256 words in blocks of 16: about 0110h cycles", b16, 0x110, 0x130);
    check_range("blocks of 4 take 48 more", b4 - b16, 48 - 8, 48 + 8);
    check_range("blocks of 1 take 240 more", b1 - b16, 240 - 8, 240 + 8);
    check_range("a burst takes as long as blocks of 16", burst - b16 + 8, 0, 16);
    check_range("16-word windows lending 8 cycles: 15 x 8 more", chop16 - burst, 120 - 8, 120 + 8);
    check_range("1-word windows lending 1 cycle: 255 more", chop1 - burst, 255 - 8, 255 + 8);
}

int main(void)
{
    s_program = "dma_fidelity";
    I_MASK = 0;
    otc();
    gpu_list();
    gpu_timing();
    return checks_done();
}
