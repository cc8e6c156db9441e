// Hands frames of 20,000 renderer operations (payloads of 16 to 64 bytes,
// like draw calls) through a 32 MiB ring to the render thread and prints
// the producer's time per frame against 1/100 of a 16.7 ms frame, and how
// long the render thread took to run each frame once it was handed over.
// For scale it also times one thread writing the same records into a plain
// buffer of the ring's size: the floor the memory sets on this machine. A
// second pass gives the render thread work for each record (an arithmetic
// loop of a few hundred nanoseconds, about a small draw call), so that it
// runs behind the producer as a real renderer does instead of catching up
// with it after every publish.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_args.h"
#include "gpu/render_thread.h"

namespace {

constexpr int kOps = 20000;
constexpr int kFrames = 600;
constexpr double kBudgetUs = 16700.0 / 100.0;

constexpr int kWorkRounds = 128;

std::atomic<uint64_t> s_sum;
uint64_t s_local_sum;
int s_work_rounds;

void exec_sum(void*, const RtCmd* cmd, const void* payload) {
    uint32_t w;
    std::memcpy(&w, payload, sizeof w);
    uint64_t x = w + cmd->op;
    for (int i = 0; i < s_work_rounds; ++i)
        x = x * 6364136223846793005ull + 1442695040888963407ull;
    s_local_sum += x;
}
void idle_publish(void*) { s_sum.store(s_local_sum, std::memory_order_relaxed); }
void ctx_none(void*, int) {}

double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The same bytes written with no ring and no second thread.
double plain_write_us(size_t cap, const uint32_t* sizes) {
    auto* buf = static_cast<uint8_t*>(std::aligned_alloc(64, cap));
    std::memset(buf, 0, cap);
    std::vector<double> us;
    uint64_t pos = 0;
    for (int f = -40; f < kFrames; ++f) {
        const uint64_t t0 = rt_now_ns();
        for (int i = 0; i < kOps; ++i) {
            const uint32_t size = (sizes[i & 63] + 31) & ~15u;
            if ((pos & (cap - 1)) + size > cap)
                pos += cap - (pos & (cap - 1));
            auto* h = reinterpret_cast<uint32_t*>(buf + (pos & (cap - 1)));
            h[0] = size;
            h[1] = (uint32_t)(1 + (i & 15));
            h[2] = sizes[i & 63];
            h[3] = (uint32_t)i;
            h[4] = (uint32_t)i;
            h[5] = (uint32_t)f;
            h[6] = sizes[i & 63];
            h[7] = 0;
            pos += size;
        }
        if (f >= 0)
            us.push_back(static_cast<double>(rt_now_ns() - t0) / 1000.0);
    }
    volatile uint8_t keep = buf[pos & (cap - 1)];
    (void)keep;
    std::free(buf);
    return pct(us, 0.5);
}

struct Pass {
    std::vector<double> handoff_us, run_us;
};

// Frames of kOps records, each frame handed over from an empty ring.
Pass run_frames(const uint32_t* sizes) {
    Pass out;
    out.handoff_us.reserve(kFrames);
    out.run_us.reserve(kFrames);
    // Warm-up: the ring's pages are touched once before measuring.
    for (int f = -40; f < kFrames; ++f) {
        rt_drain();
        const uint64_t t0 = rt_now_ns();
        for (int i = 0; i < kOps; ++i) {
            const uint32_t n = sizes[i & 63];
            auto* p = static_cast<uint32_t*>(rt_cmd_begin((uint16_t)(1 + (i & 15)), 0, n));
            p[0] = (uint32_t)i;
            p[1] = (uint32_t)f;
            p[2] = n;
            p[3] = 0;
            rt_cmd_commit();
        }
        rt_frame_end();
        const uint64_t t1 = rt_now_ns();
        rt_drain();
        const uint64_t t2 = rt_now_ns();
        if (f >= 0) {
            out.handoff_us.push_back(static_cast<double>(t1 - t0) / 1000.0);
            out.run_us.push_back(static_cast<double>(t2 - t0) / 1000.0);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    RtConfig cfg{};
    cfg.ring_bytes = (size_t)bench_arg_count(argc, argv, 1, "ring MiB", 32, 1, 4096, "usage: bench_render_ring [ring MiB]") << 20;
    cfg.max_frames = 2;
    cfg.exec = exec_sum;
    cfg.ctx = ctx_none;
    cfg.idle = idle_publish;
    if (!rt_start(&cfg)) {
        std::fprintf(stderr, "render ring: the render thread did not start\n");
        return 1;
    }
    uint32_t sizes[64];
    for (int i = 0; i < 64; ++i)
        sizes[i] = 16u + (uint32_t)((i * 37) % 49);

    const Pass plain = run_frames(sizes);
    RtStats st;
    rt_get_stats(&st);
    s_work_rounds = kWorkRounds;
    const Pass working = run_frames(sizes);
    rt_stop();
    const std::vector<double>& handoff_us = plain.handoff_us;
    const std::vector<double>& run_us = plain.run_us;

    const double med = pct(handoff_us, 0.5);
    std::printf("render ring: %d frames of %d operations, %.1f MiB a frame\n", kFrames, kOps,
                static_cast<double>(st.bytes) / (kFrames + 40) / (1 << 20));
    std::printf("hand-off us: median %.1f  p99 %.1f  max %.1f  (budget %.0f)\n", med, pct(handoff_us, 0.99),
                *std::max_element(handoff_us.begin(), handoff_us.end()), kBudgetUs);
    std::printf("frame run on the render thread us: median %.1f  p99 %.1f\n", pct(run_us, 0.5), pct(run_us, 0.99));
    std::printf("same bytes, one thread, no ring us: median %.1f\n", plain_write_us(cfg.ring_bytes, sizes));
    std::printf("ring waits: full %llu  frames %llu\n", static_cast<unsigned long long>(st.ring_full_waits),
                static_cast<unsigned long long>(st.backpressure_waits));
    std::printf("with %d rounds of work a record on the render thread: hand-off us: median %.1f  p99 %.1f; "
                "frame run us: median %.1f\n",
                kWorkRounds, pct(working.handoff_us, 0.5), pct(working.handoff_us, 0.99), pct(working.run_us, 0.5));
    std::printf("hand-off / budget: %.3f\n", med / kBudgetUs);
    return med < kBudgetUs ? 0 : 1;
}
