/* Kernel tables: the control blocks at 0x100.., the low-RAM vectors, the
   A0/B0/C0 function tables and the heaps. */
#include "hw.h"
#include "kernel.h"
#include "kstring.h"

_Static_assert(sizeof(struct tcb) == TCB_SIZE, "TCB size");
_Static_assert(__builtin_offsetof(struct tcb, reg) == TCB_REG(0), "TCB registers");
_Static_assert(__builtin_offsetof(struct tcb, epc) == TCB_EPC, "TCB epc");
_Static_assert(__builtin_offsetof(struct tcb, hi) == TCB_HI, "TCB hi");
_Static_assert(__builtin_offsetof(struct tcb, lo) == TCB_LO, "TCB lo");
_Static_assert(__builtin_offsetof(struct tcb, sr) == TCB_SR, "TCB sr");
_Static_assert(__builtin_offsetof(struct tcb, cause) == TCB_CAUSE, "TCB cause");
_Static_assert(sizeof(struct evcb) == EVCB_SIZE, "EvCB size");

struct kheap k_sys_heap;
static struct kheap s_user_heap;

void *k_alloc_kernel(uint32_t n) { return kheap_alloc(&k_sys_heap, n); }

int k_free_kernel(void *p)
{
    kheap_free(&k_sys_heap, p);
    return 1;
}

void k_init_heap(void *addr, uint32_t size) { kheap_init(&s_user_heap, addr, size); }
void *k_malloc(uint32_t n) { return kheap_alloc(&s_user_heap, n); }
void k_free(void *p) { kheap_free(&s_user_heap, p); }
void *k_calloc(uint32_t count, uint32_t n) { return kheap_calloc(&s_user_heap, count, n); }
void *k_realloc(void *p, uint32_t n) { return kheap_realloc(&s_user_heap, p, n); }

/* The TCB and EvCB arrays, sized by SYSTEM.CNF; TCB 0 is the running
   thread. The interrupt chains and the PCB are kept. */
static void alloc_threads_events(uint32_t tcbs, uint32_t events)
{
    struct tcb *t;
    struct pcb *p = (struct pcb *)(uintptr_t)KWORD(K_PCB_PTR);
    uint32_t i;
    if (tcbs < 1)
        tcbs = 1;
    if (tcbs > 32)
        tcbs = 32;
    if (events < 4)
        events = 4;
    if (events > 128)
        events = 128;
    k_free_kernel((void *)(uintptr_t)KWORD(K_TCB_PTR));
    k_free_kernel((void *)(uintptr_t)KWORD(K_EVCB_PTR));
    t = kheap_calloc(&k_sys_heap, tcbs, sizeof(struct tcb));
    KWORD(K_EVCB_PTR) = (uint32_t)(uintptr_t)kheap_calloc(&k_sys_heap, events, sizeof(struct evcb));
    if (!t || !KWORD(K_EVCB_PTR))
        k_fatal("kernel memory exhausted");
    KWORD(K_EVCB_SIZE) = events * sizeof(struct evcb);
    for (i = 0; i < tcbs; i++)
        t[i].status = TCB_STATUS_FREE;
    t[0].status = TCB_STATUS_USED;
    KWORD(K_TCB_PTR) = (uint32_t)(uintptr_t)t;
    KWORD(K_TCB_SIZE) = tcbs * sizeof(struct tcb);
    p->current_tcb = (uint32_t)(uintptr_t)t;
}

void k_tables_init(uint32_t tcbs, uint32_t events)
{
    if (!KWORD(K_PCB_PTR)) {
        uint32_t start = ((uint32_t)(uintptr_t)__kernel_end + 15) & ~15u;
        void *excb, *pcb;
        kheap_init(&k_sys_heap, (void *)(uintptr_t)start, K_HEAP_END - start);
        excb = kheap_calloc(&k_sys_heap, K_INT_PRIORITIES, 8);
        pcb = kheap_calloc(&k_sys_heap, 1, sizeof(struct pcb));
        if (!excb || !pcb)
            k_fatal("kernel memory exhausted");
        KWORD(K_EXCB_PTR) = (uint32_t)(uintptr_t)excb;
        KWORD(K_EXCB_SIZE) = K_INT_PRIORITIES * 8;
        KWORD(K_PCB_PTR) = (uint32_t)(uintptr_t)pcb;
        KWORD(K_PCB_SIZE) = sizeof(struct pcb);
    }
    alloc_threads_events(tcbs, events);
}

/* Copies the stubs at 0x80 (exception) and/or 0xA0..0xCF (calls). */
/* The A0 table the dispatcher reads, at its documented place in low RAM;
   k_a0_table holds its first contents. */
void k_install_a0_table(void)
{
    volatile uint32_t *dst = low_ram(K_A0_TABLE);
    uint32_t i;
    for (i = 0; i < A0_COUNT; i++)
        dst[i] = k_a0_table[i];
}

void k_install_vectors(int exception, int calls)
{
    volatile uint32_t *dst = low_ram(K_VEC_TEMPLATE_BASE);
    uint32_t i;
    for (i = 0; i < K_VEC_TEMPLATE_SIZE / 4; i++) {
        int is_call = K_VEC_TEMPLATE_BASE + 4 * i >= K_VEC_A0;
        if (is_call ? calls : exception)
            dst[i] = rom_vector_template[i];
    }
    rom_flush_cache();
}

static int reinstall_calls(void)
{
    k_install_vectors(0, 1);
    return 1;
}

static int reinstall_exception(void)
{
    k_install_vectors(1, 0);
    return 1;
}

static int set_default_exit(void)
{
    k_custom_exit = 0;
    return 1;
}

static int set_custom_exit(struct kjmp_buf *jb)
{
    k_custom_exit = jb;
    return 1;
}

static uint32_t get_b0_table(void) { return (uint32_t)(uintptr_t)k_b0_table; }
static uint32_t get_c0_table(void) { return (uint32_t)(uintptr_t)k_c0_table; }
static int nothing_to_do(void) { return 1; }

/* An unknown call says which one it was and fails; a game that calls one
   every frame is reported a limited number of times. */
int k_unknown_call(uint32_t vector, uint32_t number)
{
    static uint32_t reported;
    if (reported < 64)
        kprintf("openbios: unknown call %02X:%02X\n", (unsigned)vector, (unsigned)number);
    else if (reported == 64)
        kprintf("openbios: further unknown calls are not shown\n");
    reported++;
    return -1;
}

#define F(fn) (uint32_t)(uintptr_t)(fn)

/* Function numbers as publicly documented for the console's kernel. */
uint32_t k_a0_table[A0_COUNT] = {
    [0 ... A0_COUNT - 1] = F(a0_unimplemented),
    [0x00] = F(k_open),
    [0x01] = F(k_lseek),
    [0x02] = F(k_read),
    [0x03] = F(k_write),
    [0x04] = F(k_close),
    [0x05] = F(k_ioctl),
    [0x06] = F(k_exit),
    [0x07] = F(k_isatty),
    [0x08] = F(k_getc),
    [0x09] = F(k_putc),
    [0x0C] = F(k_strtoul),
    [0x0D] = F(k_strtol),
    [0x0E] = F(k_abs),
    [0x0F] = F(k_abs), /* labs */
    [0x10] = F(k_atoi),
    [0x11] = F(k_atoi), /* atol */
    [0x13] = F(k_setjmp),
    [0x14] = F(k_longjmp),
    [0x15] = F(k_strcat),
    [0x16] = F(k_strncat),
    [0x17] = F(k_strcmp),
    [0x18] = F(k_strncmp),
    [0x19] = F(k_strcpy),
    [0x1A] = F(k_strncpy),
    [0x1B] = F(k_strlen),
    [0x1C] = F(k_strchr),  /* index */
    [0x1D] = F(k_strrchr), /* rindex */
    [0x1E] = F(k_strchr),
    [0x1F] = F(k_strrchr),
    [0x20] = F(k_strpbrk),
    [0x21] = F(k_strspn),
    [0x22] = F(k_strcspn),
    [0x24] = F(k_strstr),
    [0x25] = F(k_toupper),
    [0x26] = F(k_tolower),
    [0x27] = F(k_bcopy),
    [0x28] = F(k_bzero),
    [0x29] = F(k_bcmp),
    [0x2A] = F(k_memcpy),
    [0x2B] = F(k_memset),
    [0x2C] = F(k_memmove),
    [0x2D] = F(k_memcmp),
    [0x2E] = F(k_memchr),
    [0x2F] = F(k_rand),
    [0x30] = F(k_srand),
    [0x33] = F(k_malloc),
    [0x34] = F(k_free),
    [0x37] = F(k_calloc),
    [0x38] = F(k_realloc),
    [0x39] = F(k_init_heap),
    [0x3A] = F(k_exit), /* _exit */
    [0x3B] = F(k_getchar),
    [0x3C] = F(k_putchar),
    [0x3D] = F(k_gets),
    [0x3E] = F(k_puts),
    [0x3F] = F(k_printf),
    [0x40] = F(k_unresolved_exception),
    [0x41] = F(k_load_test),
    [0x42] = F(k_load),
    [0x43] = F(k_exec),
    [0x44] = F(rom_flush_cache), /* FlushCache */
    [0x45] = F(reinstall_calls), /* init_a0_b0_c0_vectors */
    [0x48] = F(k_gpu_gp1),
    [0x49] = F(k_gpu_gp0),
    [0x4A] = F(k_gpu_gp0_words),
    [0x4B] = F(k_gpu_send_list),
    [0x4D] = F(k_gpu_status),
    [0x4E] = F(k_gpu_sync),
    [0x51] = F(k_load_exec),
    [0x54] = F(k_cd_init),   /* _96_init */
    [0x55] = F(k_bu_init),   /* _bu_init */
    [0x56] = F(k_cd_remove), /* _96_remove */
    [0x70] = F(k_bu_init),
    [0x71] = F(k_cd_init),
    [0x72] = F(k_cd_remove),
    [0xA4] = F(k_cd_get_lbn),
    [0xA5] = F(k_cd_read_sector),
    [0xA6] = F(k_cd_get_status),
    [0xAB] = F(k_card_info),
    [0xAC] = F(k_card_async_load_directory),
};

uint32_t k_b0_table[B0_COUNT] = {
    [0 ... B0_COUNT - 1] = F(b0_unimplemented),
    [0x00] = F(k_alloc_kernel),
    [0x01] = F(k_free_kernel),
    [0x02] = F(k_set_rcnt),
    [0x03] = F(k_get_rcnt),
    [0x04] = F(k_start_rcnt),
    [0x05] = F(k_stop_rcnt),
    [0x06] = F(k_reset_rcnt),
    [0x07] = F(k_deliver_event),
    [0x08] = F(k_open_event),
    [0x09] = F(k_close_event),
    [0x0A] = F(k_wait_event),
    [0x0B] = F(k_test_event),
    [0x0C] = F(k_enable_event),
    [0x0D] = F(k_disable_event),
    [0x0E] = F(k_open_thread),
    [0x0F] = F(k_close_thread),
    [0x10] = F(k_change_thread),
    [0x12] = F(k_init_pad),
    [0x13] = F(k_start_pad),
    [0x14] = F(k_stop_pad),
    [0x15] = F(k_pad_init_and_start),
    [0x16] = F(k_pad_get_buttons),
    [0x17] = F(k_return_from_exception),
    [0x18] = F(set_default_exit),
    [0x19] = F(set_custom_exit),
    [0x20] = F(k_undeliver_event),
    [0x32] = F(k_open),
    [0x33] = F(k_lseek),
    [0x34] = F(k_read),
    [0x35] = F(k_write),
    [0x36] = F(k_close),
    [0x37] = F(k_ioctl),
    [0x38] = F(k_exit),
    [0x39] = F(k_isatty),
    [0x3A] = F(k_getc),
    [0x3B] = F(k_putc),
    [0x3C] = F(k_getchar),
    [0x3D] = F(k_putchar),
    [0x3E] = F(k_gets),
    [0x3F] = F(k_puts),
    [0x41] = F(k_format),
    [0x42] = F(k_firstfile),
    [0x43] = F(k_nextfile),
    [0x45] = F(k_erase),
    [0x4A] = F(k_card_ok), /* InitCARD */
    [0x4B] = F(k_card_ok), /* StartCARD */
    [0x4C] = F(k_card_ok), /* StopCARD */
    [0x4E] = F(k_card_write_sector),
    [0x4F] = F(k_card_read_sector),
    [0x50] = F(k_card_ok),        /* allow_new_card */
    [0x54] = F(k_get_last_error),
    [0x55] = F(k_get_last_file_error),
    [0x56] = F(get_c0_table),
    [0x57] = F(get_b0_table),
    [0x5B] = F(k_change_clear_pad),
};

uint32_t k_c0_table[C0_COUNT] = {
    [0 ... C0_COUNT - 1] = F(c0_unimplemented),
    [0x00] = F(k_enqueue_timer_vblank),
    [0x01] = F(nothing_to_do), /* EnqueueSyscallHandler: system calls need no chain */
    [0x02] = F(k_enq_int),
    [0x03] = F(k_deq_int),
    [0x07] = F(reinstall_exception), /* InstallExceptionHandlers */
    [0x0A] = F(k_change_clear_rcnt),
    [0x0D] = F(k_set_irq_auto_ack),
    [0x1C] = F(nothing_to_do), /* AdjustA0Table */
};
