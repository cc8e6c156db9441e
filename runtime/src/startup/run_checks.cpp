#include "startup/run_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dirty_ram_interp.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "frame/host_frame.h"
#include "gpu/gpu.h"
#include "machine/psx_clock.h"
#include "psx_memory.h"

namespace {

const char* s_state_out;
FILE* s_frame_hashes;
uint64_t s_frames_hashed;
unsigned s_game_marks;
uint32_t s_game_mark_target;

// The marker fires inside the dispatch of its target, the newest tail record.
void on_game_started()
{
    ++s_game_marks;
    s_game_mark_target = g_disp_tail[(g_disp_tail_seq - 1) % PSX_DISP_TAIL_SIZE].target;
}

// Four lanes so the multiplies overlap; the length is a multiple of 32.
uint64_t hash_words(const uint8_t* p, uint32_t bytes)
{
    uint64_t h[4] = {1, 2, 3, 4};
    for (uint32_t i = 0; p && i + 32 <= bytes; i += 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * k, 8);
            h[k] = (h[k] ^ w) * 0x9E3779B97F4A7C15ull;
            h[k] ^= h[k] >> 29;
        }
    return (h[0] * 3 + h[1]) * 5 + h[2] * 7 + h[3];
}

// The guest's VBlank, before the host's frame work: the clock, the count
// of instructions run and what RAM and VRAM hold at that moment.
void hash_frame()
{
    if (!s_frame_hashes) {
        sdl_vblank_present();
        return;
    }
    ++s_frames_hashed;
    std::fprintf(s_frame_hashes, "frame %llu cycles %llu instructions %llu ram %016llX vram %016llX\n",
                 (unsigned long long)s_frames_hashed, (unsigned long long)psx_get_cycle_count(),
                 (unsigned long long)g_dirty_ram_insns_run,
                 (unsigned long long)hash_words(memory_get_ram_ptr(), memory_get_ram_bytes()),
                 (unsigned long long)hash_words(gpu_get_vram(), gpu_get_vram_bytes()));
    sdl_vblank_present();
}

}  // namespace

void run_checks_arm(void)
{
    const char* plain = std::getenv("PSX_TEST_PLAIN_STEP");
    if (plain && plain[0] == '1') {
        dirty_ram_interp_set_plain_step(1);
        std::printf("tarnwheel: test switch PSX_TEST_PLAIN_STEP: every instruction through the exact step\n");
    }
    const char* out = std::getenv("PSX_TEST_STATE_OUT");
    s_state_out = out && *out ? out : nullptr;
    if (s_state_out && !g_fntrace_game_entry_hook)
        g_fntrace_game_entry_hook = on_game_started;
    const char* hashes = std::getenv("PSX_TEST_FRAME_HASHES");
    if (hashes && *hashes && !s_frame_hashes) {
        s_frame_hashes = std::fopen(hashes, "w");
        if (s_frame_hashes) {
            // A line as each frame ends: a reader on a pipe follows the run.
            std::setvbuf(s_frame_hashes, nullptr, _IOLBF, 0);
            gpu_set_vblank_callback(hash_frame);
        }
        else
            std::fprintf(stderr, "tarnwheel: cannot write the frame hash file %s\n", hashes);
    }
}

int run_checks_write_state(const CPUState& cpu)
{
    if (s_frame_hashes && std::fclose(s_frame_hashes) != 0)
        std::fprintf(stderr, "tarnwheel: cannot write the frame hash file\n");
    s_frame_hashes = nullptr;
    if (!s_state_out)
        return 1;
    uint64_t h = 1469598103934665603ull;  // FNV-1a over guest RAM
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; ram && i < memory_get_ram_bytes(); ++i)
        h = (h ^ ram[i]) * 1099511628211ull;
    uint64_t routes[3] = {};
    const uint64_t n = psx_hle_ring_seq();
    for (uint64_t i = n > PSX_HLE_RING_SIZE ? n - PSX_HLE_RING_SIZE : 0; i < n; ++i)
        if (const PsxHleCallEntry* e = psx_hle_ring_entry(i))
            routes[e->route < 3 ? e->route : 0] += e->repeat;
    uint64_t interpreted = 0;  // the exit line's count, which the paths must agree on too
    psx_execution_counts(nullptr, &interpreted, nullptr);
    FILE* f = std::fopen(s_state_out, "w");
    if (!f) {
        std::fprintf(stderr, "tarnwheel: cannot write the test state file %s\n", s_state_out);
        return 0;
    }
    std::fprintf(f,
                 "cycles %llu\ninstructions %llu\ninterpreted %llu\nblocks %llu\npc %08X\nram %016llX\n"
                 "hle passed on %llu served %llu boot shell skipped %llu\ngame started %u at 0x%08X\n",
                 (unsigned long long)psx_get_cycle_count(), (unsigned long long)g_dirty_ram_insns_run,
                 (unsigned long long)interpreted, (unsigned long long)g_dirty_ram_blocks_run, cpu.pc,
                 (unsigned long long)h, (unsigned long long)routes[0], (unsigned long long)routes[1],
                 (unsigned long long)routes[2], s_game_marks, s_game_mark_target);
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        std::fprintf(stderr, "tarnwheel: cannot write the test state file %s\n", s_state_out);
    return ok ? 1 : 0;
}
