/* Talks to the device on controller port 1 through the serial port once a
   VBlank and prints its whole poll reply each time it changes, for the
   host tests that move the pointer or the mouse: a light gun answers id
   63 with its buttons and the x and y it saw, a mouse id 12 with its
   buttons and the motion since the last poll.
   PORT_WATCH_PAL: the display runs PAL (lines 20 to 308), else NTSC (16 to
   256); both show the horizontal range 608 to 3168. */
#include "hw.h"

#define SIO_DATA 0x1F801040
#define SIO_STAT 0x1F801044
#define SIO_MODE 0x1F801048
#define SIO_CTRL 0x1F80104A
#define SIO_BAUD 0x1F80104E

static int exchange(uint8_t out, uint8_t *in)
{
    int n;
    IO8(SIO_DATA) = out;
    for (n = 0; n < 2000 && !(IO16(SIO_STAT) & 0x0002); n++)
        ;
    *in = IO8(SIO_DATA);
    return n < 2000;
}

/* One exchange of port 1: tx bytes after the 01 address byte; the reply
   bytes into rx. The count of bytes answered. */
static int transfer(const uint8_t *tx, uint8_t *rx, int len)
{
    uint8_t b;
    int got = 0;
    IO16(SIO_MODE) = 0x000D;
    IO16(SIO_BAUD) = 0x0088;
    IO16(SIO_CTRL) = 0x0003;
    for (volatile int d = 0; d < 200; d++)
        ;
    if (exchange(0x01, &b))
        for (got = 0; got < len && exchange(tx[got], &rx[got]); got++)
            ;
    IO16(SIO_CTRL) = 0;
    for (volatile int d = 0; d < 200; d++)
        ;
    return got;
}

static void display_setup(void)
{
    gpu_setup();
#ifdef PORT_WATCH_PAL
    GP1 = 0x08000009;                 /* 320 wide, PAL */
    GP1 = 0x07000000 | 308 << 10 | 20; /* lines 20 to 308 */
#endif
    gp0(0x02400000);
    gp0(xy(0, 0));
    gp0(240 << 16 | 320);
}

int main(void)
{
    static const uint8_t tx[8] = {0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint8_t last[8] = {0}, rx[8];
    int last_n = -1;
    display_setup();
    for (;;) {
        wait_vblank();
        for (int i = 0; i < 8; i++)
            rx[i] = 0;
        const int n = transfer(tx, rx, 8);
        int same = n == last_n;
        for (int i = 0; i < 8 && same; i++)
            same = rx[i] == last[i];
        /* A mouse reports motion once: every report with motion prints. */
        if (same && !(rx[0] == 0x12 && (rx[4] || rx[5])))
            continue;
        bios_printf("port_watch: %d %02x %02x %02x %02x %02x %02x %02x %02x\n", n, rx[0], rx[1], rx[2], rx[3], rx[4],
                    rx[5], rx[6], rx[7]);
        for (int i = 0; i < 8; i++)
            last[i] = rx[i];
        last_n = n;
    }
}
