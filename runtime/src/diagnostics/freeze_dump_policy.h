#pragma once
// Wedge classification and the freeze dump budget: plain values only, no
// threads, files or globals. Once per heartbeat tick the heartbeat asks
// how the last 20 samples look (healthy or one of the wedge kinds) and
// whether an automatic dump may be written now.
//
// Kinds: 1 "hard_freeze" (no guest frame in the window), 2 "reentry_storm",
// 3 "slow_frames", 5 "spin_freeze" (frames advance, nothing else does);
// 4 "fatal" and 6 "requested" are set by the dump paths, never classified.
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    FREEZE_WEDGE_NONE = 0,
    FREEZE_WEDGE_HARD = 1,
    FREEZE_WEDGE_REENTRY_STORM = 2,
    FREEZE_WEDGE_SLOW_FRAMES = 3,
    FREEZE_WEDGE_FATAL = 4,
    FREEZE_WEDGE_SPIN = 5,
    FREEZE_WEDGE_REQUESTED = 6,
};

// Diversity not counted (no sample of the guest cycle profiler).
constexpr uint32_t FREEZE_DIVERSITY_UNKNOWN = 0xFFFFFFFFu;

struct FreezeWedgeSample {
    uint64_t frame_count;
    uint64_t exc_reentry;
    uint64_t dirty_ram_insns;
    uint32_t current_func;
    uint32_t last_store_pc;
};

struct FreezeDistinct {
    uint32_t values[9];
    uint32_t count;
};

struct FreezeDumpPolicy {
    uint32_t automatic_dumps;
    uint32_t failed_dumps;
    uint32_t suppressed_events;
    uint32_t healthy_ticks;
    uint32_t wedge_kind;
    uint32_t pending_kind;
    uint32_t ordinary_failed_attempts;
    uint32_t hard_failed_attempts;
    int ordinary_slot_consumed;
    int hard_slot_consumed;
    int in_wedge;
    uint32_t healthy_run_ticks;
    uint32_t ordinary_refills;
    uint32_t hard_refills;
};

// The kind's name as a dump writes it; "unknown" for 0 and unlisted kinds.
const char* freeze_wedge_kind_name(uint32_t kind);

// window oldest first; fn_diversity is FREEZE_DIVERSITY_UNKNOWN when not
// counted; the callback (may be null) says whether a movie decoded within
// the last given guest frames.
uint32_t freeze_wedge_classify(const FreezeWedgeSample* window, uint32_t count, uint32_t fn_diversity,
                               int (*mdec_recently_active)(uint32_t within_frames));
// Distinct functions among profiler samples lo .. hi-1 (not those taken in
// an exception), stopping past 8; FREEZE_DIVERSITY_UNKNOWN when none read.
uint32_t freeze_window_fn_diversity(uint64_t lo, uint64_t hi, uint64_t oldest,
                                    int (*get)(uint64_t seq, uint32_t* fn, int* in_exception));
// 1 when the set holds more than 8 values afterwards.
int freeze_distinct_add(FreezeDistinct* set, uint32_t value);
uint32_t wedge_priority(uint32_t kind);

// One tick's kind; 1 asks for an automatic dump now, whose result the
// caller reports with freeze_dump_policy_record_result before the next tick.
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int fatal_active);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int written);
// A consumed slot not refilled before becomes free once.
void refill_slot(int* consumed, uint32_t* failed_attempts, uint32_t* refills);

// "psx_freeze_dump_<backend>_<wall>_<sequence>.json"; 1 when it fits.
int freeze_dump_format_path(char* out, size_t cap, const char* backend, long long wall, uint32_t sequence);
}
