// The present-latency command through a real owner mailbox: the all-zero
// report of a build without samples, per-stage percentiles that Python
// works out again from the same samples (absent values left out, the
// newest 600 kept), and a reset that empties it. Replies are parsed by
// Python's json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_request.h"
#include "gl/gl_present_latency.h"

namespace {

using debug_test::expect_py;
using debug_test::run;

const char* const kZero =
    "z16 = [0] * 16\n"
    "want = {'id': 1, 'ok': True, 'samples': 0, 'hold_us': 0,\n"
    "        'slow': {'frames': 0, 'total_us': 0, 'other_us': 0, 'ops': {},\n"
    "                 'vblank': {'period_us': 0.0, 'phase_all': z16, 'phase_native': z16, 'refresh_delta': [0] * 5},\n"
    "                 'stages_us': {'flush': 0, 'quad': 0, 'to_osd': 0, 'ring_capture': 0, 'osd': 0, 'to_handoff': 0}},\n"
    "        'emu': None, 'queue': None, 'replay': None, 'shown': None, 'gpu': None}\n"
    "assert r == want, r\n"
    "assert list(r) == list(want)\n";

TEST(PresentCommands, LatencyZeroThenSamplesThenReset)
{
    expect_py(run(R"({"cmd":"present_latency","id":1})"), kZero);
    // 700 samples: the oldest 100 fall out. Some stages are absent in some.
    std::string samples = "s = [";
    for (int i = 0; i < 700; ++i) {
        const PresentLat s = {(i * 37) % 1000, i % 3 ? (i * 11) % 500 : -1, -1, i % 7 == 0 ? i : -5, 90000 - i};
        gl_present_latency_add(&s);
        samples += "(" + std::to_string(s.emu) + "," + std::to_string(s.queue) + "," + std::to_string(s.replay) + "," +
                   std::to_string(s.shown) + "," + std::to_string(s.gpu) + "),";
    }
    samples += "]\n";
    const std::string check = samples +
                              "s = s[-600:]\n"
                              "assert r['samples'] == 600, r['samples']\n"
                              "for k, name in enumerate(['emu', 'queue', 'replay', 'shown', 'gpu']):\n"
                              "    v = sorted(x[k] for x in s if x[k] >= 0)\n"
                              "    m = len(v)\n"
                              "    if not m:\n"
                              "        assert r[name] is None, name\n"
                              "        continue\n"
                              "    want = {'n': m, 'p10': v[(m - 1) // 10], 'p50': v[(m - 1) // 2],\n"
                              "            'p90': v[(9 * m - 9) // 10], 'p99': v[(99 * m - 99) // 100], 'max': v[-1]}\n"
                              "    assert r[name] == want, (name, r[name], want)\n"
                              "assert r['replay'] is None and r['shown']['n'] > 0\n";
    expect_py(run(R"({"cmd":"present_latency","id":2})"), check);
    expect_py(run(R"({"cmd":"present_latency","id":3,"reset":0})"), check);  // "reset":0 only reports
    expect_py(run(R"({"cmd":"present_latency","id":1,"reset":1})"), kZero);
    expect_py(run(R"({"cmd":"present_latency","id":1})"), kZero);
}

}  // namespace
