// One row push (16 and 36 values) as the game thread makes it, the writer
// thread draining to a file meanwhile. Pushes come in bursts smaller than
// the ring, with pauses that let the writer catch up, as VBlanks do; the
// figure is the mean and the 99.9th percentile of the burst-averaged cost
// against the 1 us goal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "ostrel_diagnostics/row_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Row>
bool bench(const char* name, const std::string& path, int bursts)
{
    ostrel::diagnostics::rows::Writer<4096, Row> w;
    w.open(path, "# bench\n", "N ");
    if (!w.is_open()) {
        std::printf("%s: cannot open %s\n", name, path.c_str());
        return false;
    }
    constexpr int kBurst = 1024;
    Row r{};
    std::vector<double> per_push;
    int64_t seq = 0;
    for (int b = 0; b < bursts; ++b) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBurst; ++i) {
            r[0] = seq++;
            r[r.size() - 3] = seq * 2654435761ll;
            w.native(r);
        }
        per_push.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBurst);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    w.close();
    if (!w) {
        std::printf("%s: the writer failed: %s\n", name, w.error_text());
        return false;
    }
    std::sort(per_push.begin(), per_push.end());
    double sum = 0;
    for (double v : per_push)
        sum += v;
    const double mean = sum / double(per_push.size());
    const double p999 = per_push[std::min(per_push.size() - 1, size_t(double(per_push.size()) * 0.999))];
    std::printf("%s: %lld rows, push mean %.1f ns, p99.9 of bursts %.1f ns; ratio to the 1 us goal %.4f (%s)\n",
                name, (long long)seq, mean, p999, mean / 1000.0, mean < 1000.0 ? "met" : "MISSED");
    return mean < 1000.0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const int bursts = (int)bench_arg_count(argc, argv, 2, "bursts", 400, 1, INT_MAX, "usage: bench_row_writer [dir] [bursts]");
    bool ok = bench<std::array<int64_t, 16>>("inputs (16 values)", dir + "/bench_inputs.csv", bursts);
    ok = bench<std::array<int64_t, 36>>("telemetry (36 values)", dir + "/bench_telemetry.csv", bursts) && ok;
    std::remove((dir + "/bench_inputs.csv").c_str());
    std::remove((dir + "/bench_telemetry.csv").c_str());
    return ok ? 0 : 1;
}
