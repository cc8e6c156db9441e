// Shadow log of guest loads and stores. Recording keeps at most 65536
// entries; replay hands recorded read values back and flags divergence.
#include "ls_shadow.h"

namespace {

constexpr uint32_t kMaxEntries = 65536;

struct LsEntry {
    uint8_t write;
    uint8_t size;
    uint32_t addr;
    uint32_t value;
};

LsEntry s_log[kMaxEntries];
uint32_t s_count;
uint32_t s_replay_pos;
int s_overflowed;
int s_diverged;
int s_unreplayable;

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t addr, int size, uint32_t real_val)
{
    if (g_ls_mode == 1) {
        if (s_count < kMaxEntries)
            s_log[s_count++] = {0, (uint8_t)size, addr, real_val};
        else
            s_overflowed = 1;
        return real_val;
    }
    if (g_ls_mode == 2) {
        if (s_replay_pos < s_count) {
            const LsEntry& e = s_log[s_replay_pos];
            if (!e.write && e.size == size && e.addr == addr) {
                ++s_replay_pos;
                return e.value;
            }
        }
        s_diverged = 1;
        return 0;
    }
    return real_val;
}

void ls_write_hook(uint32_t addr, int size, uint32_t val)
{
    if (g_ls_mode == 1) {
        if (s_count < kMaxEntries)
            s_log[s_count++] = {1, (uint8_t)size, addr, val};
        else
            s_overflowed = 1;
    } else if (g_ls_mode == 2) {
        if (s_replay_pos < s_count) {
            const LsEntry& e = s_log[s_replay_pos];
            if (e.write && e.size == size && e.addr == addr && e.value == val) {
                ++s_replay_pos;
                return;
            }
        }
        s_diverged = 1;
    }
}

void ls_shadow_record_unreplayable(void)
{
    if (g_ls_mode == 1)
        s_unreplayable = 1;
}

// The shadow runner that compares across deliveries comes with overlays.
void ls_note_exception_entry(void) {}

}  // extern "C"
