// The state writer. One body serves four sinks: an atomic file and a
// growing compressed buffer (each section of 256 bytes or more deflated at
// level 1), a raw buffer and a caller's reusable raw buffer (rewind), where
// the exact size is reserved first and devices write their payloads in
// place. Raw saves with VRAM row tracking serve VRAM from a mirror kept up
// to date by the dirty rows alone.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "controllers/sio_state.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_vram_dirty.h"
#include "host/host_zero.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_arena.h"
#include "machine/ram_pages_written.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/psx_video_timing.h"
#include "media/spu.h"
#include "media/timers.h"
#include "mods/mod_snapshot.h"
#include "ostrel_atomic_file.h"
#include "pst_wire.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "states/boot_state.h"
#include "states/boot_state_wire.h"

using namespace boot_state_wire;

namespace {

// The one save armed for the moment the game starts (empty: none).
char s_capture_path[512];
uint32_t s_capture_checksum, s_capture_entry_pc;

struct BsOut {
    OstrelAtomicFile* f;  // the file being written, or null
    uint8_t* data;        // the buffer otherwise
    size_t len;
    size_t cap;
    int no_zlib;  // raw mode
    uint64_t base;   // raw in place: in, the buffer's stamp; then the count it was current at (0: unknown)
    uint64_t stamp;  // raw in place: the stamp of what it holds after the save
    int stamped;     // raw in place for a caller that keeps stamps (the ring)
};

uint16_t s_vram_mirror[1024 * 512];
int s_vram_mirror_valid;
uint32_t s_last_vram_dirty_rows;
int s_last_vram_incremental;

// Change tracking for raw saves into reused buffers. Every raw save in
// place moves the count on and gives each RAM page, sound RAM page and
// VRAM row written since the last one that count; a buffer written at
// count n then needs only what carries a count above n. A stamp is the
// count with the buffer's layout (an index into s_layouts) above it.
constexpr uint64_t kCountMask = (uint64_t(1) << 48) - 1;
uint64_t s_change_count;
uint64_t s_ram_page_count[PSX_RAM_PAGES];
uint64_t s_spu_page_count[SPU_RAM_PAGES];
uint64_t s_vram_row_count[512];
uint32_t s_pages_copied;
int s_vram_all_changed = 1;  // every row counts as changed at the next count
uint64_t s_vram_mirror_count;  // the change count the mirror is current at

// The section sizes that fix where every section lies.
struct RawLayout {
    size_t n[16];
    bool operator==(const RawLayout&) const = default;
};
RawLayout s_layouts[15];
uint32_t s_layout_count;

// 1-based index of the layout, 0 when the table is full.
uint32_t layout_id(const RawLayout& l)
{
    for (uint32_t i = 0; i < s_layout_count; ++i)
        if (s_layouts[i] == l)
            return i + 1;
    if (s_layout_count == sizeof s_layouts / sizeof s_layouts[0])
        return 0;
    s_layouts[s_layout_count] = l;
    return ++s_layout_count;
}

void count_vram_rows(uint64_t n);

void count_changes()
{
    const uint64_t n = ++s_change_count;
    for (uint32_t p = 0; p < PSX_RAM_PAGES; ++p)
        if (g_psx_ram_page_written[p]) {
            g_psx_ram_page_written[p] = 0;
            s_ram_page_count[p] = n;
        }
    for (uint32_t p = 0; p < SPU_RAM_PAGES; ++p)
        if (g_spu_ram_page_written[p]) {
            g_spu_ram_page_written[p] = 0;
            s_spu_page_count[p] = n;
        }
    count_vram_rows(n);
}

// bytes from src to dst, whole when base is 0, else only the pages of
// unit bytes whose count is above base.
void copy_changed(uint8_t* dst, const uint8_t* src, size_t bytes, size_t unit, const uint64_t* count, uint64_t base)
{
    if (!base) {
        host_copy_uncached(dst, src, bytes);
        s_pages_copied += (uint32_t)(bytes / unit);
        return;
    }
    const size_t units = bytes / unit;
    for (size_t i = 0; i < units;) {
        if (count[i] <= base) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < units && count[j] > base)
            ++j;
        host_copy_uncached(dst + i * unit, src + i * unit, (j - i) * unit);
        s_pages_copied += (uint32_t)(j - i);
        i = j;
    }
}

// Scratch reused across saves: device payloads and deflated sections.
uint8_t* s_scratch;
size_t s_scratch_cap;
uint8_t* s_deflated;
size_t s_deflated_cap;

bool grow_scratch(uint8_t** buf, size_t* cap, size_t need)
{
    if (*cap >= need)
        return true;
    uint8_t* p = static_cast<uint8_t*>(std::realloc(*buf, need));
    if (!p)
        return false;
    *buf = p;
    *cap = need;
    return true;
}

// Room for n more bytes: raw mode in 64 KiB steps, the compressed buffer
// by doubling from 256 KiB.
bool reserve(BsOut* o, size_t n)
{
    if (o->f)
        return true;
    if (n > SIZE_MAX - o->len)
        return false;
    const size_t need = o->len + n;
    if (need <= o->cap)
        return true;
    size_t cap;
    if (o->no_zlib) {
        if (need > SIZE_MAX - 0xFFFF)
            return false;
        cap = (need + 0xFFFF) & ~size_t(0xFFFF);
    } else {
        cap = o->cap ? o->cap : 0x40000;
        while (cap < need) {
            if (cap > SIZE_MAX / 2)
                return false;
            cap *= 2;
        }
    }
    uint8_t* p = static_cast<uint8_t*>(std::realloc(o->data, cap));
    if (!p)
        return false;
    o->data = p;
    o->cap = cap;
    return true;
}

bool put(BsOut* o, const void* p, size_t n)
{
    if (o->f)
        return ostrel_atomic_file_write(o->f, p, n) == 1;
    if (!reserve(o, n))
        return false;
    if (n)
        std::memcpy(o->data + o->len, p, n);
    o->len += n;
    return true;
}

bool put_record(BsOut* o, uint32_t tag, uint32_t flags, uint64_t length)
{
    uint8_t b[kRecordBytes];
    PstW w;
    pst_w_init(&w, b, sizeof b);
    pst_w_u32(&w, tag);
    pst_w_u32(&w, flags);
    pst_w_u64(&w, length);
    return put(o, b, sizeof b);
}

// Raw mode into a buffer: the record goes out and the payload's room is
// handed back for the device to fill in place.
uint8_t* raw_payload(BsOut* o, uint32_t tag, size_t n)
{
    if (!put_record(o, tag, 0, n) || !reserve(o, n))
        return nullptr;
    uint8_t* at = o->data + o->len;
    o->len += n;
    return at;
}

bool in_place(const BsOut* o) { return o->no_zlib && !o->f; }

bool write_section(BsOut* o, uint32_t tag, const uint8_t* p, size_t n)
{
    if (!o->no_zlib && n >= kCompressFrom && n <= 0xFFFFFFFFu) {
        uLongf out = compressBound((uLong)n);
        if (grow_scratch(&s_deflated, &s_deflated_cap, out) &&
            compress2(s_deflated, &out, p, (uLong)n, 1) == Z_OK) {
            uint8_t raw_len[4];
            PstW w;
            pst_w_init(&w, raw_len, 4);
            pst_w_u32(&w, (uint32_t)n);
            return put_record(o, tag, kFlagZlib, 4 + (uint64_t)out) && put(o, raw_len, 4) &&
                   put(o, s_deflated, out);
        }
    }
    return put_record(o, tag, 0, n) && put(o, p, n);
}

// A payload produced by fill into n bytes: in place in raw mode, else into
// scratch and framed.
template <class Fill>
bool write_filled(BsOut* o, uint32_t tag, size_t n, Fill fill)
{
    if (in_place(o)) {
        uint8_t* at = raw_payload(o, tag, n);
        return at && fill(at);
    }
    if (!grow_scratch(&s_scratch, &s_scratch_cap, n ? n : 1))
        return false;
    return fill(s_scratch) && write_section(o, tag, s_scratch, n);
}

// GTE data register 31 is the leading-bit count of register 30.
uint32_t lzcs_of(uint32_t v)
{
    const uint32_t x = (v & 0x80000000u) ? ~v : v;
    return x ? (uint32_t)__builtin_clz(x) : 32u;
}

bool write_cpu(BsOut* o, const CPUState* cpu)
{
    return write_filled(o, BS_SEC_CPU, kCpuBytes, [cpu](uint8_t* p) {
        PstW w;
        pst_w_init(&w, p, kCpuBytes);
        int ok = 1;
        for (uint32_t v : cpu->gpr)
            ok &= pst_w_u32(&w, v);
        ok &= pst_w_u32(&w, cpu->pc) & pst_w_u32(&w, cpu->hi) & pst_w_u32(&w, cpu->lo);
        for (uint32_t v : cpu->cop0)
            ok &= pst_w_u32(&w, v);
        for (int i = 0; i < 32; ++i)
            ok &= pst_w_u32(&w, i == 31 ? lzcs_of(cpu->gte_data[30]) : cpu->gte_data[i]);
        for (uint32_t v : cpu->gte_ctrl)
            ok &= pst_w_u32(&w, v);
        return ok == 1;
    });
}

bool write_cpu_timing(BsOut* o, const CPUState* cpu)
{
    const uint64_t now = psx_cycle_count;
    auto left = [now](uint64_t done) {
        const uint64_t d = done > now ? done - now : 0;
        return (uint32_t)(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : d);
    };
    return write_filled(o, BS_SEC_CPUTIM, kCpuTimingBytes, [&](uint8_t* p) {
        PstW w;
        pst_w_init(&w, p, kCpuTimingBytes);
        return pst_w_u32(&w, left(cpu->gte_ts_done)) && pst_w_u32(&w, left(cpu->muldiv_ts_done)) &&
               pst_w_bytes(&w, cpu->read_absorb, sizeof cpu->read_absorb) && pst_w_u8(&w, cpu->read_absorb_which) &&
               pst_w_u8(&w, cpu->read_fudge) && pst_w_u8(&w, cpu->ld_which_t) && pst_w_u32(&w, cpu->ld_absorb) &&
               w.written == kCpuTimingBytes;
    });
}

// VRAM rows the GPU marked since the last raw save in place get the change
// count (every row when it cannot be told which: tracking just came on, a
// load replaced VRAM, or a hardware renderer drew unseen in between).
bool vram_rows_tracked() { return gpu_vram_dirty_tracking() && gr_backend_is_software() && gpu_get_vram(); }

void count_vram_rows(uint64_t n)
{
    if (!vram_rows_tracked()) {
        s_vram_all_changed = 1;
        s_vram_mirror_valid = 0;
        return;
    }
    s_last_vram_dirty_rows = s_vram_all_changed ? 512 : gpu_vram_dirty_row_count();
    if (s_last_vram_dirty_rows >= 512) {
        for (uint64_t& c : s_vram_row_count)
            c = n;
    } else {
        const uint64_t* mask = gpu_vram_dirty_mask();
        for (uint32_t y = 0; y < 512; ++y)
            if (mask[y >> 6] >> (y & 63) & 1)
                s_vram_row_count[y] = n;
    }
    s_vram_all_changed = 0;
    gpu_vram_dirty_clear();
}

// A raw save with row tracking and no earlier capture to build on: the
// mirror takes the rows changed since it was last brought up to date (all
// of them the first time) and serves the section.
void sync_vram_mirror_for_save()
{
    const uint16_t* live = reinterpret_cast<const uint16_t*>(gpu_get_vram());
    if (s_vram_mirror_valid && s_last_vram_dirty_rows < 512) {
        for (uint32_t y = 0; y < 512; ++y)
            if (s_vram_row_count[y] > s_vram_mirror_count)
                std::memcpy(s_vram_mirror + y * 1024, live + y * 1024, 2048);
        s_last_vram_incremental = 1;
    } else {
        std::memcpy(s_vram_mirror, live, sizeof s_vram_mirror);
        s_vram_mirror_valid = 1;
        s_last_vram_incremental = 0;
    }
    s_vram_mirror_count = s_change_count;
}

// With the verify switch on, the section against VRAM as the renderer reads
// it out; a difference is put right and every row counts as changed.
void verify_vram_section(uint8_t* at)
{
    if (!gpu_vram_dirty_verify_enabled())
        return;
    static uint16_t check[1024 * 512];
    gr_vram_transfer_out(0, 0, 1024, 512, check);
    if (std::memcmp(check, at, sizeof check) == 0)
        return;
    std::fprintf(stderr, "tarnwheel: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                 s_last_vram_dirty_rows, s_last_vram_incremental);
    std::fflush(stderr);
    std::memcpy(at, check, sizeof check);
    s_vram_mirror_valid = 0;
    s_vram_all_changed = 1;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

bool write_vram(BsOut* o)
{
    if (in_place(o) && vram_rows_tracked()) {
        uint8_t* at = raw_payload(o, BS_SEC_VRAM, kVramBytes);
        if (!at)
            return false;
        if (o->base) {
            // Straight from VRAM: the rows changed since the buffer's capture.
            copy_changed(at, gpu_get_vram(), kVramBytes, 2048, s_vram_row_count, o->base);
            s_last_vram_incremental = 1;
        } else if (o->stamped) {
            // A fresh ring buffer: all of VRAM, straight, as the mirror
            // would only hold the same rows after copying the changed ones.
            copy_changed(at, gpu_get_vram(), kVramBytes, 2048, s_vram_row_count, 0);
            s_last_vram_incremental = 0;
        } else {
            sync_vram_mirror_for_save();
            copy_changed(at, reinterpret_cast<const uint8_t*>(s_vram_mirror), kVramBytes, 2048, s_vram_row_count, 0);
        }
        verify_vram_section(at);
        return true;
    }
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
    if (in_place(o)) {
        uint8_t* at = raw_payload(o, BS_SEC_VRAM, kVramBytes);
        if (!at)
            return false;
        if (((uintptr_t)at & 1) == 0) {
            gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(at));
        } else {
            static uint16_t tmp[1024 * 512];
            gr_vram_transfer_out(0, 0, 1024, 512, tmp);
            std::memcpy(at, tmp, kVramBytes);
        }
        return true;
    }
    static uint16_t tmp[1024 * 512];
    gr_vram_transfer_out(0, 0, 1024, 512, tmp);
    return write_section(o, BS_SEC_VRAM, reinterpret_cast<const uint8_t*>(tmp), kVramBytes);
}

template <class Fill>
bool write_words(BsOut* o, uint32_t tag, uint32_t count, Fill word)
{
    return write_filled(o, tag, 4 * (size_t)count, [&](uint8_t* p) {
        PstW w;
        pst_w_init(&w, p, 4 * (size_t)count);
        int ok = 1;
        for (uint32_t i = 0; i < count; ++i)
            ok &= pst_w_u32(&w, word(i));
        return ok == 1;
    });
}

// The load-delay stage; one the file cannot hold fails the save.
bool write_cpu_exec(BsOut* o)
{
    DirtyRamLoadDelay d{};
    dirty_ram_ld_delay_save(&d);
    if (!d.armed || d.old == d.val)
        d = DirtyRamLoadDelay{};
    if (d.rt > 31 || d.age >= 2 || (d.armed && (d.rt == 0 || (d.next & 3))))
        return false;
    const uint32_t words[9] = {d.old, d.next, 0, 0, 0, d.rt, d.val, d.age, d.armed ? 1u : 0u};
    return write_words(o, BS_SEC_CPU_EXEC, 9, [&](uint32_t i) { return words[i]; });
}

bool write_resume_sections(BsOut* o)
{
    const uint32_t sched[4] = {psx_scheduler_return_tcb(), 0, 0, 0};
    if (!write_words(o, BS_SEC_SCHED, 4, [&](uint32_t i) { return sched[i]; }))
        return false;
    if (!write_filled(o, BS_SEC_IRQ_TIMING, PSX_IRQ_TIMING_SECTION_BYTES, [](uint8_t* p) {
            PstW w;
            pst_w_init(&w, p, PSX_IRQ_TIMING_SECTION_BYTES);
            return interrupts_timing_snapshot_write(&w) == 1;
        }))
        return false;
    uint32_t mc[18];
    memory_control_get(mc);
    return write_words(o, BS_SEC_MEMCTRL, 18, [&](uint32_t i) { return mc[i]; });
}

bool add(size_t* total, size_t n)
{
    if (n > SIZE_MAX - *total)
        return false;
    *total += n;
    return true;
}

// The exact size of a raw save, so the buffer is reserved once.
bool raw_capture_bytes(bool cpu, bool gcs, uint32_t modmem, size_t mod_host, size_t* out)
{
    size_t total = kHeaderBytes;
    const size_t always[] = {kCpuBytes,
                             memory_get_ram_bytes(),
                             PSX_SCRATCH_SIZE,
                             PSX_IRQ_SECTION_BYTES,
                             TIMERS_SNAPSHOT_BYTES,
                             8,
                             gpu_snapshot_bytes(),
                             kGpuBusyBytes,
                             kVblankEdgeBytes,
                             kVramBytes,
                             spu_snapshot_bytes(),
                             spu_get_ram_bytes(),
                             cdrom_snapshot_bytes(),
                             dma_snapshot_bytes(),
                             sio_snapshot_bytes(),
                             4 * (size_t)dirty_ram_get_bitmap_word_count(),
                             mdec_snapshot_bytes(),
                             kIcacheBytes,
                             4,
                             spu_cd_snapshot_bytes()};
    bool ok = true;
    for (size_t n : always)
        ok = ok && add(&total, kRecordBytes) && add(&total, n);
    if (modmem)
        ok = ok && add(&total, kRecordBytes + (size_t)modmem);
    if (cpu)
        ok = ok && add(&total, kRecordBytes + kCpuTimingBytes);
    if (gcs)
        ok = ok && add(&total, kRecordBytes + 12);
    ok = ok && add(&total, kRecordBytes + kCpuExecBytes);
    if (boot_state_resume_sections_enabled())
        ok = ok && add(&total, 200);
    if (mod_host)
        ok = ok && add(&total, kRecordBytes) && add(&total, mod_host);
    *out = total;
    return ok;
}

bool raw_capture_reserve(BsOut* o, const CPUState* cpu, bool gcs, uint32_t modmem, size_t mod_host)
{
    size_t total = 0;
    return raw_capture_bytes(cpu != nullptr, gcs, modmem, mod_host, &total) && reserve(o, total);
}

bool save_sections(BsOut* o, const CPUState* cpu, bool gcs, uint32_t modmem, const uint8_t* mod_host,
                   size_t mod_host_len)
{
    if (!write_cpu(o, cpu))
        return false;
    const uint32_t ram_bytes = memory_get_ram_bytes();
    if (in_place(o)) {
        uint8_t* at = raw_payload(o, BS_SEC_RAM, ram_bytes);
        if (!at)
            return false;
        copy_changed(at, memory_get_ram_ptr(), ram_bytes, 4096, s_ram_page_count, o->base);
    } else if (!write_section(o, BS_SEC_RAM, memory_get_ram_ptr(), ram_bytes)) {
        return false;
    }
    const uint8_t* spad = memory_get_scratchpad_ptr();
    if (!spad || !write_section(o, BS_SEC_SPAD, spad, PSX_SCRATCH_SIZE))
        return false;
    if (modmem && !write_filled(o, BS_SEC_MODMEM, modmem, [](uint8_t* p) {
            psx_mod_memory_snapshot_write(p);
            return true;
        }))
        return false;
    if (!write_filled(o, BS_SEC_IRQ, PSX_IRQ_SECTION_BYTES, [](uint8_t* p) {
            PstW w;
            pst_w_init(&w, p, PSX_IRQ_SECTION_BYTES);
            return interrupts_snapshot_write(&w) == 1 && w.written == PSX_IRQ_SECTION_BYTES;
        }))
        return false;
    if (!write_filled(o, BS_SEC_TIMER, TIMERS_SNAPSHOT_BYTES,
                      [](uint8_t* p) { return timers_snapshot_write(p, TIMERS_SNAPSHOT_BYTES) == 1; }))
        return false;
    const uint64_t clock = psx_cycle_count;
    if (!write_filled(o, BS_SEC_CLOCK, 8, [clock](uint8_t* p) {
            PstW w;
            pst_w_init(&w, p, 8);
            return pst_w_u64(&w, clock) == 1;
        }))
        return false;
    if (!write_filled(o, BS_SEC_GPU, gpu_snapshot_bytes(), [](uint8_t* p) { return gpu_snapshot_write(p) == 1; }))
        return false;
    const uint64_t ready = gpu_busy_ready_cycle();
    const uint64_t busy = ready > clock ? std::min(ready - clock, kGpuBusyMaxCycles) : 0;
    if (!write_filled(o, BS_SEC_GPU_BUSY, kGpuBusyBytes, [busy](uint8_t* p) {
            PstW w;
            pst_w_init(&w, p, kGpuBusyBytes);
            return pst_w_u64(&w, busy) == 1;
        }))
        return false;
    const uint32_t edge = psx_video_timing_edge_line();
    if (!write_words(o, BS_SEC_VBLANK_EDGE, 1, [edge](uint32_t) { return edge; }))
        return false;
    if (!write_vram(o))
        return false;
    if (!write_filled(o, BS_SEC_SPU, spu_snapshot_bytes(), [](uint8_t* p) {
            spu_snapshot_write(p);
            return true;
        }))
        return false;
    const uint8_t* spu_ram = spu_get_ram_ptr();
    if (!spu_ram)
        return false;
    if (in_place(o)) {
        uint8_t* at = raw_payload(o, BS_SEC_SPURAM, spu_get_ram_bytes());
        if (!at)
            return false;
        copy_changed(at, spu_ram, spu_get_ram_bytes(), 4096, s_spu_page_count, o->base);
    } else if (!write_section(o, BS_SEC_SPURAM, spu_ram, spu_get_ram_bytes())) {
        return false;
    }
    const uint32_t cd_bytes = cdrom_snapshot_bytes();
    if (!write_filled(o, BS_SEC_CDROM, cd_bytes,
                      [cd_bytes](uint8_t* p) { return cdrom_snapshot_write(p, cd_bytes) == 1; }))
        return false;
    if (!write_filled(o, BS_SEC_DMA, dma_snapshot_bytes(), [](uint8_t* p) {
            dma_snapshot_write(p);
            return true;
        }))
        return false;
    if (!write_filled(o, BS_SEC_SIO, sio_snapshot_bytes(), [](uint8_t* p) {
            sio_snapshot_write(p);
            return true;
        }))
        return false;
    const uint32_t mdec_bytes = mdec_snapshot_bytes();
    if (!mdec_bytes || !write_filled(o, BS_SEC_MDEC, mdec_bytes, [](uint8_t* p) { return mdec_snapshot_write(p) == 1; }))
        return false;
    if (!write_words(o, BS_SEC_ICACHE, PSX_ICACHE_WORDS, [](uint32_t i) { return g_psx_icache_tv[i]; }))
        return false;
    if (!write_words(o, BS_SEC_DIRTY, dirty_ram_get_bitmap_word_count(),
                     [](uint32_t i) { return dirty_ram_get_bitmap_word(i); }))
        return false;
    const uint32_t started = fntrace_is_game_started() ? 1u : 0u;
    if (!write_words(o, BS_SEC_GAME_START, 1, [started](uint32_t) { return started; }))
        return false;
    if (!write_filled(o, BS_SEC_SPUCD, spu_cd_snapshot_bytes(), [](uint8_t* p) {
            spu_cd_snapshot_write(p);
            return true;
        }))
        return false;
    if (cpu && !write_cpu_timing(o, cpu))
        return false;
    if (gcs) {
        uint32_t g[3];
        psx_guest_cycle_scale_snapshot(g);
        if (!write_words(o, BS_SEC_GCS, 3, [&](uint32_t i) { return g[i]; }))
            return false;
    }
    if (!write_cpu_exec(o))
        return false;
    if (boot_state_resume_sections_enabled() && !write_resume_sections(o))
        return false;
    // Last, so every device is in place before the plug-ins' state.
    return !mod_host_len || write_section(o, BS_SEC_MOD_HOST, mod_host, mod_host_len);
}

// The sections and the header, with the plug-ins' state already taken.
int save_with_mod_host(BsOut* o, const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                       const uint8_t* mod_host, size_t mod_host_len)
{
    const bool gcs = psx_guest_cycle_scale_config() != 1;
    const uint32_t modmem = psx_mod_memory_snapshot_bytes();
    uint32_t count = 22;
    if (modmem)
        ++count;
    if (gcs)
        ++count;
    if (boot_state_resume_sections_enabled())
        count += 3;
    if (mod_host_len)
        ++count;
    if (in_place(o) && !raw_capture_reserve(o, cpu, gcs, modmem, mod_host_len))
        return 0;
    if (in_place(o)) {
        // What changed is counted here, after the devices caught up and
        // before any section is written.
        count_changes();
        s_pages_copied = 0;
        const RawLayout l = {{memory_get_ram_bytes(), modmem, gcs ? 1u : 0u, cpu ? 1u : 0u,
                              (size_t)boot_state_resume_sections_enabled(), gpu_snapshot_bytes(), spu_snapshot_bytes(),
                              spu_get_ram_bytes(), cdrom_snapshot_bytes(), dma_snapshot_bytes(), sio_snapshot_bytes(),
                              dirty_ram_get_bitmap_word_count(), mdec_snapshot_bytes(), spu_cd_snapshot_bytes(),
                              (size_t)gpu_vram_dirty_tracking(), mod_host_len}};
        const uint64_t id = layout_id(l);
        const uint64_t since = o->base;
        o->base = id && since >> 48 == id && (since & kCountMask) < s_change_count ? since & kCountMask : 0;
        o->stamp = id ? id << 48 | s_change_count : 0;
    }

    uint8_t head[kHeaderBytes];
    PstW w;
    pst_w_init(&w, head, sizeof head);
    pst_w_u32(&w, kMagic);
    pst_w_u32(&w, mod_host_len ? kVersionModHost : kVersion);
    pst_w_u32(&w, bios_checksum);
    pst_w_u32(&w, entry_pc);
    pst_w_u32(&w, codegen_hash());
    pst_w_i32(&w, kAbiTag);
    pst_w_u32(&w, kCodegenVer);
    pst_w_u32(&w, count);
    pst_w_u32(&w, boot_state_layout_cookie());
    return put(o, head, sizeof head) && save_sections(o, cpu, gcs, modmem, mod_host, mod_host_len) ? 1 : 0;
}

// The writer itself.
int boot_state_save_to(BsOut* o, const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc)
{
    // The CPU section needs the record; every caller has one.
    if (!cpu || !psx_mod_snapshot_ready())
        return 0;
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();

    // The plug-ins' state is taken once the devices are current; a failed
    // capture, or one too large for any loader, fails the save.
    uint8_t* mod_host = nullptr;
    size_t mod_host_len = 0;
    if (!psx_mod_snapshot_capture(&mod_host, &mod_host_len))
        return 0;
    const int ok =
        mod_host_len <= kModHostCap && save_with_mod_host(o, cpu, bios_checksum, entry_pc, mod_host, mod_host_len);
    std::free(mod_host);
    return ok;
}

int save_buffer_ex(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                   size_t* out_len, int no_zlib)
{
    if (out_data)
        *out_data = nullptr;
    if (out_len)
        *out_len = 0;
    if (!out_data || !out_len)
        return 0;
    if (no_zlib) {
        uint8_t* data = nullptr;
        size_t cap = 0, len = 0;
        if (!boot_state_capture_raw(cpu, bios_checksum, entry_pc, &data, &cap, &len)) {
            std::free(data);
            return 0;
        }
        *out_data = data;
        *out_len = len;
        return 1;
    }
    BsOut o{nullptr, static_cast<uint8_t*>(std::malloc(0x200000)), 0, 0x200000, 0, 0, 0, 0};
    if (!o.data)
        return 0;
    if (!boot_state_save_to(&o, cpu, bios_checksum, entry_pc)) {
        std::free(o.data);
        return 0;
    }
    *out_data = o.data;
    *out_len = o.len;
    return 1;
}

}  // namespace

namespace boot_state_wire {

void vram_mirror_loaded(const uint8_t* pixels)
{
    s_vram_all_changed = 1;
    if (gpu_vram_dirty_tracking()) {
        std::memcpy(s_vram_mirror, pixels, kVramBytes);
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        s_vram_mirror_valid = 0;
    }
}

}  // namespace boot_state_wire

extern "C" {

int boot_state_save(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path)
{
    if (!path || !path[0] || !psx_mod_snapshot_ready())
        return 0;
    BsOut o{ostrel_atomic_file_begin(path, kBootStateMaxBytes), nullptr, 0, 0, 0, 0, 0, 0};
    if (!o.f) {
        std::fprintf(stderr, "boot_state: cannot write %s (%s)\n", path, std::strerror(ostrel_atomic_file_last_error()));
        return 0;
    }
    if (!boot_state_save_to(&o, cpu, bios_checksum, entry_pc)) {
        std::fprintf(stderr, "boot_state: save to %s failed; the old file stays\n", path);
        ostrel_atomic_file_abort(o.f);
        return 0;
    }
    if (ostrel_atomic_file_commit(o.f) != 1) {
        std::fprintf(stderr, "boot_state: cannot write %s (%s); the old file stays\n", path,
                     std::strerror(ostrel_atomic_file_last_error()));
        return 0;
    }
    return 1;
}

int boot_state_save_buffer(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           size_t* out_len)
{
    return save_buffer_ex(cpu, bios_checksum, entry_pc, out_data, out_len, 0);
}

int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len)
{
    return save_buffer_ex(cpu, bios_checksum, entry_pc, out_data, out_len, 1);
}

// A raw save into the caller's buffer; stamped when the caller keeps the
// stamp handed out.
static int capture_raw_into(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                            size_t* capacity, size_t* out_len, uint64_t* stamp, int stamped)
{
    BsOut o{nullptr, *data, 0, *capacity, 1, *data ? *stamp : 0, 0, stamped};
    const int ok = boot_state_save_to(&o, cpu, bios_checksum, entry_pc);
    *data = o.data;
    *capacity = o.cap;
    *stamp = ok ? o.stamp : 0;
    if (ok && out_len)
        *out_len = o.len;
    return ok;
}

int boot_state_capture_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                           size_t* capacity, size_t* out_len)
{
    if (!data || !capacity || (*data == nullptr) != (*capacity == 0))
        return 0;
    uint64_t none = 0;
    return capture_raw_into(cpu, bios_checksum, entry_pc, data, capacity, out_len, &none, 0);
}

int boot_state_capture_raw_since(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                                 size_t* capacity, size_t* out_len, uint64_t* stamp)
{
    if (!data || !capacity || !stamp || (*data == nullptr) != (*capacity == 0))
        return 0;
    return capture_raw_into(cpu, bios_checksum, entry_pc, data, capacity, out_len, stamp, 1);
}

size_t boot_state_raw_capture_bytes(void)
{
    size_t total = 0;
    return raw_capture_bytes(true, psx_guest_cycle_scale_config() != 1, psx_mod_memory_snapshot_bytes(), 0, &total)
               ? total
               : 0;
}

uint32_t boot_state_last_raw_pages_copied(void) { return s_pages_copied; }

int boot_state_resume_sections_enabled(void) { return 0; }

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }

void boot_state_vram_mirror_reset(void)
{
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

int boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc)
{
    const size_t n = path ? std::strlen(path) : 0;
    if (!n || n >= sizeof s_capture_path) {
        s_capture_path[0] = 0;
        return 0;
    }
    std::memcpy(s_capture_path, path, n + 1);
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
    return 1;
}

void boot_state_trigger_capture(CPUState* cpu)
{
    if (!s_capture_path[0] || !cpu)
        return;
    char path[sizeof s_capture_path];
    std::memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = 0;
    if (!boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path))
        std::fprintf(stderr, "boot_state: the capture at game start could not be written to %s\n", path);
}
}
