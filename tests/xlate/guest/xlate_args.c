/* Two Shift-JIS texts passed to one function: it prints the bytes it sees
   at its entry, so a run with translation tables shows the translated
   copies and a run without them the game's own bytes. */
#include "../../integration/guest/hw.h"

/* "テスト" and "メニュー", each after a terminator. */
static const char texts[] = "\0\x83\x65\x83\x58\x83\x67\0\x83\x81\x83\x6a\x83\x85\x81\x5b";

static void hex_of(const char *s, char *out)
{
    static const char digits[] = "0123456789abcdef";
    while (*s) {
        const unsigned char c = (unsigned char)*s++;
        *out++ = digits[c >> 4];
        *out++ = digits[c & 15];
    }
    *out = 0;
}

__attribute__((noinline)) void show(const char *a, const char *b)
{
    char ha[64], hb[64];
    hex_of(a, ha);
    hex_of(b, hb);
    bios_printf("xlate_args: a=%s b=%s\n", ha, hb);
}

int main(void)
{
    show(texts + 1, texts + 8);
    for (;;)
        wait_vblank();
    return 0;
}
