/* GPU linked lists that loop (psx-spx, "DMA Channels": a list ends only at
   the end code 00FFFFFFh), polled by the program while channel 2 walks
   them: a node linked to itself, a ring of three nodes and an empty node
   linked to itself, their payloads GP0 no-ops. Each keeps the channel busy
   with no completion flag while the program polls the channel, the GPU
   status and a timer; each ends when the program writes the end code into
   a header (the walk reaches it and the channel completes) or clears the
   start bit; a last one is left running as the program ends. The timer
   readings are kept in RAM, so a run's RAM hash holds when each list was
   seen to end. */
#include "checks.h"

#define DICR IO32(0x1F8010F4)
#define T2_VALUE IO32(0x1F801120)
#define T2_MODE IO32(0x1F801124)

#define CH2_ON (1u << 11)
#define START (1u << 24)
#define LIST_FROM_RAM (2u << 9 | 1u)
#define LINK(p) ((uint32_t)(p) & 0x00FFFFFFu)

static uint32_t s_nodes[32];
static volatile uint32_t s_seen[64]; /* timer readings and poll counts */
static int s_seen_at;

static void keep(uint32_t v)
{
    if (s_seen_at < 64)
        s_seen[s_seen_at++] = v;
}

static void start_list(uint32_t *head)
{
    DICR = DICR | 1u << 26;                            /* acknowledge an old channel 2 flag */
    DICR = (DICR & 0x00FFFFFFu) | 1u << 18 | 1u << 23; /* channel 2 flag enabled, master on */
    I_STAT = ~(1u << 3);
    D2_MADR = (uint32_t)head;
    D2_BCR = 0;
    D2_CHCR = START | LIST_FROM_RAM;
}

/* Polls the channel, the GPU and the timer while the list runs; the sum of
   what it read goes to RAM. */
static void poll_running(int rounds)
{
    uint32_t sum = 0;
    for (int n = 0; n < rounds; n++)
        sum += (D2_CHCR & START) + (GPUSTAT & 0x1C000000u) + (T2_VALUE & 1u);
    keep(sum);
}

/* Ends the list at `header` (its link becomes the end code) and counts the
   polls until the channel is done. */
static void end_and_wait(uint32_t *header)
{
    uint32_t t0, n = 0;
    t0 = T2_VALUE;
    *header = (*header & 0xFF000000u) | 0x00FFFFFFu;
    while ((D2_CHCR & START) && n < 1000000)
        n++;
    keep((T2_VALUE - t0) & 0xFFFF);
    keep(n);
}

static void running_checks(const char *what)
{
    s_case = what;
    check("busy while polled", (D2_CHCR & START) != 0, 1);
    wait_vblank();
    poll_running(3000);
    wait_vblank();
    check("still busy two frames on", (D2_CHCR & START) != 0, 1);
    check("no DICR flag", (DICR >> 26) & 1, 0);
    check("no interrupt request", (I_STAT >> 3) & 1, 0);
}

static void ended_checks(void)
{
    check("ended by the end code", D2_CHCR & START, 0);
    check("DICR flag", (DICR >> 26) & 1, 1);
    check("interrupt request", (I_STAT >> 3) & 1, 1);
}

int main(void)
{
    s_program = "list_loop";
    I_MASK = 0;
    T2_MODE = 0; /* system clock, free-running */
    GP1 = 0x04000002; /* DMA direction: CPU to GP0 */
    DPCR |= CH2_ON;

    /* One node linked to itself, two GP0 no-ops as payload. */
    s_nodes[0] = 2u << 24 | LINK(&s_nodes[0]);
    s_nodes[1] = 0;
    s_nodes[2] = 0;
    start_list(&s_nodes[0]);
    poll_running(500);
    running_checks("self-linked node: ");
    end_and_wait(&s_nodes[0]);
    ended_checks();

    /* A ring of three: an empty node, one with a no-op, another empty one. */
    s_nodes[4] = LINK(&s_nodes[6]);
    s_nodes[6] = 1u << 24 | LINK(&s_nodes[8]);
    s_nodes[7] = 0;
    s_nodes[8] = LINK(&s_nodes[4]);
    start_list(&s_nodes[6]);
    poll_running(700);
    running_checks("ring of three: ");
    end_and_wait(&s_nodes[8]);
    ended_checks();

    /* An empty node linked to itself, stopped by the program. */
    s_nodes[10] = LINK(&s_nodes[10]);
    start_list(&s_nodes[10]);
    poll_running(300);
    running_checks("empty self-linked node: ");
    D2_CHCR = LIST_FROM_RAM;
    check("stopped", D2_CHCR & START, 0);
    check("still no DICR flag", (DICR >> 26) & 1, 0);

    /* A ring of two left running as the program ends: the walk's own
       record of it goes on into the machine's end state. */
    s_nodes[16] = 3u << 24 | LINK(&s_nodes[20]);
    s_nodes[17] = s_nodes[18] = s_nodes[19] = 0;
    s_nodes[20] = LINK(&s_nodes[16]);
    start_list(&s_nodes[16]);
    poll_running(200);
    s_case = "ring left running: ";
    check("busy", (D2_CHCR & START) != 0, 1);
    return checks_done();
}
