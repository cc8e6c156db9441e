#include "host_platform.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The test program doubles as the child for the process tests: with
// HOST_TEST_ROLE set it plays that role before any test starts.
void run_role(const char *role) {
    if (strcmp(role, "exit") == 0) {
        const char *code = getenv("HOST_TEST_EXIT_CODE");
        _exit(code ? atoi(code) : 0);
    }
    if (strcmp(role, "two-streams") == 0) {
        fputs("to-stdout\n", stdout);
        fflush(stdout);
        fputs("to-stderr\n", stderr);
        fflush(stderr);
        _exit(0);
    }
    if (strcmp(role, "sleeper-parent") == 0) {
        const char *argv[] = {"/bin/sleep", "60", nullptr};
        host_process *child = host_process_spawn(argv, nullptr);
        if (!child) _exit(2);
        printf("%d\n", host_process_pid(child));
        fflush(stdout);
        for (;;) pause();
    }
    _exit(99);
}

const bool g_role_ran = [] {
    if (const char *role = getenv("HOST_TEST_ROLE")) run_role(role);
    return false;
}();

std::string self_path() {
    char buf[4096];
    size_t n = host_executable_path(buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Runs body on a fresh host thread, so fiber state never leaks between tests.
void on_thread(const std::function<void()> &body) {
    host_thread *t = host_thread_create("test-body", [](void *p) { (*static_cast<const std::function<void()> *>(p))(); },
                                        const_cast<std::function<void()> *>(&body));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(host_thread_join(t), 1);
}

std::string current_thread_name() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// ---------------------------------------------------------------- threads

struct NameCase {
    const char *given;
    const char *expected;
};

TEST(HostThread, NameIsSetBeforeTheBodyRunsAndCutTo15Bytes) {
    const NameCase cases[] = {
        {"worker", "worker"},
        {"exactly15chars!", "exactly15chars!"},
        {"a-much-longer-thread-name", "a-much-longer-t"},
        // 14 ASCII bytes then a two-byte character: cut before it, not inside.
        {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
    };
    for (const NameCase &c : cases) {
        std::string seen;
        host_thread *t = host_thread_create(c.given, [](void *p) { *static_cast<std::string *>(p) = current_thread_name(); },
                                            &seen);
        ASSERT_NE(t, nullptr) << c.given;
        ASSERT_EQ(host_thread_join(t), 1);
        EXPECT_EQ(seen, c.expected) << c.given;
    }
}

TEST(HostThread, SetNameRenamesTheCallingThread) {
    std::string seen;
    on_thread([&] {
        EXPECT_EQ(host_thread_set_name("renamed-thread-here"), 1);
        seen = current_thread_name();
    });
    EXPECT_EQ(seen, "renamed-thread-");
    EXPECT_EQ(host_thread_set_name(nullptr), 0);
}

TEST(HostThread, JoinWaitsForTheBodyAndRefusesSelfJoin) {
    struct Shared {
        std::atomic<host_thread *> self{nullptr};
        int self_join = -1;
        std::atomic<bool> finished{false};
    } shared;
    host_thread *t = host_thread_create("joiner", [](void *p) {
        auto *s = static_cast<Shared *>(p);
        host_thread *me;
        while (!(me = s->self.load())) sched_yield();
        s->self_join = host_thread_join(me);
        usleep(20000);
        s->finished = true;
    }, &shared);
    ASSERT_NE(t, nullptr);
    shared.self = t;
    ASSERT_EQ(host_thread_join(t), 1);
    EXPECT_TRUE(shared.finished);
    EXPECT_EQ(shared.self_join, 0);
    EXPECT_EQ(host_thread_join(nullptr), 0);
    EXPECT_EQ(host_thread_create("no-body", nullptr, nullptr), nullptr);
}

TEST(HostThread, DetachedThreadRunsToTheEnd) {
    struct Shared {
        host_mutex *m = host_mutex_create();
        host_cond *c = host_cond_create();
        bool done = false;
    } s;
    host_thread *t = host_thread_create("detached", [](void *p) {
        auto *s = static_cast<Shared *>(p);
        host_mutex_lock(s->m);
        s->done = true;
        host_cond_signal(s->c);
        host_mutex_unlock(s->m);
    }, &s);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(host_thread_detach(t), 1);
    host_mutex_lock(s.m);
    while (!s.done) host_cond_wait(s.c, s.m);
    host_mutex_unlock(s.m);
    EXPECT_TRUE(s.done);
    // The detached thread may still be returning from its unlock.
    usleep(10000);
    host_cond_destroy(s.c);
    host_mutex_destroy(s.m);
}

TEST(HostThread, LoweringPriorityAffectsOnlyTheCallingThread) {
    const int main_before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (main_before >= 15) GTEST_SKIP() << "already at the lowest priority";
    int before = 0, after = 0, result = 0;
    on_thread([&] {
        before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        result = host_thread_set_priority(HOST_THREAD_PRIORITY_LOW);
        after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    EXPECT_EQ(result, 1);
    // Lower than normal, and never above where a niced program had it.
    EXPECT_GE(after, 5);
    if (before < 5) {
        EXPECT_GT(after, before);
    } else {
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), main_before);
    EXPECT_EQ(host_thread_set_priority(42), 0);
    EXPECT_EQ(host_thread_set_priority(-1), 0);
}

TEST(HostThread, CurrentIdDiffersPerThread) {
    uint64_t other = 0;
    on_thread([&] { other = host_thread_current_id(); });
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, host_thread_current_id());
}

// ---------------------------------------------------------------- mutex and cond

TEST(HostMutex, SerialisesConcurrentIncrements) {
    struct Shared {
        host_mutex *m = host_mutex_create();
        long counter = 0;
    } s;
    ASSERT_NE(s.m, nullptr);
    std::vector<host_thread *> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(host_thread_create("inc", [](void *p) {
            auto *s = static_cast<Shared *>(p);
            for (int k = 0; k < 20000; ++k) {
                host_mutex_lock(s->m);
                ++s->counter;
                host_mutex_unlock(s->m);
            }
        }, &s));
    }
    for (host_thread *t : threads) ASSERT_EQ(host_thread_join(t), 1);
    EXPECT_EQ(s.counter, 80000);
    host_mutex_destroy(s.m);
}

int trylock_from_other_thread(host_mutex *m) {
    int got = -1;
    on_thread([&] {
        got = host_mutex_trylock(m);
        if (got) host_mutex_unlock(m);
    });
    return got;
}

TEST(HostMutex, TrylockSeesOwnershipAndRecursionDepth) {
    host_mutex *plain = host_mutex_create();
    host_mutex_lock(plain);
    EXPECT_EQ(trylock_from_other_thread(plain), 0);
    host_mutex_unlock(plain);
    EXPECT_EQ(trylock_from_other_thread(plain), 1);
    host_mutex_destroy(plain);

    host_mutex *rec = host_mutex_create_recursive();
    host_mutex_lock(rec);
    EXPECT_EQ(host_mutex_trylock(rec), 1);  // the owner may enter again
    host_mutex_unlock(rec);
    EXPECT_EQ(trylock_from_other_thread(rec), 0);  // still held once
    host_mutex_unlock(rec);
    EXPECT_EQ(trylock_from_other_thread(rec), 1);
    host_mutex_destroy(rec);
}

TEST(HostCond, TimedWaitTimesOutWithoutSignal) {
    host_mutex *m = host_mutex_create();
    host_cond *c = host_cond_create();
    host_mutex_lock(m);
    const uint64_t t0 = host_clock_ns();
    EXPECT_EQ(host_cond_wait_ms(c, m, 50), 0);
    EXPECT_GE(host_clock_ns() - t0, 50000000u);
    EXPECT_EQ(host_cond_wait_until_ns(c, m, host_clock_ns() - 1), 0);
    host_mutex_unlock(m);
    host_cond_destroy(c);
    host_mutex_destroy(m);
}

TEST(HostCond, TimedWaitIsWokenBySignal) {
    struct Shared {
        host_mutex *m = host_mutex_create();
        host_cond *c = host_cond_create();
        bool flag = false;
    } s;
    host_mutex_lock(s.m);
    host_thread *t = host_thread_create("signaller", [](void *p) {
        auto *s = static_cast<Shared *>(p);
        usleep(20000);
        host_mutex_lock(s->m);
        s->flag = true;
        host_cond_broadcast(s->c);
        host_mutex_unlock(s->m);
    }, &s);
    int last = 1;
    while (!s.flag && last == 1) last = host_cond_wait_ms(s.c, s.m, 60000);
    EXPECT_EQ(last, 1);
    EXPECT_TRUE(s.flag);
    host_mutex_unlock(s.m);
    ASSERT_EQ(host_thread_join(t), 1);
    host_cond_destroy(s.c);
    host_mutex_destroy(s.m);
}

// ---------------------------------------------------------------- per-thread storage

std::mutex g_destroyed_mutex;
std::vector<void *> g_destroyed;

void record_destroyed(void *value) {
    std::lock_guard<std::mutex> lock(g_destroyed_mutex);
    g_destroyed.push_back(value);
}

std::vector<void *> take_destroyed() {
    std::lock_guard<std::mutex> lock(g_destroyed_mutex);
    return std::exchange(g_destroyed, {});
}

TEST(HostTls, ValuesArePerThreadAndDestroyedAtThreadExit) {
    take_destroyed();
    host_tls *slot = host_tls_create(record_destroyed);
    ASSERT_NE(slot, nullptr);
    int main_value = 0;
    ASSERT_EQ(host_tls_set(slot, &main_value), 1);
    int values[3];
    for (int &v : values) {
        void *seen_before = reinterpret_cast<void *>(1);
        void *seen_after = nullptr;
        on_thread([&] {
            seen_before = host_tls_get(slot);
            host_tls_set(slot, &v);
            seen_after = host_tls_get(slot);
        });
        EXPECT_EQ(seen_before, nullptr);
        EXPECT_EQ(seen_after, &v);
    }
    EXPECT_EQ(host_tls_get(slot), &main_value);
    EXPECT_EQ(take_destroyed(), (std::vector<void *>{&values[0], &values[1], &values[2]}));
    host_tls_set(slot, nullptr);
    host_tls_destroy(slot);
}

// ---------------------------------------------------------------- fibers

TEST(HostFiber, SwitchesBackAndForth) {
    on_thread([] {
        EXPECT_EQ(host_fiber_current(), nullptr);
        host_fiber *main_fiber = host_fiber_convert_thread();
        ASSERT_NE(main_fiber, nullptr);
        EXPECT_EQ(host_fiber_convert_thread(), main_fiber);
        EXPECT_EQ(host_fiber_current(), main_fiber);

        struct Ctx {
            host_fiber *main_fiber;
            int counter = 0;
        } ctx{main_fiber};
        host_fiber *f = host_fiber_create(0, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            for (int i = 0; i < 1000; ++i) {
                ++c->counter;
                host_fiber_switch(c->main_fiber);
            }
        }, &ctx);
        ASSERT_NE(f, nullptr);
        for (int i = 1; i <= 1000; ++i) {
            ASSERT_EQ(host_fiber_switch(f), 1);
            ASSERT_EQ(ctx.counter, i);
            ASSERT_EQ(host_fiber_current(), main_fiber);
        }
        // The body returns on this last entry and comes back here.
        ASSERT_EQ(host_fiber_switch(f), 1);
        EXPECT_EQ(ctx.counter, 1000);
        EXPECT_EQ(host_fiber_switch(f), 0);
        EXPECT_EQ(host_fiber_delete(f), 1);
        EXPECT_EQ(host_fiber_convert_back(), 1);
        EXPECT_EQ(host_fiber_current(), nullptr);
    });
}

TEST(HostFiber, FinishedFiberReturnsToTheOneThatEnteredIt) {
    on_thread([] {
        struct Ctx {
            std::vector<std::string> events;
            host_fiber *b = nullptr;
        } ctx;
        host_fiber *main_fiber = host_fiber_convert_thread();
        ctx.b = host_fiber_create(0, [](void *p) {
            static_cast<Ctx *>(p)->events.push_back("b runs");
        }, &ctx);
        host_fiber *a = host_fiber_create(0, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->events.push_back("a enters b");
            host_fiber_switch(c->b);
            c->events.push_back("a resumed");
        }, &ctx);
        ASSERT_EQ(host_fiber_switch(a), 1);
        ctx.events.push_back("main resumed");
        EXPECT_EQ(ctx.events, (std::vector<std::string>{"a enters b", "b runs", "a resumed", "main resumed"}));
        EXPECT_EQ(host_fiber_current(), main_fiber);
        EXPECT_EQ(host_fiber_delete(a), 1);
        EXPECT_EQ(host_fiber_delete(ctx.b), 1);
    });
}

TEST(HostFiber, RefusesInvalidSwitchesAndDeletes) {
    on_thread([] {
        host_fiber *f = host_fiber_create(0, [](void *) {}, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(host_fiber_switch(f), 0);  // this thread is not a fiber yet
        host_fiber *main_fiber = host_fiber_convert_thread();
        EXPECT_EQ(host_fiber_switch(nullptr), 0);
        EXPECT_EQ(host_fiber_delete(main_fiber), 0);  // a converted thread
        EXPECT_EQ(host_fiber_create(0, nullptr, nullptr), nullptr);

        struct Ctx {
            int delete_self = -1;
            int switch_to_running = -1;
            int convert_back = -1;
            host_fiber *main_fiber;
        } ctx{-1, -1, -1, main_fiber};
        host_fiber *g = host_fiber_create(0, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->delete_self = host_fiber_delete(host_fiber_current());
            c->convert_back = host_fiber_convert_back();
            c->switch_to_running = host_fiber_switch(host_fiber_current());
        }, &ctx);
        ASSERT_EQ(host_fiber_switch(g), 1);
        EXPECT_EQ(ctx.delete_self, 0);
        EXPECT_EQ(ctx.convert_back, 0);
        EXPECT_EQ(ctx.switch_to_running, 1);  // switching to itself is a no-op
        EXPECT_EQ(host_fiber_delete(g), 1);
        EXPECT_EQ(host_fiber_delete(f), 1);
        EXPECT_EQ(host_fiber_delete(nullptr), 0);
    });
}

int deep_recursion(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return depth == 0 ? pad[0] : deep_recursion(depth - 1) + 1 + (pad[0] & 0);
}

TEST(HostFiber, RunsOnItsOwnStackOfTheRequestedSize) {
    on_thread([] {
        struct Ctx {
            host_fiber *main_fiber;
            int result = 0;
            char *stack_probe = nullptr;
        } ctx{host_fiber_convert_thread()};
        host_fiber *f = host_fiber_create(512 * 1024, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            char probe;
            c->stack_probe = &probe;
            c->result = deep_recursion(300);  // about 300 KiB of frames
        }, &ctx);
        ASSERT_NE(f, nullptr);
        char here;
        ASSERT_EQ(host_fiber_switch(f), 1);
        EXPECT_EQ(ctx.result, 300);
        const long distance = std::labs(static_cast<long>(ctx.stack_probe - &here));
        EXPECT_GT(distance, 1024 * 1024) << "the body ran on the thread's stack";
        EXPECT_EQ(host_fiber_delete(f), 1);
    });
}

// The low end follows each switch: a fiber's own stack while it runs, the
// thread's again once it is back, each below the frames that use it.
TEST(HostFiber, StackLowEndFollowsTheRunningFiber) {
    on_thread([] {
        struct Ctx {
            uintptr_t low = 0, here = 0;
        } ctx;
        char here;
        const uintptr_t thread_low = host_stack_low();
        ASSERT_GT(thread_low, 1u) << "a thread's stack bounds are known";
        EXPECT_LT(thread_low, reinterpret_cast<uintptr_t>(&here));
        EXPECT_LE(host_stack_top() - thread_low, 64u * 1024 * 1024);
        host_fiber_convert_thread();
        host_fiber *f = host_fiber_create(256 * 1024, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            char probe;
            c->low = host_stack_low();
            c->here = reinterpret_cast<uintptr_t>(&probe);
        }, &ctx);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(host_fiber_switch(f), 1);
        EXPECT_LT(ctx.low, ctx.here);
        EXPECT_LT(ctx.here - ctx.low, 256u * 1024) << "the fiber's own stack, not the thread's";
        EXPECT_EQ(host_stack_low(), thread_low) << "the thread's again after the switch back";
        EXPECT_EQ(host_fiber_delete(f), 1);
        host_fiber_convert_back();
    });
}

TEST(HostFiber, StorageIsSeparatePerFiberAndDestroyedWithIt) {
    take_destroyed();
    host_fls *slot = host_fls_create(record_destroyed);
    ASSERT_NE(slot, nullptr);
    static int before_convert, in_main, in_a;
    struct Ctx {
        host_fls *slot;
        host_fiber *main_fiber = nullptr;
        std::vector<void *> seen_in_a;
        void *seen_in_b = reinterpret_cast<void *>(1);
    } ctx{slot, nullptr, {}, reinterpret_cast<void *>(1)};

    on_thread([&] {
        // A value stored before converting belongs to the thread's fiber.
        host_fls_set(slot, &before_convert);
        ctx.main_fiber = host_fiber_convert_thread();
        EXPECT_EQ(host_fls_get(slot), &before_convert);
        host_fls_set(slot, &in_main);

        host_fiber *a = host_fiber_create(0, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->seen_in_a.push_back(host_fls_get(c->slot));
            host_fls_set(c->slot, &in_a);
            host_fiber_switch(c->main_fiber);
            c->seen_in_a.push_back(host_fls_get(c->slot));
            host_fiber_switch(c->main_fiber);
        }, &ctx);
        host_fiber *b = host_fiber_create(0, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->seen_in_b = host_fls_get(c->slot);
        }, &ctx);

        host_fiber_switch(a);
        EXPECT_EQ(host_fls_get(slot), &in_main);
        host_fiber_switch(a);
        EXPECT_EQ(host_fls_get(slot), &in_main);
        host_fiber_switch(b);

        EXPECT_EQ(take_destroyed(), std::vector<void *>{});
        EXPECT_EQ(host_fiber_delete(a), 1);  // started, never finished
        EXPECT_EQ(take_destroyed(), std::vector<void *>{&in_a});
        EXPECT_EQ(host_fiber_delete(b), 1);  // never stored anything
        EXPECT_EQ(take_destroyed(), std::vector<void *>{});
    });
    EXPECT_EQ(ctx.seen_in_a, (std::vector<void *>{nullptr, &in_a}));
    EXPECT_EQ(ctx.seen_in_b, nullptr);
    // The thread's own value goes when the thread ends.
    EXPECT_EQ(take_destroyed(), std::vector<void *>{&in_main});
    host_fls_destroy(slot);
}

TEST(HostFiber, FreedStorageSlotDoesNotShowOldValues) {
    on_thread([] {
        static int old_value;
        host_fls *first = host_fls_create(nullptr);
        host_fls_set(first, &old_value);
        host_fls_destroy(first);
        host_fls *second = host_fls_create(nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(host_fls_get(second), nullptr);
        host_fls_destroy(second);
    });
}

TEST(HostFiber, MovesBetweenThreads) {
    struct Ctx {
        host_fiber *home = nullptr;
        std::vector<uint64_t> ran_on;
    } ctx;
    host_fiber *f = nullptr;
    uint64_t first_thread = 0, second_thread = 0;
    on_thread([&] {
        first_thread = host_thread_current_id();
        ctx.home = host_fiber_convert_thread();
        f = host_fiber_create(0, [](void *p) {
            auto *c = static_cast<Ctx *>(p);
            c->ran_on.push_back(host_thread_current_id());
            host_fiber_switch(c->home);
            c->ran_on.push_back(host_thread_current_id());
            host_fiber_switch(c->home);
        }, &ctx);
        ASSERT_EQ(host_fiber_switch(f), 1);
    });
    on_thread([&] {
        second_thread = host_thread_current_id();
        ctx.home = host_fiber_convert_thread();
        ASSERT_EQ(host_fiber_switch(f), 1);
        EXPECT_EQ(host_fiber_delete(f), 1);
    });
    EXPECT_EQ(ctx.ran_on, (std::vector<uint64_t>{first_thread, second_thread}));
}

// ---------------------------------------------------------------- child processes

std::string read_all(host_process *p, int stream) {
    std::string out;
    char buf[4096];
    long n;
    while ((n = host_process_read(p, stream, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(HostProcess, CatRoundTripsBytesThroughPipes) {
    const char *argv[] = {"/bin/cat", nullptr};
    host_process_options opt{HOST_PROCESS_PIPE_STDIN | HOST_PROCESS_PIPE_STDOUT, nullptr, nullptr};
    host_process *p = host_process_spawn(argv, &opt);
    ASSERT_NE(p, nullptr) << strerror(errno);
    EXPECT_GT(host_process_pid(p), 0);

    struct Feed {
        host_process *p;
        std::string data;
        int ok = 0;
    } feed{p, std::string(), 0};
    for (int i = 0; i < 300000; ++i) feed.data.push_back(static_cast<char>((i * 131) ^ (i >> 8)));
    // Far more than a pipe holds: write on another thread while we read.
    host_thread *writer = host_thread_create("feed-cat", [](void *v) {
        auto *f = static_cast<Feed *>(v);
        f->ok = host_process_write(f->p, f->data.data(), f->data.size());
        host_process_close_stdin(f->p);
    }, &feed);
    const std::string echoed = read_all(p, HOST_PROCESS_STDOUT);
    ASSERT_EQ(host_thread_join(writer), 1);
    EXPECT_EQ(feed.ok, 1);
    EXPECT_TRUE(echoed == feed.data) << "sizes " << echoed.size() << " vs " << feed.data.size();

    host_process_status st{-1, -1};
    EXPECT_EQ(host_process_wait(p, -1, &st), 1);
    EXPECT_EQ(st.exited, 1);
    EXPECT_EQ(st.code, 0);
    host_process_destroy(p);
}

TEST(HostProcess, MissingProgramFailsCleanly) {
    const char *absolute[] = {"/nonexistent/no-such-program", nullptr};
    errno = 0;
    EXPECT_EQ(host_process_spawn(absolute, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);

    const char *searched[] = {"no-such-program-on-path-1f3c", nullptr};
    host_process_options opt{HOST_PROCESS_SEARCH_PATH | HOST_PROCESS_PIPE_STDOUT, nullptr, nullptr};
    errno = 0;
    EXPECT_EQ(host_process_spawn(searched, &opt), nullptr);
    EXPECT_EQ(errno, ENOENT);

    const char *empty[] = {nullptr};
    EXPECT_EQ(host_process_spawn(empty, nullptr), nullptr);
    EXPECT_EQ(host_process_spawn(nullptr, nullptr), nullptr);
}

TEST(HostProcess, ReportsExitCodes) {
    const std::string self = self_path();
    ASSERT_FALSE(self.empty());
    for (int code : {0, 1, 3, 42, 255}) {
        const std::string code_env = "HOST_TEST_EXIT_CODE=" + std::to_string(code);
        const char *envp[] = {"HOST_TEST_ROLE=exit", code_env.c_str(), nullptr};
        const char *argv[] = {self.c_str(), nullptr};
        host_process_options opt{0, envp, nullptr};
        host_process *p = host_process_spawn(argv, &opt);
        ASSERT_NE(p, nullptr);
        host_process_status st{-1, -1};
        ASSERT_EQ(host_process_wait(p, -1, &st), 1);
        EXPECT_EQ(st.exited, 1) << code;
        EXPECT_EQ(st.code, code);
        // Asking again gives the same answer; the pid is never signalled.
        EXPECT_EQ(host_process_wait(p, 0, &st), 1);
        EXPECT_EQ(st.code, code);
        EXPECT_EQ(host_process_kill(p), 0);
        host_process_destroy(p);
    }
}

TEST(HostProcess, WaitTimesOutThenSeesTheKill) {
    const char *argv[] = {"/bin/sleep", "60", nullptr};
    host_process *p = host_process_spawn(argv, nullptr);
    ASSERT_NE(p, nullptr);
    host_process_status st{-1, -1};
    EXPECT_EQ(host_process_wait(p, 0, &st), 0);
    EXPECT_EQ(host_process_wait(p, 30, &st), 0);
    EXPECT_EQ(st.exited, -1);  // untouched while running
    EXPECT_EQ(host_process_kill(p), 1);
    EXPECT_EQ(host_process_wait(p, 60000, &st), 1);
    EXPECT_EQ(st.exited, 0);
    EXPECT_EQ(st.code, SIGKILL);
    host_process_destroy(p);
}

TEST(HostProcess, SeparatesOrMergesStderr) {
    const std::string self = self_path();
    const char *argv[] = {self.c_str(), nullptr};
    const char *envp[] = {"HOST_TEST_ROLE=two-streams", nullptr};

    host_process_options split{HOST_PROCESS_PIPE_STDOUT | HOST_PROCESS_PIPE_STDERR, envp, nullptr};
    host_process *p = host_process_spawn(argv, &split);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_all(p, HOST_PROCESS_STDOUT), "to-stdout\n");
    EXPECT_EQ(read_all(p, HOST_PROCESS_STDERR), "to-stderr\n");
    EXPECT_EQ(host_process_wait(p, -1, nullptr), 1);
    host_process_destroy(p);

    host_process_options merged{HOST_PROCESS_PIPE_STDOUT | HOST_PROCESS_STDERR_TO_STDOUT, envp, nullptr};
    p = host_process_spawn(argv, &merged);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_all(p, HOST_PROCESS_STDOUT), "to-stdout\nto-stderr\n");
    char c;
    EXPECT_EQ(host_process_read(p, HOST_PROCESS_STDERR, &c, 1), -1);  // not piped
    EXPECT_EQ(host_process_wait(p, -1, nullptr), 1);
    host_process_destroy(p);
}

struct SpawnCase {
    std::vector<const char *> argv;
    unsigned flags;
    std::vector<const char *> envp;  // empty: inherit
    const char *cwd;
    std::string expected_stdout;
};

TEST(HostProcess, HonoursEnvironmentDirectoryAndPathSearch) {
    const SpawnCase cases[] = {
        {{"/bin/pwd"}, 0, {}, "/", "/\n"},
        {{"/usr/bin/env"}, 0, {"HOST_TEST_A=1", "B=two words"}, nullptr, "HOST_TEST_A=1\nB=two words\n"},
        {{"echo", "found", "on path"}, HOST_PROCESS_SEARCH_PATH, {}, nullptr, "found on path\n"},
        // Not piped: stdin is /dev/null, so cat ends at once.
        {{"/bin/cat"}, 0, {}, nullptr, ""},
    };
    for (const SpawnCase &c : cases) {
        std::vector<const char *> argv = c.argv, envp = c.envp;
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        host_process_options opt{c.flags | HOST_PROCESS_PIPE_STDOUT, c.envp.empty() ? nullptr : envp.data(), c.cwd};
        host_process *p = host_process_spawn(argv.data(), &opt);
        ASSERT_NE(p, nullptr) << c.argv[0];
        // The outputs fit in the pipe, so the child can end before we read.
        host_process_status st{-1, -1};
        const int ended = host_process_wait(p, 20000, &st);
        EXPECT_EQ(ended, 1) << c.argv[0] << " did not end";
        if (ended != 1) {
            host_process_kill(p);
            host_process_wait(p, -1, &st);
        }
        EXPECT_EQ(read_all(p, HOST_PROCESS_STDOUT), c.expected_stdout) << c.argv[0];
        EXPECT_EQ(st.exited, 1);
        EXPECT_EQ(st.code, 0) << c.argv[0];
        host_process_destroy(p);
    }
}

TEST(HostProcess, WritingToAClosedPipeFailsWithoutSigpipe) {
    const char *argv[] = {"/bin/true", nullptr};
    host_process_options opt{HOST_PROCESS_PIPE_STDIN, nullptr, nullptr};
    host_process *p = host_process_spawn(argv, &opt);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(host_process_wait(p, -1, nullptr), 1);
    const std::string data(1 << 20, 'x');
    EXPECT_EQ(host_process_write(p, data.data(), data.size()), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(host_process_close_stdin(p), 1);
    EXPECT_EQ(host_process_write(p, "x", 1), 0);
    EXPECT_EQ(host_process_close_stdin(p), 0);
    host_process_destroy(p);
}

char proc_state(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

std::string proc_comm(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(HostProcess, ChildDiesWithItsParent) {
    const std::string self = self_path();
    const char *argv[] = {self.c_str(), nullptr};
    const char *envp[] = {"HOST_TEST_ROLE=sleeper-parent", nullptr};
    host_process_options opt{HOST_PROCESS_PIPE_STDOUT, envp, nullptr};
    host_process *parent = host_process_spawn(argv, &opt);
    ASSERT_NE(parent, nullptr);

    std::string line;
    char c;
    while (host_process_read(parent, HOST_PROCESS_STDOUT, &c, 1) == 1 && c != '\n') line.push_back(c);
    const int grandchild = atoi(line.c_str());
    ASSERT_GT(grandchild, 0) << "helper printed '" << line << "'";
    // The kernel releases a vfork-style spawner a moment before it renames
    // the exec'd task, so the new name can lag the pid by a little.
    const uint64_t named_by = host_clock_ns() + 5ull * 1000000000ull;
    while (proc_comm(grandchild) != "sleep" && host_clock_ns() < named_by) usleep(1000);
    EXPECT_EQ(proc_comm(grandchild), "sleep");

    ASSERT_EQ(host_process_kill(parent), 1);
    host_process_status st{-1, -1};
    ASSERT_EQ(host_process_wait(parent, -1, &st), 1);
    EXPECT_EQ(st.code, SIGKILL);

    // Gone, or a zombie waiting for whoever adopted it.
    const uint64_t give_up = host_clock_ns() + 20ull * 1000000000ull;
    char state = proc_state(grandchild);
    while (state != 0 && state != 'Z' && host_clock_ns() < give_up) {
        usleep(5000);
        state = proc_state(grandchild);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "sleep still running, state " << state;
    host_process_destroy(parent);
}

TEST(HostProcess, DestroyKillsARunningChild) {
    const char *argv[] = {"/bin/sleep", "60", nullptr};
    host_process *p = host_process_spawn(argv, nullptr);
    ASSERT_NE(p, nullptr);
    const int pid = host_process_pid(p);
    host_process_destroy(p);
    EXPECT_EQ(proc_state(pid), 0) << "not reaped";
}

// ---------------------------------------------------------------- shared libraries and paths

TEST(HostLibrary, LoadsLibmAndLooksUpSymbols) {
    host_library *m = host_library_open("libm.so.6");
    ASSERT_NE(m, nullptr) << host_library_last_error();
    auto cosine = reinterpret_cast<double (*)(double)>(host_library_symbol(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    volatile double zero = 0.0;
    EXPECT_EQ(cosine(zero), 1.0);

    EXPECT_EQ(host_library_symbol(m, "no_such_symbol_7d2a"), nullptr);
    EXPECT_NE(std::string(host_library_last_error()).find("no_such_symbol_7d2a"), std::string::npos)
        << host_library_last_error();
    host_library_close(m);
}

TEST(HostLibrary, MissingLibraryFailsWithErrorText) {
    EXPECT_EQ(host_library_open("libno-such-library-5e1b.so"), nullptr);
    EXPECT_NE(std::string(host_library_last_error()).find("libno-such-library-5e1b.so"), std::string::npos)
        << host_library_last_error();
    // The text is per thread.
    std::string other = "unset";
    on_thread([&] { other = host_library_last_error(); });
    EXPECT_EQ(other, "");
    EXPECT_EQ(host_library_symbol(nullptr, "cos"), nullptr);
}

TEST(HostPath, ExecutablePathNamesThisProgram) {
    const std::string path = self_path();
    const std::string name = "/host_platform_test";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.compare(path.size() - name.size(), name.size(), name), 0) << path;
    EXPECT_EQ(access(path.c_str(), X_OK), 0);

    char small[4];
    memset(small, '#', sizeof small);
    EXPECT_EQ(host_executable_path(small, sizeof small), path.size());
    EXPECT_EQ(small[0], '#');  // too small: untouched
    EXPECT_EQ(host_executable_path(nullptr, 0), path.size());
}

// ---------------------------------------------------------------- clock

TEST(HostClock, IsMonotonicAndSleepsAtLeastTheTimeAsked) {
    uint64_t last = host_clock_ns();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = host_clock_ns();
        ASSERT_GE(now, last);
        last = now;
    }
    uint64_t t0 = host_clock_ns();
    EXPECT_EQ(host_sleep_ns(2000000), 1);
    EXPECT_GE(host_clock_ns() - t0, 2000000u);

    const uint64_t deadline = host_clock_ns() + 3000000;
    EXPECT_EQ(host_sleep_until_ns(deadline), 1);
    EXPECT_GE(host_clock_ns(), deadline);
    EXPECT_EQ(host_sleep_until_ns(host_clock_ns() - 1000000), 1);  // past: at once
    EXPECT_EQ(host_sleep_ns(0), 1);
}

} // namespace
