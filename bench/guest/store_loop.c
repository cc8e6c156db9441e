/* A storing guest loop: fills a 64 KiB buffer with words, halfwords and
   bytes again and again, with a little arithmetic between the stores, for
   as long as the machine runs. */
#include "../../tests/integration/guest/hw.h"

static uint32_t s_buf[16384];

int main(void)
{
    gpu_setup();
    for (uint32_t pass = 0;; pass++) {
        volatile uint16_t *h = (volatile uint16_t *)s_buf;
        volatile uint8_t *b = (volatile uint8_t *)s_buf;
        for (uint32_t i = 0; i < 16384; i++)
            s_buf[i] = i * 2654435761u + pass;
        for (uint32_t i = 0; i < 4096; i++)
            h[i * 2 + 1] = (uint16_t)(i ^ pass);
        for (uint32_t i = 0; i < 4096; i++)
            b[i * 4 + 3] = (uint8_t)(i + pass);
    }
    return 0;
}
