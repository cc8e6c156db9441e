// The state checker and loader. The header is checked against this build
// and session; then every section is framed, capped by what its tag can
// hold (nothing is inflated past that, and ignored tags never are),
// checked by its device's validator, and the resume PC is offered to the
// caller, all before the first byte is applied: a refused file leaves the
// machine as it was. The caller's rollback copy stays as a second guard
// for what only applying can find (an allocation).
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "controllers/sio_state.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_fntrace.h"
#include "geometry/gte.h"
#include "gpu/gpu_busy.h"
#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_snapshot.h"
#include "host/host_user_file.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/ram_pages_written.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_arena.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/psx_video_timing.h"
#include "media/spu.h"
#include "media/timers.h"
#include "mods/mod_snapshot.h"
#include "pst_wire.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "states/boot_state.h"
#include "states/boot_state_wire.h"

#ifndef PSX_BUILD_IDENTITY
// Restores the machine from a state blob, after deciding whether the blob belongs to this build
// and session. The public loads, by path or by buffer, end in load_impl, which runs the header
// check, parse_sections and check_whole before apply_section writes to the devices. A Parsed
// object carries the sections from the checking half to the applying half; it owns the inflated
// payloads, while stored ones point into the caller's file, which has to outlive the load. The
// cookie functions supply the values the header is compared with, for which this identity string
// is one source.
#define PSX_BUILD_IDENTITY "0000000000000000000000000000000000000000000000000000000000000000"
#endif

using namespace boot_state_wire;

namespace {

constexpr const char* kOverrideEnv = "PSX_X_STATE_ALLOW_PROFILE_MISMATCH";
// The RAM-size part of the layout cookie with 8 MiB of RAM.
constexpr uint32_t kRamCookie8MiB = 0x8A11E5C3u;

// Reads eight hex digits starting at from, the first being the highest, so "0000001F" gives 31.
// Setting bit 0x20 folds upper case into lower case. The digits are not checked, so the string
// needs at least from + 8 hex characters.
uint32_t hex_prefix(const char* s, int from)
{
    uint32_t v = 0;
    for (int i = from; i < from + 8; ++i) {
        const char c = s[i];
        v = v << 4 | (uint32_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// Raw bytes inflated by the current or latest load. load_impl resets it and parse_sections adds to
// it.
size_t s_last_inflated;

// A steady clock keeps the measured spans from going negative when the system time is changed.
double mono_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Built from single bytes, so neither the alignment of p nor the host's byte order matters. The
// casts keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t le64(const uint8_t* p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

// The override switch, read once.
const char* override_env()
{
    // The first call reads the variable and logs the switch; later changes to the environment are
    // not noticed. e may be null in mode 0, so it is printed in mode 2 alone, where it is known to
    // hold text.
    static const char* const env = [] {
        const char* e = std::getenv(kOverrideEnv);
        const int mode = psx_state_profile_override_mode(e);
        std::fprintf(stderr, "[state] %s %s%s%s\n", kOverrideEnv, mode ? "ON" : "OFF",
                     mode == 1 ? " (any saved profile)" : mode == 2 ? " cookies=" : "", mode == 2 ? e : "");
        return e;
    }();
    return env;
}

// Tags 25, 27 to 30 and 34 upwards, as well as 0, are passed over by the parser. A tag added here
// also needs a case in tag_cap, whose default of 0 would have any payload of it refused.
bool known_tag(uint32_t tag) { return (tag >= 1 && tag <= 24) || tag == 26 || (tag >= 31 && tag <= 33); }

// The longest payload each known tag can have.
uint64_t tag_cap(uint32_t tag)
{
    // This bounds the memory set aside before inflating. It is an upper limit only: check_section
    // tests the exact length and the contents later.
    switch (tag) {
    case BS_SEC_CPU: return kCpuBytes;
    case BS_SEC_RAM: return memory_get_ram_bytes();
    case BS_SEC_SPAD: return PSX_SCRATCH_SIZE;
    case BS_SEC_IRQ: return PSX_IRQ_SECTION_BYTES;
    case BS_SEC_TIMER: return TIMERS_SNAPSHOT_BYTES;
    case BS_SEC_CLOCK: return 8;
    case BS_SEC_GPU: return gpu_snapshot_bytes();
    case BS_SEC_VRAM: return kVramBytes;
    case BS_SEC_SPU: return spu_snapshot_max_bytes();
    case BS_SEC_SPURAM: return spu_get_ram_bytes();
    case BS_SEC_CDROM: return cdrom_snapshot_bytes();
    case BS_SEC_DMA: return dma_snapshot_bytes();
    case BS_SEC_SIO: return sio_snapshot_bytes();
    // The 4ull makes the product 64 bits wide, as the return type is.
    case BS_SEC_DIRTY: return 4ull * dirty_ram_get_bitmap_word_count();
    case BS_SEC_MDEC: return mdec_snapshot_max_bytes();
    case BS_SEC_ICACHE: return kIcacheBytes;
    case BS_SEC_MODMEM: return psx_mod_memory_snapshot_bytes();
    case BS_SEC_GAME_START: return 4;
    case BS_SEC_GCS: return 12;
    case BS_SEC_CPUTIM: return kCpuTimingBytes;
    case BS_SEC_SPUCD: return spu_cd_snapshot_max_bytes();
    case BS_SEC_MOD_HOST: return kModHostCap;
    case BS_SEC_CPU_EXEC: return kCpuExecBytes;
    case BS_SEC_SCHED: return kSchedBytes;
    case BS_SEC_MEMCTRL: return kMemCtrlBytes;
    case BS_SEC_IRQ_TIMING: return PSX_IRQ_TIMING_SECTION_BYTES;
    case BS_SEC_GPU_BUSY: return kGpuBusyBytes;
    case BS_SEC_VBLANK_EDGE: return kVblankEdgeBytes;
    default: return 0;
    }
}

// len is the length of what p points at, so for a packed section it is the inflated length and not
// the one in the file.
struct BsSection {
    uint32_t tag;
    const uint8_t* p;  // into the file or into owned
    uint32_t len;
    uint8_t* owned;    // inflated payload, or null
};

// The parsed file: sections of known tags in file order.
struct Parsed {
    // The array is not initialised: only the first n entries mean anything, and the destructor and
    // find stop there.
    BsSection sec[kMaxSections];
    uint32_t n = 0;
    uint32_t version = 0;
    double inflate_ms = 0;
    ~Parsed()
    {
        // owned is null for a section stored unpacked, and free accepts null.
        for (uint32_t i = 0; i < n; ++i)
            std::free(sec[i].owned);
    }
    // The parser refuses repeated tags, so the first match is the only one. Null means that the
    // file has no such section.
    const BsSection* find(uint32_t tag) const
    {
        for (uint32_t i = 0; i < n; ++i)
            if (sec[i].tag == tag)
                return &sec[i];
        return nullptr;
    }
};

// Load-delay stage: old, next, three zero words, rt, val, age, armed.
bool cpu_exec_parse(const uint8_t* p, uint32_t len, DirtyRamLoadDelay* out)
{
    // Both the check and the restore go through here; the check passes a null out and wants the
    // verdict alone. Nine words are read, so the length has to be settled first.
    if (len != kCpuExecBytes)
        return false;
    uint32_t w[9];
    for (int i = 0; i < 9; ++i)
        w[i] = le32(p + 4 * i);
    // One OR tests the three reserved words together: a single set bit in any of them refuses the
    // record.
    if (w[2] | w[3] | w[4])
        return false;
    const uint32_t rt = w[5], age = w[7], armed = w[8];
    // rt is a register number from 0 to 31, while age and armed are 0 or 1. An armed delay may not
    // target register 0, which is fixed at zero on MIPS, and its next has to be a multiple of
    // four. With rt 4, age 1 and armed 1, a next of 0x80010004 passes and 0x80010006 fails.
    if (rt > 31 || age >= 2 || armed >= 2 || (armed && (rt == 0 || (w[1] & 3))))
        return false;
    if (out) {
        *out = DirtyRamLoadDelay{};
        out->rt = rt;
        out->val = w[6];
        out->age = age;
        out->armed = (int)armed;
        out->old = w[0];
        out->next = w[1];
        // The file does not carry the sequence number, so it starts again at 0.
        out->seq = 0;
    }
    return true;
}

// A saved return thread must be one of the BIOS thread table's entries,
// as the saved RAM describes the table.
bool sched_ok(const BsSection& s, const BsSection* ram)
{
    // The first word is the thread's address; the other three have to be zero.
    if (s.len != kSchedBytes || (le32(s.p + 4) | le32(s.p + 8) | le32(s.p + 12)))
        return false;
    const uint32_t tcb = le32(s.p);
    // Zero means that no return thread is saved, which is accepted without looking at RAM.
    if (tcb == 0)
        return true;
    // The table's address and size are read at 0x110 and 0x114, so the RAM image has to reach
    // 0x118.
    if (!ram || ram->len < 0x118)
        return false;
    const uint32_t base = le32(ram->p + 0x110), size = le32(ram->p + 0x114);
    if (!base || !size)
        return false;
    // Masking both sides lets addresses from different memory segments compare. With a base of
    // 0x8000E000 and a size of 0x300, 0x8000E0C0 gives offset 192, the second entry, and passes,
    // while 0x8000E0C4 gives 196 and fails the division. An address below the base wraps to a huge
    // unsigned offset and fails the size test.
    const uint32_t off = (tcb & PSX_PHYS_MASK) - (base & PSX_PHYS_MASK);
    return off < size && off % 192 == 0;
}

// The load check of one section; null when it passes, else why not.
const char* check_section(const BsSection& s, uint32_t version, const CPUState* cpu)
{
    // Where a case tests the length and then the contents, the length has to stay first, because
    // the reads after it rely on it.
    const uint8_t* p = s.p;
    const uint32_t n = s.len;
    bool ok = false;
    switch (s.tag) {
    case BS_SEC_CPU: ok = n == kCpuBytes; break;
    case BS_SEC_RAM: ok = n == memory_get_ram_bytes(); break;
    case BS_SEC_SPAD: ok = n == PSX_SCRATCH_SIZE; break;
    // Two lengths are accepted for this section, 8 and 12 bytes.
    case BS_SEC_IRQ: ok = n == 8 || n == 12; break;
    case BS_SEC_TIMER: ok = timers_snapshot_validate(p, n); break;
    case BS_SEC_CLOCK: ok = n == 8; break;
    case BS_SEC_GPU: ok = gpu_snapshot_validate(p, n); break;
    case BS_SEC_VRAM: ok = n == kVramBytes; break;
    case BS_SEC_SPU: ok = spu_snapshot_validate(p, n); break;
    case BS_SEC_SPURAM: ok = n == spu_get_ram_bytes(); break;
    case BS_SEC_CDROM: ok = cdrom_snapshot_validate(p, n); break;
    case BS_SEC_DMA: ok = dma_snapshot_validate(p, n); break;
    case BS_SEC_SIO: ok = sio_snapshot_validate(p, n); break;
    // A bitmap shorter than this machine's is accepted as long as it consists of whole words.
    case BS_SEC_DIRTY: ok = n % 4 == 0 && n / 4 <= dirty_ram_get_bitmap_word_count(); break;
    case BS_SEC_MDEC: ok = mdec_snapshot_validate(p, n); break;
    case BS_SEC_ICACHE: ok = n == kIcacheBytes; break;
    case BS_SEC_MODMEM: ok = psx_mod_memory_snapshot_validate(p, n); break;
    case BS_SEC_GAME_START: ok = n == 4 && p[0] <= 1 && !p[1] && !p[2] && !p[3]; break;
    case BS_SEC_GCS: ok = n == 12; break;
    case BS_SEC_CPUTIM: ok = n == kCpuTimingBytes && cpu; break;
    case BS_SEC_SPUCD: ok = n >= 4 && n % 4 == 0 && spu_cd_snapshot_validate(p, n); break;
    // The mod host section is valid only in a file whose version announces it.
    case BS_SEC_MOD_HOST: ok = version == kVersionModHost && psx_mod_snapshot_validate(p, n); break;
    case BS_SEC_CPU_EXEC: ok = cpu_exec_parse(p, n, nullptr); break;
    // Only the length can be judged here. The contents depend on the saved RAM, which may come
    // later in the file, so check_whole looks at them.
    case BS_SEC_SCHED: ok = n == kSchedBytes; break;
    case BS_SEC_MEMCTRL: ok = n == kMemCtrlBytes; break;
    case BS_SEC_IRQ_TIMING: ok = interrupts_timing_snapshot_validate(p, n); break;
    // The limit bounds the value that load_impl later adds to the restored clock.
    case BS_SEC_GPU_BUSY: ok = n == kGpuBusyBytes && le64(p) <= kGpuBusyMaxCycles; break;
    case BS_SEC_VBLANK_EDGE: ok = n == kVblankEdgeBytes && psx_video_timing_edge_line_valid(le32(p)); break;
    default: ok = true; break;
    }
    return ok ? nullptr : "refused by its check";
}

// Frames, caps, inflates and checks every record. False with why.
bool parse_sections(const uint8_t* file, size_t len, const CPUState* cpu, Parsed* out, std::string* why)
{
    char b[160];
    // These header reads rely on boot_state_check_buffer having found a complete header first.
    const uint32_t count = le32(file + 28);
    out->version = le32(file + 4);
    // The count is bounded before the loop because it limits the index into both seen and the
    // section array, each kMaxSections long.
    if (count < 1 || count > kMaxSections) {
        std::snprintf(b, sizeof b, "section_count=%u (want 1..%u)", count, kMaxSections);
        *why = b;
        return false;
    }
    uint32_t seen[kMaxSections];
    size_t at = kHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
        // Returns false so that a refusal can be reported and returned in one statement. The
        // message names the section's place in the file, counted from 0, and its tag.
        auto fail = [&](const char* what, uint32_t tag) {
            std::snprintf(b, sizeof b, "section %u (tag %u) %s", i, tag, what);
            *why = b;
            return false;
        };
        // at starts at the header's length and moves only by amounts already compared with what is
        // left, so len - at cannot wrap.
        if (len - at < kRecordBytes)
            return fail("is cut off", 0);
        const uint32_t tag = le32(file + at), flags = le32(file + at + 4);
        const uint64_t length = le64(file + at + 8);
        at += kRecordBytes;
        // The length is compared with the bytes left rather than added to at, since a huge 64-bit
        // length could overflow the sum. With 100 bytes left, a length of 101 is refused.
        if (length > kBootStateMaxBytes || length > len - at)
            return fail("runs past the end", tag);
        // Ignored tags are recorded in seen too, so a repeated unknown tag also refuses the file.
        for (uint32_t k = 0; k < i; ++k)
            if (seen[k] == tag)
                return fail("repeats its tag", tag);
        seen[i] = tag;
        const uint8_t* payload = file + at;
        at += (size_t)length;
        // This comes before the tag is looked up, so unknown flags refuse even a section that
        // would otherwise be ignored.
        if (flags != 0 && flags != kFlagZlib)
            return fail("has unknown flags", tag);
        uint64_t raw = length;
        if (flags == kFlagZlib) {
            if (length < 4)
                return fail("has no raw length", tag);
            // A packed payload begins with its raw length in four bytes, and the zlib stream
            // follows. A raw length of 0 is refused for packed sections.
            raw = le32(payload);
            if (raw < 1 || raw > kBootStateMaxBytes)
                return fail("has a bad raw length", tag);
        }
        if (!known_tag(tag))
            continue;  // ignored, never inflated
        // Tested before the allocation, so a few packed bytes cannot claim a large buffer: a clock
        // section, whose cap is 8, is refused at a claimed length of 9 before any memory is taken.
        if (raw > tag_cap(tag))
            return fail("is longer than its tag can be", tag);
        BsSection& s = out->sec[out->n];
        // The cast loses nothing, as raw is at most kBootStateMaxBytes by now. The entry does not
        // count until n is raised.
        s = BsSection{tag, payload, (uint32_t)raw, nullptr};
        if (flags == kFlagZlib) {
            const double t0 = mono_ms();
            s.owned = static_cast<uint8_t*>(std::malloc(raw));
            if (!s.owned)
                return fail("cannot be inflated (out of memory)", tag);
            // n goes up as soon as the buffer exists, so the destructor frees it on each of the
            // failures below.
            ++out->n;
            uLongf got = (uLongf)raw;
            uLong src = (uLong)(length - 4);
            // got goes in as the room available and comes back as the bytes written. A stream that
            // is too long gives an error code, and one that ends early leaves got below raw.
            const int z = uncompress2(s.owned, &got, payload + 4, &src);
            out->inflate_ms += mono_ms() - t0;
            s_last_inflated += raw;
            if (z != Z_OK || got != raw)
                return fail("does not inflate to its raw length", tag);
            s.p = s.owned;
        } else {
            ++out->n;
        }
        if (const char* bad = check_section(s, out->version, cpu))
            return fail(bad, tag);
    }
    return true;
}

// The required tags and the checks that need more than one section.
bool check_whole(const Parsed& f, std::string* why)
{
    // Fifteen numbered tags, two fixed ones and up to two for mods make at most 19 entries, so the
    // array has room for one more.
    uint32_t required[20];
    int n = 0;
    for (uint32_t t = 1; t <= 15; ++t)
        required[n++] = t;
    required[n++] = BS_SEC_CPU_EXEC;
    required[n++] = BS_SEC_GAME_START;
    if (psx_mod_memory_snapshot_bytes())
        required[n++] = BS_SEC_MODMEM;
    // The section is demanded when this session has a mod layout cookie, and also when the file's
    // version announces it.
    if (psx_mod_snapshot_layout_cookie() || f.version == kVersionModHost)
        required[n++] = BS_SEC_MOD_HOST;
    for (int i = 0; i < n; ++i) {
        if (!f.find(required[i])) {
            *why = "missing section " + std::to_string(required[i]);
            return false;
        }
    }
    // The scheduler section is optional, so its check runs only when the file has one.
    if (const BsSection* s = f.find(BS_SEC_SCHED); s && !sched_ok(*s, f.find(BS_SEC_RAM))) {
        *why = "return thread outside the saved thread table";
        return false;
    }
    return true;
}

struct ApplyTimes {
    double ram = 0, vram = 0, spuram = 0, other = 0;
};

bool apply_section(const BsSection& s, CPUState* cpu, uint64_t clock, ApplyTimes* t)
{
    // The time goes to "other" unless a case picks its own bucket. A false result comes from a
    // device's read or from the load-delay parse.
    const double t0 = mono_ms();
    double* bucket = &t->other;
    bool ok = true;
    const uint8_t* p = s.p;
    switch (s.tag) {
    case BS_SEC_CPU: {
        uint32_t at = 0;
        // Takes the words one after another, so the order of the loops below is the file's layout.
        // It also has to agree with kCpuPcOffset, through which load_impl reads the PC before
        // anything is applied.
        auto next = [&]() {
            const uint32_t v = le32(p + at);
            at += 4;
            return v;
        };
        for (uint32_t& v : cpu->gpr)
            v = next();
        cpu->pc = next();
        cpu->hi = next();
        cpu->lo = next();
        for (uint32_t& v : cpu->cop0)
            v = next();
        for (uint32_t& v : cpu->gte_data)
            v = next();
        for (uint32_t& v : cpu->gte_ctrl)
            v = next();
        // Runs after both GTE register sets are in, since it works on the filled CPU record.
        gte_canonicalize_cpu_state(cpu);
        break;
    }
    case BS_SEC_RAM:
        bucket = &t->ram;
        std::memcpy(memory_get_ram_ptr(), p, s.len);
        // The copy goes straight into RAM past the normal store path, so the written-page tracking
        // and the kernel range have to be told separately.
        psx_ram_note_written(0, (uint32_t)s.len);
        psx_kernel_bless_note_range(0, s.len);
        break;
    case BS_SEC_SPAD: std::memcpy(memory_get_scratchpad_ptr(), p, s.len); break;
    case BS_SEC_IRQ: ok = interrupts_snapshot_read(p, s.len); break;
    case BS_SEC_TIMER: ok = timers_snapshot_read(p, s.len); break;
    case BS_SEC_CLOCK:
        psx_cycle_count = clock;
        g_psx_gcs_frac = 0;
        break;
    case BS_SEC_GPU: ok = gpu_snapshot_read(p, s.len); break;
    case BS_SEC_VRAM: {
        bucket = &t->vram;
        // The picture takes 1024 * 512 * 2 bytes, which is 1 MiB and too much for many stacks.
        // Being static, it is shared by all calls, so two loads must not run at once.
        static uint16_t pixels[1024 * 512];
        std::memcpy(pixels, p, kVramBytes);
        // The pixels go through the render backend, so that the active renderer receives them, and
        // the mirror is then told what VRAM holds.
        gr_vram_transfer_in(0, 0, 1024, 512, pixels);
        vram_mirror_loaded(p);
        break;
    }
    case BS_SEC_SPU: ok = spu_snapshot_read(p, s.len); break;
    case BS_SEC_SPURAM:
        bucket = &t->spuram;
        std::memcpy(spu_get_ram_ptr(), p, s.len);
        // As with main RAM, the direct copy has to be reported to the change tracking.
        spu_ram_note_all_written();
        break;
    case BS_SEC_CDROM: ok = cdrom_snapshot_read(p, s.len); break;
    case BS_SEC_DMA: ok = dma_snapshot_read(p, s.len); break;
    case BS_SEC_SIO: ok = sio_snapshot_read(p, s.len); break;
    case BS_SEC_MDEC: ok = mdec_snapshot_read(p, s.len); break;
    case BS_SEC_ICACHE:
        for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i)
            g_psx_icache_tv[i] = le32(p + 4 * i);
        // Moving the epoch on keeps anything remembered under the earlier one from matching the
        // restored contents.
        ++g_psx_icache_epoch;
        break;
    case BS_SEC_DIRTY: {
        std::vector<uint32_t> words(s.len / 4);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = le32(p + 4 * i);
        dirty_ram_set_bitmap_words(words.data(), (uint32_t)words.size());
        break;
    }
    case BS_SEC_MODMEM: ok = psx_mod_memory_snapshot_read(p, s.len); break;
    case BS_SEC_GAME_START: fntrace_restore_game_started(p[0]); break;
    case BS_SEC_GCS: {
        const uint32_t g[3] = {le32(p), le32(p + 4), le32(p + 8)};
        psx_guest_cycle_scale_restore(g);
        break;
    }
    case BS_SEC_CPUTIM:
        // These deadlines are stored relative to the clock: with a clock of 1000 and a saved 12,
        // the unit is done at 1012.
        cpu->gte_ts_done = clock + le32(p);
        cpu->muldiv_ts_done = clock + le32(p + 4);
        // The array starts at byte 8 and the single bytes begin at 41, which leaves it 33 bytes. A
        // change of its size would shift or overlap the fields after it.
        std::memcpy(cpu->read_absorb, p + 8, sizeof cpu->read_absorb);
        cpu->read_absorb_which = p[41];
        cpu->read_fudge = p[42];
        cpu->ld_which_t = p[43];
        cpu->ld_absorb = le32(p + 44);
        g_boot_state_cpu_timing_restored = 1;
        break;
    case BS_SEC_SPUCD: ok = spu_cd_snapshot_read(p, s.len); break;
    case BS_SEC_CPU_EXEC: {
        // The record is parsed a second time, now for its values; parse_sections has already
        // accepted it.
        DirtyRamLoadDelay d;
        ok = cpu_exec_parse(p, s.len, &d);
        if (ok)
            dirty_ram_ld_delay_restore_from_state(&d);
        break;
    }
    case BS_SEC_SCHED: psx_scheduler_set_return_tcb(le32(p)); break;
    case BS_SEC_MEMCTRL: {
        // Eighteen words make 72 bytes, handed over as one block.
        uint32_t mc[18];
        for (int i = 0; i < 18; ++i)
            mc[i] = le32(p + 4 * i);
        memory_control_set(mc);
        break;
    }
    case BS_SEC_IRQ_TIMING: ok = interrupts_timing_snapshot_read(p, s.len); break;
    default: break;
    }
    *bucket += mono_ms() - t0;
    return ok;
}

void log_reject(const char* origin, const std::string& why)
{
    if (origin)
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s: %s\n", origin, why.c_str());
    else
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", why.c_str());
}

// Everything up to the clock lookup only reads the file; after that the machine changes. A failure
// in the second half therefore leaves it partly restored, and the caller needs its own copy to go
// back to. origin is the path for the log lines, or null for a buffer.
int load_impl(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
              BootStateResumeAccept accept, int notify_loaded, const char* origin)
{
    const double t_start = mono_ms();
    s_last_inflated = 0;
    if (!psx_mod_snapshot_ready())
        return 0;
    char reason[512];
    if (!boot_state_check_buffer(file, len, bios_checksum, entry_pc, reason, sizeof reason)) {
        log_reject(origin, reason[0] ? reason : "unknown");
        return 0;
    }
    if (!cpu) {
        log_reject(origin, "no CPU record to load into");
        return 0;
    }
    // Lives to the end of the function, so the inflated payloads last until they are applied, and
    // each early return frees them.
    Parsed f;
    std::string why;
    // check_whole runs only after every section has passed, so it can rely on the contents it
    // reads.
    if (!parse_sections(file, len, cpu, &f, &why) || !check_whole(f, &why)) {
        log_reject(origin, why);
        return 0;
    }
    // This lookup and the clock's below are used without a null test; that rests on check_whole
    // having demanded both tags.
    const BsSection* cpu_sec = f.find(BS_SEC_CPU);
    const uint32_t pc = le32(cpu_sec->p + kCpuPcOffset);
    if (accept && !accept(pc)) {
        std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", pc);
        return 0;
    }
    // Read ahead of the loop because the CPU timing and GPU busy values are relative to it,
    // whatever order the file keeps its sections in.
    const uint64_t clock = le64(f.find(BS_SEC_CLOCK)->p);

    // What the devices still owe the old timeline (a lazy catch-up, a
    // planned service) is dropped before the first section goes in: the
    // first replan would otherwise advance restored devices by it.
    psx_cycle_count = clock;
    psx_cycles_resync_after_restore(nullptr);

    ApplyTimes t;
    for (uint32_t i = 0; i < f.n; ++i) {
        // The loop follows the file's order, so sections that have to come after the others are
        // held back and applied below it.
        if (f.sec[i].tag == BS_SEC_MOD_HOST || f.sec[i].tag == BS_SEC_GPU_BUSY || f.sec[i].tag == BS_SEC_VBLANK_EDGE)
            continue;
        if (!apply_section(f.sec[i], cpu, clock, &t)) {
            // Checked above, so only applying itself (an allocation) gets
            // here; the caller's rollback copy puts the machine back.
            log_reject(origin, "section " + std::to_string(f.sec[i].tag) + " could not be applied");
            return 0;
        }
    }
    // After the GPU record, which leaves the GPU ready; a file without the
    // section (an older writer) keeps that.
    if (const BsSection* busy = f.find(BS_SEC_GPU_BUSY))
        gpu_busy_restore(clock + le64(busy->p));
    // After the GPU record too, whose range set the edge from Y2 alone; a
    // file without the section keeps that.
    if (const BsSection* edge = f.find(BS_SEC_VBLANK_EDGE))
        (void)psx_video_timing_restore_edge_line(le32(edge->p));
    // The devices are already restored when the mod host section is read, so a failure here comes
    // after the machine has changed.
    if (const BsSection* mod = f.find(BS_SEC_MOD_HOST); mod && !psx_mod_snapshot_read(mod->p, mod->len)) {
        log_reject(origin, "the mod host section could not be applied");
        return 0;
    }
    // All of RAM may have been replaced, so what the overlay watches knew about its old contents
    // no longer holds.
    overlay_watch_invalidate_after_ram_restore();
    // Observers receive the original file bytes. The quiet load passes 0 and skips them.
    if (notify_loaded)
        psx_mod_snapshot_notify_loaded(file, len);
    // read is fixed at 0.0, because load_file reads the file before this timer starts. total also
    // covers the checks, so it can exceed the sum of the parts.
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 f.inflate_ms, t.ram, t.vram, t.spuram, t.other, mono_ms() - t_start, len);
    return 1;
}

// Reads the whole file under the size limit and reports a missing, unreadable or too short one
// itself; the rest is left to load_impl.
int load_file(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
              BootStateResumeAccept accept)
{
    if (!path) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing (null)\n");
        return 0;
    }
    std::vector<uint8_t> data;
    std::string why;
    const HostUserFile r = host_user_file_read(path, kBootStateMaxBytes, data, why);
    if (r == HostUserFile::Missing) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing %s\n", path);
        return 0;
    }
    if (r != HostUserFile::Ok) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", why.c_str());
        return 0;
    }
    if (data.size() < kHeaderBytes) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", (long)data.size(), path);
        return 0;
    }
    // data has to stay alive through this call, since stored sections are used in place.
    return load_impl(data.data(), data.size(), bios_checksum, entry_pc, cpu, accept, 1, path);
}

}  // namespace

namespace boot_state_wire {

// Digits 0 to 7 of the identity give the profile cookie and digits 8 to 15 the code generation
// hash, so the string needs at least 16 hex digits.
uint32_t execution_profile_cookie() { return hex_prefix(PSX_BUILD_IDENTITY, 0); }
uint32_t codegen_hash() { return hex_prefix(PSX_BUILD_IDENTITY, 8); }
const char* execution_identity() { return PSX_BUILD_IDENTITY; }

}  // namespace boot_state_wire

extern "C" {

// Without the larger RAM the cookie is 0, which leaves the XOR in the layout cookie unchanged.
uint32_t boot_state_ram_cookie(void) { return psx_ram_8mb_active() ? kRamCookie8MiB : 0; }

uint32_t boot_state_profile_cookie(void) { return execution_profile_cookie(); }

// XOR lets a known part be taken out again by applying it a second time: 5 ^ 3 is 6, and 6 ^ 3 is
// 5. The header check and the override both depend on this, so a new part has to be added to their
// calculations as well.
uint32_t boot_state_layout_cookie(void)
{
    return psx_mod_memory_layout_cookie() ^ boot_state_ram_cookie() ^ execution_profile_cookie() ^
           psx_mod_snapshot_layout_cookie();
}

int psx_state_profile_override_mode(const char* env)
{
    if (!env || !env[0] || !std::strcmp(env, "0"))
        return 0;
    // Only the exact text "1" means any profile. "01" counts as a list and allows just the cookie
    // 1.
    return std::strcmp(env, "1") ? 2 : 1;
}

int psx_state_profile_override_allows(const char* env, uint32_t saved)
{
    const int mode = psx_state_profile_override_mode(env);
    // Modes 0 and 1 are already the answer; only a list needs searching.
    if (mode != 2)
        return mode;
    // For "12, 0xAB" and a saved 0xAB, the first entry gives 0x12 and does not match; the comma
    // and the space are skipped, the prefix is dropped, and A and B give 10 * 16 + 11 = 171, which
    // matches.
    const char* s = env;
    while (*s) {
        while (*s == ',' || *s == ' ')
            ++s;
        const char* end = s;
        while (*end && *end != ',' && *end != ' ')
            ++end;
        const char* digits = s;
        if (end - s >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
            digits += 2;
        const long n = end - digits;
        // An entry with no digits or more than eight is passed over without ending the search.
        // Trailing separators produce such an empty entry at the end of the text.
        bool hex = n >= 1 && n <= 8;
        uint32_t v = 0;
        for (const char* c = digits; hex && c < end; ++c) {
            const char d = *c;
            const int x = d >= '0' && d <= '9' ? d - '0' : (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10 : -1;
            if (x < 0)
                hex = false;
            // The mask turns the -1 of a bad digit into a plain value; the result is not used
            // then, because hex is already false.
            v = v << 4 | (uint32_t)(x & 0xF);
        }
        if (hex && v == saved)
            return 1;
        s = end;
    }
    return 0;
}

int boot_state_profile_override_accepts(uint32_t reserved)
{
    const char* env = override_env();
    if (!psx_state_profile_override_mode(env))
        return 0;
    // Takes this session's other parts out of the saved cookie, which leaves the saved profile
    // when those parts agree.
    const uint32_t saved =
        reserved ^ psx_mod_memory_layout_cookie() ^ boot_state_ram_cookie() ^ psx_mod_snapshot_layout_cookie();
    const uint32_t now = execution_profile_cookie();
    // With equal profiles the mismatch lies somewhere else, and this switch does not cover that.
    if (saved == now)
        return 0;
    if (!psx_state_profile_override_allows(env, saved)) {
        std::fprintf(stderr, "[state] profile override: saved=%08x not in %s=%s (now=%08x)\n", saved, kOverrideEnv,
                     env, now);
        return 0;
    }
    std::fprintf(stderr, "[state] LOADED WITH PROFILE MISMATCH saved=%08x now=%08x (%s)\n", saved, now,
                 execution_identity());
    std::fflush(stderr);
    return 1;
}

void boot_state_append_reason(char* reason, size_t cap, const char* part)
{
    if (!reason || !cap || !part)
        return;
    // The search for the terminator stops at the capacity, and a buffer without one is left
    // untouched.
    size_t len = strnlen(reason, cap);
    if (len >= cap)
        return;
    // With a capacity of 8 and "bios" in place, adding "entry" writes the comma and then "en",
    // giving "bios,en" and the terminator. When there is no room even for the comma, nothing is
    // added.
    if (len && len + 1 < cap)
        reason[len++] = ',';
    else if (len)
        return;
    for (const char* c = part; *c && len + 1 < cap; ++c)
        reason[len++] = *c;
    reason[len] = 0;
}

// Decodes the nine words from their fixed places without judging them; even a wrong magic gives 1.
// The result covers only the pointers and the length.
int boot_state_parse_header(const uint8_t* file, size_t file_len, BootStateHeader* h_out)
{
    if (!file || file_len < kHeaderBytes || file_len > kBootStateMaxBytes || !h_out)
        return 0;
    h_out->magic = le32(file);
    h_out->version = le32(file + 4);
    h_out->bios_checksum = le32(file + 8);
    h_out->entry_pc = le32(file + 12);
    h_out->codegen_hash = le32(file + 16);
    h_out->abi_tag = (int32_t)le32(file + 20);
    h_out->codegen_ver = le32(file + 24);
    h_out->section_count = le32(file + 28);
    h_out->reserved = le32(file + 32);
    return 1;
}

// Some mismatches only clear ok, so that one call can list several reasons. A version out of range
// or a layout that does not fit returns at once, and the fields after it are not compared.
int boot_state_check_buffer(const uint8_t* file, size_t file_len, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_cap)
{
    if (reason && reason_cap)
        reason[0] = 0;
    char part[96];
    // A part is cut at 95 characters. reason may be null, in which case the parts go nowhere and
    // the verdict is the same.
    auto note = [&](const char* fmt, auto... args) {
        std::snprintf(part, sizeof part, fmt, args...);
        boot_state_append_reason(reason, reason_cap, part);
    };
    if (!file || file_len < kHeaderBytes) {
        boot_state_append_reason(reason, reason_cap, "missing_or_truncated");
        return 0;
    }
    if (file_len > kBootStateMaxBytes) {
        boot_state_append_reason(reason, reason_cap, "too_large");
        return 0;
    }
    BootStateHeader h;
    if (!boot_state_parse_header(file, file_len, &h)) {
        boot_state_append_reason(reason, reason_cap, "header_parse");
        return 0;
    }
    bool ok = true;
    if (h.magic != kMagic) {
        note("magic=%08X(want %08X)", h.magic, kMagic);
        ok = false;
    }
    if (h.version < kVersion || h.version > kVersionModHost) {
        note("Save state belongs to another build (version %u; expected %u..%u)", h.version, kVersion,
             kVersionModHost);
        return 0;
    }
    const uint32_t now = boot_state_layout_cookie();
    // Leaves out the mod provider's part. XORing this with the saved cookie yields the file's
    // provider part when everything else agrees, and the provider decides whether that one fits.
    const uint32_t non_provider = now ^ psx_mod_snapshot_layout_cookie();
    if (!psx_mod_snapshot_layout_cookie_matches(h.reserved ^ non_provider)) {
        // Toggling the 8 MiB constant turns either RAM size's cookie into the other's, so a match
        // means that only the RAM size differs.
        if ((h.reserved ^ kRamCookie8MiB) == now) {
            // Shifting by 20 turns bytes into MiB: 0x200000 gives 2. The file's size is then taken
            // to be the other of 2 and 8.
            const unsigned cur = memory_get_ram_bytes() >> 20;
            note("main_ram=%uMiB(want %uMiB)", cur == 8 ? 2u : 8u, cur);
            return 0;
        }
        // An accepted override gets past the layout cookie alone; the BIOS, entry and code
        // generation checks below still apply.
        if (!boot_state_profile_override_accepts(h.reserved)) {
            boot_state_append_reason(reason, reason_cap, "enhancement_memory_layout_or_execution_profile_or_host_provider");
            return 0;
        }
    }
    if (h.bios_checksum != bios_checksum) {
        note("bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
        ok = false;
    }
    if (h.entry_pc != entry_pc) {
        note("entry=%08X(want %08X)", h.entry_pc, entry_pc);
        ok = false;
    }
    if (h.codegen_hash != codegen_hash()) {
        note("codegen_hash=%08X(want %08X)", h.codegen_hash, codegen_hash());
        ok = false;
    }
    if (h.abi_tag != kAbiTag) {
        note("abi_tag=%d(want %d)", h.abi_tag, kAbiTag);
        ok = false;
    }
    if (h.codegen_ver != kCodegenVer) {
        note("codegen_ver=%u(want %u)", h.codegen_ver, kCodegenVer);
        ok = false;
    }
    return ok ? 1 : 0;
}

int boot_state_load_buffer(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu)
{
    return load_impl(file, len, bios_checksum, entry_pc, cpu, nullptr, 1, nullptr);
}

int boot_state_load_buffer_checked(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* cpu, BootStateResumeAccept accept)
{
    return load_impl(file, len, bios_checksum, entry_pc, cpu, accept, 1, nullptr);
}

int boot_state_load_buffer_quiet(const uint8_t* file, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu)
{
    return load_impl(file, len, bios_checksum, entry_pc, cpu, nullptr, 0, nullptr);
}

int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                            BootStateResumeAccept accept)
{
    return load_file(path, bios_checksum, entry_pc, cpu, accept);
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu)
{
    return load_file(path, bios_checksum, entry_pc, cpu, nullptr);
}

// Belongs to the latest run of load_impl, whether it succeeded or not, and includes a section
// whose inflation failed.
size_t boot_state_last_load_inflated_bytes(void) { return s_last_inflated; }
}
