#pragma once
// What guest code may touch while a render pass runs: device reads the
// checkpoint cannot undo are refused, guest stores are routed (memory goes
// through, the few device registers drawing needs are forwarded, the rest
// is dropped by class), and VRAM writes outside the pass rectangle are
// journalled or refused. Pure rules; the buses and the renderer call them.
#include <cstddef>
#include <cstdint>

#include "machine/psx_mod_arena.h"

enum {
    RENDER_PASS_DROP_SPU = 0,
    RENDER_PASS_DROP_CD = 1,
    RENDER_PASS_DROP_TIMER = 2,
    RENDER_PASS_DROP_DMA = 3,
    RENDER_PASS_DROP_GPU = 4,
    RENDER_PASS_DROP_OTHER = 5,
    RENDER_PASS_DROP_CLASSES = 6,
};

enum {
    RENDER_PASS_VRAM_ALLOW = 0,
    RENDER_PASS_VRAM_JOURNAL = 1,
    RENDER_PASS_VRAM_REFUSE = 2,
};

constexpr int RENDER_PASS_JOURNAL_MAX = 64;

// Saved VRAM rectangles, rolled back newest first. Buffers only grow.
struct RenderPassJournal {
    int n;
    int x[RENDER_PASS_JOURNAL_MAX], y[RENDER_PASS_JOURNAL_MAX], w[RENDER_PASS_JOURNAL_MAX],
        h[RENDER_PASS_JOURNAL_MAX];
    uint16_t* rows[RENDER_PASS_JOURNAL_MAX];
    size_t cap[RENDER_PASS_JOURNAL_MAX];
};

extern "C" {
// 1 for a device whose state the checkpoint cannot restore: reading it
// during a pass is refused (render_pass_mmio_read_allowed).
int render_pass_read_uncheckpointed(uint32_t phys);
// -1 when a device store may be forwarded, else its drop class.
int render_pass_mmio_class(uint32_t phys, uint32_t val, uint32_t width);
// -1 when the store was carried out, forwarded or swallowed by cache
// isolation, else its drop class.
int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t addr, uint32_t val, uint32_t width);

int render_pass_vram_policy(const RenderPassJournal* j, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int can_journal, int* x, int* y, int* w, int* h);
int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int vram_w, int x, int y, int w, int h);
void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int vram_w);
void render_pass_journal_free(RenderPassJournal* j);

// The local-view scope: on while a local view or a local-pair eye runs.
void local_scope_set(int on);
int psx_mod_local_view_scope(void);
}
