#pragma once
// Host platform layer: threads, locks, fibers, child processes, shared
// libraries and the monotonic clock. This is the only unit that talks to the
// operating system for these; everything else goes through these functions.
//
// Conventions: handles are opaque; functions returning int give 1 for success
// and 0 for failure unless stated otherwise; a null handle is refused (0, null
// or nothing) rather than crashing.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- threads

typedef struct host_thread host_thread;
typedef void (*host_thread_fn)(void *arg);

enum {
    HOST_THREAD_PRIORITY_LOW = 0,
    HOST_THREAD_PRIORITY_NORMAL = 1,
    HOST_THREAD_PRIORITY_HIGH = 2,
    HOST_THREAD_PRIORITY_HIGHEST = 3,
};

// Starts fn(arg) on a new thread. name (may be null) is set on the thread
// before fn runs, cut to 15 bytes (the system limit). Null on failure.
host_thread *host_thread_create(const char *name, host_thread_fn fn, void *arg);
// Waits for the thread to end and frees the handle. 0 (handle kept) when the
// join fails, e.g. a thread joining itself.
int host_thread_join(host_thread *thread);
// Lets the thread run on by itself and frees the handle.
int host_thread_detach(host_thread *thread);
// Names the calling thread (cut to 15 bytes).
int host_thread_set_name(const char *name);
// Best effort: 1 when the calling thread's priority was changed, 0 when the
// system refused (raising usually needs privileges) or the value is unknown.
// A lowered priority may not be raisable again without privileges.
int host_thread_set_priority(int priority);
// Kernel thread id of the calling thread, for logs and reports.
uint64_t host_thread_current_id(void);
// An alternate signal stack for the calling thread, so that a fault there,
// a stack overflow among them, still reaches the crash handler. Threads of
// host_thread_create have one; any other thread takes one as it starts and
// releases it as it ends. Null when none could be made.
void *host_thread_signal_stack_take(void);
void host_thread_signal_stack_release(void *stack);

// ---------------------------------------------------------------- mutex

typedef struct host_mutex host_mutex;

host_mutex *host_mutex_create(void);
// The owning thread may lock it again; it must unlock as many times.
host_mutex *host_mutex_create_recursive(void);
void host_mutex_destroy(host_mutex *mutex);
void host_mutex_lock(host_mutex *mutex);
// 1 when the lock was taken, 0 when another thread holds it.
int host_mutex_trylock(host_mutex *mutex);
void host_mutex_unlock(host_mutex *mutex);

// ---------------------------------------------------------------- condition variable

typedef struct host_cond host_cond;

host_cond *host_cond_create(void);
void host_cond_destroy(host_cond *cond);
// The mutex must be held exactly once (also when recursive).
void host_cond_wait(host_cond *cond, host_mutex *mutex);
// 1 when woken (which may be spurious: re-check the condition), 0 on time-out.
int host_cond_wait_ms(host_cond *cond, host_mutex *mutex, uint32_t timeout_ms);
// Same against an absolute deadline on host_clock_ns().
int host_cond_wait_until_ns(host_cond *cond, host_mutex *mutex, uint64_t deadline_ns);
void host_cond_signal(host_cond *cond);
void host_cond_broadcast(host_cond *cond);

// ---------------------------------------------------------------- per-thread storage

typedef struct host_tls host_tls;
typedef void (*host_storage_destructor)(void *value);

// destructor (may be null) runs at thread exit for each non-null value.
host_tls *host_tls_create(host_storage_destructor destructor);
// Frees the slot; values still stored are not destroyed.
void host_tls_destroy(host_tls *slot);
void *host_tls_get(host_tls *slot);
int host_tls_set(host_tls *slot, void *value);

// ---------------------------------------------------------------- fibers

typedef struct host_fiber host_fiber;
typedef void (*host_fiber_fn)(void *arg);

// Makes the calling thread a fiber so it can switch to others. A thread that
// already is one gets its current fiber back.
host_fiber *host_fiber_convert_thread(void);
// Ends the conversion; must run on the thread's own fiber. 0 otherwise.
int host_fiber_convert_back(void);
// The running fiber; null when the thread is not a fiber.
host_fiber *host_fiber_current(void);
// A fiber that will run fn(arg) when first switched to. stack_size 0 means
// 1 MiB; sizes are rounded up to whole pages, with a guard page below.
// When fn returns, control goes back to the fiber that last switched to it
// and the fiber cannot be entered again. Null on failure.
host_fiber *host_fiber_create(size_t stack_size, host_fiber_fn fn, void *arg);
// Switches the calling fiber out and target in. 0 when the caller is not a
// fiber, or target is null, running, or has finished.
int host_fiber_switch(host_fiber *target);
// Frees a created fiber that is not running and runs its fiber-storage
// destructors. 0 for a running fiber or a converted thread.
int host_fiber_delete(host_fiber *fiber);
// The high end of the stack the caller runs on: the running fiber's own
// stack, or the thread's. 0 when it cannot be told.
uintptr_t host_stack_top(void);
// The low end of the stack the caller runs on, above its guard: the running
// fiber's own stack, or the thread's. Kept per thread and set on each fiber
// switch, so a hot path pays one load. 1 when it cannot be told, so a
// "here - low < margin" test never holds.
extern __thread uintptr_t host_stack_low_cached;  // 0: not read yet; read it through host_stack_low
uintptr_t host_stack_low_read(void);
static inline uintptr_t host_stack_low(void)
{
    const uintptr_t low = host_stack_low_cached;
    return __builtin_expect(low != 0, 1) ? low : host_stack_low_read();
}

// Per-fiber storage. A thread that is not a fiber has its own values, which
// become those of its fiber when it converts. Destructors run when a fiber
// is deleted and when a thread ends.
typedef struct host_fls host_fls;

host_fls *host_fls_create(host_storage_destructor destructor);
// Frees the slot; stored values are dropped without their destructor.
void host_fls_destroy(host_fls *slot);
void *host_fls_get(host_fls *slot);
int host_fls_set(host_fls *slot, void *value);

// ---------------------------------------------------------------- child processes
//
// Children are started with posix_spawn from an argv (never through a shell)
// and put into one process group held by a small guard process. The guard
// is forked on first use and waits for end-of-file on a pipe whose only
// writer is this process; when this process ends, however it ends, the guard
// kills the whole group, so no child outlives us.

typedef struct host_process host_process;

enum {
    HOST_PROCESS_PIPE_STDIN = 1u << 0,   // else stdin reads /dev/null
    HOST_PROCESS_PIPE_STDOUT = 1u << 1,  // else inherited
    HOST_PROCESS_PIPE_STDERR = 1u << 2,  // else inherited
    HOST_PROCESS_STDERR_TO_STDOUT = 1u << 3,
    HOST_PROCESS_SEARCH_PATH = 1u << 4,  // argv[0] without '/' is looked up on PATH
};

enum { HOST_PROCESS_STDOUT = 1, HOST_PROCESS_STDERR = 2 };

typedef struct host_process_options {
    unsigned flags;          // HOST_PROCESS_* bits
    const char *const *envp; // null: this process's environment
    const char *cwd;         // null: this process's working directory
} host_process_options;

typedef struct host_process_status {
    int exited;  // 1: ended through exit, code is its exit code
    int code;    // exit code, or the signal number when exited is 0
} host_process_status;

// argv is null-terminated; options may be null. Null on failure, with errno
// set (ENOENT for a missing program).
host_process *host_process_spawn(const char *const *argv, const host_process_options *options);
int host_process_pid(const host_process *process);
// Writes all len bytes to the child's stdin. 0 when there is no pipe or the
// child has closed it (never raises SIGPIPE).
int host_process_write(host_process *process, const void *data, size_t len);
// Closes our end of the stdin pipe so the child sees end-of-file.
int host_process_close_stdin(host_process *process);
// Blocking read from HOST_PROCESS_STDOUT or HOST_PROCESS_STDERR: bytes read,
// 0 at end-of-file, -1 on error or when that stream is not piped.
long host_process_read(host_process *process, int stream, void *buffer, size_t len);
// timeout_ms < 0 waits without limit; 0 only checks. 1 when the child has
// ended (status filled, may be null), 0 when it still runs, -1 on error.
int host_process_wait(host_process *process, int timeout_ms, host_process_status *status);
// Kills the child (SIGKILL). 0 when it has already been waited for.
int host_process_kill(host_process *process);
// Closes the pipes and frees the handle; a child still running is killed and
// reaped, so none is left behind.
void host_process_destroy(host_process *process);

// ---------------------------------------------------------------- shared libraries

typedef struct host_library host_library;

// path null opens the running program itself. Null on failure.
host_library *host_library_open(const char *path);
// Null when the symbol is missing.
void *host_library_symbol(host_library *library, const char *name);
void host_library_close(host_library *library);
// Text of this thread's last failed open or lookup; "" when none.
const char *host_library_last_error(void);

// ---------------------------------------------------------------- paths

// Full path of the running executable, NUL-terminated in buffer. Returns its
// length; when that is >= size nothing is written (ask again with a larger
// buffer). 0 on failure.
size_t host_executable_path(char *buffer, size_t size);

// ---------------------------------------------------------------- random

// Fills size bytes from the kernel's cryptographic random source
// (getrandom). 1 on success; 0 when it failed, and then nothing written
// is to be used.
int host_random_bytes(void *out, size_t size);

// ---------------------------------------------------------------- clock

// Monotonic clock in nanoseconds (arbitrary origin).
uint64_t host_clock_ns(void);
// Sleeps ns nanoseconds; a signal does not cut it short.
int host_sleep_ns(uint64_t ns);
// Sleeps until host_clock_ns() reaches deadline_ns; returns at once when past.
int host_sleep_until_ns(uint64_t deadline_ns);

#ifdef __cplusplus
}
#endif
