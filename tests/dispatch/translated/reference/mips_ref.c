/* Reference runner for the differential tests, a MIPS Linux user-mode
   program run under qemu-mipsel. It reads one request per line on stdin
   and prints one result line per request:

     lwl|lwr A INIT W0 W1    -> R            (register after lwl/lwr rt,0(buf+A))
     lwlr A W0 W1            -> R            (lwl rt,3(buf+A); lwr rt,0(buf+A))
     swl|swr A V W0 W1       -> W0 W1        (memory after swl/swr V,0(buf+A))
     lb|lbu|lh|lhu A W0 W1   -> R
     mult|multu|div|divu X Y -> HI LO
     slt|sltu X Y            -> R
     slti|sltiu X IMM        -> R            (IMM from a fixed set)
     sra X SH                -> R            (SH 0..31)
     srav|srlv|sllv X S      -> R
     call NAME ARG0..ARG3 MEM -> V0 V1 MEM   (a routine of game_text.S; built
                                             with XLAT_FORMS_REFERENCE, any entry
                                             of forms_text.S)

   Numbers are hexadecimal. In a call, an argument "@N" is the address of
   byte N of a 64-byte buffer whose initial contents MEM gives (128 hex
   digits); the buffer is printed back after the call. Anything not
   understood prints "error". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t (*routine)(uint32_t, uint32_t, uint32_t, uint32_t);

#ifndef XLAT_FORMS_REFERENCE
/* Leaf routines of the fixture text that run in user mode. */
#define ROUTINES(X)                                                            \
    X(func_80010000) X(func_80010100) X(func_80010200) X(func_80010300)        \
    X(func_80010500) X(func_80010580) X(func_80010900) X(func_80010A00)        \
    X(func_80010B00) X(func_80010C00) X(func_80010D00) X(func_80010FF4)        \
    X(func_80010FF8) X(func_80011000) X(func_80011020)

#define DECLARE(name) extern uint64_t name(uint32_t, uint32_t, uint32_t, uint32_t);
ROUTINES(DECLARE)

static const struct {
    const char* name;
    routine fn;
} k_routines[] = {
#define ENTRY(name) {#name, name},
    ROUTINES(ENTRY)
};
#endif

static union {
    uint32_t w[16];
    uint8_t b[64];
} s_buf __attribute__((aligned(16)));

#ifdef XLAT_FORMS_REFERENCE
/* The forms fixture text: any entry of it, inner entries included, by its
   guest address relative to the text's first routine. */
extern char func_80010000[];
static routine find_routine(const char* name)
{
    unsigned long a;
    if (sscanf(name, "func_%lx", &a) != 1 || a < 0x80010000ul || a >= 0x80010F00ul || (a & 3))
        return 0;
    return (routine)(uintptr_t)(func_80010000 + (a - 0x80010000ul));
}
#else
static routine find_routine(const char* name)
{
    for (size_t i = 0; i < sizeof k_routines / sizeof k_routines[0]; ++i)
        if (!strcmp(k_routines[i].name, name))
            return k_routines[i].fn;
    return 0;
}
#endif

static uint32_t load_word_op(const char* op, uint32_t a, uint32_t init, int* ok)
{
    const uint8_t* p = s_buf.b + a;
    uint32_t r = init;
    if (!strcmp(op, "lwl"))
        __asm__ volatile("lwl %0, 0(%1)" : "+r"(r) : "r"(p) : "memory");
    else if (!strcmp(op, "lwr"))
        __asm__ volatile("lwr %0, 0(%1)" : "+r"(r) : "r"(p) : "memory");
    else if (!strcmp(op, "lwlr"))
        __asm__ volatile("lwl %0, 3(%1)\n\tlwr %0, 0(%1)" : "+r"(r) : "r"(p) : "memory");
    else if (!strcmp(op, "lb"))
        __asm__ volatile("lb %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    else if (!strcmp(op, "lbu"))
        __asm__ volatile("lbu %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    else if (!strcmp(op, "lh"))
        __asm__ volatile("lh %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    else if (!strcmp(op, "lhu"))
        __asm__ volatile("lhu %0, 0(%1)" : "=r"(r) : "r"(p) : "memory");
    else
        *ok = 0;
    return r;
}

static int store_word_op(const char* op, uint32_t a, uint32_t v)
{
    uint8_t* p = s_buf.b + a;
    if (!strcmp(op, "swl"))
        __asm__ volatile("swl %1, 0(%0)" : : "r"(p), "r"(v) : "memory");
    else if (!strcmp(op, "swr"))
        __asm__ volatile("swr %1, 0(%0)" : : "r"(p), "r"(v) : "memory");
    else
        return 0;
    return 1;
}

static int muldiv_op(const char* op, uint32_t x, uint32_t y, uint32_t* hi, uint32_t* lo)
{
    if (!strcmp(op, "mult"))
        __asm__ volatile("mult %2, %3\n\tmfhi %0\n\tmflo %1" : "=&r"(*hi), "=&r"(*lo) : "r"(x), "r"(y));
    else if (!strcmp(op, "multu"))
        __asm__ volatile("multu %2, %3\n\tmfhi %0\n\tmflo %1" : "=&r"(*hi), "=&r"(*lo) : "r"(x), "r"(y));
    else if (!strcmp(op, "div") && y != 0 && !(x == 0x80000000u && y == 0xFFFFFFFFu))
        __asm__ volatile("div $0, %2, %3\n\tmfhi %0\n\tmflo %1" : "=&r"(*hi), "=&r"(*lo) : "r"(x), "r"(y));
    else if (!strcmp(op, "divu") && y != 0)
        __asm__ volatile("divu $0, %2, %3\n\tmfhi %0\n\tmflo %1" : "=&r"(*hi), "=&r"(*lo) : "r"(x), "r"(y));
    else
        return 0;
    return 1;
}

#define IMMS(X) X(0, 0) X(1, 1) X(2, -1) X(3, 0x7FFF) X(4, -0x8000) X(5, 100) X(6, -100)
#define SLTI_CASE(i, imm) \
    case imm: __asm__("slti %0, %1, " #imm : "=r"(r) : "r"(x)); break;
#define SLTIU_CASE(i, imm) \
    case imm: __asm__("sltiu %0, %1, " #imm : "=r"(r) : "r"(x)); break;

static int imm_op(const char* op, uint32_t x, int32_t imm, uint32_t* out)
{
    uint32_t r = 0;
    if (!strcmp(op, "slti")) {
        switch (imm) {
            IMMS(SLTI_CASE)
        default: return 0;
        }
    } else if (!strcmp(op, "sltiu")) {
        switch (imm) {
            IMMS(SLTIU_CASE)
        default: return 0;
        }
    } else {
        return 0;
    }
    *out = r;
    return 1;
}

#define SH8(X, b) X(b + 0) X(b + 1) X(b + 2) X(b + 3) X(b + 4) X(b + 5) X(b + 6) X(b + 7)
#define SHIFTS(X) SH8(X, 0) SH8(X, 8) SH8(X, 16) SH8(X, 24)
#define SRA_CASE(n) \
    case n: __asm__("sra %0, %1, %2" : "=r"(r) : "r"(x), "i"(n)); break;

static int sra_op(uint32_t x, uint32_t sh, uint32_t* out)
{
    uint32_t r = 0;
    switch (sh) {
        SHIFTS(SRA_CASE)
    default: return 0;
    }
    *out = r;
    return 1;
}

static int alu_op(const char* op, uint32_t x, uint32_t y, uint32_t* out)
{
    uint32_t r;
    if (!strcmp(op, "slt"))
        __asm__("slt %0, %1, %2" : "=r"(r) : "r"(x), "r"(y));
    else if (!strcmp(op, "sltu"))
        __asm__("sltu %0, %1, %2" : "=r"(r) : "r"(x), "r"(y));
    else if (!strcmp(op, "srav"))
        __asm__("srav %0, %1, %2" : "=r"(r) : "r"(x), "r"(y));
    else if (!strcmp(op, "srlv"))
        __asm__("srlv %0, %1, %2" : "=r"(r) : "r"(x), "r"(y));
    else if (!strcmp(op, "sllv"))
        __asm__("sllv %0, %1, %2" : "=r"(r) : "r"(x), "r"(y));
    else
        return 0;
    *out = r;
    return 1;
}

static int parse_mem(const char* hex)
{
    if (strlen(hex) != 128)
        return 0;
    for (int i = 0; i < 64; ++i) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1)
            return 0;
        s_buf.b[i] = (uint8_t)v;
    }
    return 1;
}

static void print_mem(void)
{
    for (int i = 0; i < 64; ++i)
        printf("%02x", s_buf.b[i]);
}

static int do_call(const char* name, char args[4][32], const char* mem)
{
    routine fn = find_routine(name);
    if (!fn || !parse_mem(mem))
        return 0;
    uint32_t a[4];
    for (int i = 0; i < 4; ++i) {
        if (args[i][0] == '@')
            a[i] = (uint32_t)(uintptr_t)(s_buf.b + strtoul(args[i] + 1, 0, 16));
        else
            a[i] = (uint32_t)strtoul(args[i], 0, 16);
    }
    const uint64_t v = fn(a[0], a[1], a[2], a[3]);
    printf("%08x %08x ", (uint32_t)v, (uint32_t)(v >> 32));
    print_mem();
    printf("\n");
    return 1;
}

int main(void)
{
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        char op[16], s[6][160];
        const int n = sscanf(line, "%15s %159s %159s %159s %159s %159s %159s", op, s[0], s[1], s[2], s[3], s[4], s[5]);
        if (n < 1)
            continue;
        uint32_t v[5] = {0};
        for (int i = 0; i + 1 < n && i < 5; ++i)
            v[i] = (uint32_t)strtoul(s[i], 0, 16);
        int ok = 1;
        if (!strcmp(op, "call") && n == 7) {
            char args[4][32];
            for (int i = 0; i < 4; ++i) {
                strncpy(args[i], s[1 + i], sizeof args[i] - 1);
                args[i][sizeof args[i] - 1] = 0;
            }
            ok = do_call(s[0], args, s[5]);
        } else if ((!strcmp(op, "lwl") || !strcmp(op, "lwr")) && n == 5 && v[0] < 8) {
            s_buf.w[0] = v[2];
            s_buf.w[1] = v[3];
            const uint32_t r = load_word_op(op, v[0], v[1], &ok);
            if (ok)
                printf("%08x\n", r);
        } else if ((!strcmp(op, "lwlr") || !strcmp(op, "lb") || !strcmp(op, "lbu") || !strcmp(op, "lh") ||
                    !strcmp(op, "lhu")) &&
                   n == 4 && v[0] < 8) {
            s_buf.w[0] = v[1];
            s_buf.w[1] = v[2];
            s_buf.w[2] = 0;
            const uint32_t r = load_word_op(op, v[0], 0x5A5A5A5Au, &ok);
            if (ok)
                printf("%08x\n", r);
        } else if ((!strcmp(op, "swl") || !strcmp(op, "swr")) && n == 5 && v[0] < 8) {
            s_buf.w[0] = v[2];
            s_buf.w[1] = v[3];
            ok = store_word_op(op, v[0], v[1]);
            if (ok)
                printf("%08x %08x\n", s_buf.w[0], s_buf.w[1]);
        } else if (n == 3) {
            uint32_t hi, lo, r;
            if (muldiv_op(op, v[0], v[1], &hi, &lo))
                printf("%08x %08x\n", hi, lo);
            else if (!strcmp(op, "sra") ? sra_op(v[0], v[1], &r)
                     : (!strcmp(op, "slti") || !strcmp(op, "sltiu")) ? imm_op(op, v[0], (int32_t)v[1], &r)
                                                                      : alu_op(op, v[0], v[1], &r))
                printf("%08x\n", r);
            else
                ok = 0;
        } else {
            ok = 0;
        }
        if (!ok)
            printf("error\n");
        fflush(stdout);
    }
    return 0;
}
