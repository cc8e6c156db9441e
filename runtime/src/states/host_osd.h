#pragma once
// The on-screen message queue: short texts that the host frame shows for a
// time. Until a frame draws them, each pushed text is also written to
// stderr so that it can be seen.
#include <cstddef>
#include <cstdint>

enum { HOST_OSD_CAPACITY = 8, HOST_OSD_TEXT = 256 };

struct HostOsdMessage {
    char text[HOST_OSD_TEXT];
    int ms;  // how long it shows
};

extern "C" {
// Queues text (cut to 255 bytes) for ms milliseconds, 2000 when ms is 0 or
// less; an empty or absent text is ignored. A full queue drops its oldest.
void host_osd_push(const char* text, int ms);
// Messages waiting, oldest first.
int host_osd_count(void);
// Copies the oldest message out and removes it; 0 when there is none.
int host_osd_take(HostOsdMessage* out);
void host_osd_clear(void);
}
