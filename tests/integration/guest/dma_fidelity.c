/* The DMA controller's documented behaviour (psx-spx, "DMA Channels"):
   - the ordering-table channel's control register D6_CHCR has only bits 24,
     28 and 30 writable; bit 1 (step backwards) always reads 1, every other
     bit 0;
   - a GPU linked list ends only at the end code 00FFFFFFh: a node that
     links to itself keeps channel 2 busy for ever, with no completion flag
     in DICR and no DMA interrupt request, until the program stops it. */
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

int main(void)
{
    s_program = "dma_fidelity";
    I_MASK = 0;
    otc();
    gpu_list();
    return checks_done();
}
