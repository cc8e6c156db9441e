// Records a varied run of frame-trace records and writes the three exports
// to the folder named on the command line (trace.json, trace.csv,
// chrome.json), for frame_trace_check.py to read with Python's json and
// csv modules.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics/frame_trace.h"

namespace {

uint64_t s_now;
uint64_t clock_ms() { return s_now; }

bool write(const std::string& path, int (*exporter)(char*, int, uint32_t))
{
    const int n = exporter(nullptr, 0, 0);
    std::string s((size_t)n + 1, '\0');
    if (exporter(&s[0], (int)s.size(), 0) != n)
        return false;
    s.resize((size_t)n);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    setenv("PSX_FRAME_TRACE", "1", 1);
    setenv("PSX_FRAME_TRACE_CAP", "64", 1);
    psx_frame_trace_configure_from_env();
    psx_frame_trace_set_clock(clock_ms);
    psx_frame_trace_reset();
    psx_frame_trace_session("test \"runtime\"\\\n\x01", 16683);
    for (int i = 0; i < 100; ++i) {
        s_now = 1000 + 17 * (uint64_t)i;
        psx_frame_trace_open();
        psx_frame_trace_ids(i, 564480ull * i);
        psx_frame_trace_attempt(1000 + i, i % 7 == 0, i % 7 == 0 ? 40 : 0);
        for (int st = 0; st < PSX_TRACE_STAGE_COUNT; ++st)
            if ((st + i) % 3 == 0)
                psx_frame_trace_add(st, 10 * st + i);
        psx_frame_trace_draw(0, 100 + i, 50);
        psx_frame_trace_draw(1, 90 + i, 40);
        psx_frame_trace_gpu(4096, 1);
        if (i % 5 == 0)
            psx_frame_trace_note(i % 10 ? "note, with \"quote\"" : "scene");
        psx_frame_trace_result(i % 4 != 0, 500 + i, i % 8 == 4 ? 1 : -1, i % 8 == 4 ? "eye, failed" : nullptr);
        psx_frame_trace_commit();
    }
    const std::string dir = argv[1];
    if (!write(dir + "/trace.json", psx_frame_trace_to_json) || !write(dir + "/trace.csv", psx_frame_trace_to_csv) ||
        !write(dir + "/chrome.json", psx_frame_trace_to_chrome_json))
        return 1;
    std::printf("%u %llu\n", psx_frame_trace_capacity(), (unsigned long long)psx_frame_trace_committed());
    return 0;
}
