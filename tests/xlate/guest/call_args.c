/* Calls with Shift-JIS text in their argument registers, in the loop shapes
   the interpreter follows itself: a call loop, a loop choosing its texts
   pass by pass, and calls through a pointer into another page. Each callee
   logs the first bytes its text argument points at on entry and reads the
   glyph label, whose source bytes appear in RAM part way through. */
#define LOG ((volatile unsigned *)0x80130000)
#define LOG_POS (*(volatile unsigned *)0x8012FFF0)
#define LABEL ((volatile unsigned char *)0x80140000)
#define LOG_WORDS 4096u

/* "テスト" and "メニュー" (both in the test's table) and "アイウ" (not),
   each after a terminator. */
static const char texts[] = "\0\x83\x65\x83\x58\x83\x67\0\x83\x81\x83\x6a\x83\x85\x81\x5b\0\x83\x41\x83\x43\x83\x45";
static const unsigned data[4] = {1, 2, 3, 4};
/* "テスス" and "メニューー": each begins as a translated text does, but
   neither has an entry of its own. */
static const char near_texts[] = "\0\x83\x65\x83\x58\x83\x58\0\x83\x81\x83\x6a\x83\x85\x81\x5b\x81\x5b";
/* RAM's last byte (its address left here by the test) and its first
   ones, where "テスト" is written across the fold back to the start. */
#define RAM_LAST_AT (*(volatile unsigned *)0x8012FFF4)
#define RAM_FIRST ((volatile unsigned char *)0x80000000)
/* Two texts rewritten call by call at one address each. */
#define BUF_SHORT ((volatile char *)0x80150000)
#define BUF_LONG ((volatile char *)0x80150020)
/* "ラベル", the glyph label's source. */
static const unsigned char label_src[6] = {0x83, 0x89, 0x83, 0x78, 0x83, 0x8b};

static unsigned first4(const char *p)
{
    unsigned v = 0;
    for (unsigned i = 0; i < 4 && p[i]; ++i)
        v |= (unsigned)(unsigned char)p[i] << (8 * i);
    return v;
}

__attribute__((noinline)) unsigned seen(const char *a, const char *b, unsigned c, unsigned d)
{
    const unsigned v = first4(a);
    LOG[LOG_POS++ & (LOG_WORDS - 1)] = v;
    return v ^ (first4(b) * 3u) ^ c ^ (d << 1) ^ LABEL[0];
}

/* A game's text routine at its smallest: a byte of the text it is given. */
__attribute__((noinline)) unsigned take(const char *s, const unsigned *d, unsigned i)
{
    return (unsigned char)s[i & 3] + d[i & 3] + i + LABEL[0];
}

static void put(volatile char *to, const char *from)
{
    unsigned i = 0;
    do
        to[i] = from[i];
    while (from[i++]);
}

/* Reads its texts without logging them. */
__attribute__((noinline)) unsigned mix(const char *a, const char *b, unsigned c, unsigned d)
{
    return (unsigned char)a[0] ^ ((unsigned char)b[1] << 8) ^ c ^ (d << 3);
}

__attribute__((section(".far"), noinline)) unsigned seen_last(unsigned a, unsigned b, unsigned c,
                                                                   const char *d)
{
    const unsigned v = first4(d);
    LOG[LOG_POS++ & (LOG_WORDS - 1)] = v ^ a;
    return v + b + c;
}

__attribute__((section(".text.entry"), noinline)) unsigned run(void)
{
    const char *const tesuto = texts + 1, *const menu = texts + 8, *const aiu = texts + 17;
    const char *const pick[5] = {tesuto, aiu, (const char *)data, menu, aiu + 2};
    unsigned (*volatile far)(unsigned, unsigned, unsigned, const char *) = seen_last;
    unsigned acc = 0;
    LOG_POS = 0;
    for (unsigned i = 0; i < 6; ++i)
        LABEL[i] = 0;
    /* Call loops whose text no table holds, their sums kept in memory. */
    volatile unsigned sum = 0;
    /* The label's source appears at pass 700 of the first, among calls
       the hook has nothing to do at but count. */
    for (unsigned i = 0; i < 3000; ++i) {
        if (i == 700)
            for (unsigned k = 0; k < 6; ++k)
                LABEL[k] = label_src[k];
        sum += take(aiu, data, i);
    }
    for (unsigned i = 0; i < 3000; ++i)
        sum += seen(aiu, (const char *)data, i, i);
    acc += sum;
    /* Texts chosen pass by pass, two of them translated. */
    unsigned j = 0;
    for (unsigned i = 0; i < 3000; ++i) {
        acc += seen(pick[j], (i & 1) ? menu : (const char *)data, i, acc);
        if (++j == 5)
            j = 0;
    }
    /* Through a pointer into another page, the text in a3. */
    unsigned (*const f)(unsigned, unsigned, unsigned, const char *) = far;
    for (unsigned i = 0; i < 2000; ++i)
        acc += f(i, acc, i & 7, (i % 3) == 0 ? tesuto : (i % 3) == 1 ? aiu : menu);
    /* Texts that start as translated ones do, and a register at RAM's
       last byte whose record goes on at RAM's start: translated there. */
    const char *const tesusu = near_texts + 1, *const menuu = near_texts + 8;
    /* Through a pointer, so each call sets its argument registers anew
       (a redirected one is not kept for the next). */
    unsigned (*volatile mixp)(const char *, const char *, unsigned, unsigned) = mix;
    const unsigned last = RAM_LAST_AT;
    *(volatile unsigned char *)last = 0x83;
    RAM_FIRST[0] = 0x65;
    RAM_FIRST[1] = 0x83;
    RAM_FIRST[2] = 0x58;
    RAM_FIRST[3] = 0x83;
    RAM_FIRST[4] = 0x67;
    RAM_FIRST[5] = 0;
    for (unsigned i = 0; i < 2000; ++i)
        acc += mixp((i & 1) ? tesusu : menuu, (i & 2) ? menuu : tesusu, (i & 3) == 0 ? last : i, acc);
    /* The same addresses with new bytes: now a translated text, now one
       that only starts as one does (a short record and a long one). */
    for (unsigned i = 0; i < 1000; ++i) {
        put(BUF_SHORT, (i % 3) == 0 ? tesuto : tesusu);
        put(BUF_LONG, (i % 4) == 0 ? menu : menuu);
        acc += mixp((const char *)BUF_SHORT, (const char *)BUF_LONG, i, acc);
    }
    return acc;
}
