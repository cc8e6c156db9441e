#include "psx_guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>

#include "diagnostics/diag_stamps.h"
#include "dirty_ram_interp.h"
#include "psx_clock.h"
#include "psx_irq.h"

extern "C" {
uint32_t g_psx_last_block;
}

namespace {

static_assert((GCP_CAPACITY & (GCP_CAPACITY - 1)) == 0, "ring index is a mask");

// Static so that a sample never allocates.
GcpSample s_gcp[GCP_CAPACITY];
uint64_t s_gcp_total;
uint32_t s_gcp_period;
uint32_t (*s_native_inprogress)(void);

uint32_t period_from_env()
{
    const char* v = std::getenv("PSX_GCP_PERIOD");
    if (!v || !*v)
        return GCP_DEFAULT_PERIOD;
    const unsigned long p = std::strtoul(v, nullptr, 0);
    return p > 0xFFFFFFFFul ? 0xFFFFFFFFu : (uint32_t)p;
}

}  // namespace

extern "C" void gcp_record(uint64_t cycle, uint32_t periods)
{
    GcpSample& s = s_gcp[s_gcp_total & (GCP_CAPACITY - 1)];
    s.cycle = cycle;
    s.frame = (uint32_t)s_frame_count;
    s.block = g_psx_last_block;
    s.fn = g_psx_last_fn_entry;
    s.ra = debug_guest_ra();
    s.native = s_native_inprogress ? s_native_inprogress() : 0;
    s.disp = g_debug_current_func_addr;
    s.weight = periods;
    s.phase = (uint8_t)psx_exec_phase();
    s.flags = psx_get_in_exception() ? 1 : 0;
    ++s_gcp_total;
}

extern "C" void guest_cycle_profile_install(void)
{
    s_gcp_period = period_from_env();
    psx_cycle_set_sample_hook(gcp_record, s_gcp_period);
}

extern "C" void guest_cycle_profile_set_native_query(uint32_t (*native_inprogress)(void))
{
    s_native_inprogress = native_inprogress;
}

extern "C" uint32_t guest_cycle_profile_period(void) { return s_gcp_period; }
extern "C" uint64_t guest_cycle_profile_total(void) { return s_gcp_total; }
extern "C" uint32_t guest_cycle_profile_capacity(void) { return GCP_CAPACITY; }

extern "C" uint64_t guest_cycle_profile_oldest(void)
{
    return s_gcp_total > GCP_CAPACITY ? s_gcp_total - GCP_CAPACITY : 0;
}

extern "C" int guest_cycle_profile_get(uint64_t seq, GcpSample* out)
{
    if (seq >= s_gcp_total || seq < guest_cycle_profile_oldest())
        return 0;
    if (out)
        *out = s_gcp[seq & (GCP_CAPACITY - 1)];
    return 1;
}

extern "C" int guest_cycle_profile_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi,
                                             uint64_t* rows_out, uint64_t* weight_out)
{
    FILE* f = path ? std::fopen(path, "wbe") : nullptr;
    if (!f)
        return 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    uint64_t rows = 0;
    uint64_t weight = 0;
    const uint64_t total = s_gcp_total;
    for (uint64_t seq = guest_cycle_profile_oldest(); seq < total; ++seq) {
        const GcpSample& s = s_gcp[seq & (GCP_CAPACITY - 1)];
        if (s.frame < frame_lo || s.frame > frame_hi)
            continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)seq,
                     (unsigned long long)s.cycle, s.frame, s.weight, (unsigned)s.phase, (unsigned)s.flags, s.block,
                     s.fn, s.ra, s.native, s.disp);
        ++rows;
        weight += s.weight;
    }
    // A full disk shows only here: a cut-short file must not pass as whole.
    const bool written = !std::ferror(f);
    if (std::fclose(f) != 0 || !written)
        return 0;
    if (rows_out)
        *rows_out = rows;
    if (weight_out)
        *weight_out = weight;
    return 1;
}
