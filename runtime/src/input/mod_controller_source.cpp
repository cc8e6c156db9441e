// Mod controller sources, per player.
#include "input/mod_controller_source.h"

#include <cstdio>

namespace {

// Lets a mod callback stand in for the pad of player 0 or 1. mod_controller_source_begin_frame()
// drops the cached states, the first sample after it builds a new one, and later samples in that
// frame repeat it. The setters and the reset work on the same two slots, and a removed source
// leaves a flag behind that the next sample turns into a neutral state.
constexpr uint32_t kStateSize = 28;
constexpr uint32_t kReportEvery = 600;

struct Source {
    TarnModControllerSource source = nullptr;
    bool connected = false;
    bool exact = false;
    bool release = false;  // one neutral frame pending
    bool cache_valid = false;
    TarnModControllerState cache{};
    bool cache_released = false;
    uint32_t bad_count = 0;
};
Source s_src[2];

// Buttons are active low, so 0xFFFF is nothing pressed; 128 centres an axis.
TarnModControllerState neutral() { return {kStateSize, 0xFFFF, 128, 128, 128, 128, 1}; }

bool valid(const TarnModControllerState& st)
{
    return st.struct_size == kStateSize && st.buttons <= 0xFFFF && st.lx <= 255 && st.ly <= 255 && st.rx <= 255 &&
           st.ry <= 255 && st.analog <= 1;
}

void note_bad(unsigned player, const TarnModControllerState& st)
{
    Source& s = s_src[player];
    // The count before the increment is tested, so the 1st, 601st and 1,201st bad states are
    // logged.
    const uint32_t before = s.bad_count++;
    if (before % kReportEvery != 0)
        return;
    std::fprintf(stderr,
                 "tarnwheel: mod controller source (player %u) returned an invalid state (struct_size %u, expected %u; "
                 "buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
                 player, st.struct_size, kStateSize, st.buttons, st.lx, st.ly, st.rx, st.ry, st.analog, s.bad_count);
}

}  // namespace

extern "C" {

int psx_mod_set_controller_source(unsigned player, TarnModControllerSource source)
{
    if (player > 1)
        return 0;
    Source& s = s_src[player];
    // A new source cancels a pending release. Clearing an already empty slot neither adds a
    // release nor drops one still pending.
    if (source)
        s.release = false;
    else if (s.source)
        s.release = true;
    s.source = source;
    s.connected = source != nullptr;
    s.exact = false;
    s.cache_valid = false;
    s.bad_count = 0;
    return 1;
}

int psx_mod_set_controller_source_connected(unsigned player, unsigned connected)
{
    if (player > 1 || !s_src[player].source || connected > 1)
        return 0;
    s_src[player].connected = connected != 0;
    return 1;
}

int psx_mod_set_controller_source_exact(unsigned player, unsigned exact)
{
    if (player > 1 || !s_src[player].source || exact > 1)
        return 0;
    s_src[player].exact = exact != 0;
    return 1;
}

}  // extern "C"

bool mod_controller_source_present(unsigned player) { return player <= 1 && s_src[player].source; }

bool mod_controller_source_exact(unsigned player)
{
    return mod_controller_source_present(player) && s_src[player].exact;
}

bool mod_controller_source_connected(unsigned player)
{
    return mod_controller_source_present(player) && s_src[player].connected;
}

void mod_controller_source_begin_frame()
{
    for (Source& s : s_src)
        s.cache_valid = false;
}

void mod_controller_source_reset()
{
    for (Source& s : s_src) {
        if (s.source)
            s.release = true;
        // exact can keep its old value here: its getter also requires a source, and setting one
        // clears it.
        s.source = nullptr;
        s.connected = false;
        s.cache_valid = false;
        s.bad_count = 0;
    }
}

int mod_controller_source_sample(unsigned player, TarnModControllerState* state, int* released)
{
    if (released)
        *released = 0;
    if (!state || player > 1)
        return 0;
    Source& s = s_src[player];
    // The release flag is cleared as soon as it is taken, so cache_valid has to count here;
    // otherwise a second sample in the release frame would report no source.
    if (!s.source && !s.release && !s.cache_valid)
        return 0;
    if (s.cache_valid) {
        *state = s.cache;
        if (released)
            *released = s.cache_released;
        return 1;
    }
    TarnModControllerState st = neutral();
    bool rel = false;
    // A pending release means the source is already null, so this branch also keeps the null
    // callback from being called.
    if (s.release) {
        s.release = false;
        rel = true;
    } else if (s.source(&st)) {
        if (!valid(st)) {
            note_bad(player, st);
            st = neutral();
        }
    } else {
        // The source declined, so anything it wrote is discarded, yet the player still gets a
        // state and the call returns 1.
        st = neutral();
    }
    // Comes after valid(), so an axis of 300 makes even a digital state invalid, while one in
    // range is simply centred.
    if (!st.analog)
        st.lx = st.ly = st.rx = st.ry = 128;
    s.cache = st;
    s.cache_released = rel;
    s.cache_valid = true;
    *state = st;
    if (released)
        *released = rel;
    return 1;
}
