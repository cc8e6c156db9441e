/* Waits for VBlank in a polling loop, frame after frame, with some work,
 * a register count-down and a count-down of a word in memory, of varying
 * lengths, after each wait. The host puts the number of frames at
 * PARAM[0]; the program publishes the memory loop's address at PARAM[3]
 * before it enables interrupts, and leaves its checksum at PARAM[1] and
 * the VBlank count at PARAM[2]. */
#define PARAM ((volatile unsigned*)0x80000F00)
#define I_MASK (*(volatile unsigned*)0x1F801074)

extern unsigned idle_vector[], idle_vector_end[];
extern void spin_down(unsigned n);
extern void mem_spin_down(volatile unsigned* p, unsigned n);
extern char mem_spin_loop[];
extern void idle_program_stop(void) __attribute__((noreturn));

volatile unsigned vsync_count;
volatile unsigned mem_counter;
unsigned table[256];

int main(void)
{
    PARAM[3] = (unsigned)mem_spin_loop;
    volatile unsigned* vec = (volatile unsigned*)0x80000080;
    for (unsigned* p = idle_vector; p < idle_vector_end; ++p)
        *vec++ = *p;
    I_MASK = 1;
    __asm__ volatile("li $8, 0x401\n\tmtc0 $8, $12\n\tnop" ::: "$8");

    const unsigned frames = PARAM[0];
    unsigned acc = 0x12345678u;
    for (unsigned f = 0; f < frames; ++f) {
        const unsigned seen = vsync_count;
        while (vsync_count == seen) {
        }
        acc = acc * 1103515245u + 12345u + f;
        table[f & 255] ^= acc;
        spin_down(1 + (acc >> 16) % 30000u);
        mem_spin_down(&mem_counter, 1 + (acc >> 8) % 20000u);
    }
    PARAM[1] = acc;
    PARAM[2] = vsync_count;
    idle_program_stop();
}
