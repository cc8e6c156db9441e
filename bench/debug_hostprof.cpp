// The host_profile command over a full sample ring (1,048,576 samples over
// 3,000 distinct host addresses in the program and its libraries), timed on
// the main thread against its budget of 20 ms. Prints the median and worst
// of the runs as ratios to the budget (below 1 is inside it).
//   bench_debug_hostprof [runs, default 15]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_args.h"
#include "debug_request_timing.h"
#include "diagnostics/host_sampler.h"

int main(int argc, char** argv)
{
    const int runs = (int)bench_arg_count(argc, argv, 1, "runs", 15, 1, INT_MAX, "usage: bench_debug_hostprof [runs]");
    // Addresses spread over this program's text and libc's, as a real
    // profile would hold them.
    const uint64_t base[2] = {(uint64_t)(uintptr_t)&main, (uint64_t)(uintptr_t)&std::printf};
    uint64_t x = 88172645463325252ull;
    for (uint32_t i = 0; i < HOST_SAMPLER_RING; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const uint32_t k = (uint32_t)(x % 3000);
        host_sampler_record(base[k & 1] + 16 * (k >> 1));
    }
    std::vector<double> ms;
    size_t len = 0;
    for (int i = 0; i < runs; ++i)
        ms.push_back(debug_bench_timed_request("{\"cmd\":\"host_profile\",\"top\":400}", &len));
    std::sort(ms.begin(), ms.end());
    const double budget = 20.0;
    std::printf("host_profile over %u samples: median %.2f ms (%.3f of budget), worst %.2f ms (%.3f), reply %zu bytes\n",
                (unsigned)HOST_SAMPLER_RING, ms[ms.size() / 2], ms[ms.size() / 2] / budget, ms.back(),
                ms.back() / budget, len);
    return 0;
}
