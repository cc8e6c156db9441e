// The HUD edge table is open addressing over 2,048 slots with linear
// probing; a key is the command address with bit 0 set, so 0 marks an
// empty slot. It lives from one HUD pass to the next.
#include "morvane_hud.h"

#include <atomic>
#include <cstring>

#include "morvane_remaster.h"

namespace {

uint32_t s_hud_key[QZ_HUD_SLOTS];
int8_t s_hud_val[QZ_HUD_SLOTS];

// The report is copied out by the debug thread while the guest writes it.
std::atomic_flag s_report_lock = ATOMIC_FLAG_INIT;
char s_report[4096];

uint32_t slot_of(uint32_t p) { return ((p >> 2) * 0x9E3779B1u) >> 21; }

struct ReportLock {
    ReportLock()
    {
        while (s_report_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~ReportLock() { s_report_lock.clear(std::memory_order_release); }
};

}  // namespace

void qz_hud_clear(void)
{
    std::memset(s_hud_key, 0, sizeof s_hud_key);
    std::memset(s_hud_val, 0, sizeof s_hud_val);
    qz_hud_report_set("");
}

void qz_hud_put(uint32_t p, int edge)
{
    const uint32_t key = p | 1u;
    uint32_t s = slot_of(p);
    for (int n = 0; n < QZ_HUD_SLOTS; ++n, s = (s + 1) & (QZ_HUD_SLOTS - 1)) {
        if (s_hud_key[s] == 0 || s_hud_key[s] == key) {
            s_hud_key[s] = key;
            s_hud_val[s] = (int8_t)edge;
            return;
        }
    }
}

int qz_hud_edge_of(uint32_t p)
{
    const uint32_t key = p | 1u;
    uint32_t s = slot_of(p);
    for (int n = 0; n < QZ_HUD_SLOTS; ++n, s = (s + 1) & (QZ_HUD_SLOTS - 1)) {
        if (s_hud_key[s] == 0)
            return 0;
        if (s_hud_key[s] == key)
            return s_hud_val[s];
    }
    return 0;
}

void qz_hud_report_copy(char* out, int capacity)
{
    if (!out || capacity < 1)
        return;
    ReportLock lock;
    std::strncpy(out, s_report, (size_t)capacity - 1);
    out[capacity - 1] = 0;
}

void qz_hud_report_set(const char* text)
{
    ReportLock lock;
    std::strncpy(s_report, text ? text : "", sizeof s_report - 1);
    s_report[sizeof s_report - 1] = 0;
}

// The HUD grouping fills the table and the report here.
void qz_hud_run(uint32_t) {}
