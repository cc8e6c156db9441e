// SPU save-state sections: the SPU state (section 9) and the CD audio queue
// (section 21). A load is parsed and range-checked into a copy first, so a
// refused section leaves the SPU exactly as it was.
#include <cstring>
#include <vector>

#include "machine/psx_clock.h"
#include "media/spu.h"
#include "media/spu_internal.h"
#include "psx_hash.h"
#include "pst_wire.h"

using namespace spu_internal;

namespace {

constexpr uint32_t kV1 = 3312, kV1Private = 6648;

void w_sweep(PstW* w, const SweepEnv& s)
{
    pst_w_i16(w, s.level);
    pst_w_u32(w, s.divider);
}

int r_sweep(PstR* r, SweepEnv* s) { return pst_r_i16(r, &s->level) && pst_r_u32(r, &s->divider); }

void spu_w_voice(PstW* w, const SpuCore& c, int idx)
{
    const SpuVoice& v = c.voices[idx];
    pst_w_i32(w, v.active);
    pst_w_u32(w, v.cur_addr);
    pst_w_u32(w, v.repeat_addr);
    pst_w_u32(w, v.sample_bank);
    pst_w_u32(w, v.pending_bank);
    for (int i = 3; i < 31; ++i)
        pst_w_i16(w, v.window[i]);
    for (int i = 0; i < 3; ++i)
        pst_w_i16(w, v.window[i]);
    pst_w_i32(w, v.sample_idx);
    pst_w_u32(w, v.phase);
    pst_w_i16(w, v.hist1);
    pst_w_i16(w, v.hist2);
    pst_w_u8(w, v.flags);
    pst_w_u16(w, v.env_level);
    pst_w_u32(w, v.adsr_divider);
    pst_w_u8(w, v.adsr_phase);
    w_sweep(w, c.sweep_voice[idx][0]);
    w_sweep(w, c.sweep_voice[idx][1]);
}

// Every index a voice later uses to address its decoded block, sound RAM or
// a bank is checked here; anything out of range refuses the section.
int spu_r_voice(PstR* r, SpuCore* c, int idx)
{
    SpuVoice& v = c->voices[idx];
    int ok = pst_r_i32(r, &v.active) && pst_r_u32(r, &v.cur_addr) && pst_r_u32(r, &v.repeat_addr) &&
             pst_r_u32(r, &v.sample_bank) && pst_r_u32(r, &v.pending_bank);
    for (int i = 3; i < 31; ++i)
        ok = ok && pst_r_i16(r, &v.window[i]);
    for (int i = 0; i < 3; ++i)
        ok = ok && pst_r_i16(r, &v.window[i]);
    ok = ok && pst_r_i32(r, &v.sample_idx) && pst_r_u32(r, &v.phase) && pst_r_i16(r, &v.hist1) &&
         pst_r_i16(r, &v.hist2) && pst_r_u8(r, &v.flags) && pst_r_u16(r, &v.env_level) &&
         pst_r_u32(r, &v.adsr_divider) && pst_r_u8(r, &v.adsr_phase) && r_sweep(r, &c->sweep_voice[idx][0]) &&
         r_sweep(r, &c->sweep_voice[idx][1]);
    if (!ok)
        return 0;
    return v.sample_bank < kBanks && v.pending_bank < kBanks && v.sample_idx >= 0 && v.sample_idx <= 31 &&
           v.phase <= 0xFFF && v.adsr_phase <= ADSR_RELEASE && v.env_level <= 0x7FFF && v.cur_addr <= kRamMask &&
           v.repeat_addr <= kRamMask && (v.active == 0 || v.active == 1);
}

void write_section(PstW* w, const SpuCore& c, uint32_t phase)
{
    for (uint16_t reg : c.regs)
        pst_w_u16(w, reg);
    for (int v = 0; v < kGuestVoices; ++v)
        spu_w_voice(w, c, v);
    pst_w_u32(w, c.transfer_addr);
    pst_w_u32(w, c.key_on_count);
    pst_w_u32(w, c.endx_latch);
    pst_w_u32(w, c.kon_latch);
    pst_w_u32(w, c.koff_latch);
    pst_w_u8(w, c.irq_flag);
    pst_w_u16(w, c.noise_lfsr);
    pst_w_i32(w, c.noise_timer);
    pst_w_u32(w, c.rev_cur);
    pst_w_u8(w, c.rev_phase);
    pst_w_i32(w, c.rev_in_hold_l);
    pst_w_i32(w, c.rev_in_hold_r);
    pst_w_i32(w, c.rev_out_l);
    pst_w_i32(w, c.rev_out_r);
    pst_w_u32(w, c.capture_pos);
    w_sweep(w, c.sweep_main[0]);
    w_sweep(w, c.sweep_main[1]);
    if (c.private_enabled)
        for (int s = 0; s < kGuestVoices; ++s) {
            for (uint16_t reg : c.private_regs[s])
                pst_w_u16(w, reg);
            pst_w_u8(w, c.private_modes[s]);
            pst_w_u32(w, (uint32_t)c.private_owners[s]);
            pst_w_u32(w, (uint32_t)(c.private_owners[s] >> 32));
            spu_w_voice(w, c, kGuestVoices + s);
        }
    pst_w_u32(w, phase);
}

SpuCore s_parse;  // the copy a load is parsed into
std::vector<uint8_t> s_digest_buf;

}  // namespace

extern "C" {

uint32_t spu_snapshot_bytes_v1(void) { return g_spu.private_enabled ? kV1Private : kV1; }
uint32_t spu_snapshot_bytes(void) { return spu_snapshot_bytes_v1() + 4; }
int spu_snapshot_len_ok(uint32_t len)
{
    return len == kV1 || len == kV1 + 4 || len == kV1Private || len == kV1Private + 4;
}

void spu_snapshot_write(uint8_t* p)
{
    spu_catch_up();
    PstW w;
    pst_w_init(&w, p, spu_snapshot_bytes());
    write_section(&w, g_spu, clock_phase());
}

// The whole section into s_parse (and its clock phase); true when all of
// it is good. The live SPU is not touched.
static bool spu_snapshot_parse(const uint8_t* p, uint32_t len, uint32_t* phase_out)
{
    if (!p || !spu_snapshot_len_ok(len))
        return false;
    PstR r;
    pst_r_init(&r, p, len);
    SpuCore& c = s_parse;
    c = g_spu;
    c.private_enabled = len >= kV1Private;
    if (!c.private_enabled) {
        for (int v = kGuestVoices; v < kAllVoices; ++v) {
            std::memset(&c.voices[v], 0, sizeof(SpuVoice));
            std::memset(c.sweep_voice[v], 0, sizeof c.sweep_voice[v]);
        }
        std::memset(c.private_regs, 0, sizeof c.private_regs);
        std::memset(c.private_modes, 0, sizeof c.private_modes);
        std::memset(c.private_owners, 0, sizeof c.private_owners);
    }
    int ok = 1;
    for (uint16_t& reg : c.regs)
        ok = ok && pst_r_u16(&r, &reg);
    for (int v = 0; v < kGuestVoices && ok; ++v)
        ok = spu_r_voice(&r, &c, v);
    ok = ok && pst_r_u32(&r, &c.transfer_addr) && pst_r_u32(&r, &c.key_on_count) && pst_r_u32(&r, &c.endx_latch) &&
         pst_r_u32(&r, &c.kon_latch) && pst_r_u32(&r, &c.koff_latch) && pst_r_u8(&r, &c.irq_flag) &&
         pst_r_u16(&r, &c.noise_lfsr) && pst_r_i32(&r, &c.noise_timer) && pst_r_u32(&r, &c.rev_cur) &&
         pst_r_u8(&r, &c.rev_phase) && pst_r_i32(&r, &c.rev_in_hold_l) && pst_r_i32(&r, &c.rev_in_hold_r) &&
         pst_r_i32(&r, &c.rev_out_l) && pst_r_i32(&r, &c.rev_out_r) && pst_r_u32(&r, &c.capture_pos) &&
         r_sweep(&r, &c.sweep_main[0]) && r_sweep(&r, &c.sweep_main[1]);
    ok = ok && c.transfer_addr <= kRamMask && c.irq_flag <= 1 && c.rev_cur <= 0x7FFFEu && !(c.rev_cur & 1) &&
         c.rev_phase <= 1 && c.capture_pos <= 0x3FEu && !(c.capture_pos & 1);
    for (int s = 0; s < kGuestVoices && ok && c.private_enabled; ++s) {
        for (uint16_t& reg : c.private_regs[s])
            ok = ok && pst_r_u16(&r, &reg);
        uint32_t lo = 0, hi = 0;
        ok = ok && pst_r_u8(&r, &c.private_modes[s]) && c.private_modes[s] <= 3 && pst_r_u32(&r, &lo) &&
             pst_r_u32(&r, &hi) && spu_r_voice(&r, &c, kGuestVoices + s);
        c.private_owners[s] = (uint64_t)hi << 32 | lo;
    }
    uint32_t phase = 0;
    if (ok && (len == kV1 + 4 || len == kV1Private + 4))
        ok = pst_r_u32(&r, &phase);
    *phase_out = phase;
    return ok;
}

int spu_snapshot_validate(const uint8_t* p, uint32_t len)
{
    uint32_t phase = 0;
    return spu_snapshot_parse(p, len, &phase) ? 1 : 0;
}

uint32_t spu_snapshot_max_bytes(void) { return kV1Private + 4; }

int spu_snapshot_read(const uint8_t* p, uint32_t len)
{
    psx_devices_quiet_forget();
    uint32_t phase = 0;
    if (!spu_snapshot_parse(p, len, &phase))
        return 0;
    g_spu = s_parse;
    clock_rebase(phase);
    return 1;
}

uint32_t spu_cd_snapshot_bytes(void) { return 4 + 4 * cd_snapshot_frames(); }

void spu_cd_snapshot_write(uint8_t* p)
{
    const uint32_t n = cd_snapshot_frames();
    static int16_t frames[2 * kCdRingFrames];
    cd_snapshot_copy_out(frames);
    PstW w;
    pst_w_init(&w, p, 4 + 4 * (size_t)n);
    pst_w_u32(&w, n);
    for (uint32_t i = 0; i < 2 * n; ++i)
        pst_w_i16(&w, frames[i]);
}

uint32_t spu_cd_snapshot_max_bytes(void) { return 4 + 4 * kCdRingFrames; }

int spu_cd_snapshot_validate(const uint8_t* p, uint32_t len)
{
    if (!p || len < 4)
        return 0;
    const uint32_t n = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return n <= kCdRingFrames && len == 4 + 4 * n;
}

int spu_cd_snapshot_read(const uint8_t* p, uint32_t len)
{
    if (!spu_cd_snapshot_validate(p, len))
        return 0;
    const uint32_t n = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    cd_snapshot_load(p + 4, n);
    return 1;
}

void spu_snapshot_part_digests(SpuSnapPartDigests* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    const uint32_t n = spu_snapshot_bytes();
    try {
        if (s_digest_buf.size() < n)
            s_digest_buf.resize(n);
    } catch (...) {
        return;
    }
    spu_snapshot_write(s_digest_buf.data());
    auto crc = [&](uint32_t from, uint32_t to) { return ~crc32_update(0xFFFFFFFFu, s_digest_buf.data() + from, to - from); };
    out->regs = crc(0, 512);
    out->voices = crc(512, 3248);
    out->tail = crc(3248, n);
}
}
