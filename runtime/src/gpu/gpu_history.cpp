// GPU histories and captures for the debugger (see the header). The call
// site of a transfer is what the diagnostic stamps hold when its command
// arrives: the function running, the host frame and, when the session has
// registered its CPU, the registers the debugger shows and the ten words
// at the guest stack pointer.
#include "gpu_history.h"

#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "psx_memory.h"

namespace {

A0HistEntry a0_history[GPU_A0_HISTORY];
int a0_history_count;
int a0_capture_slot = -1;

C0HistEntry c0_history_fwd[GPU_C0_HISTORY];
uint64_t c0_history_count_fwd;
int c0_capture_slot_fwd = -1;

GpuSqCapEntry sq_cap_buf[GPU_SQ_CAPTURE];
int sq_cap_count;
int sq_cap_armed;

uint32_t reg(int n) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[n] : 0; }

// The guest word at a virtual address, 0 beyond the RAM the machine has.
uint32_t ram_word(uint32_t vaddr)
{
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t phys = vaddr & 0x1FFFFFFFu;
    if (!ram || (uint64_t)phys + 4 > memory_get_ram_bytes())
        return 0;
    return (uint32_t)ram[phys] | (uint32_t)ram[phys + 1] << 8 | (uint32_t)ram[phys + 2] << 16 |
           (uint32_t)ram[phys + 3] << 24;
}

int c0_slot_of(int index)
{
    if (index < 0 || index >= gpu_get_c0_count())
        return -1;
    return c0_history_count_fwd > GPU_C0_HISTORY ? (int)((c0_history_count_fwd + (uint64_t)index) & 0xFF) : index;
}

const A0HistEntry* a0_at(int index) { return index >= 0 && index < a0_history_count ? &a0_history[index] : nullptr; }

}  // namespace

extern "C" {

void gpu_a0_history_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    if (a0_history_count >= GPU_A0_HISTORY) {
        a0_capture_slot = -1;
        return;
    }
    A0HistEntry& e = a0_history[a0_history_count];
    e = A0HistEntry{};
    e.x = x, e.y = y, e.w = w, e.h = h;
    e.func_addr = g_debug_current_func_addr;
    e.sp_val = reg(29), e.ra_val = reg(31), e.s1_val = reg(17), e.s2_val = reg(18);
    e.a0_val = reg(4), e.a1_val = reg(5);
    e.frame_stamp = (uint32_t)s_frame_count;
    if (debug_cpu_ptr)
        for (int k = 0; k < 10; ++k)
            e.stack[k] = ram_word(e.sp_val + 4u * (uint32_t)k);
    a0_capture_slot = a0_history_count++;
}

void gpu_a0_history_word(uint32_t word)
{
    if (a0_capture_slot < 0)
        return;
    A0HistEntry& e = a0_history[a0_capture_slot];
    if (e.word_count < 4)
        e.first_words[e.word_count] = word;
    ++e.word_count;
}

void gpu_a0_history_end(void) { a0_capture_slot = -1; }

void gpu_c0_history_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    const int slot = (int)(c0_history_count_fwd & 0xFF);
    C0HistEntry& e = c0_history_fwd[slot];
    e = C0HistEntry{};
    e.x = x, e.y = y, e.w = w, e.h = h;
    e.func_addr = g_debug_current_func_addr;
    e.sp_val = reg(29), e.s1_val = reg(17);
    e.frame = (uint32_t)s_frame_count;
    ++c0_history_count_fwd;
    c0_capture_slot_fwd = slot;
}

void gpu_c0_history_word(uint32_t word, int last)
{
    if (c0_capture_slot_fwd < 0)
        return;
    C0HistEntry& e = c0_history_fwd[c0_capture_slot_fwd];
    if (e.read_count < 4)
        e.first_words[e.read_count] = word;
    ++e.read_count;
    if (last)
        c0_capture_slot_fwd = -1;
}

void gpu_sq_capture_note(const int32_t* vx, const int32_t* vy, const uint32_t* color)
{
    if (!sq_cap_armed || sq_cap_count >= GPU_SQ_CAPTURE)
        return;
    GpuSqCapEntry& e = sq_cap_buf[sq_cap_count++];
    for (int k = 0; k < 4; ++k) {
        e.vx[k] = vx[k];
        e.vy[k] = vy[k];
        e.color[k] = color[k] & 0xFFFFFFu;
    }
}

int gpu_get_a0_count(void) { return a0_history_count; }

int gpu_get_a0_history(int index, int* x, int* y, int* w, int* h, uint32_t* fw0, uint32_t* fw1, int* wcount)
{
    const A0HistEntry* e = a0_at(index);
    if (!e)
        return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (fw0) *fw0 = e->first_words[0];
    if (fw1) *fw1 = e->first_words[1];
    if (wcount) *wcount = e->word_count;
    return 1;
}

int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* stack10)
{
    const A0HistEntry* e = a0_at(index);
    if (!e)
        return 0;
    if (func) *func = e->func_addr;
    if (sp) *sp = e->sp_val;
    if (ra) *ra = e->ra_val;
    if (s1) *s1 = e->s1_val;
    if (stack10) std::memcpy(stack10, e->stack, sizeof e->stack);
    return 1;
}

int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame)
{
    const A0HistEntry* e = a0_at(index);
    if (!e)
        return 0;
    if (s2) *s2 = e->s2_val;
    if (a0) *a0 = e->a0_val;
    if (a1) *a1 = e->a1_val;
    if (frame) *frame = e->frame_stamp;
    return 1;
}

uint64_t gpu_get_c0_total(void) { return c0_history_count_fwd; }

int gpu_get_c0_count(void)
{
    return c0_history_count_fwd > GPU_C0_HISTORY ? GPU_C0_HISTORY : (int)c0_history_count_fwd;
}

int gpu_get_c0_history(int index, int* x, int* y, int* w, int* h, uint32_t* func, uint32_t* sp, uint32_t* s1,
                       uint32_t* fw0, uint32_t* fw1, int* rcount)
{
    const int slot = c0_slot_of(index);
    if (slot < 0)
        return 0;
    const C0HistEntry& e = c0_history_fwd[slot];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (func) *func = e.func_addr;
    if (sp) *sp = e.sp_val;
    if (s1) *s1 = e.s1_val;
    if (fw0) *fw0 = e.first_words[0];
    if (fw1) *fw1 = e.first_words[1];
    if (rcount) *rcount = e.read_count;
    return 1;
}

uint32_t gpu_get_c0_frame(int index)
{
    const int slot = c0_slot_of(index);
    return slot < 0 ? 0 : c0_history_fwd[slot].frame;
}

void gpu_arm_shaded_quad_capture(void)
{
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuSqCapEntry** out)
{
    sq_cap_armed = 0;
    if (out)
        *out = sq_cap_buf;
    return sq_cap_count;
}

// The packet ring is not kept in this build: an empty ring of 12-word
// packets answers every question.
void gp0_ring_record(const uint32_t*, int) {}
void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint32_t gpu_gp0_ring_max_words(void) { return 12; }
int gpu_gp0_ring_dump_frame(uint32_t, GpuGp0RingEntry*, int) { return 0; }

void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest)
{
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
}

}  // extern "C"
