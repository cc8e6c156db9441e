// The largest SIO ring replies: sio_trace over a full byte trace and a
// filtered sio_irq_dump over a full interrupt ring (1,048,576 entries
// each), timed on the main thread against the budget of 50 ms (three
// 60 Hz frames). Prints the median and worst of the runs as ratios to the
// budget (below 1 is inside it), and the time the reply's text then takes
// on the thread that sends it.
//   bench_debug_sio_rings [runs, default 9]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_args.h"
#include "controllers/sio_diag.h"
#include "controllers/sio_internal.h"
#include "debug_request_timing.h"

namespace {

void report(const char* what, const std::string& line, int runs)
{
    std::vector<double> ms, io;
    size_t len = 0;
    for (int i = 0; i < runs; ++i) {
        double stream_ms = 0;
        ms.push_back(debug_bench_timed_request(line, &len, &stream_ms));
        io.push_back(stream_ms);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(io.begin(), io.end());
    const double budget = 50.0;
    std::printf("%s: median %.2f ms (%.3f of budget), worst %.2f ms (%.3f), reply %zu bytes; "
                "text written off the main thread: median %.2f ms\n",
                what, ms[ms.size() / 2], ms[ms.size() / 2] / budget, ms.back(), ms.back() / budget, len,
                io[io.size() / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = (int)bench_arg_count(argc, argv, 1, "runs", 9, 1, INT_MAX, "usage: bench_debug_sio_rings [runs]");
    for (uint32_t i = 0; i < (uint32_t)SIO_TRACE_CAP; ++i)
        sio_diag_trace_byte((uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i % 7), (uint8_t)(i % 5), 1, 1, 0);
    // Interrupts of four sources, one in four of them the filtered one.
    for (uint32_t i = 0; i < (uint32_t)SIO_IRQ_RING_CAP; ++i)
        sio_diag_irq(i * 9, 0x80, 0x00, (uint8_t)(i % 11), (uint8_t)(i & 3), (uint8_t)(i & 1), (uint8_t)(i % 3));
    report("sio_trace of 1048576 bytes", "{\"cmd\":\"sio_trace\",\"count\":1048576}", runs);
    report("sio_irq_dump of 1048576 interrupts, one source", "{\"cmd\":\"sio_irq_dump\",\"count\":1048576,\"src\":1}",
           runs);
    return 0;
}
