// Access rules of render passes. Everything the pass may change must be
// something the checkpoint puts back; what it cannot put back is refused
// (reads) or dropped (stores).
#include "render_pass_policy.h"

#include <cstdlib>
#include <cstring>

#include "geometry/ws_scene.h"

namespace {

int s_local_scope;

// Both ends are included, so hi is the last address of a register block, not the one after it.
bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// True only when the whole rectangle lies within the other; shared edges count as inside. A
// partial overlap is false.
bool inside(int x, int y, int w, int h, int rx, int ry, int rw, int rh)
{
    return x >= rx && y >= ry && x + w <= rx + rw && y + h <= ry + rh;
}

}  // namespace

// Devices whose state the checkpoint does not hold: pads and cards, the
// drive, the movie decoder, the sound chip.
extern "C" int render_pass_read_uncheckpointed(uint32_t phys)
{
    return in(phys, 0x1F801040u, 0x1F80105Fu) || in(phys, 0x1F801800u, 0x1F801803u) ||
           in(phys, 0x1F801820u, 0x1F801827u) || in(phys, 0x1F801C00u, 0x1F801FFFu);
}

extern "C" int render_pass_mmio_class(uint32_t phys, uint32_t val, uint32_t width)
{
    // Interrupt status and mask, DMA channel 2 (GPU), channel 6 (ordering table) and the DMA
    // control registers. This test must precede the general DMA range below, which contains the
    // last two blocks and would drop them.
    if (in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F8010A0u, 0x1F8010AFu) ||
        in(phys, 0x1F8010E0u, 0x1F8010F7u))
        return -1;
    if (phys == 0x1F801810u)
        return width == 4 ? -1 : RENDER_PASS_DROP_GPU;
    if (phys == 0x1F801814u) {
        // The command is the top byte: 0x04000002 gives 0x04 (DMA direction) and is forwarded,
        // while 0x05000000 (display start) is dropped. Stores narrower than a word never pass.
        const uint32_t cmd = val >> 24;
        return width == 4 && (cmd == 0x04u || cmd == 0x10u) ? -1 : RENDER_PASS_DROP_GPU;
    }
    if (in(phys, 0x1F801080u, 0x1F8010FFu))
        return RENDER_PASS_DROP_DMA;
    if (in(phys, 0x1F801C00u, 0x1F801FFFu))
        return RENDER_PASS_DROP_SPU;
    if (in(phys, 0x1F801800u, 0x1F801803u))
        return RENDER_PASS_DROP_CD;
    if (in(phys, 0x1F801100u, 0x1F80112Fu))
        return RENDER_PASS_DROP_TIMER;
    return RENDER_PASS_DROP_OTHER;
}

extern "C" int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t addr, uint32_t val, uint32_t width)
{
    // Must come before the masking below, which would fold these addresses onto RAM or devices:
    // 0xC0000000 would become 0.
    if (addr > 0xBFFFFFFFu)
        return RENDER_PASS_DROP_OTHER;
    // With the cache isolated, guest stores do not reach memory. The store counts as handled, not
    // as dropped.
    if (t->isolate_cache)
        return -1;
    uint32_t phys = addr & 0x1FFFFFFFu;
    // RAM repeats through the first 8 MB. The mask needs a power-of-two ram_size: with 2 MB,
    // address 0x80200010 becomes 0x200010 and then 0x10.
    if (phys < 0x800000u)
        phys &= t->ram_size - 1;
    if (phys < t->ram_size) {
        // Low byte first, as the guest is little-endian: 0x11223344 is stored as 44 33 22 11.
        for (uint32_t i = 0; i < width; ++i)
            t->ram[phys + i] = (uint8_t)(val >> (8 * i));
        return -1;
    }
    if (phys >= 0x1F800000u && phys < 0x1F800000u + t->scratchpad_size) {
        const uint32_t off = phys - 0x1F800000u;
        for (uint32_t i = 0; i < width && off + i < t->scratchpad_size; ++i)
            t->scratchpad[off + i] = (uint8_t)(val >> (8 * i));
        return -1;
    }
    if (!in(phys, 0x1F801000u, 0x1F803FFFu))
        return RENDER_PASS_DROP_OTHER;
    const int cls = render_pass_mmio_class(phys, val, width);
    if (cls >= 0)
        return cls;
    // The handler receives the guest's full address, not the masked one used for the decision.
    t->mmio_write(addr, val, width);
    return -1;
}

extern "C" int render_pass_vram_policy(const RenderPassJournal* j, int px, int py, int pw, int ph, int vram_w,
                                       int vram_h, int can_journal, int* x, int* y, int* w, int* h)
{
    // The rectangle is in and out: it is clipped to VRAM in place, and on JOURNAL the caller must
    // save the rectangle as returned, not the one it passed. Empty ones, before or after clipping,
    // touch nothing and are allowed.
    if (*w <= 0 || *h <= 0)
        return RENDER_PASS_VRAM_ALLOW;
    // Cutting the left edge also shortens the width: x -8 with w 20 becomes x 0 with w 12.
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*w > vram_w - *x)
        *w = vram_w - *x;
    if (*h > vram_h - *y)
        *h = vram_h - *y;
    if (*w <= 0 || *h <= 0)
        return RENDER_PASS_VRAM_ALLOW;
    if (inside(*x, *y, *w, *h, px, py, pw, ph))
        return RENDER_PASS_VRAM_ALLOW;
    if (!can_journal)
        return RENDER_PASS_VRAM_REFUSE;
    // One earlier entry must cover the write entirely. A write covered only partly, or only by
    // several entries together, gets its own entry, and the entries may then overlap.
    for (int i = 0; i < j->n; ++i)
        if (inside(*x, *y, *w, *h, j->x[i], j->y[i], j->w[i], j->h[i]))
            return RENDER_PASS_VRAM_ALLOW;
    if (j->n >= RENDER_PASS_JOURNAL_MAX)
        return RENDER_PASS_VRAM_REFUSE;
    if (j->n == RENDER_PASS_JOURNAL_MAX - 1) {
        // The last entry saves everything, so nothing later can escape it.
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return RENDER_PASS_VRAM_JOURNAL;
}

extern "C" int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int vram_w, int x, int y, int w,
                                       int h)
{
    // Every failure returns -1 with n unchanged, so a failed add leaves no half-made entry to roll
    // back.
    if (j->n >= RENDER_PASS_JOURNAL_MAX || w <= 0 || h <= 0)
        return -1;
    const int i = j->n;
    const size_t need = (size_t)w * (size_t)h;
    if (j->cap[i] < need) {
        // The result is held apart until checked, because a failed realloc leaves the old buffer
        // allocated and the slot must keep pointing to it.
        void* grown = std::realloc(j->rows[i], need * sizeof(uint16_t));
        if (!grown)
            return -1;
        j->rows[i] = (uint16_t*)grown;
        j->cap[i] = need;
    }
    // Saved rows are packed at a stride of w, while VRAM rows are vram_w pixels apart.
    for (int r = 0; r < h; ++r)
        std::memcpy(j->rows[i] + (size_t)r * w, vram + (size_t)(y + r) * vram_w + x, (size_t)w * sizeof(uint16_t));
    j->x[i] = x;
    j->y[i] = y;
    j->w[i] = w;
    j->h[i] = h;
    j->n = i + 1;
    return i;
}

extern "C" void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int vram_w)
{
    // The order matters where entries overlap: a later one may hold pixels the pass had already
    // changed. Going backwards, the oldest entry is copied last and its original pixels win.
    for (int i = j->n - 1; i >= 0; --i)
        for (int r = 0; r < j->h[i]; ++r)
            std::memcpy(vram + (size_t)(j->y[i] + r) * vram_w + j->x[i], j->rows[i] + (size_t)r * j->w[i],
                        (size_t)j->w[i] * sizeof(uint16_t));
    j->n = 0;
}

extern "C" void render_pass_journal_free(RenderPassJournal* j)
{
    // Runs over every slot, not just the first n, since rollback and clearing set n to 0 but leave
    // the buffers allocated.
    for (int i = 0; i < RENDER_PASS_JOURNAL_MAX; ++i) {
        std::free(j->rows[i]);
        j->rows[i] = nullptr;
        j->cap[i] = 0;
    }
    j->n = 0;
}

extern "C" void local_scope_set(int on)
{
    // Stored as exactly 0 or 1, and passed on so that the GPU side's widescreen code sees the same
    // scope as the mods.
    s_local_scope = on ? 1 : 0;
    gpu_ws_set_local_view_scope(s_local_scope);
}

extern "C" int psx_mod_local_view_scope(void) { return s_local_scope; }
