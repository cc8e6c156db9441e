// How far this process's resident memory rose while body ran, in KiB (-1
// when /proc cannot say). Linux resets the peak mark on "5" written to
// clear_refs, so earlier peaks of the test program do not hide a new one.
#pragma once

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace psx_test {

inline long proc_status_kib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
    return -1;
}

inline long peak_rss_growth_kib(const std::function<void()>& body)
{
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) return -1;
    const long before = proc_status_kib("VmRSS");
    body();
    const long peak = proc_status_kib("VmHWM");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

}  // namespace psx_test
