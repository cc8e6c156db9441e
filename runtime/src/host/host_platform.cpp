// Linux implementation of the host platform layer (pthreads, ucontext,
// posix_spawn, dlopen, clock_nanosleep).
#include "host_platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif
#ifdef HOST_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

extern char **environ;

namespace {

constexpr uint64_t kNsPerSec = 1000000000ull;

timespec to_timespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
    return ts;
}

// Thread names are limited to 15 bytes; cut on a character boundary so a
// UTF-8 name never ends in half a character.
void copy_thread_name(char (&out)[16], const char *name) {
    size_t n = strnlen(name, 15);
    if (n == 15 && name[15] != '\0') {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(out, name, n);
    out[n] = '\0';
}

} // namespace

// ====================================================================== threads

struct host_thread {
    pthread_t handle;
};

namespace {

// Owned by the new thread, so join or detach may free the handle at any time.
struct ThreadStart {
    host_thread_fn fn;
    void *arg;
    bool named;
    char name[16];
};

void *thread_entry(void *p) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(p));
    if (start->named) pthread_setname_np(pthread_self(), start->name);
    void *signal_stack = host_thread_signal_stack_take();
    start->fn(start->arg);
    host_thread_signal_stack_release(signal_stack);
    return nullptr;
}

// As large as the main thread's: the report writer runs on it.
constexpr size_t kSignalStackBytes = 256 * 1024;

} // namespace

extern "C" host_thread *host_thread_create(const char *name, host_thread_fn fn, void *arg) {
    if (!fn) return nullptr;
    auto *thread = new (std::nothrow) host_thread;
    auto *start = new (std::nothrow) ThreadStart{fn, arg, name != nullptr, {}};
    if (!thread || !start) {
        delete thread;
        delete start;
        return nullptr;
    }
    if (name) copy_thread_name(start->name, name);
    if (pthread_create(&thread->handle, nullptr, thread_entry, start) != 0) {
        delete start;
        delete thread;
        return nullptr;
    }
    return thread;
}

extern "C" void *host_thread_signal_stack_take(void) {
    void *mem = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kSignalStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, kSignalStackBytes);
        return nullptr;
    }
    return mem;
}

extern "C" void host_thread_signal_stack_release(void *stack) {
    if (!stack) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(stack, kSignalStackBytes);
}

extern "C" int host_thread_join(host_thread *thread) {
    if (!thread || pthread_equal(thread->handle, pthread_self())) return 0;
    if (pthread_join(thread->handle, nullptr) != 0) return 0;
    delete thread;
    return 1;
}

extern "C" int host_thread_detach(host_thread *thread) {
    if (!thread || pthread_detach(thread->handle) != 0) return 0;
    delete thread;
    return 1;
}

extern "C" int host_thread_set_name(const char *name) {
    if (!name) return 0;
    char cut[16];
    copy_thread_name(cut, name);
    return pthread_setname_np(pthread_self(), cut) == 0 ? 1 : 0;
}

extern "C" int host_thread_set_priority(int priority) {
    // Normal-policy threads only have a nice value, which Linux keeps per
    // thread when addressed by thread id.
    static const int kNice[] = {5, 0, -5, -10};
    if (priority < HOST_THREAD_PRIORITY_LOW || priority > HOST_THREAD_PRIORITY_HIGHEST) return 0;
    int nice = kNice[priority];
    if (priority == HOST_THREAD_PRIORITY_LOW) {
        // Under a program started with nice, "low" must not lift the thread
        // above the rest of it.
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (errno == 0 && now > nice) nice = now;
    }
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0 ? 1 : 0;
}

extern "C" uint64_t host_thread_current_id(void) { return static_cast<uint64_t>(gettid()); }

// ====================================================================== mutex

struct host_mutex {
    pthread_mutex_t mutex;
};

namespace {

host_mutex *make_mutex(int type) {
    auto *m = new (std::nothrow) host_mutex;
    if (!m) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, type);
    int rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete m;
        return nullptr;
    }
    return m;
}

} // namespace

extern "C" host_mutex *host_mutex_create(void) { return make_mutex(PTHREAD_MUTEX_NORMAL); }
extern "C" host_mutex *host_mutex_create_recursive(void) { return make_mutex(PTHREAD_MUTEX_RECURSIVE); }

extern "C" void host_mutex_destroy(host_mutex *mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->mutex);
    delete mutex;
}

extern "C" void host_mutex_lock(host_mutex *mutex) {
    if (mutex) pthread_mutex_lock(&mutex->mutex);
}

extern "C" int host_mutex_trylock(host_mutex *mutex) {
    return mutex && pthread_mutex_trylock(&mutex->mutex) == 0 ? 1 : 0;
}

extern "C" void host_mutex_unlock(host_mutex *mutex) {
    if (mutex) pthread_mutex_unlock(&mutex->mutex);
}

// ====================================================================== condition variable

struct host_cond {
    pthread_cond_t cond;
};

extern "C" host_cond *host_cond_create(void) {
    auto *c = new (std::nothrow) host_cond;
    if (!c) return nullptr;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Timed waits must not jump when the wall clock is set.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&c->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        delete c;
        return nullptr;
    }
    return c;
}

extern "C" void host_cond_destroy(host_cond *cond) {
    if (!cond) return;
    pthread_cond_destroy(&cond->cond);
    delete cond;
}

extern "C" void host_cond_wait(host_cond *cond, host_mutex *mutex) {
    if (cond && mutex) pthread_cond_wait(&cond->cond, &mutex->mutex);
}

extern "C" int host_cond_wait_until_ns(host_cond *cond, host_mutex *mutex, uint64_t deadline_ns) {
    if (!cond || !mutex) return 0;
    timespec ts = to_timespec(deadline_ns);
    return pthread_cond_timedwait(&cond->cond, &mutex->mutex, &ts) == ETIMEDOUT ? 0 : 1;
}

extern "C" int host_cond_wait_ms(host_cond *cond, host_mutex *mutex, uint32_t timeout_ms) {
    return host_cond_wait_until_ns(cond, mutex, host_clock_ns() + uint64_t{timeout_ms} * 1000000u);
}

extern "C" void host_cond_signal(host_cond *cond) {
    if (cond) pthread_cond_signal(&cond->cond);
}

extern "C" void host_cond_broadcast(host_cond *cond) {
    if (cond) pthread_cond_broadcast(&cond->cond);
}

// ====================================================================== per-thread storage

struct host_tls {
    pthread_key_t key;
};

extern "C" host_tls *host_tls_create(host_storage_destructor destructor) {
    auto *slot = new (std::nothrow) host_tls;
    if (!slot) return nullptr;
    if (pthread_key_create(&slot->key, destructor) != 0) {
        delete slot;
        return nullptr;
    }
    return slot;
}

extern "C" void host_tls_destroy(host_tls *slot) {
    if (!slot) return;
    pthread_key_delete(slot->key);
    delete slot;
}

extern "C" void *host_tls_get(host_tls *slot) { return slot ? pthread_getspecific(slot->key) : nullptr; }

extern "C" int host_tls_set(host_tls *slot, void *value) {
    return slot && pthread_setspecific(slot->key, value) == 0 ? 1 : 0;
}

// ====================================================================== fibers

namespace {

constexpr int kFlsSlots = 64;

// A stored value counts only while its generation matches the slot's, so a
// freed and reused slot never shows another owner's stale values.
struct FlsValue {
    uint32_t generation;
    void *value;
};

struct FlsSlot {
    std::atomic<uint32_t> generation{0};  // 0: free
    std::atomic<host_storage_destructor> destructor{nullptr};
};

FlsSlot g_fls_slots[kFlsSlots];
std::mutex g_fls_mutex;
uint32_t g_fls_last_generation = 0;

} // namespace

struct host_fls {
    int index;
    uint32_t generation;
};

struct host_fiber {
    ucontext_t context{};
    void *mapping = nullptr;  // created fibers: stack with guard page
    size_t mapping_size = 0;
    void *stack_bottom = nullptr;  // for the sanitizer's stack bookkeeping
    size_t stack_size = 0;
    host_fiber_fn fn = nullptr;
    void *arg = nullptr;
    host_fiber *came_from = nullptr;  // the fiber we last came from, by any switch
    host_fiber *caller = nullptr;     // the last one that switched to us; we return there
    bool is_thread = false;           // runs on the thread's own stack
    bool converted = false;
    bool finished = false;
    std::atomic<bool> running{false};
    void *fake_stack = nullptr;
    FlsValue fls[kFlsSlots]{};
};

__thread uintptr_t host_stack_low_cached;

namespace {

thread_local host_fiber *t_current = nullptr;

constexpr uintptr_t kStackLowUnknown = 1;

// The thread's own stack, read once per thread. pthread_getattr_np gives
// the main thread's from its stack limit, other threads' above their guard.
uintptr_t thread_stack_low() {
    static thread_local uintptr_t low;
    if (!low) {
        pthread_attr_t attr;
        void *addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            if (pthread_attr_getstack(&attr, &addr, &size) != 0) addr = nullptr;
            pthread_attr_destroy(&attr);
        }
        low = addr ? reinterpret_cast<uintptr_t>(addr) : kStackLowUnknown;
    }
    return low;
}

// Opaque for the same reason as current_ref: written right after a switch
// that may have moved the fiber to another thread.
[[gnu::noinline]] void set_stack_low(uintptr_t low) {
    asm volatile("" ::: "memory");
    host_stack_low_cached = low;
}

// A thread's record may carry the sanitizer's view of its stack; only a
// created fiber's own mapping is taken from the record.
uintptr_t stack_low_of(const host_fiber *f) {
    if (f && !f->is_thread && f->stack_bottom) return reinterpret_cast<uintptr_t>(f->stack_bottom);
    return thread_stack_low();
}

// A fiber may resume on another thread than the one it left; go through an
// opaque call so the compiler cannot keep the old thread's TLS address
// across a context switch.
[[gnu::noinline]] host_fiber *&current_ref() {
    asm volatile("" ::: "memory");
    return t_current;
}

void run_fls_destructors(host_fiber *f) {
    for (int i = 0; i < kFlsSlots; ++i) {
        FlsValue v = f->fls[i];
        f->fls[i] = FlsValue{0, nullptr};
        if (!v.value || v.generation == 0) continue;
        if (g_fls_slots[i].generation.load(std::memory_order_acquire) != v.generation) continue;
        host_storage_destructor d = g_fls_slots[i].destructor.load(std::memory_order_acquire);
        if (d) d(v.value);
    }
}

// The thread's own record: holds its storage values before (and after) it
// converts, and is destroyed with the thread.
struct ThreadFiber {
    host_fiber *record = nullptr;
    ~ThreadFiber() {
        if (!record) return;
        run_fls_destructors(record);
        if (t_current == record) t_current = nullptr;
        delete record;
    }
};

thread_local ThreadFiber t_thread_fiber;

host_fiber *current_record() {
    host_fiber *&cur = current_ref();
    if (cur) return cur;
    auto *f = new (std::nothrow) host_fiber;
    if (!f) return nullptr;
    f->is_thread = true;
    f->running.store(true, std::memory_order_relaxed);
    t_thread_fiber.record = f;
    cur = f;
    return f;
}

// Runs on the fiber just switched in: tells the sanitizer the switch is over
// and releases the fiber we came from, which is only now off its stack.
void after_switch_in(host_fiber *self) {
#ifdef HOST_ASAN
    const void *from_bottom = nullptr;
    size_t from_size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &from_bottom, &from_size);
    host_fiber *from = self->came_from;
    if (from && !from->stack_bottom) {
        from->stack_bottom = const_cast<void *>(from_bottom);
        from->stack_size = from_size;
    }
#endif
    set_stack_low(stack_low_of(self));
    if (self->came_from) self->came_from->running.store(false, std::memory_order_release);
}

void switch_to(host_fiber *from, host_fiber *to, bool leaving_for_good) {
    to->came_from = from;
    if (!leaving_for_good) to->caller = from;
    current_ref() = to;
#ifdef HOST_ASAN
    __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &from->fake_stack, to->stack_bottom,
                                   to->stack_size);
#else
    (void)leaving_for_good;
#endif
    swapcontext(&from->context, &to->context);
    after_switch_in(current_ref());
}

void fiber_entry() {
    host_fiber *self = current_ref();
    after_switch_in(self);
    self->fn(self->arg);
    self = current_ref();
    self->finished = true;
    host_fiber *back = self->caller;
    bool idle = false;
    if (back->finished || !back->running.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
        fputs("host fiber returned, but the fiber that entered it has ended or runs elsewhere\n", stderr);
        abort();
    }
    switch_to(self, back, true);
    // A finished fiber is never switched to again.
    abort();
}

// Kept apart: getcontext returns twice, which must not clobber the caller's
// locals.
[[gnu::noinline]] bool prepare_context(host_fiber *f) {
    if (getcontext(&f->context) != 0) return false;
    f->context.uc_stack.ss_sp = f->stack_bottom;
    f->context.uc_stack.ss_size = f->stack_size;
    f->context.uc_link = nullptr;
    makecontext(&f->context, fiber_entry, 0);
    return true;
}

} // namespace

extern "C" host_fiber *host_fiber_convert_thread(void) {
    host_fiber *f = current_record();
    if (!f) return nullptr;
    if (f->is_thread) f->converted = true;
    return f;
}

extern "C" int host_fiber_convert_back(void) {
    host_fiber *f = current_ref();
    if (!f || !f->is_thread || !f->converted) return 0;
    f->converted = false;
    return 1;
}

extern "C" host_fiber *host_fiber_current(void) {
    host_fiber *f = current_ref();
    if (!f || (f->is_thread && !f->converted)) return nullptr;
    return f;
}

extern "C" uintptr_t host_stack_top(void) {
    const host_fiber *f = current_ref();
    if (f && !f->is_thread && f->stack_bottom)
        return reinterpret_cast<uintptr_t>(f->stack_bottom) + f->stack_size;
    // The thread's own stack, read once per thread.
    static thread_local uintptr_t top;
    if (!top) {
        pthread_attr_t attr;
        void *addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        top = reinterpret_cast<uintptr_t>(addr) + size;
    }
    return top;
}

extern "C" uintptr_t host_stack_low_read(void) {
    const uintptr_t low = stack_low_of(current_ref());
    set_stack_low(low);
    return low;
}

extern "C" host_fiber *host_fiber_create(size_t stack_size, host_fiber_fn fn, void *arg) {
    if (!fn) return nullptr;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t kMin = 64 * 1024;  // the sanitizers need room of their own
    if (stack_size == 0) stack_size = 1024 * 1024;
    if (stack_size < kMin) stack_size = kMin;
    if (stack_size > SIZE_MAX / 2) return nullptr;
    stack_size = (stack_size + page - 1) / page * page;

    auto *f = new (std::nothrow) host_fiber;
    if (!f) return nullptr;
    f->mapping_size = stack_size + page;
    void *m = mmap(nullptr, f->mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                   -1, 0);
    if (m == MAP_FAILED) {
        delete f;
        return nullptr;
    }
    // Guard page: an overflow faults instead of writing into other memory.
    mprotect(m, page, PROT_NONE);
    f->mapping = m;
    f->stack_bottom = static_cast<char *>(m) + page;
    f->stack_size = stack_size;
    f->fn = fn;
    f->arg = arg;
    if (!prepare_context(f)) {
        munmap(m, f->mapping_size);
        delete f;
        return nullptr;
    }
    return f;
}

extern "C" int host_fiber_switch(host_fiber *target) {
    host_fiber *self = host_fiber_current();
    if (!self || !target || target->finished) return 0;
    if (target == self) return 1;
    bool idle = false;
    if (!target->running.compare_exchange_strong(idle, true, std::memory_order_acquire)) return 0;
    switch_to(self, target, false);
    return 1;
}

extern "C" int host_fiber_delete(host_fiber *fiber) {
    if (!fiber || fiber->is_thread || fiber->running.load(std::memory_order_acquire)) return 0;
    run_fls_destructors(fiber);
#ifdef HOST_ASAN
    // Frames left on an unfinished fiber leave poisoned shadow behind.
    __asan_unpoison_memory_region(fiber->mapping, fiber->mapping_size);
#endif
    munmap(fiber->mapping, fiber->mapping_size);
    delete fiber;
    return 1;
}

extern "C" host_fls *host_fls_create(host_storage_destructor destructor) {
    std::lock_guard<std::mutex> lock(g_fls_mutex);
    for (int i = 0; i < kFlsSlots; ++i) {
        if (g_fls_slots[i].generation.load(std::memory_order_relaxed) != 0) continue;
        auto *slot = new (std::nothrow) host_fls;
        if (!slot) return nullptr;
        if (++g_fls_last_generation == 0) ++g_fls_last_generation;
        slot->index = i;
        slot->generation = g_fls_last_generation;
        g_fls_slots[i].destructor.store(destructor, std::memory_order_relaxed);
        g_fls_slots[i].generation.store(slot->generation, std::memory_order_release);
        return slot;
    }
    return nullptr;
}

extern "C" void host_fls_destroy(host_fls *slot) {
    if (!slot) return;
    {
        std::lock_guard<std::mutex> lock(g_fls_mutex);
        FlsSlot &s = g_fls_slots[slot->index];
        if (s.generation.load(std::memory_order_relaxed) == slot->generation) {
            s.generation.store(0, std::memory_order_release);
            s.destructor.store(nullptr, std::memory_order_relaxed);
        }
    }
    delete slot;
}

extern "C" void *host_fls_get(host_fls *slot) {
    if (!slot) return nullptr;
    host_fiber *f = current_record();
    if (!f) return nullptr;
    const FlsValue &v = f->fls[slot->index];
    return v.generation == slot->generation ? v.value : nullptr;
}

extern "C" int host_fls_set(host_fls *slot, void *value) {
    if (!slot) return 0;
    host_fiber *f = current_record();
    if (!f) return 0;
    f->fls[slot->index] = FlsValue{slot->generation, value};
    return 1;
}

// ====================================================================== child processes

struct host_process {
    pid_t pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    bool reaped = false;
    host_process_status status{0, 0};
};

namespace {

std::mutex g_spawn_mutex;
pid_t g_guard_pid = 0;   // leader of the children's process group
int g_guard_fd = -1;     // our end of its lifeline

// Only async-signal-safe calls here: the fork may come from any thread of a
// multi-threaded process.
[[noreturn]] void guard_main(int lifeline) {
    setpgid(0, 0);
    prctl(PR_SET_NAME, "host-guard", 0, 0, 0);
    if (lifeline != 0) dup2(lifeline, 0);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    // Drop every other descriptor, so pipes of ours never stay open here.
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
    {
        for (int fd = 3; fd < 4096; ++fd) close(fd);
    }
    char buf[64];
    for (;;) {
        ssize_t r = read(0, buf, sizeof buf);
        if (r > 0 || (r < 0 && errno == EINTR)) continue;
        break;
    }
    kill(0, SIGKILL);  // the whole group, this guard included
    _exit(0);
}

bool ensure_guard() {
    if (g_guard_pid > 0) {
        int st;
        if (waitpid(g_guard_pid, &st, WNOHANG) == 0) return true;
        close(g_guard_fd);
        g_guard_pid = 0;
        g_guard_fd = -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        guard_main(fds[0]);
    }
    int saved = errno;
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        errno = saved;
        return false;
    }
    // Both sides set the group, so it exists before the first child joins.
    setpgid(pid, pid);
    g_guard_pid = pid;
    g_guard_fd = fds[1];
    return true;
}

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void record_status(host_process *p, int st) {
    p->reaped = true;
    if (WIFEXITED(st)) {
        p->status = host_process_status{1, WEXITSTATUS(st)};
    } else {
        p->status = host_process_status{0, WIFSIGNALED(st) ? WTERMSIG(st) : 0};
    }
}

// 1 reaped, 0 still running, -1 error.
int try_reap(host_process *p, bool block) {
    int st = 0;
    pid_t r;
    do {
        r = waitpid(p->pid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == p->pid) {
        record_status(p, st);
        return 1;
    }
    return r == 0 ? 0 : -1;
}

} // namespace

extern "C" host_process *host_process_spawn(const char *const *argv, const host_process_options *options) {
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return nullptr;
    }
    const unsigned flags = options ? options->flags : 0u;
    auto proc = std::unique_ptr<host_process>(new (std::nothrow) host_process);
    if (!proc) {
        errno = ENOMEM;
        return nullptr;
    }

    std::lock_guard<std::mutex> lock(g_spawn_mutex);
    if (!ensure_guard()) return nullptr;

    // Close-on-exec everywhere, so a child started by another thread at the
    // same time never holds these pipes open.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int *fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]})
            close_fd(*fd);
    };
    if (((flags & HOST_PROCESS_PIPE_STDIN) && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        ((flags & HOST_PROCESS_PIPE_STDOUT) && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        ((flags & HOST_PROCESS_PIPE_STDERR) && !(flags & HOST_PROCESS_STDERR_TO_STDOUT) &&
         pipe2(err_pipe, O_CLOEXEC) != 0)) {
        int saved = errno;
        close_all();
        errno = saved;
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child in a background process group that reads the terminal would
    // be stopped, so stdin is /dev/null unless piped.
    if (flags & HOST_PROCESS_PIPE_STDIN)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (flags & HOST_PROCESS_PIPE_STDOUT) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (flags & HOST_PROCESS_STDERR_TO_STDOUT)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (flags & HOST_PROCESS_PIPE_STDERR)
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (options && options->cwd) posix_spawn_file_actions_addchdir_np(&actions, options->cwd);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, g_guard_pid);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    char *const *child_argv = const_cast<char *const *>(argv);
    char *const *child_env = options && options->envp ? const_cast<char *const *>(options->envp) : environ;
    pid_t pid = -1;
    int rc = (flags & HOST_PROCESS_SEARCH_PATH)
                 ? posix_spawnp(&pid, argv[0], &actions, &attr, child_argv, child_env)
                 : posix_spawn(&pid, argv[0], &actions, &attr, child_argv, child_env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        close_all();
        errno = rc;
        return nullptr;
    }

    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    proc->pid = pid;
    proc->in_fd = in_pipe[1];
    proc->out_fd = out_pipe[0];
    proc->err_fd = err_pipe[0];
    return proc.release();
}

extern "C" int host_process_pid(const host_process *process) { return process ? process->pid : -1; }

extern "C" int host_process_write(host_process *process, const void *data, size_t len) {
    if (!process || process->in_fd < 0 || (!data && len)) return 0;
    // A child that closed its stdin would raise SIGPIPE and end us; block
    // it around the write and swallow the one this write caused.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

    const char *p = static_cast<const char *>(data);
    int ok = 1;
    while (len > 0) {
        ssize_t n = write(process->in_fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE && !was_pending) {
                timespec zero{0, 0};
                while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            ok = 0;
            break;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
}

extern "C" int host_process_close_stdin(host_process *process) {
    if (!process || process->in_fd < 0) return 0;
    close_fd(process->in_fd);
    return 1;
}

extern "C" long host_process_read(host_process *process, int stream, void *buffer, size_t len) {
    if (!process || !buffer) return -1;
    int fd = stream == HOST_PROCESS_STDOUT ? process->out_fd : stream == HOST_PROCESS_STDERR ? process->err_fd : -1;
    if (fd < 0) return -1;
    ssize_t n;
    do {
        n = read(fd, buffer, len);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

extern "C" int host_process_wait(host_process *process, int timeout_ms, host_process_status *status) {
    if (!process) return -1;
    int r = process->reaped ? 1 : try_reap(process, timeout_ms < 0);
    if (r == 0 && timeout_ms > 0) {
        const uint64_t deadline = host_clock_ns() + uint64_t(timeout_ms) * 1000000u;
        // A pidfd becomes readable when the child ends; without one, poll.
#ifdef SYS_pidfd_open
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, process->pid, 0));
#else
        int pidfd = -1;
#endif
        for (;;) {
            const uint64_t now = host_clock_ns();
            if (now >= deadline) break;
            const uint64_t left_ns = deadline - now;
            if (pidfd >= 0) {
                pollfd pfd{pidfd, POLLIN, 0};
                poll(&pfd, 1, static_cast<int>((left_ns + 999999) / 1000000));
            } else {
                host_sleep_ns(left_ns < 2000000 ? left_ns : 2000000);
            }
            r = try_reap(process, false);
            if (r != 0) break;
        }
        if (r == 0) r = try_reap(process, false);
        if (pidfd >= 0) close(pidfd);
    }
    if (r == 1 && status) *status = process->status;
    return r;
}

extern "C" int host_process_kill(host_process *process) {
    // Never signal a reaped pid: the number may belong to someone else now.
    if (!process || process->reaped) return 0;
    return kill(process->pid, SIGKILL) == 0 ? 1 : 0;
}

extern "C" void host_process_destroy(host_process *process) {
    if (!process) return;
    close_fd(process->in_fd);
    close_fd(process->out_fd);
    close_fd(process->err_fd);
    if (!process->reaped) {
        kill(process->pid, SIGKILL);
        try_reap(process, true);
    }
    delete process;
}

// ====================================================================== shared libraries

struct host_library {
    void *handle;
};

namespace {

thread_local char t_library_error[512];

void remember_library_error(const char *fallback) {
    const char *text = dlerror();
    snprintf(t_library_error, sizeof t_library_error, "%s", text ? text : fallback);
}

} // namespace

extern "C" host_library *host_library_open(const char *path) {
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        remember_library_error("cannot open library");
        return nullptr;
    }
    auto *lib = new (std::nothrow) host_library{h};
    if (!lib) {
        dlclose(h);
        snprintf(t_library_error, sizeof t_library_error, "out of memory");
    }
    return lib;
}

extern "C" void *host_library_symbol(host_library *library, const char *name) {
    if (!library || !name) {
        snprintf(t_library_error, sizeof t_library_error, "no library or symbol name");
        return nullptr;
    }
    dlerror();
    void *sym = dlsym(library->handle, name);
    if (!sym) remember_library_error("symbol not found");
    return sym;
}

extern "C" void host_library_close(host_library *library) {
    if (!library) return;
    dlclose(library->handle);
    delete library;
}

extern "C" const char *host_library_last_error(void) { return t_library_error; }

// ====================================================================== paths

extern "C" size_t host_executable_path(char *buffer, size_t size) {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return 0;
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        if (path.size() >= 65536) return 0;
        path.resize(path.size() * 2);
    }
    if (path.empty()) return 0;
    if (buffer && path.size() < size) memcpy(buffer, path.c_str(), path.size() + 1);
    return path.size();
}

// ====================================================================== random

extern "C" int host_random_bytes(void *out, size_t size) {
    if (!out) return 0;
    uint8_t *p = static_cast<uint8_t *>(out);
    while (size > 0) {
        // Requests of up to 256 bytes are never cut short once the pool is
        // ready; a signal may still interrupt the wait for it.
        const ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) return 0;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 1;
}

// ====================================================================== clock

extern "C" uint64_t host_clock_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kNsPerSec + uint64_t(ts.tv_nsec);
}

extern "C" int host_sleep_ns(uint64_t ns) {
    timespec req = to_timespec(ns), rem;
    for (;;) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem);
        if (rc == 0) return 1;
        if (rc != EINTR) return 0;
        req = rem;
    }
}

extern "C" int host_sleep_until_ns(uint64_t deadline_ns) {
    timespec ts = to_timespec(deadline_ns);
    for (;;) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        if (rc == 0) return 1;
        if (rc != EINTR) return 0;
    }
}
