/* Exception dispatch: system calls, the interrupt chains and the exit that
   follows them. kentry.S has saved the interrupted registers in *frame. */
#include "hw.h"
#include "kernel.h"

volatile uint32_t k_exc_depth;            /* 1 inside a handler, 2 nested */
struct tcb k_nested_frame;                /* registers of a nested exception */
struct kjmp_buf *volatile k_custom_exit;  /* B0:19; 0 = return normally */
volatile uint32_t k_irq_ack;              /* I_STAT bits the kernel acknowledges */

/* C0:02 chains: four heads, each a (first element, unused) pair, in the
   block the word at 0x100 points to. */
static struct int_elem **chain_head(uint32_t prio)
{
    return (struct int_elem **)(uintptr_t)(KWORD(K_EXCB_PTR) + 8 * prio);
}

int k_enq_int(uint32_t prio, struct int_elem *e)
{
    struct int_elem **head;
    if (prio >= K_INT_PRIORITIES || !e || !KWORD(K_EXCB_PTR))
        return 0;
    k_deq_int(prio, e); /* enqueuing twice must not make a loop */
    head = chain_head(prio);
    e->next = (uint32_t)(uintptr_t)*head;
    *head = e;
    return 1;
}

int k_deq_int(uint32_t prio, struct int_elem *e)
{
    struct int_elem **link;
    if (prio >= K_INT_PRIORITIES || !e || !KWORD(K_EXCB_PTR))
        return 0;
    for (link = chain_head(prio); *link; link = (struct int_elem **)&(*link)->next) {
        if (*link == e) {
            *link = (struct int_elem *)(uintptr_t)e->next;
            e->next = 0;
            return 1;
        }
    }
    return 0;
}

/* Every element of every chain, priority 0 first: func1(), and when that
   returns non-zero, func2(result). The next link is read before the call
   so an element may dequeue itself. */
static void run_chains(void)
{
    uint32_t prio;
    for (prio = 0; prio < K_INT_PRIORITIES; prio++) {
        struct int_elem *e = *chain_head(prio);
        while (e) {
            struct int_elem *next = (struct int_elem *)(uintptr_t)e->next;
            if (e->func1) {
                uint32_t r = ((uint32_t(*)(void))(uintptr_t)e->func1)();
                if (r && e->func2)
                    ((void (*)(uint32_t))(uintptr_t)e->func2)(r);
            }
            e = next;
        }
    }
}

static void do_syscall(struct tcb *f)
{
    uint32_t fn = f->reg[4];
    int nested = k_exc_depth > 1;
    f->epc += 4; /* resume after the syscall instruction */
    switch (fn) {
    case 0:
        break;
    case 1: /* EnterCriticalSection: v0 = interrupts were enabled */
        if (nested) {
            f->reg[2] = 0; /* already inside a handler: nothing to change */
        } else {
            f->reg[2] = (f->sr & 0x404) == 0x404;
            f->sr &= ~0x404u;
        }
        break;
    case 2: /* ExitCriticalSection */
        if (!nested)
            f->sr |= 0x404;
        break;
    case 3: /* ChangeThread(a1 = TCB): the return path resumes the new one */
        f->reg[2] = (uint32_t)k_switch_to_tcb(f->reg[5]);
        break;
    default:
        kprintf("openbios: unknown system call %u at %08x\n", (unsigned)fn, (unsigned)(f->epc - 4));
        f->reg[2] = 0xFFFFFFFFu;
        break;
    }
}

static struct tcb *volatile s_unresolved; /* the exception A(40h) is called for */

static const char *const exc_names[16] = {
    "interrupt", "TLB modification", "TLB load", "TLB store", "address error on load",
    "address error on store", "bus error on fetch", "bus error on data", "system call",
    "breakpoint", "reserved instruction", "coprocessor unusable", "arithmetic overflow",
};

void k_fatal(const char *what)
{
    kprintf("openbios: %s; stopped\n", what);
    for (;;)
        ;
}

void k_exception(struct tcb *f)
{
    uint32_t code = (f->cause >> 2) & 0x1F;
    if (code == 8) {
        do_syscall(f);
        return;
    }
    if (code == 0) {
        k_irq_ack = 0;
        run_chains();
        if (k_irq_ack)
            IO32(I_STAT) = ~k_irq_ack;
        if (k_custom_exit)
            k_longjmp(k_custom_exit, 1);
        return;
    }
    /* Anything else goes to A(40h), as on the console: a program may have
       put its own hook in the A0 table. A hook that returns resumes the
       program from the saved registers, which it may have changed. */
    s_unresolved = f;
    ((void (*)(void))(uintptr_t)KWORD(K_A0_TABLE + 4 * 0x40))();
    s_unresolved = 0;
}

void k_unresolved_exception(void)
{
    const struct tcb *f = s_unresolved;
    if (f) {
        uint32_t code = (f->cause >> 2) & 0x1F;
        kprintf("openbios: unhandled exception %u (%s) at %08x, cause %08x, ra %08x\n", (unsigned)code,
                code < 16 && exc_names[code] ? exc_names[code] : "?", (unsigned)f->epc, (unsigned)f->cause,
                (unsigned)f->reg[31]);
    }
    k_fatal("unhandled exception");
}
