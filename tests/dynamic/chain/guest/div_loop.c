/* Checked divisions in a loop as the compiler emits them: a branch over
   the trap with the division in its slot, HI and LO read a few words
   later. div_loop sums quotients and remainders of 7i over d and d + 2
   for i = 1..n; div_loop_mul mixes in a product of each quotient. */
__attribute__((section(".text.entry"), noinline)) unsigned div_loop(unsigned n, int d)
{
    unsigned q = 0, r = 0;
    for (unsigned i = 1; i <= n; ++i) {
        const int x = (int)(i * 7u);
        q += (unsigned)(x / d);
        r += (unsigned)(x % d);
        q ^= (unsigned)(x / (d + 2)) << 3;
    }
    return q + (r << 16);
}

__attribute__((section(".text.second"), noinline)) unsigned div_loop_mul(unsigned n, unsigned d)
{
    unsigned acc = 0;
    for (unsigned i = 1; i <= n; ++i)
        acc += (i * 7u / d) * (acc | 1u) + i % d;
    return acc;
}
