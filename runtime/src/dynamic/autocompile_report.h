#pragma once
// Why compiled code is missing (autocompile_report.cpp): failure classes
// taken from the build child's lines with the first compile error of each,
// a degraded reason that says in one sentence why compiling cannot work,
// a warning printed once when runs keep failing, and two JSON texts: the
// status for the debug server and the report for the crash dump.
#include <cstddef>
#include <cstdint>

struct AutocompileStatus {
    int state;  // 0 idle, 1 running, 2 done (waiting for the poll)
    uint32_t runs, fails, consecutive_fails, rescans, runs_stopped_at_quit, runs_with_result;
    uint32_t shard_ok, shard_fail, shard_skipped, result_seen;
    uint32_t parse_fail_run, load_fail_run, published_run, drops_run;
    int exit_code;
    uint64_t retry_not_before_ms;
};

struct AutocompileTotals {
    uint32_t units_ok, units_failed, units_skipped;  // over finished runs
    uint32_t runs_with_result;
    uint32_t publish_ready, publish_ready_highwater;
    // The current run's preparations of announced libraries.
    uint32_t publish_preparing, prepare_count, prepare_fail, prepare_retry, prepare_giveup;
    uint64_t prepare_total_us, prepare_max_us, prepare_last_us;
};

// What the compiler lends the report: its output lock (with_lock runs fn
// under it; with try_only not when it is busy, then 0) and what it guards.
struct CompileReportSource {
    int (*with_lock)(int try_only, void (*fn)(void* ctx), void* ctx);
    size_t (*tail_locked)(char* out, size_t max);  // the last at most max bytes
    void (*totals_locked)(AutocompileTotals* out);
    void (*status_locked)(AutocompileStatus* out);
    void (*status)(AutocompileStatus* out);
    int (*configured)(void);
};
void compile_report_set_source(const CompileReportSource* source);

extern "C" {

// Each complete output line of the child, under the output lock, before
// the result and publication lines are parsed.
void compile_report_line_locked(const char* line);
// Under the output lock at the start of a run: the pending error is the run's.
void compile_report_begin_run_locked(void);

// Only the first reason set in the process stays.
void autocompile_set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* autocompile_degraded_reason(void);
// After every counted failure; speaks once, at the third failure in a row.
void autocompile_report_broken_once(void);

// Length the text needs, as snprintf counts it.
int autocompile_status_json(char* out, int cap);
// Never blocks on the output lock; length written, 2 for "{}" when the
// text does not fit, 0 for a null buffer or a capacity below 3.
int autocompile_report_json(char* out, int cap);

// JSON string body of n source bytes into dst (always terminated); bytes
// written. Control and non-ASCII bytes are one \u00XX escape each.
int json_escape_into(char* dst, int cap, const char* src, int n);

// The whole process's failure lines (tests and the report).
uint32_t compile_report_fail_lines(void);
uint32_t compile_report_unclassed_lines(void);
}
