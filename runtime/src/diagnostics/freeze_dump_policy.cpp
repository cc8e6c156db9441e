// Wedge classification and freeze dump policy.
//
// The classifier reads a 2 s window (20 ticks of 100 ms): no frame at all
// is a hard freeze; blocked exception re-entries above 20,000 a frame are
// a storm; fewer than 10 frames are slow frames; frames that advance while
// the function entered, the last store and the interpreter's count all
// stand still are a spin, unless many functions were sampled (the guest
// still runs code) or a movie decodes (MDEC frames move no markers).
//
// The policy turns the per-tick kinds into episodes: the first wedge tick
// of an episode may dump; later ticks only prolong it, except that a hard
// freeze escalates another episode once; 20 healthy ticks end it. Two
// slots pay for the dumps: the hard slot for hard freezes, the ordinary
// slot for the rest. A written dump or three failed writes consume a slot;
// 600 healthy ticks in a row refill each slot once. So a process writes at
// most four automatic dumps.
#include "diagnostics/freeze_dump_policy.h"

#include <cstdio>

namespace {

constexpr uint32_t kStormPerFrame = 20000;
constexpr uint64_t kSlowFrames = 10;
constexpr uint32_t kMaxDiversity = 8;
constexpr uint32_t kEpisodeEndTicks = 20;
constexpr uint32_t kRefillTicks = 600;
constexpr uint32_t kFailedAttempts = 3;

void end_episode(FreezeDumpPolicy* p)
{
    p->healthy_ticks = 0;
    p->wedge_kind = 0;
    p->in_wedge = 0;
}

}  // namespace

extern "C" {

const char* freeze_wedge_kind_name(uint32_t kind)
{
    switch (kind) {
    case FREEZE_WEDGE_HARD: return "hard_freeze";
    case FREEZE_WEDGE_REENTRY_STORM: return "reentry_storm";
    case FREEZE_WEDGE_SLOW_FRAMES: return "slow_frames";
    case FREEZE_WEDGE_FATAL: return "fatal";
    case FREEZE_WEDGE_SPIN: return "spin_freeze";
    case FREEZE_WEDGE_REQUESTED: return "requested";
    default: return "unknown";
    }
}

uint32_t freeze_wedge_classify(const FreezeWedgeSample* window, uint32_t count, uint32_t fn_diversity,
                               int (*mdec_recently_active)(uint32_t within_frames))
{
    if (!window || count < 2)
        return FREEZE_WEDGE_NONE;
    const FreezeWedgeSample& oldest = window[0];
    const FreezeWedgeSample& newest = window[count - 1];
    const uint64_t frames = newest.frame_count > oldest.frame_count ? newest.frame_count - oldest.frame_count : 0;
    const uint64_t reentries =
        newest.exc_reentry > oldest.exc_reentry ? newest.exc_reentry - oldest.exc_reentry : 0;
    if (frames == 0)
        return FREEZE_WEDGE_HARD;
    if (reentries / frames > kStormPerFrame)
        return FREEZE_WEDGE_REENTRY_STORM;
    if (frames < kSlowFrames)
        return FREEZE_WEDGE_SLOW_FRAMES;
    for (uint32_t i = 1; i < count; ++i)
        if (window[i].current_func != oldest.current_func || window[i].last_store_pc != oldest.last_store_pc ||
            window[i].dirty_ram_insns != oldest.dirty_ram_insns)
            return FREEZE_WEDGE_NONE;
    if (fn_diversity != FREEZE_DIVERSITY_UNKNOWN && fn_diversity > kMaxDiversity)
        return FREEZE_WEDGE_NONE;
    const uint32_t within = frames > 0xFFFFFFFEull ? 0xFFFFFFFEu : (uint32_t)frames;
    if (mdec_recently_active && mdec_recently_active(within + 1))
        return FREEZE_WEDGE_NONE;
    return FREEZE_WEDGE_SPIN;
}

int freeze_distinct_add(FreezeDistinct* set, uint32_t value)
{
    if (set->count > kMaxDiversity)
        return 1;
    for (uint32_t i = 0; i < set->count; ++i)
        if (set->values[i] == value)
            return 0;
    set->values[set->count++] = value;
    return set->count > kMaxDiversity ? 1 : 0;
}

uint32_t freeze_window_fn_diversity(uint64_t lo, uint64_t hi, uint64_t oldest,
                                    int (*get)(uint64_t seq, uint32_t* fn, int* in_exception))
{
    if (lo < oldest)
        lo = oldest;
    FreezeDistinct set{};
    bool seen = false;
    for (uint64_t seq = lo; get && seq < hi; ++seq) {
        uint32_t fn = 0;
        int in_exc = 0;
        if (!get(seq, &fn, &in_exc) || in_exc)
            continue;
        seen = true;
        if (freeze_distinct_add(&set, fn))
            break;
    }
    return seen ? set.count : FREEZE_DIVERSITY_UNKNOWN;
}

uint32_t wedge_priority(uint32_t kind)
{
    switch (kind) {
    case FREEZE_WEDGE_HARD: return 4;
    case FREEZE_WEDGE_REENTRY_STORM: return 3;
    case FREEZE_WEDGE_SLOW_FRAMES: return 2;
    case FREEZE_WEDGE_SPIN: return 1;
    default: return 0;
    }
}

void refill_slot(int* consumed, uint32_t* failed_attempts, uint32_t* refills)
{
    if (!*consumed || *refills >= 1)
        return;
    *consumed = 0;
    *failed_attempts = 0;
    *refills = 1;
}

int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int fatal_active)
{
    if (!p || fatal_active)
        return 0;
    if (kind != FREEZE_WEDGE_NONE && wedge_priority(kind) == 0)
        return 0;
    if (kind == FREEZE_WEDGE_NONE) {
        if (p->healthy_run_ticks < kRefillTicks)
            ++p->healthy_run_ticks;
        if (p->healthy_run_ticks == kRefillTicks) {
            refill_slot(&p->ordinary_slot_consumed, &p->ordinary_failed_attempts, &p->ordinary_refills);
            refill_slot(&p->hard_slot_consumed, &p->hard_failed_attempts, &p->hard_refills);
        }
        if (p->in_wedge && ++p->healthy_ticks >= kEpisodeEndTicks)
            end_episode(p);
        return 0;
    }
    p->healthy_ticks = 0;
    p->healthy_run_ticks = 0;
    const bool escalates = kind == FREEZE_WEDGE_HARD && p->wedge_kind != FREEZE_WEDGE_HARD;
    if (p->in_wedge && !escalates)
        return 0;
    p->in_wedge = 1;
    p->wedge_kind = kind;
    const int consumed = kind == FREEZE_WEDGE_HARD ? p->hard_slot_consumed : p->ordinary_slot_consumed;
    if (consumed) {
        ++p->suppressed_events;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int written)
{
    if (!p || !p->pending_kind)
        return;
    const bool hard = p->pending_kind == FREEZE_WEDGE_HARD;
    int* consumed = hard ? &p->hard_slot_consumed : &p->ordinary_slot_consumed;
    uint32_t* failed = hard ? &p->hard_failed_attempts : &p->ordinary_failed_attempts;
    if (written) {
        *consumed = 1;
        ++p->automatic_dumps;
    } else {
        ++p->failed_dumps;
        if (++*failed >= kFailedAttempts)
            *consumed = 1;
        end_episode(p);
    }
    p->pending_kind = 0;
}

int freeze_dump_format_path(char* out, size_t cap, const char* backend, long long wall, uint32_t sequence)
{
    if (!out || cap == 0 || !backend)
        return 0;
    const int n = std::snprintf(out, cap, "psx_freeze_dump_%s_%lld_%u.json", backend, wall, sequence);
    return n > 0 && (size_t)n < cap ? 1 : 0;
}

}  // extern "C"
