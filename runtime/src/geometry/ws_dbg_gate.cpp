// The rule table of the debug gate; the debug server sets the mode, the
// range and the CLUT value.
#include "ws_dbg_gate.h"

namespace {

// Counts of the frame in progress. They stay apart from the g_dbg_ pair, so a reader sees
// whole-frame figures until the next snapshot.
int s_dbg_match_n, s_dbg_match_tagged;

bool passes(uint32_t op, const uint32_t* w, uint32_t source, int tagged)
{
    const bool textured = (op >= 0x20 && op <= 0x3F && (op & 0x04)) || (op >= 0x64 && op <= 0x67);
    switch (g_dbg_mode) {
    case 1: {
        // Dropping the top three bits lets 0x80012345 and 0x00012345 compare equal. Both ends are
        // inclusive, yet equal ends match nothing because lo must be below hi.
        const uint32_t a = source & 0x1FFFFFFFu;
        return g_dbg_lo < g_dbg_hi && g_dbg_lo <= a && a <= g_dbg_hi;
    }
    case 2:
        return textured && (uint16_t)(w[2] >> 16) == g_dbg_clut;
    case 3:
        return textured && ((w[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
    case 4:
        return tagged != 0;
    case 5:
        return textured && !tagged;
    case 6:
        return textured;
    case 7:
        return true;
    case 8:
        return !textured;
    default:
        return false;
    }
}

}  // namespace

extern "C" {

int g_dbg_mode;
uint32_t g_dbg_lo, g_dbg_hi;
uint16_t g_dbg_clut;
int g_dbg_match_n, g_dbg_match_tagged;
uint32_t g_bdg_src_lo, g_bdg_src_hi;

int dbg_gate_match(uint32_t op, const uint32_t* words, uint32_t source, int tagged)
{
    if (!words || !passes(op, words, source, tagged))
        return 0;
    ++s_dbg_match_n;
    if (tagged)
        ++s_dbg_match_tagged;
    return 1;
}

void psx_ws_dbg_gate_frame_snapshot(void)
{
    // Publish before zeroing, or the finished frame's counts would be lost.
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}
}
