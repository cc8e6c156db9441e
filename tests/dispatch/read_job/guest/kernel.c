/* A small kernel that keeps the contract of the BIOS CD read routine's
   callees: A0:78 submits a seek to a BCD minute/second/frame, A0:7E submits
   a read of n 2048-byte sectors, B0:0B tests an event, A0:A1 reports a
   system error. It never takes interrupts: each event test polls the drive
   once and moves its state machine on. Fault switches at fixed words let a
   test make it refuse submissions or fire the error event. */
#include <stdint.h>

#define IO8(a) (*(volatile uint8_t *)(a))
#define IO32(a) (*(volatile uint32_t *)(a))
#define CD(n) IO8(0x1F801800u + (n))
#define I_STAT 0x1F801070u

#define EV_DONE 0xF1000001u
#define EV_ERROR 0xF1000002u
#define EV_END 0xF1000003u

/* Words the test reads or sets (KSEG0, below the kernel). */
#define W_REFUSE_SEEKS IO32(0x80004F00u)  /* seek submissions to refuse */
#define W_REFUSE_READS IO32(0x80004F04u)  /* read submissions to refuse */
#define W_ERROR_READS IO32(0x80004F08u)   /* reads that end in the error event */
#define W_TESTS IO32(0x80004F10u)         /* event tests made */
#define W_ERRORS IO32(0x80004F14u)        /* system errors reported */
#define W_LAST_ERROR IO32(0x80004F18u)    /* the last error code */
#define W_SEEKS IO32(0x80004F1Cu)         /* seeks accepted */
#define W_READS IO32(0x80004F20u)         /* reads accepted */

enum { IDLE, SEEK_SETLOC, SEEK_CMD, SEEK_WAIT, READ_MODE, READ_CMD, READING, PAUSE_CMD, PAUSE_WAIT };

static uint32_t s_state;
static uint32_t s_fired;  /* bit 0 done, bit 1 error, bit 2 end */
static uint32_t s_left;
static uint8_t *s_buf;
static uint8_t s_mode;
static uint32_t s_fail_this_read;

void k_a0_dispatch(void);
void k_b0_dispatcher(void);
void _start(void);

uint32_t k_a0_table[0xC0];

static void send(uint8_t cmd, const uint8_t *param, int n)
{
    int i;
    CD(0) = 0;
    for (i = 0; i < n; i++)
        CD(2) = param[i];
    CD(1) = cmd;
}

static void fire(uint32_t bit)
{
    s_fired |= bit;
    s_state = IDLE;
}

static void poll(void)
{
    int t;
    CD(0) = 1;
    t = CD(3) & 7;
    if (!t)
        return;
    while (CD(0) & 0x20)
        (void)CD(1);
    CD(0) = 1;
    CD(3) = 0x1F;
    CD(0) = 0;
    IO32(I_STAT) = ~4u;
    if (t == 5) {
        fire(2);
        return;
    }
    switch (s_state) {
    case SEEK_SETLOC:
        if (t == 3) {
            send(0x15, 0, 0); /* SeekL */
            s_state = SEEK_CMD;
        }
        break;
    case SEEK_CMD:
        if (t == 3)
            s_state = SEEK_WAIT;
        break;
    case SEEK_WAIT:
        if (t == 2)
            fire(1);
        break;
    case READ_MODE:
        if (t == 3) {
            send(0x06, 0, 0); /* ReadN */
            s_state = READ_CMD;
        }
        break;
    case READ_CMD:
        if (t == 3)
            s_state = READING;
        break;
    case READING:
        if (t == 1) {
            uint32_t i;
            if (s_fail_this_read) {
                send(0x09, 0, 0);
                fire(2);
                break;
            }
            CD(0) = 0;
            CD(3) = 0x80;
            for (i = 0; i < 2048; i++)
                s_buf[i] = CD(2);
            CD(3) = 0;
            s_buf += 2048;
            if (--s_left == 0) {
                send(0x09, 0, 0); /* Pause */
                s_state = PAUSE_CMD;
            }
        }
        break;
    case PAUSE_CMD:
        if (t == 3)
            s_state = PAUSE_WAIT;
        break;
    case PAUSE_WAIT:
        if (t == 2)
            fire(1);
        break;
    default:
        break;
    }
}

static uint32_t k_seek(const uint8_t *msf)
{
    if (s_state != IDLE || W_REFUSE_SEEKS) {
        if (W_REFUSE_SEEKS && W_REFUSE_SEEKS != 0xFFFFFFFFu)
            W_REFUSE_SEEKS--;
        return 0;
    }
    s_fired = 0;
    W_SEEKS++;
    send(0x02, msf, 3); /* Setloc */
    s_state = SEEK_SETLOC;
    return 1;
}

static uint32_t k_read(uint32_t count, uint8_t *buf, uint32_t mode)
{
    if (s_state != IDLE || count == 0 || W_REFUSE_READS) {
        if (W_REFUSE_READS && W_REFUSE_READS != 0xFFFFFFFFu)
            W_REFUSE_READS--;
        return 0;
    }
    s_fired = 0;
    s_left = count;
    s_buf = buf;
    s_mode = (uint8_t)mode;
    s_fail_this_read = 0;
    if (W_ERROR_READS) {
        W_ERROR_READS--;
        s_fail_this_read = 1;
    }
    W_READS++;
    send(0x0E, &s_mode, 1); /* Setmode */
    s_state = READ_MODE;
    return 1;
}

uint32_t k_test_event_c(uint32_t handle)
{
    uint32_t bit = handle == EV_DONE ? 1 : handle == EV_ERROR ? 2 : handle == EV_END ? 4 : 0;
    W_TESTS++;
    poll();
    if (s_fired & bit) {
        s_fired &= ~bit;
        return 1;
    }
    return 0;
}

static void k_system_error(uint32_t kind, uint32_t code)
{
    (void)kind;
    W_ERRORS++;
    W_LAST_ERROR = code;
}

static uint32_t k_unknown(void) { return 0; }

static void put_stub(uint32_t at, uint32_t target)
{
    uint32_t hi = (target >> 16) + ((target >> 15) & 1);
    IO32(at) = 0x3C080000u | (hi & 0xFFFFu);           /* lui t0, hi */
    IO32(at + 4) = 0x25080000u | (target & 0xFFFFu);   /* addiu t0, t0, lo */
    IO32(at + 8) = 0x01000008u;                        /* jr t0 */
    IO32(at + 12) = 0;                                 /* nop */
}

void k_init(void)
{
    uint32_t i;
    const uint32_t *src = (const uint32_t *)(uintptr_t)k_b0_dispatcher;
    for (i = 0; i < 0xC0; i++)
        k_a0_table[i] = (uint32_t)(uintptr_t)k_unknown;
    k_a0_table[0x78] = (uint32_t)(uintptr_t)k_seek;
    k_a0_table[0x7E] = (uint32_t)(uintptr_t)k_read;
    k_a0_table[0xA1] = (uint32_t)(uintptr_t)k_system_error;
    for (i = 0; i < 8; i++)
        IO32(0x80002AA0u + 4 * i) = src[i];
    for (i = 0; i < 0x30; i++)
        IO32(0x800049CCu + 4 * i) = (uint32_t)(uintptr_t)k_unknown;
    IO32(0x800049F8u) = (uint32_t)(uintptr_t)_start;
    put_stub(0x800000A0u, (uint32_t)(uintptr_t)k_a0_dispatch);
    put_stub(0x800000B0u, 0x2AA0u);
    IO32(0x80004BE0u) = EV_DONE;
    IO32(0x80004BD4u) = EV_ERROR;
    IO32(0x80004BD8u) = EV_END;
    s_state = IDLE;
    s_fired = 0;
}
