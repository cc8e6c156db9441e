// libFuzzer target: the devices driven through the bus as a guest program
// drives them. The input is a list of actions on a bare machine (every
// device reset, RAM cleared): stores and loads of every width in the I/O
// window, most of them at real registers; RAM words, so DMA lists and
// blocks hold anything, at the edge of RAM too; GP0 bursts; and the clock
// moved on with the devices served. Whatever the guest does, the host must
// not crash, step outside its memory, trip undefined behaviour or hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/dma.h"
#include "controllers/sio.h"
#include "cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/timers.h"
#include "psx_memory.h"

namespace {

// One input's work: bounded so a run takes milliseconds. The clock also
// moves by what the devices charge (a DMA start holds the CPU for its
// list), so an input ends once the guest's time passes kMaxGuestCycles.
constexpr uint32_t kMaxActions = 4096;
constexpr uint64_t kMaxCycles = 4u << 20;
constexpr uint64_t kMaxGuestCycles = 16u << 20;

// The registers a guest touches; other selectors reach the SPU's block or
// any address of the window.
constexpr uint32_t kRegs[] = {
    // memory control, RAM size
    0x1F801000, 0x1F801004, 0x1F801008, 0x1F80100C, 0x1F801010, 0x1F801014, 0x1F801018, 0x1F80101C,
    0x1F801020, 0x1F801060,
    // SIO0, SIO1
    0x1F801040, 0x1F801044, 0x1F801048, 0x1F80104A, 0x1F80104E, 0x1F801050, 0x1F801054, 0x1F801058,
    0x1F80105A, 0x1F80105E,
    // I_STAT, I_MASK
    0x1F801070, 0x1F801074,
    // DMA channels 0-6: MADR, BCR, CHCR; DPCR, DICR
    0x1F801080, 0x1F801084, 0x1F801088, 0x1F801090, 0x1F801094, 0x1F801098, 0x1F8010A0, 0x1F8010A4,
    0x1F8010A8, 0x1F8010B0, 0x1F8010B4, 0x1F8010B8, 0x1F8010C0, 0x1F8010C4, 0x1F8010C8, 0x1F8010D0,
    0x1F8010D4, 0x1F8010D8, 0x1F8010E0, 0x1F8010E4, 0x1F8010E8, 0x1F8010F0, 0x1F8010F4,
    // root counters
    0x1F801100, 0x1F801104, 0x1F801108, 0x1F801110, 0x1F801114, 0x1F801118, 0x1F801120, 0x1F801124,
    0x1F801128,
    // CD-ROM
    0x1F801800, 0x1F801801, 0x1F801802, 0x1F801803,
    // GP0, GP1, MDEC
    0x1F801810, 0x1F801814, 0x1F801820, 0x1F801824,
    // SPU control: volumes, key on/off, modes, transfer address and FIFO,
    // control and status, reverb volumes
    0x1F801D80, 0x1F801D82, 0x1F801D84, 0x1F801D86, 0x1F801D88, 0x1F801D8A, 0x1F801D8C, 0x1F801D8E,
    0x1F801D90, 0x1F801D92, 0x1F801D94, 0x1F801D96, 0x1F801D98, 0x1F801D9A, 0x1F801DA2, 0x1F801DA4,
    0x1F801DA6, 0x1F801DA8, 0x1F801DAA, 0x1F801DAC, 0x1F801DAE, 0x1F801DB0, 0x1F801DB2,
};
constexpr uint32_t kRegCount = sizeof kRegs / sizeof kRegs[0];

struct Reader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint32_t u8()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    uint32_t u16() { return u8() | u8() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
};

// The devices charge the guest no drawing time (a list of 0x40000 nodes
// is handed to the GPU at once), so a few looping nodes of full-screen
// draws would keep the host drawing for hours. The rasteriser gets a
// budget of pixels per input; past it draws are dropped.
constexpr int64_t kDrawBudget = 8 << 20;
int64_t s_draw_left;
GpuRenderBackend s_table;

int64_t span(int a, int b, int c, int hi)
{
    int lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
    int up = a > b ? (a > c ? a : c) : (b > c ? b : c);
    lo = lo < 0 ? 0 : lo;
    up = up > hi ? hi : up;
    return up >= lo ? up - lo + 1 : 1;
}

bool draw_take(int64_t px)
{
    if (s_draw_left <= 0)
        return false;
    s_draw_left -= px < 1 ? 1 : px;
    return true;
}

int64_t rect_px(int w, int h)
{
    return (int64_t)(w < 1 ? 1 : w > 1024 ? 1024 : w) * (h < 1 ? 1 : h > 512 ? 512 : h);
}

int64_t tri_px(int x0, int y0, int x1, int y1, int x2, int y2)
{
    return span(x0, x1, x2, 1023) * span(y0, y1, y2, 511);
}

void b_fill(int x, int y, int w, int h, uint16_t c)
{
    if (draw_take(rect_px(w, h)))
        SW_BACKEND.fill_rect(x, y, w, h, c);
}
void b_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    if (draw_take(rect_px(w, h)))
        SW_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
}
void b_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c)
{
    if (draw_take(tri_px(x0, y0, x1, y1, x2, y2)))
        SW_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void b_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    if (draw_take(tri_px(x0, y0, x1, y1, x2, y2)))
        SW_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void b_tex(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
           uint16_t cx, uint16_t cy, uint16_t tp)
{
    if (draw_take(tri_px(x0, y0, x1, y1, x2, y2)))
        SW_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void b_shaded_tex(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1, int x2,
                  int y2, int u2, int v2, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp, int raw)
{
    if (draw_take(tri_px(x0, y0, x1, y1, x2, y2)))
        SW_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy,
                                                 tp, raw);
}
void b_rect(int x, int y, int w, int h, uint16_t c)
{
    if (draw_take(rect_px(w, h)))
        SW_BACKEND.draw_flat_rect(x, y, w, h, c);
}
void b_tex_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp)
{
    if (draw_take(rect_px(w, h)))
        SW_BACKEND.draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
}
void b_tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                       uint16_t tp)
{
    if (draw_take(rect_px(w, h)))
        SW_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void b_line(int x0, int y0, int x1, int y1, uint32_t c)
{
    if (draw_take(span(x0, x1, x1, 1023) + span(y0, y1, y1, 511)))
        SW_BACKEND.draw_line(x0, y0, x1, y1, c);
}
void b_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    if (draw_take(span(x0, x1, x1, 1023) + span(y0, y1, y1, 511)))
        SW_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

void machine_once()
{
    static bool ready;
    static CPUState cpu;
    if (ready)
        return;
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    char err[256];
    if (!memory_init_image(img.data(), img.size(), err, sizeof err))
        std::abort();
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    memory_set_cache_ctrl(0);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    s_table = SW_BACKEND;
    s_table.fill_rect = b_fill;
    s_table.copy_rect = b_copy;
    s_table.draw_flat_triangle = b_flat;
    s_table.draw_gouraud_triangle = b_gouraud;
    s_table.draw_textured_triangle = b_tex;
    s_table.draw_shaded_textured_triangle = b_shaded_tex;
    s_table.draw_flat_rect = b_rect;
    s_table.draw_textured_rect = b_tex_rect;
    s_table.draw_textured_rect_scaled = b_tex_rect_scaled;
    s_table.draw_line = b_line;
    s_table.draw_shaded_line = b_shaded_line;
    gr_backend_table_replace(&s_table);
    ready = true;
}

void machine_reset()
{
    std::memset(memory_get_ram_ptr(), 0, memory_get_ram_bytes());
    s_draw_left = kDrawBudget;
    psx_cycles_reset_for_boot();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
}

uint32_t pick_addr(Reader& in)
{
    const uint32_t s = in.u8();
    if (s < kRegCount)
        return kRegs[s];
    if (s < 0xE0)  // any SPU halfword: voices, control, reverb, the rest
        return 0x1F801C00u + 2 * (in.u8() | (s & 1) << 8);
    return 0x1F801000u + (in.u16() & 0x2FFFu);
}

void ram_word(uint32_t off, uint32_t v)
{
    uint8_t* ram = memory_get_ram_ptr();
    off &= (memory_get_ram_bytes() - 1) & ~3u;
    std::memcpy(ram + off, &v, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    machine_once();
    machine_reset();
    Reader in{data, size};
    uint64_t cycles = 0;
    for (uint32_t step = 0; step < kMaxActions && !in.empty() && psx_get_cycle_count() < kMaxGuestCycles; ++step) {
        const uint32_t k = in.u8();
        switch (k & 7) {
        case 0:
        case 1: {
            const uint32_t a = pick_addr(in) & ~3u;
            psx_write_word(a, in.u32());
            break;
        }
        case 2: {
            const uint32_t a = pick_addr(in) & ~1u;
            psx_write_half(a, (uint16_t)in.u16());
            break;
        }
        case 3: {
            const uint32_t a = pick_addr(in);
            psx_write_byte(a, (uint8_t)in.u8());
            break;
        }
        case 4: {
            const uint32_t a = pick_addr(in);
            const uint32_t w = (k >> 3) & 3;
            if (w == 0)
                (void)psx_read_byte(a);
            else if (w == 1)
                (void)psx_read_half(a & ~1u);
            else
                (void)psx_read_word(a & ~3u);
            break;
        }
        case 5: {
            // A RAM word anywhere, or one of the last 256 words of RAM.
            const uint32_t off = (k & 8) ? memory_get_ram_bytes() - 4 - 4 * in.u8() : (in.u32() & 0x1FFFFCu);
            ram_word(off, in.u32());
            break;
        }
        case 6: {
            uint32_t n = (in.u16() + 1) << ((k >> 3) & 7);
            if (cycles + n > kMaxCycles)
                n = (uint32_t)(kMaxCycles - cycles);
            cycles += n;
            if (n)
                psx_advance_cycles(n);
            psx_devices_service_to_now();
            break;
        }
        case 7: {
            // A run of words: to GP0, or to RAM from an offset.
            const uint32_t count = (k >> 4) + 1;
            if (k & 8) {
                for (uint32_t i = 0; i < count; ++i)
                    psx_write_word(0x1F801810u, in.u32());
            } else {
                const uint32_t off = in.u32() & 0x1FFFFCu;
                for (uint32_t i = 0; i < count; ++i)
                    ram_word(off + 4 * i, in.u32());
            }
            break;
        }
        }
    }
    psx_advance_cycles(4096);
    psx_devices_service_to_now();
    return 0;
}
