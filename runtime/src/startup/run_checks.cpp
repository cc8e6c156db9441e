/*
 * Turns PSX_TEST_* environment variables into actions on the running machine and into files for
 * comparing runs. run_checks_arm parses them into file-level state, applies some at once and, if a
 * switch works by frame, installs checks_vblank as the VBlank callback. That callback then runs
 * the host's frame work itself, with due actions before and after it, timed by the s_vblanks
 * counter. run_checks_write_state produces the final dumps and clears each request as it goes, so
 * a repeated call does not write them twice. The slot functions add state dumps around saves and
 * loads when a state file was asked for.
 */
#include "startup/run_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/dma.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/parity_trace.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_bios_hle.h"
#include "dispatch/psx_fntrace.h"
#include "frame/host_frame.h"
#include "frame/host_pause.h"
#include "frame/sw_present.h"
#include "host_platform.h"
#include "gpu/gpu.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_render_record.h"
#include "machine/psx_clock.h"
#include "machine/ram_pages_written.h"
#include "psx_host_time.h"
#include "psx_memory.h"
#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "states/savestate_requests.h"
#include "mods/mod_activation.h"
#include "mods/mod_plugins.h"
#include "mods/playtest_diagnostics.h"

namespace {

// This and the other path pointers point straight into the environment, not to copies, so their
// variables must not be changed or removed while the run lasts.
const char* s_state_out;
// Set by run_checks_arm and not owned; the slot dumps do nothing without it.
const CPUState* s_cpu;
// Open exactly while it is not null; hash_frame writes to it without a test of its own.
FILE* s_frame_hashes;
// The save switch: the slot (-1 off), the first frame and the period.
int s_save_slot = -1;
// -1 is off, as slot 0 is a real slot.
int s_load_slot = -1;
unsigned long long s_load_frame;
// s_vblanks is raised in request_due_save, in the middle of the callback. Steps that run before it
// compare with s_vblanks + 1, later ones with s_vblanks; moving a step across that point shifts it
// by one frame.
uint64_t s_save_frame, s_save_every, s_vblanks;
// Counts the hashed frames only, so the numbers in the file start at 1.
uint64_t s_frames_hashed;
// The disc change switch: the disc (0 off) and the frame it is changed at.
int s_change_disc;
uint64_t s_change_frame;
// The message switch: its frame (0 off), duration and text; the image file.
uint64_t s_osd_frame;
int s_osd_ms;
char s_osd_text[HOST_OSD_TEXT];
const char* s_osd_image;
// The RAM poke switch: its frame (0 off), offset and value; the RAM file.
uint64_t s_poke_frame;
uint32_t s_poke_addr;
uint8_t s_poke_value;
const char* s_ram_out;
const char* s_trace_out;
FILE* s_present_log;
int s_menu_exit;
uint64_t s_menu_exit_frame;
const char* s_vram_out;
const char* s_gpu_history;
// True between a successful start of the recording and the final write, which stops it.
bool s_gpu_recording;
// The wedge switch: its frame (0 off) and whether it sleeps.
uint64_t s_wedge_frame;
bool s_wedge_sleeps;
unsigned s_game_marks;
uint32_t s_game_mark_target;

// The marker fires inside the dispatch of its target, the newest tail record.
void (*s_next_game_hook)(void);

void on_game_started()
{
    // A hook that was there before keeps working: it is called first, then the mark is counted.
    if (s_next_game_hook)
        s_next_game_hook();
    ++s_game_marks;
    // The sequence number is that of the next record, so the newest is one before it: at 5 this
    // reads entry 4, wrapped to the ring's size.
    s_game_mark_target = g_disp_tail[(g_disp_tail_seq - 1) % PSX_DISP_TAIL_SIZE].target;
}

// Four lanes so the multiplies overlap; the length is a multiple of 32.
uint64_t hash_words(const uint8_t* p, uint32_t bytes)
{
    // Different starting values keep the lanes apart even when they take in equal words.
    uint64_t h[4] = {1, 2, 3, 4};
    // A null pointer skips the loop and gives the hash of the starting values alone. Bytes past
    // the last full block of 32 are not read: a length of 70 would hash 64.
    for (uint32_t i = 0; p && i + 32 <= bytes; i += 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            // Copying avoids alignment and aliasing trouble. The word is in the host's byte order.
            std::memcpy(&w, p + i + 8 * k, 8);
            h[k] = (h[k] ^ w) * 0x9E3779B97F4A7C15ull;
            // A multiply carries changes only towards the high bits; the shift brings them back
            // down for the next round.
            h[k] ^= h[k] >> 29;
        }
    // The lanes are weighted 15, 5, 7 and 1, so swapping two of them changes the result.
    return (h[0] * 3 + h[1]) * 5 + h[2] * 7 + h[3];
}

// The guest's VBlank, before the host's frame work: the clock, the count
// of instructions run and what RAM and VRAM hold at that moment.
void hash_frame()
{
    ++s_frames_hashed;
    std::fprintf(s_frame_hashes, "frame %llu cycles %llu instructions %llu ram %016llX vram %016llX\n",
                 (unsigned long long)s_frames_hashed, (unsigned long long)psx_get_cycle_count(),
                 (unsigned long long)g_dirty_ram_insns_run,
                 (unsigned long long)hash_words(memory_get_ram_ptr(), memory_get_ram_bytes()),
                 (unsigned long long)hash_words(gpu_get_vram(), gpu_get_vram_bytes()));
}

// After the host's frame work, so the save falls after this frame's
// picture, as a later run loaded from it sees it.
void request_due_save()
{
    // Counted before the slot test, because the other frame switches rely on this counter even
    // when no save was asked for.
    ++s_vblanks;
    if (s_save_slot < 0 || s_vblanks < s_save_frame)
        return;
    // With 2@100+50 slot 2 is saved at frames 100, 150, 200 and so on. Without a period the
    // remainder is not evaluated, so there is no division by zero.
    if (s_vblanks == s_save_frame || (s_save_every && (s_vblanks - s_save_frame) % s_save_every == 0))
        if (!savestate_request_save_protocol(s_save_slot))
            std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_SAVE_SLOT: save of slot %d refused at frame %llu\n",
                         s_save_slot, (unsigned long long)s_vblanks);
}

// Requested after the host's frame work, like the save, so a save and a
// load at one frame keep their order.
void request_due_load()
{
    // Equality makes this a single load; the frame counter is not part of the guest's state and
    // goes on counting after it.
    if (s_load_slot < 0 || s_vblanks != s_load_frame)
        return;
    if (!savestate_request_load(s_load_slot))
        std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_LOAD_SLOT: load of slot %d refused at frame %llu\n",
                     s_load_slot, (unsigned long long)s_vblanks);
}

// Through the disc tray, as the game menu changes the disc.
void change_due_disc()
{
    if (!s_change_disc || s_vblanks != s_change_frame)
        return;
    const int result = psx_disc_tray_cycle(s_change_disc, PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT);
    std::printf("tarnwheel: test switch PSX_TEST_DISC_CHANGE: disc %d at frame %llu: %s\n", s_change_disc,
                (unsigned long long)s_vblanks, psx_disc_tray_result_name(result));
}

// The overlay's text image as the presenters receive it: opaque, so RGB.
void write_osd_image(const char* path)
{
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The file is created only when the overlay has an image; otherwise f stays null and the
    // message below reports the failure.
    FILE* f = host_osd_image(&px, &w, &h) ? std::fopen(path, "wbe") : nullptr;
    bool ok = f && std::fprintf(f, "P6\n%d %d\n255\n", w, h) > 0;
    for (int i = 0; ok && i < w * h; ++i) {
        // Takes red, green and blue from the upper to the lower bytes: 0xFF102030 is written as 10
        // 20 30.
        const uint8_t rgb[3] = {uint8_t(px[i] >> 16), uint8_t(px[i] >> 8), uint8_t(px[i])};
        ok = std::fwrite(rgb, 3, 1, f) == 1;
    }
    // Buffered data may only reach the disk here, so a full disk can first show up in the close.
    // The other writers test it for the same reason.
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_OSD_IMAGE: cannot write %s\n", path);
}

void push_due_message()
{
    // The counter still holds the previous frame: a message for frame 10 is pushed while s_vblanks
    // is 9, in time for that frame's picture.
    if (!s_osd_frame || s_vblanks + 1 != s_osd_frame)
        return;
    host_osd_push(s_osd_text, s_osd_ms);
    if (s_osd_image)
        write_osd_image(s_osd_image);
}

void poke_due_byte()
{
    if (!s_poke_frame || s_vblanks + 1 != s_poke_frame)
        return;
    uint8_t* ram = memory_get_ram_ptr();
    // The parser accepts offsets below 8 MiB, but the RAM in use may be smaller. An offset past
    // its end writes nothing and prints nothing.
    if (ram && s_poke_addr < memory_get_ram_bytes()) {
        ram[s_poke_addr] = s_poke_value;
        // The byte was stored behind the guest's back, so the record of written pages has to be
        // told of it.
        psx_ram_page_written(s_poke_addr);
        std::printf("tarnwheel: test switch PSX_TEST_POKE_RAM: %02X at %06X, frame %llu\n", s_poke_value, s_poke_addr,
                    (unsigned long long)s_poke_frame);
    }
}

// <frame>@<hex offset>:<hex byte>.
bool parse_poke_switch(const char* v)
{
    char* end = nullptr;
    // strtoull leaves end at the first character it did not take, which must be the separator.
    // 120@1F800:7F gives frame 120, offset 0x1F800 and value 0x7F.
    const unsigned long long frame = std::strtoull(v, &end, 10);
    if (end == v || *end != '@' || frame == 0)
        return false;
    const char* a = end + 1;
    const unsigned long addr = std::strtoul(a, &end, 16);
    if (end == a || *end != ':' || addr >= 0x800000)
        return false;
    const char* b = end + 1;
    const unsigned long value = std::strtoul(b, &end, 16);
    if (end == b || *end || value > 0xFF)
        return false;
    // Stored only after all three parts have passed, so a malformed switch leaves the poke off.
    s_poke_frame = frame;
    s_poke_addr = uint32_t(addr);
    s_poke_value = uint8_t(value);
    return true;
}

bool write_ram(const char* path)
{
    FILE* f = std::fopen(path, "wbe");
    const uint8_t* ram = memory_get_ram_ptr();
    // A short write counts as failure, as does a missing file or missing RAM.
    bool ok = f && ram && std::fwrite(ram, 1, memory_get_ram_bytes(), f) == memory_get_ram_bytes();
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "tarnwheel: cannot write the RAM file %s\n", path);
    return ok;
}

bool write_vram(const char* path)
{
    FILE* f = std::fopen(path, "wbe");
    const uint8_t* vram = gpu_get_vram();
    bool ok = f && vram && std::fwrite(vram, 1, gpu_get_vram_bytes(), f) == gpu_get_vram_bytes();
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "tarnwheel: cannot write the VRAM file %s\n", path);
    return ok;
}

// One line per transfer and per captured quad, "name value" pairs.
bool write_gpu_history(const char* path)
{
    FILE* f = std::fopen(path, "we");
    if (!f) {
        std::fprintf(stderr, "tarnwheel: cannot write the GPU history file %s\n", path);
        return false;
    }
    std::fprintf(f, "a0_count %d\n", gpu_get_a0_count());
    for (int i = 0; i < gpu_get_a0_count(); ++i) {
        int x, y, w, h, words;
        uint32_t fw0, fw1, func, sp, ra, s1, s2, a0, a1, frame, stack[10];
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        std::fprintf(f,
                     "a0 %d x %d y %d w %d h %d words %d fw0 %08X fw1 %08X func %08X sp %08X ra %08X a0 %08X a1 %08X "
                     "frame %u stk0 %08X\n",
                     i, x, y, w, h, words, fw0, fw1, func, sp, ra, a0, a1, frame, stack[0]);
    }
    std::fprintf(f, "c0_count %d c0_total %llu\n", gpu_get_c0_count(), (unsigned long long)gpu_get_c0_total());
    for (int i = 0; i < gpu_get_c0_count(); ++i) {
        int x, y, w, h, reads;
        uint32_t func, sp, s1, fw0, fw1;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        std::fprintf(f, "c0 %d x %d y %d w %d h %d reads %d fw0 %08X fw1 %08X func %08X sp %08X frame %u\n", i, x, y,
                     w, h, reads, fw0, fw1, func, sp, gpu_get_c0_frame(i));
    }
    const GpuSqCapEntry* q = nullptr;
    const int quads = gpu_get_shaded_quad_capture(&q);
    std::fprintf(f, "quads %d\n", quads);
    for (int i = 0; i < quads; ++i)
        std::fprintf(f, "quad %d v %d %d %d %d %d %d %d %d c %06X %06X %06X %06X\n", i, q[i].vx[0], q[i].vy[0],
                     q[i].vx[1], q[i].vy[1], q[i].vx[2], q[i].vy[2], q[i].vx[3], q[i].vy[3], q[i].color[0],
                     q[i].color[1], q[i].color[2], q[i].color[3]);
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        std::fprintf(stderr, "tarnwheel: cannot write the GPU history file %s\n", path);
    return ok;
}

// The counts are read before the stop, as the debugger reads them.
bool stop_gpu_recording()
{
    // Room for 34 entries of at most 21 characters, a comma and the 20 digits of the largest
    // 64-bit number, plus the terminator: 715 bytes.
    char line[34 * 21 + 1] = "";
    size_t n = 0;
    // n is the end of the text so far, so each entry is appended; the first one gets no comma.
    for (int code = 0; code < GR_RECORD_CODES; ++code)
        n += (size_t)std::snprintf(line + n, sizeof line - n, "%s%llu", code ? "," : "",
                                   (unsigned long long)gr_record_count(code));
    const int ok = gr_record_stop();
    // The end record is counted by the stop itself.
    std::printf("tarnwheel: test switch PSX_TEST_GPU_RECORD: counts %s end %llu %s\n", line,
                (unsigned long long)gr_record_count(0), ok ? "stopped" : "no recording open, or a write failed");
    std::fflush(stdout);
    return ok != 0;
}

void log_present()
{
    // Pairs host time with guest time, so that uneven pacing can be told from uneven emulation.
    std::fprintf(s_present_log, "present %llu cycles %llu\n", (unsigned long long)host_clock_ns(),
                 (unsigned long long)psx_get_cycle_count());
}

// Before the frame's pause service, which takes it.
void post_due_menu_exit()
{
    // An exit of 0 means the switch is off, since valid exits run from 1 to 3.
    if (!s_menu_exit || s_vblanks + 1 != s_menu_exit_frame)
        return;
    // The menu is enabled before the exit is posted, so the request does not depend on the menu
    // having been enabled already.
    psx_host_menu_set_enabled(1);
    psx_host_menu_post_exit(s_menu_exit);
    std::printf("tarnwheel: test switch PSX_TEST_MENU_EXIT: exit %d posted at frame %llu\n", s_menu_exit,
                (unsigned long long)s_menu_exit_frame);
    std::fflush(stdout);
}

void wedge_when_due()
{
    if (!s_wedge_frame || s_vblanks + 1 != s_wedge_frame)
        return;
    std::printf("tarnwheel: test switch PSX_TEST_WEDGE_IN: the main thread stops in %s at frame %llu\n",
                s_wedge_sleeps ? "run_checks_wedge_sleep" : "run_checks_wedge_spin",
                (unsigned long long)s_wedge_frame);
    // Flushed now because nothing after this point runs; otherwise the line could stay in the
    // buffer.
    std::fflush(stdout);
    // The sleeping variant does not return, so the spin below is reached only when it was not
    // chosen.
    if (s_wedge_sleeps)
        run_checks_wedge_sleep();
    run_checks_wedge_spin();
}

// The parity and device traces as their dumps give them, in one object.
bool write_traces(const char* path)
{
    // One 13 MiB buffer, too large for the stack, is used for both dumps in turn; the first is
    // written out before the second overwrites it.
    constexpr size_t kCap = size_t(13) << 20;
    char* text = static_cast<char*>(std::malloc(kCap));
    FILE* f = text ? std::fopen(path, "we") : nullptr;
    bool ok = f != nullptr;
    if (ok) {
        std::fputs("{\"parity\":", f);
        const long p = parity_trace_dump_json(text, kCap, PARITY_RING_SIZE, 0);
        // A negative length is a failure, and one that reaches the buffer's size means the text
        // did not fit. In both cases null is written in its place, so the file stays valid JSON.
        ok = p >= 0 && (size_t)p < kCap;
        std::fputs(ok ? text : "null", f);
        std::fputs(",\"devtrace\":", f);
        const long d = device_trace_dump_json(text, kCap, DEVICE_RING_SIZE, 0, ~0ull, -1);
        // Keeps an earlier failure in ok, while the line below looks only at this dump: a failed
        // parity trace does not suppress a good device trace.
        ok = ok && d >= 0 && (size_t)d < kCap;
        std::fputs(d >= 0 && (size_t)d < kCap ? text : "null", f);
        std::fputs("}\n", f);
        // The close stands on the left so that it runs even when ok is already false.
        ok = std::fclose(f) == 0 && ok;
    }
    std::free(text);
    if (!ok)
        std::fprintf(stderr, "tarnwheel: cannot write the trace dump %s\n", path);
    return ok;
}

void checks_vblank()
{
    // First, so that nothing of the chosen frame is done before the thread stops.
    wedge_when_due();
    // Hashed before the poke: a byte changed at frame N is first seen in the hash line of frame N
    // + 1, if the guest has not overwritten it.
    if (s_frame_hashes)
        hash_frame();
    poke_due_byte();
    push_due_message();
    post_due_menu_exit();
    // The host's own frame work has to be called here, since this function takes the VBlank
    // callback's place; without it no picture would be presented.
    sdl_vblank_present();
    request_due_save();
    request_due_load();
    change_due_disc();
}

// FNV-1a 64 with its published offset basis, so a reader elsewhere can
// compute the same number.
uint64_t fnv1a(const uint8_t* p, size_t n)
{
    // A null pointer gives the offset basis unchanged. This hash goes byte by byte, so unlike
    // hash_words it does not depend on the host's byte order.
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; p && i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// <slot>@<frame>[+<every>], numbers in decimal.
bool parse_save_switch(const char* v)
{
    char* end = nullptr;
    const long slot = std::strtol(v, &end, 10);
    // strtol takes a minus sign, hence the lower bound; slots run from 0 to 12.
    if (end == v || *end != '@' || slot < 0 || slot > 12)
        return false;
    const char* f = end + 1;
    const unsigned long long frame = std::strtoull(f, &end, 10);
    if (end == f || frame == 0)
        return false;
    // 0 stands for a single save, so an explicit +0 is refused below. 3@600+60 gives slot 3, first
    // frame 600 and a period of 60.
    unsigned long long every = 0;
    if (*end == '+') {
        const char* e = end + 1;
        every = std::strtoull(e, &end, 10);
        if (end == e || every == 0)
            return false;
    }
    // Anything left over, such as the x in 3@600x, makes the whole switch invalid.
    if (*end)
        return false;
    s_save_slot = int(slot);
    s_save_frame = frame;
    s_save_every = every;
    return true;
}

// <frame>@<ms>:<text>, numbers in decimal, the text not empty.
bool parse_osd_switch(const char* v)
{
    char* end = nullptr;
    const unsigned long long frame = std::strtoull(v, &end, 10);
    if (end == v || *end != '@' || frame == 0)
        return false;
    const char* m = end + 1;
    const long ms = std::strtol(m, &end, 10);
    // The duration is 1 ms to one hour, and at least one character must follow the colon.
    if (end == m || *end != ':' || ms < 1 || ms > 3600000 || !end[1])
        return false;
    s_osd_frame = frame;
    s_osd_ms = int(ms);
    // Everything after the first colon is text, further colons included; a text longer than the
    // buffer is cut.
    std::snprintf(s_osd_text, sizeof s_osd_text, "%s", end + 1);
    return true;
}

bool write_dump(const char* path, uint32_t pc)
{
    uint64_t routes[3] = {};
    const uint64_t n = psx_hle_ring_seq();
    // Only the newest PSX_HLE_RING_SIZE entries still exist, so the walk starts that far back:
    // with a sequence of 10 and a ring of 4 it reads 6 to 9. The totals therefore cover the ring
    // and not the whole run.
    for (uint64_t i = n > PSX_HLE_RING_SIZE ? n - PSX_HLE_RING_SIZE : 0; i < n; ++i)
        if (const PsxHleCallEntry* e = psx_hle_ring_entry(i))
            routes[e->route < 3 ? e->route : 0] += e->repeat;
    uint64_t interpreted = 0;  // the exit line's count, which the paths must agree on too
    // Only the second count is wanted; null declines the others.
    psx_execution_counts(nullptr, &interpreted, nullptr);
    FILE* f = std::fopen(path, "we");
    if (!f) {
        std::fprintf(stderr, "tarnwheel: cannot write the test state file %s\n", path);
        return false;
    }
    std::fprintf(f,
                 "cycles %llu\ninstructions %llu\ninterpreted %llu\nblocks %llu\npc %08X\nram %016llX\n"
                 "vram %016llX\nhle passed on %llu served %llu boot shell skipped %llu\ngame started %u at 0x%08X\n",
                 (unsigned long long)psx_get_cycle_count(), (unsigned long long)g_dirty_ram_insns_run,
                 (unsigned long long)interpreted, (unsigned long long)g_dirty_ram_blocks_run, pc,
                 (unsigned long long)fnv1a(memory_get_ram_ptr(), memory_get_ram_bytes()),
                 (unsigned long long)fnv1a(reinterpret_cast<const uint8_t*>(gpu_get_vram()), gpu_get_vram_bytes()),
                 (unsigned long long)routes[0], (unsigned long long)routes[1], (unsigned long long)routes[2],
                 s_game_marks, s_game_mark_target);
    // What the GPU list walk and the GPU took in: a walk one word off shows here.
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    const DMAGPULinkedList* list = dma_debug_gpu_linked_list();
    std::fprintf(f, "gpu list nodes %u words %u rank %u at %08X\ngp0 words %llu no-ops %llu rank %u\n",
                 list->nodes_processed, list->total_words, list->empty_rank, list->current_addr,
                 (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop, (unsigned)gp0_ot_rank);
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        std::fprintf(stderr, "tarnwheel: cannot write the test state file %s\n", path);
    return ok;
}

}  // namespace

extern "C" {

// Kept out of line, with a plain C name, so that a stack trace of the stopped thread shows this
// function.
__attribute__((noinline)) void run_checks_wedge_spin(void)
{
    // The empty assembly statement counts as a side effect; without one the compiler may assume
    // that the loop ends and drop it.
    for (;;)
        __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) void run_checks_wedge_sleep(void)
{
    // Leaves the processor idle, while the spin keeps a core busy: two different kinds of hang for
    // whatever watches the thread.
    for (;;)
        psx_host_sleep_ms(50);
}

}  // extern "C"

void run_checks_arm(const CPUState& cpu)
{
    // Only the address is kept, so the caller's record has to live as long as slots may be saved
    // or loaded.
    s_cpu = &cpu;
    const char* plain = std::getenv("PSX_TEST_PLAIN_STEP");
    // Only the first character is looked at: 1 switches it on, 0 or yes does not.
    if (plain && plain[0] == '1') {
        // The interpreter and the GPU list walk are switched together, so that both take the exact
        // path a faster run is compared with.
        dirty_ram_interp_set_plain_step(1);
        dma_set_plain_list_walk(1);
        std::printf("tarnwheel: test switch PSX_TEST_PLAIN_STEP: every instruction through the exact step\n");
    }
    const char* every = std::getenv("PSX_TEST_SERVICE_EVERY_ACCESS");
    if (every && every[0] == '1') {
        g_psx_service_lazy = 0;
        std::printf("tarnwheel: test switch PSX_TEST_SERVICE_EVERY_ACCESS: every device access serves the devices\n");
    }
    const char* out = std::getenv("PSX_TEST_STATE_OUT");
    s_state_out = out && *out ? out : nullptr;
    // The test matters when this is armed twice: saving our own hook as the next one would make
    // on_game_started call itself without end.
    if (s_state_out && g_fntrace_game_entry_hook != on_game_started) {
        s_next_game_hook = g_fntrace_game_entry_hook;
        g_fntrace_game_entry_hook = on_game_started;
    }
    const char* hashes = std::getenv("PSX_TEST_FRAME_HASHES");
    // A file that is already open is kept; opening it again would empty it and lose the earlier
    // lines.
    if (hashes && *hashes && !s_frame_hashes) {
        s_frame_hashes = std::fopen(hashes, "we");
        if (s_frame_hashes)
            // A line as each frame ends: a reader on a pipe follows the run.
            std::setvbuf(s_frame_hashes, nullptr, _IOLBF, 0);
        else
            std::fprintf(stderr, "tarnwheel: cannot write the frame hash file %s\n", hashes);
    }
    const char* save = std::getenv("PSX_TEST_SAVE_SLOT");
    if (save && *save) {
        if (parse_save_switch(save))
            std::printf("tarnwheel: test switch PSX_TEST_SAVE_SLOT: slot %d at frame %llu every %llu\n", s_save_slot,
                        (unsigned long long)s_save_frame, (unsigned long long)s_save_every);
        else
            std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_SAVE_SLOT=%s is not <slot>@<frame>[+<every>]\n",
                         save);
    }
    if (const char* load = std::getenv("PSX_TEST_LOAD_SLOT"); load && *load) {
        char* end = nullptr;
        const long slot = std::strtol(load, &end, 10);
        // Frame 0 stands for a missing part: without the @, or without digits after it, the check
        // below refuses the switch.
        const unsigned long long frame = end != load && *end == '@' ? std::strtoull(end + 1, &end, 10) : 0;
        if (slot >= 0 && slot <= 12 && frame > 0 && !*end) {
            s_load_slot = int(slot);
            s_load_frame = frame;
        } else {
            std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_LOAD_SLOT=%s is not <slot>@<frame>\n", load);
        }
    }
    // The playtest plug-ins run as a mod plan would run them, with the
    // switch's folder as the mods root.
    if (const char* root = std::getenv("PSX_TEST_PLAYTEST"); root && *root) {
        mod_runtime_set_root(root);
        const char* const plan[] = {kPlaytestPluginId, kPlaytestOsdPluginId};
        const int n = mod_runtime_activate_plugins(plan, 2);
        std::printf("tarnwheel: test switch PSX_TEST_PLAYTEST: %d diagnostics plug-ins active, mods root %s\n", n,
                    root);
    }
    const char* change = std::getenv("PSX_TEST_DISC_CHANGE");
    if (change && *change) {
        char* end = nullptr;
        const long disc = std::strtol(change, &end, 10);
        const unsigned long long frame = *end == '@' ? std::strtoull(end + 1, &end, 10) : 0;
        // Disc 0 is refused because it marks the switch as off.
        if (disc > 0 && frame > 0 && !*end) {
            s_change_disc = int(disc);
            s_change_frame = frame;
        } else {
            std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_DISC_CHANGE=%s is not <disc>@<frame>\n", change);
        }
    }
    const char* osd = std::getenv("PSX_TEST_OSD_MESSAGE");
    if (osd && *osd) {
        if (parse_osd_switch(osd))
            std::printf("tarnwheel: test switch PSX_TEST_OSD_MESSAGE: at frame %llu for %d ms\n",
                        (unsigned long long)s_osd_frame, s_osd_ms);
        else
            std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_OSD_MESSAGE=%s is not <frame>@<ms>:<text>\n", osd);
        const char* image = std::getenv("PSX_TEST_OSD_IMAGE");
        // Read only along with a message switch, as the image is written at the moment the message
        // is pushed.
        s_osd_image = image && *image ? image : nullptr;
    }
    const char* poke = std::getenv("PSX_TEST_POKE_RAM");
    if (poke && *poke && !parse_poke_switch(poke))
        std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_POKE_RAM=%s is not <frame>@<addr>:<byte>\n", poke);
    const char* ram_out = std::getenv("PSX_TEST_RAM_OUT");
    s_ram_out = ram_out && *ram_out ? ram_out : nullptr;
    const char* traces = std::getenv("PSX_TEST_TRACE_OUT");
    s_trace_out = traces && *traces ? traces : nullptr;
    const char* present = std::getenv("PSX_TEST_PRESENT_LOG");
    if (present && *present && !s_present_log) {
        s_present_log = std::fopen(present, "we");
        if (s_present_log) {
            std::setvbuf(s_present_log, nullptr, _IOLBF, 0);
            // Installed only once the file is open, because log_present writes without testing the
            // pointer.
            sw_present_set_observer(log_present);
        } else {
            std::fprintf(stderr, "tarnwheel: cannot write the present log %s\n", present);
        }
    }
    if (const char* wedge = std::getenv("PSX_TEST_WEDGE_IN"); wedge && *wedge) {
        char* end = nullptr;
        const unsigned long long frame = std::strtoull(wedge, &end, 10);
        // The suffix has to match in full: 200 spins, 200:sleep sleeps, and 200:sl is refused.
        const bool sleeps = end && std::strcmp(end, ":sleep") == 0;
        if (end == wedge || frame == 0 || (*end && !sleeps)) {
            std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_WEDGE_IN=%s is not <frame>[:sleep]\n", wedge);
        } else {
            s_wedge_frame = frame;
            s_wedge_sleeps = sleeps;
        }
    }
    if (const char* exit = std::getenv("PSX_TEST_MENU_EXIT"); exit && *exit) {
        char* end = nullptr;
        const long how = std::strtol(exit, &end, 10);
        const unsigned long long frame = *end == '@' ? std::strtoull(end + 1, &end, 10) : 0;
        if (how >= 1 && how <= 3 && frame > 0 && !*end) {
            s_menu_exit = int(how);
            s_menu_exit_frame = frame;
        } else {
            std::fprintf(stderr, "tarnwheel: test switch PSX_TEST_MENU_EXIT=%s is not <how>@<frame>\n", exit);
        }
        // Removed once read, so that neither a later arming nor a process started from this one
        // repeats the exit. The string is not used after this.
        unsetenv("PSX_TEST_MENU_EXIT");
    }
    const char* vram_out = std::getenv("PSX_TEST_VRAM_OUT");
    s_vram_out = vram_out && *vram_out ? vram_out : nullptr;
    const char* history = std::getenv("PSX_TEST_GPU_HISTORY");
    s_gpu_history = history && *history ? history : nullptr;
    // Quads are collected while the guest runs, so the capture is armed now although the file is
    // written at the end.
    if (s_gpu_history)
        gpu_arm_shaded_quad_capture();
    const char* record = std::getenv("PSX_TEST_GPU_RECORD");
    if (record && *record && !s_gpu_recording) {
        // Remembers only a start that worked, so the final write does not try to stop a recording
        // that was never opened.
        s_gpu_recording = gr_record_start(record) != 0;
        if (s_gpu_recording)
            std::printf("tarnwheel: test switch PSX_TEST_GPU_RECORD: recording into %s/%s\n", GR_RECORD_FOLDER, record);
        else
            std::fprintf(stderr,
                         "tarnwheel: test switch PSX_TEST_GPU_RECORD: capture requires software rendering without wide "
                         "surfaces and a new writable path (%s)\n",
                         gr_record_refusal());
    }
    // Switches that only write files at the end do not need the callback, and the existing one
    // then stays in place.
    if (s_frame_hashes || s_save_slot >= 0 || s_load_slot >= 0 || s_change_disc || s_osd_frame || s_poke_frame ||
        s_menu_exit || s_wedge_frame)
        gpu_set_vblank_callback(checks_vblank);
}

void run_checks_slot_saved(int slot, const char* path)
{
    if (!s_state_out || !s_cpu)
        return;
    char dump[1100];
    // The slot is added to the state file's path with two digits: out.txt and slot 3 give
    // out.txt.slot03.
    std::snprintf(dump, sizeof dump, "%s.slot%02d", s_state_out, slot);
    // The pc is the one the save state unit reports for its last save; the load notification below
    // takes it from the CPU record.
    if (write_dump(dump, savestate_last_save_pc()))
        std::printf("tarnwheel: test switch PSX_TEST_SAVE_SLOT: %s dumped beside %s\n", path, dump);
}

// The machine as the load put it back, before the guest runs on.
void run_checks_slot_loaded(int slot, const char* path)
{
    if (!s_state_out || !s_cpu)
        return;
    char dump[1100];
    std::snprintf(dump, sizeof dump, "%s.load%02d", s_state_out, slot);
    if (write_dump(dump, s_cpu->pc))
        std::printf("tarnwheel: test switch PSX_TEST_STATE_OUT: %s loaded, dumped to %s\n", path, dump);
}

int run_checks_write_state(const CPUState& cpu)
{
    if (s_present_log) {
        // Taken off before the close, so that no later present writes to a closed file.
        sw_present_set_observer(nullptr);
        std::fclose(s_present_log);
        s_present_log = nullptr;
    }
    if (s_frame_hashes && std::fclose(s_frame_hashes) != 0)
        std::fprintf(stderr, "tarnwheel: cannot write the frame hash file\n");
    // Cleared whether or not the close worked; a VBlank that still comes, for instance during
    // shutdown, then hashes nothing.
    s_frame_hashes = nullptr;
    bool ok = true;
    if (s_gpu_recording) {
        // Cleared before the stop, so a second call does not stop the recording again. The
        // requests below are cleared for the same reason.
        s_gpu_recording = false;
        ok = stop_gpu_recording();
    }
    if (s_vram_out) {
        // The write stands left of the && so that it still happens after an earlier failure; one
        // bad path does not cost the other files.
        ok = write_vram(s_vram_out) && ok;
        s_vram_out = nullptr;
    }
    if (s_gpu_history) {
        ok = write_gpu_history(s_gpu_history) && ok;
        s_gpu_history = nullptr;
    }
    if (s_ram_out) {
        ok = write_ram(s_ram_out) && ok;
        s_ram_out = nullptr;
    }
    if (s_trace_out) {
        ok = write_traces(s_trace_out) && ok;
        s_trace_out = nullptr;
    }
    if (!s_state_out)
        return ok ? 1 : 0;
    ok = write_dump(s_state_out, cpu.pc) && ok;
    // Also ends the slot dumps, which need this path.
    s_state_out = nullptr;
    return ok ? 1 : 0;
}
