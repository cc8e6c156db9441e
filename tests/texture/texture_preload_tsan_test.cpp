// The preload pool under ThreadSanitizer: 16 threads reserving from one
// budget never hold more than its cap together, a pack preload on 16
// threads stays within its byte cap, and the pool's threads run below the
// caller's priority.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "test_support.h"
#include "texture/hd_texture_pack.h"
#include "texture/texture_pack_preload.h"
#include "texture_fixture.h"

TEST(TexturePreloadBudget, SixteenThreadsNeverPassTheCap)
{
    constexpr size_t kCap = 1000;
    psx_texpreload::Budget budget(kCap);
    std::atomic<uint64_t> held{0}, peak{0};
    std::atomic<int> refused{0};
    const size_t errors = psx_texpreload::run(
        20000, 16,
        [&](size_t k) {
            const size_t bytes = 1 + (k * 7919) % 300;
            if (!budget.reserve(bytes)) {
                ++refused;
                return;
            }
            psx_texpreload::Reservation r{budget, bytes, (k % 5) == 0 && k < 100};
            const uint64_t now = held.fetch_add(bytes) + bytes;
            uint64_t p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            std::this_thread::yield();
            if (!r.keep)
                held.fetch_sub(bytes);
        },
        16);
    EXPECT_EQ(errors, 0u);
    EXPECT_LE(peak.load(), kCap);
    EXPECT_LE(budget.used(), kCap);
    EXPECT_GT(refused.load(), 0);
}

TEST(TexturePreloadBudget, APackPreloadOnSixteenThreadsStaysWithinItsCap)
{
    psx_test::TempDir dir;
    char name[64];
    for (uint32_t i = 1; i <= 48; ++i) {
        std::snprintf(name, sizeof name, "%08X-00000000.png", i);
        texture_test::write_png(dir.path() / name, 32 + (i % 4) * 16, 32, (uint8_t)i);
    }
    HdTexturePack* pack = nullptr;
    ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack, nullptr, 0), 1);
    const size_t cap = 64 * 1024;
    HdTexturePreloadResult r{};
    hd_texture_pack_preload(pack, cap, 16, &r);
    EXPECT_LE(r.bytes, cap);
    EXPECT_GT(r.over_budget, 0);
    EXPECT_EQ(r.loaded + r.over_budget + r.failed, r.requested);
    EXPECT_EQ(r.failed, 0);
    // Requests and decodes on the worker beside a second preload.
    std::thread asker([&] {
        for (uint32_t i = 1; i <= 48; ++i)
            (void)hd_texture_pack_request_decode(pack, i, 0);
    });
    HdTexturePreloadResult r2{};
    hd_texture_pack_preload(pack, 1 << 20, 16, &r2);
    asker.join();
    EXPECT_LE(r2.bytes, (size_t)1 << 20);
    hd_texture_pack_destroy(pack);
}

// The pool's own threads run below normal priority; the caller keeps its.
TEST(TexturePreloadBudget, PoolThreadsRunBelowTheCallersPriority)
{
    const int before = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> pool_tasks{0}, low{0}, caller_changed{0};
    psx_texpreload::run(
        64, 4,
        [&](size_t) {
            const int now = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
            if (std::this_thread::get_id() == caller) {
                caller_changed += now != before;
            } else {
                ++pool_tasks;
                low += now >= 10;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        4);
    EXPECT_GT(pool_tasks.load(), 0);
    EXPECT_EQ(low.load(), pool_tasks.load());
    EXPECT_EQ(caller_changed.load(), 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid)), before);
}
