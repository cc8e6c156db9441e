/* Declarations shared by the kernel's C and assembly units. */
#ifndef OPENBIOS_KERNEL_H
#define OPENBIOS_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "heap.h"
#include "klayout.h"

/* A word of low RAM. The empty asm hides the constant address from GCC,
   which would otherwise take such small addresses for null-pointer offsets. */
static inline volatile uint32_t *low_ram(uintptr_t a)
{
    __asm__("" : "+r"(a));
    return (volatile uint32_t *)a;
}
#define KWORD(a) (*low_ram(a))

/* Event classes and kinds the kernel delivers. */
#define EV_CLASS_RCNT(n) (0xF2000000u + (n)) /* n = 0..2 timers, 3 = VBlank */
#define EV_CLASS_HW_CARD 0xF0000011u
#define EV_CLASS_SW_CARD 0xF4000001u
#define EV_KIND_INT 0x0002u
#define EV_KIND_TIMEOUT 0x0100u

/* cop0.S */
uint32_t cop0_get_sr(void);
void cop0_set_sr(uint32_t sr);
/* kentry.S */
extern uint32_t k_a0_table[A0_COUNT];
extern uint32_t k_b0_table[B0_COUNT];
extern uint32_t k_c0_table[C0_COUNT];
void a0_dispatch(void);
void b0_dispatch(void);
void c0_dispatch(void);
void a0_unimplemented(void);
void b0_unimplemented(void);
void c0_unimplemented(void);
void exc_handler(void);
void k_return_from_exception(void) __attribute__((noreturn));
int k_setjmp(struct kjmp_buf *jb);
void k_longjmp(struct kjmp_buf *jb, int value) __attribute__((noreturn));
uint32_t k_syscall_change_thread(uint32_t tcb);
int k_exec_call(struct exec_hdr *hdr, int argc, char **argv);
extern volatile uint32_t k_exc_depth;
extern struct tcb k_nested_frame;
/* reset.S: ROM-resident, called through a full address. */
void rom_flush_cache(void) __attribute__((long_call));
uint32_t rom_wait_cd_line(uint32_t polls) __attribute__((long_call));
/* A ROM routine's address in the cached segment (KSEG0), for loops that
   should run from the code cache rather than wait on the ROM each word. */
#define ROM_CACHED(f) ((__typeof__(&(f)))((uintptr_t)&(f) & ~0x20000000u))
extern const uint32_t rom_vector_template[K_VEC_TEMPLATE_SIZE / 4];

/* ktables.c */
extern struct kheap k_sys_heap;
void k_tables_init(uint32_t tcbs, uint32_t events);
void k_install_vectors(int exception, int calls);
int k_unknown_call(uint32_t vector, uint32_t number);
void k_call_tables_init(void);

/* exc.c */
void k_exception(struct tcb *frame);
/* A(40h): the default hook for an exception the kernel does not handle. */
void k_unresolved_exception(void) __attribute__((noreturn));
void k_install_a0_table(void);
extern struct kjmp_buf *volatile k_custom_exit;
extern volatile uint32_t k_irq_ack;
int k_enq_int(uint32_t prio, struct int_elem *e);
int k_deq_int(uint32_t prio, struct int_elem *e);
void k_fatal(const char *what) __attribute__((noreturn));

/* events.c */
uint32_t k_open_event(uint32_t ev_class, uint32_t ev_kind, uint32_t mode, uint32_t func);
int k_close_event(uint32_t h);
int k_wait_event(uint32_t h);
int k_test_event(uint32_t h);
int k_enable_event(uint32_t h);
int k_disable_event(uint32_t h);
void k_deliver_event(uint32_t ev_class, uint32_t ev_kind);
void k_undeliver_event(uint32_t ev_class, uint32_t ev_kind);

/* threads.c */
uint32_t k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
int k_close_thread(uint32_t h);
int k_change_thread(uint32_t h);
int k_switch_to_tcb(uint32_t tcb);
struct tcb *k_current_tcb(void);

/* devices.c */
void dev_init(void);
void rcnt_init(void);
int k_set_rcnt(uint32_t counter, uint32_t target, uint32_t mode);
uint32_t k_get_rcnt(uint32_t counter);
int k_start_rcnt(uint32_t counter);
int k_stop_rcnt(uint32_t counter);
int k_reset_rcnt(uint32_t counter);
int k_change_clear_rcnt(uint32_t t, uint32_t flag);
int k_set_irq_auto_ack(uint32_t irq, uint32_t flag);
int k_enqueue_timer_vblank(uint32_t prio);
int k_init_pad(uint8_t *buf1, uint32_t siz1, uint8_t *buf2, uint32_t siz2);
int k_start_pad(void);
int k_stop_pad(void);
int k_pad_init_and_start(uint32_t type, uint32_t *dest, uint32_t u1, uint32_t u2);
uint32_t k_pad_get_buttons(void);
int k_change_clear_pad(uint32_t flag);
void k_gpu_gp1(uint32_t cmd);
void k_gpu_gp0(uint32_t cmd);
void k_gpu_gp0_words(const uint32_t *src, uint32_t n);
uint32_t k_gpu_status(void);
int k_gpu_sync(void);
int k_gpu_send_list(const uint32_t *list);

/* tty.c */
void tty_putc(int c);
int k_putchar(int c);
int k_puts(const char *s);
int k_printf(const char *fmt, ...);
int kprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int k_getchar(void);
char *k_gets(char *buf);

/* cdrom.c */
int cd_init(void);
int cd_disc_ready(void);
int cd_lid_open(void);
uint8_t cd_last_stat(void);
typedef void (*cd_sink_fn)(void *ctx, uint32_t index, const uint8_t *data);
int cd_read_sectors(uint32_t lba, uint32_t count, cd_sink_fn sink, void *ctx);
const uint8_t *cd_sector(uint32_t lba);
int cd_read_cached(void *ctx, uint32_t lba, uint8_t *out);
int cd_read_to(uint32_t lba, uint32_t count, void *dst);
void cd_cache_drop(void);
void cd_hold_stream(int hold);

/* files.c */
void files_init(void);
int k_open(const char *name, uint32_t mode);
int k_close(int fd);
int32_t k_read(int fd, void *dst, uint32_t n);
int32_t k_write(int fd, const void *src, uint32_t n);
int32_t k_lseek(int fd, int32_t off, int whence);
int k_isatty(int fd);
int k_ioctl(int fd, uint32_t cmd, uint32_t arg);
int k_getc(int fd);
int k_putc(int c, int fd);
int k_load_test(const char *name, struct exec_hdr *hdr);
int k_load(const char *name, struct exec_hdr *hdr);
int k_exec(struct exec_hdr *hdr, int argc, char **argv);
int k_load_exec(const char *name, uint32_t stack_base, uint32_t stack_offset);
int32_t k_cd_get_lbn(const char *name);
int k_cd_read_sector(uint32_t count, uint32_t lba, void *dst);
int k_cd_get_status(void);
int k_cd_init(void);
int k_cd_remove(void);
int k_bu_init(void);
int k_card_info(uint32_t port);
int k_card_async_load_directory(uint32_t port);
int k_card_write_sector(uint32_t port, uint32_t sector, void *src);
int k_card_read_sector(uint32_t port, uint32_t sector, void *dst);
int k_card_ok(void);
uint32_t k_firstfile(const char *name, void *dirent);
uint32_t k_nextfile(void *dirent);
int k_erase(const char *name);
int k_format(const char *name);
int k_get_last_error(void);
int k_get_last_file_error(int fd);
void k_exit(int code) __attribute__((noreturn));

/* card.c (k_sector_scratch: files.c's sector buffer, 2048 bytes) */
extern uint8_t *const k_sector_scratch;
int card_is_device(const char *name);
int card_open(const char *name, uint32_t mode);
int card_close(int i);
int32_t card_lseek(int i, int32_t off, int whence);
int32_t card_rw(int i, uint8_t *buf, uint32_t n, int write);
int card_format(const char *name);
uint32_t card_firstfile(const char *name, void *dirent);
uint32_t card_nextfile(void *dirent);
int card_erase(const char *name);

/* kmain.c */
void kernel_main(void) __attribute__((noreturn));

/* heap wrappers (ktables.c) */
void *k_malloc(uint32_t n);
void k_free(void *p);
void *k_calloc(uint32_t count, uint32_t n);
void *k_realloc(void *p, uint32_t n);
void k_init_heap(void *addr, uint32_t size);
void *k_alloc_kernel(uint32_t n);
int k_free_kernel(void *p);

/* Linker symbols. */
extern uint8_t __kernel_end[];

#endif
