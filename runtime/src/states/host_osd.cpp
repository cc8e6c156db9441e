#include "states/host_osd.h"

#include <cstdio>
#include <cstring>

namespace {

HostOsdMessage s_queue[HOST_OSD_CAPACITY];
int s_head, s_count;

}  // namespace

extern "C" {

void host_osd_push(const char* text, int ms)
{
    if (!text || !*text)
        return;
    if (s_count == HOST_OSD_CAPACITY) {
        s_head = (s_head + 1) % HOST_OSD_CAPACITY;
        --s_count;
    }
    HostOsdMessage& m = s_queue[(s_head + s_count) % HOST_OSD_CAPACITY];
    std::snprintf(m.text, sizeof m.text, "%s", text);
    m.ms = ms > 0 ? ms : 2000;
    ++s_count;
    std::fprintf(stderr, "tarnwheel: osd: %s\n", m.text);
}

int host_osd_count(void) { return s_count; }

int host_osd_take(HostOsdMessage* out)
{
    if (!s_count)
        return 0;
    if (out)
        *out = s_queue[s_head];
    s_head = (s_head + 1) % HOST_OSD_CAPACITY;
    --s_count;
    return 1;
}

void host_osd_clear(void) { s_head = s_count = 0; }

}  // extern "C"
