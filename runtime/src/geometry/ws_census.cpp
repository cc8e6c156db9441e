// The census buffer (32 MiB) is allocated on first use and kept; an
// allocation failure switches the census off.
#include "ws_census.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics/diag_stamps.h"
#include "host/host_new_file.h"
#include "psx_memory.h"
#include "ws_scene.h"
#include "ws_screen_tags.h"

namespace {

#pragma pack(push, 1)
// Appends one packed row per recorded drawing command to a ring and writes a frame range of it out
// as CSV. Recording stays idle until the census is switched on; switching it off keeps the rows,
// so a dump can follow. s_census_seq counts rows ever written and is never reduced, and both the
// write slot and the dump's starting point are derived from it.
struct WsCensusEntry {
    uint32_t frame, src_addr;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
};
#pragma pack(pop)

// Has to stay a power of two, because slots are found by masking with kEntries - 1.
constexpr uint64_t kEntries = 2097152;
WsCensusEntry* s_census;
uint64_t s_census_seq;

}  // namespace

extern "C" {

int ws_census_on;

void gpu_ws_census_set(int on) { ws_census_on = on != 0; }

uint64_t gpu_ws_census_seq(void) { return s_census_seq; }

void ws_census_record(uint32_t opcode, int32_t x, int32_t y, const uint32_t* words, uint32_t source, int32_t base_x)
{
    if (!ws_census_on)
        return;
    if (!s_census) {
        s_census = static_cast<WsCensusEntry*>(std::calloc(kEntries, sizeof(WsCensusEntry)));
        if (!s_census) {
            ws_census_on = 0;
            return;
        }
    }
    int32_t xmin = 0, xmax = 0;
    prim_sx_extent(opcode, words, &xmin, &xmax);
    WsCensusEntry& e = s_census[s_census_seq & (kEntries - 1)];
    e.frame = (uint32_t)s_frame_count;
    e.src_addr = source;
    e.cam_x = (int16_t)psx_read_half(0x1F800176u);
    e.cam_y = (int16_t)psx_read_half(0x1F800186u);
    e.x = (int16_t)x;
    e.y = (int16_t)y;
    e.xmin = (int16_t)xmin;
    e.xmax = (int16_t)xmax;
    e.base_x = (int16_t)base_x;
    e.opcode = (uint8_t)opcode;
    e.tagged = (uint8_t)(psx_ws_prim_is_tagged() ? 1 : 0);
    ++s_census_seq;
}

int gpu_ws_census_dump(uint32_t f0, uint32_t f1, const char* path)
{
    // Tested before the path, so without a buffer even a null path gives 0 rather than -1.
    if (!s_census)
        return 0;
    if (!path || !*path)
        return -1;
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = host_temp_create(tmp.c_str(), 1);
    if (!f)
        return -1;
    bool ok = std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f) >= 0;
    const uint64_t n = s_census_seq < kEntries ? s_census_seq : kEntries;
    int rows = 0;
    // Goes from oldest to newest: after 2,097,155 records n is 2,097,152 and the walk starts at
    // slot 3, the oldest row left.
    for (uint64_t i = 0; i < n && ok; ++i) {
        const WsCensusEntry& e = s_census[(s_census_seq - n + i) & (kEntries - 1)];
        if (e.frame < f0 || e.frame > f1)
            continue;
        ok = std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame, e.src_addr, e.cam_x, e.cam_y,
                          e.x, e.y, e.xmin, e.xmax, e.base_x, e.opcode, e.tagged) > 0;
        ++rows;
    }
    // fclose comes first in the condition so that the file is closed after a failed write too, and
    // a failure while flushing counts as well.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return -1;
    }
    return rows;
}
}
