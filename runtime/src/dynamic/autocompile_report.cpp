// Why compiled code is missing. The build child marks a failed unit with
// "SHARD FAIL [class] ..." and a compiler error with a "COMPILE ERROR" or
// "TCC COMPILE ERROR" header; the first eight classes are kept by name for
// the whole process, each with its first line and the compile error that
// came before it. The lines after a header stand for its error until one
// that says "error" replaces them; that one then stays.
//
// The degraded reason is one sentence: the first finding of the process
// (a configuration check, or three failed runs in a row) and never
// replaced, so the root cause is what a player reads.
//
// Classes, fail counts and the pending error live under the compiler's
// output lock. The reason is written once, by whichever thread finds it
// first, and read without a lock by the debug and crash paths.
#include "autocompile_report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "machine/psx_crash.h"

namespace {

// Array bounds, with the closing zero included: a name keeps at most 31 characters, a text 239 and
// the degraded reason 599.
constexpr int kClasses = 8;
constexpr size_t kName = 32, kText = 240, kReason = 600;
// Each user sets its own limit in Tail::max. kBrokenTail must stay the largest of the three,
// because it sizes the buffer they share as a type.
constexpr size_t kBrokenTail = 8191, kStatusTail = 900, kReportTail = 2000;

// first and first_error are filled when the class is created and stay as they are; afterwards only
// count moves.
struct AcFailClass {
    char name[kName];
    uint32_t count;
    char first[kText];
    char first_error[kText];
};

// Under the output lock.
AcFailClass s_fail_class[kClasses];
// Slots below this index are filled; it never goes down, so classes outlive the run that found
// them.
int s_fail_class_count;
// Each accepted failure line adds one to s_fail_lines and one to either its class or the unclassed
// count, so the classes and the unclassed lines add up to the total.
uint32_t s_fail_lines, s_fail_lines_unclassed;
bool s_said_too_many;
// Empty text means no error is waiting. The flag below says whether the next lines may still
// supply or improve it, so clear_pending resets both together.
char s_pending_error[kText];
bool s_after_compile_error;

std::mutex s_degraded_lock;  // between writers only
char s_degraded[kReason];
std::atomic<bool> s_degraded_set;
bool s_reported_broken;
// Null until a source is set, and each use checks for that; reports then show zeros and an empty
// tail.
const CompileReportSource* s_src;

// Without the compiler linked there is no lock and nothing it guards.
int with_lock(int try_only, void (*fn)(void*), void* ctx)
{
    if (!s_src) {
        fn(ctx);
        return 1;
    }
    return s_src->with_lock(try_only, fn, ctx);
}

// All zeros without a source, which also keeps autocompile_report_broken_once silent, as zero
// failures is below its threshold.
AutocompileStatus status()
{
    AutocompileStatus st{};
    if (s_src)
        s_src->status(&st);
    return st;
}

const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Leading blanks dropped, at most 239 characters kept.
void copy_text(char* dst, const char* src, size_t n)
{
    // n counts from src, so the blanks come off before the clamp: two blanks and 300 letters give
    // 302, then 300, then 239. The blanks must lie within n or the subtraction would wrap; the
    // caller below passes the whole length.
    const char* s = skip_blanks(src);
    n -= (size_t)(s - src);
    n = std::min(n, kText - 1);
    std::memcpy(dst, s, n);
    dst[n] = 0;
}

void copy_text(char* dst, const char* src) { copy_text(dst, src, std::strlen(src)); }

bool starts(const char* t, const char* prefix) { return std::strncmp(t, prefix, std::strlen(prefix)) == 0; }

void clear_pending()
{
    s_pending_error[0] = 0;
    s_after_compile_error = false;
}

// Finds or creates the class named between the brackets. The pending error is used up either way,
// so it can't be pinned on a later unit.
void fail_line(const char* t)
{
    const char* name = t + std::strlen("SHARD FAIL [");
    const char* close = std::strchr(name, ']');
    // A missing bracket or an empty name leaves the line uncounted and the pending error in place.
    if (!close || close == name)
        return;
    // Cut before the comparison, so that a 40 character name still finds the 31 characters stored
    // for it. Names that differ only after that count as one class.
    const size_t len = std::min((size_t)(close - name), kName - 1);
    ++s_fail_lines;
    for (int i = 0; i < s_fail_class_count; ++i) {
        AcFailClass& c = s_fail_class[i];
        // Comparing lengths first keeps a name from matching a longer one that starts with it.
        if (std::strlen(c.name) == len && std::memcmp(c.name, name, len) == 0) {
            ++c.count;
            clear_pending();
            return;
        }
    }
    if (s_fail_class_count < kClasses) {
        AcFailClass& c = s_fail_class[s_fail_class_count++];
        std::memcpy(c.name, name, len);
        c.name[len] = 0;
        c.count = 1;
        // Keeps the whole failure line with its prefix. first_error comes out empty when no
        // compile error preceded it.
        copy_text(c.first, t);
        copy_text(c.first_error, s_pending_error);
        std::fprintf(stderr, "tarnwheel: overlay compile: a unit failed and runs interpreted: %s%s%s\n", c.first,
                     c.first_error[0] ? " | " : "", c.first_error);
    } else {
        if (!s_said_too_many) {
            s_said_too_many = true;
            std::fprintf(stderr,
                         "tarnwheel: overlay compile: more than %d failure classes; later classes are counted, not "
                         "named\n",
                         kClasses);
        }
        ++s_fail_lines_unclassed;
    }
    clear_pending();
}

const char* state_name(int state) { return state == 1 ? "running" : state == 2 ? "done" : "idle"; }

// The caller sets max before the tail is taken. The extra byte holds the closing zero when n
// reaches kBrokenTail.
struct Tail {
    char text[kBrokenTail + 1];
    size_t n;
    size_t max;
};

// Meant to run through with_lock, since tail_locked expects the output lock to be held.
void take_tail(void* ctx)
{
    Tail* t = static_cast<Tail*>(ctx);
    t->n = s_src ? s_src->tail_locked(t->text, t->max) : 0;
    t->text[t->n] = 0;
}

// Filled in one hold of the lock, so the tail and the totals belong to the same moment.
struct StatusSnap {
    Tail tail;
    AutocompileTotals totals;
};

void take_status(void* ctx)
{
    StatusSnap* s = static_cast<StatusSnap*>(ctx);
    take_tail(&s->tail);
    if (s_src)
        s_src->totals_locked(&s->totals);
}

struct ReportSnap {
    AcFailClass classes[kClasses];
    int count;
    uint32_t fail_lines, unclassed;
    AutocompileTotals totals;
    AutocompileStatus st;
    Tail tail;
};

// Only copies, which keeps the lock hold short; escaping and formatting work on the copy
// afterwards. It asks status_locked instead of status because the lock is already held here.
void take_report(void* ctx)
{
    ReportSnap* r = static_cast<ReportSnap*>(ctx);
    std::memcpy(r->classes, s_fail_class, sizeof s_fail_class);
    r->count = std::min(s_fail_class_count, kClasses);
    r->fail_lines = s_fail_lines;
    r->unclassed = s_fail_lines_unclassed;
    if (s_src) {
        s_src->totals_locked(&r->totals);
        s_src->status_locked(&r->st);
    }
    take_tail(&r->tail);
}

// Appends formatted text; false once the text reached the capacity.
bool add(char* out, int cap, int* len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool add(char* out, int cap, int* len, const char* fmt, ...)
{
    if (*len >= cap - 1)
        return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out + *len, (size_t)(cap - *len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it needed. With cap 10 and len 6, four characters are too many,
    // as the tenth byte is for the zero; three fit and bring len to 9. Setting len to cap - 1
    // makes each later call fail at once.
    if (n < 0 || n >= cap - *len) {
        *len = cap - 1;
        return false;
    }
    *len += n;
    return true;
}

}  // namespace

extern "C" {

// Sorts a line into one of three kinds: a failure line closes the pending error, a header opens a
// new one, and other lines count only while one is open.
void compile_report_line_locked(const char* line)
{
    if (!line)
        return;
    const char* t = skip_blanks(line);
    if (starts(t, "SHARD FAIL [")) {
        fail_line(t);
        return;
    }
    if (starts(t, "COMPILE ERROR") || starts(t, "TCC COMPILE ERROR")) {
        // A new header drops an error that no failure line has claimed.
        clear_pending();
        s_after_compile_error = true;
        // Text after the first colon is the first candidate: "COMPILE ERROR: a.c:3: error: x"
        // stores "a.c:3: error: x". Without such text the next line that isn't empty fills the
        // gap.
        if (const char* colon = std::strchr(t, ':')) {
            const char* e = skip_blanks(colon + 1);
            if (*e)
                copy_text(s_pending_error, e);
        }
        return;
    }
    if (!s_after_compile_error || !*line)
        return;
    // For example "In file included from a.h" is kept first, "b.c:3: error: x" replaces it, and
    // "b.c:9: error: y" changes nothing. The match is case sensitive and looks at the stored text,
    // already cut to 239 characters.
    if (!s_pending_error[0])
        copy_text(s_pending_error, line);
    else if (!std::strstr(s_pending_error, "error") && std::strstr(line, "error"))
        copy_text(s_pending_error, line);
}

// Class names and counts carry over from run to run; only the unclaimed error is dropped.
void compile_report_begin_run_locked(void) { clear_pending(); }

}  // extern "C"

// Keeps the pointer, so the structure must outlive all reports. The lock itself is reached through
// it and can't guard this store.
void compile_report_set_source(const CompileReportSource* source) { s_src = source; }

extern "C" {

uint32_t compile_report_fail_lines(void) { return s_fail_lines; }
uint32_t compile_report_unclassed_lines(void) { return s_fail_lines_unclassed; }

void autocompile_set_degraded(const char* fmt, ...)
{
    std::lock_guard<std::mutex> lock(s_degraded_lock);
    // Relaxed is enough, as the mutex already orders the writers.
    if (s_degraded_set.load(std::memory_order_relaxed) || !fmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
    va_end(ap);
    // An empty text doesn't take the place, so a later finding can still be published. The release
    // store pairs with the acquire load in autocompile_degraded_reason: a reader that sees the
    // flag also sees the finished text.
    if (s_degraded[0])
        s_degraded_set.store(true, std::memory_order_release);
}

// Published once and never changed, so readers (the crash dump among them)
// take no lock.
const char* autocompile_degraded_reason(void)
{
    return s_degraded_set.load(std::memory_order_acquire) ? s_degraded : nullptr;
}

void autocompile_report_broken_once(void)
{
    const AutocompileStatus st = status();
    if (s_reported_broken || st.consecutive_fails < 3)
        return;
    s_reported_broken = true;
    // Has no effect if an earlier finding already set the reason; the warning below is printed
    // regardless.
    autocompile_set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being "
                             "compiled to native code, so overlay execution stays in the interpreter. Check [runtime] "
                             "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process "
                             "working directory.",
                             st.consecutive_fails, st.exit_code);
    // Static to keep more than 8 KB off the stack. The tail is copied under the lock and printed
    // after it is released, so slow console output doesn't hold up the compiler's reader.
    static Tail tail;
    tail.max = kBrokenTail;
    tail.n = 0;
    with_lock(0, take_tail, &tail);
    tail.text[tail.n] = 0;
    const char* out = tail.n ? tail.text : "    (no output captured)\n";
    // Measured again because a zero byte in the output ends the text early, possibly at length 0;
    // hence the test of n before out[n - 1].
    const size_t n = std::strlen(out);
    std::printf("tarnwheel: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the durureiler and tools/compile_overlays it names must exist.\n"
                "  Last compiler output:\n%s%s",
                st.consecutive_fails, st.exit_code, out, n && out[n - 1] == '\n' ? "" : "\n");
    std::fflush(stdout);
}

int json_escape_into(char* dst, int cap, const char* src, int n)
{
    if (!dst || cap <= 0)
        return 0;
    int o = 0;
    static const char kHex[] = "0123456789abcdef";
    // The longest escape takes six bytes and the zero one more, so checking for room once per
    // source byte is enough. Input that doesn't fit is cut between escapes, and a capacity of 8 or
    // less gives an empty string.
    for (int i = 0; src && i < n && o < cap - 8; ++i) {
        const unsigned char c = (unsigned char)src[i];
        if (c == '"' || c == '\\') {
            dst[o++] = '\\';
            dst[o++] = (char)c;
        } else if (c == '\n') {
            dst[o++] = '\\', dst[o++] = 'n';
        } else if (c == '\t') {
            // A carriage return is dropped, which turns a CR LF line end into a single \n escape.
            dst[o++] = '\\', dst[o++] = 't';
        } else if (c == '\r') {
        } else if (c < 0x20 || c >= 0x80) {
            dst[o++] = '\\', dst[o++] = 'u', dst[o++] = '0', dst[o++] = '0';
            dst[o++] = kHex[c >> 4], dst[o++] = kHex[c & 15];
        } else {
            dst[o++] = (char)c;
        }
    }
    dst[o] = 0;
    return o;
}

int autocompile_status_json(char* out, int cap)
{
    static StatusSnap snap;
    // The buffers are static and shared by all calls, so calls must not overlap. The reset also
    // gives zero totals when there is no source.
    snap = StatusSnap{};
    snap.tail.max = kStatusTail;
    with_lock(0, take_status, &snap);
    const AutocompileStatus st = status();
    static char tail[2048], reason[720];
    json_escape_into(tail, sizeof tail, snap.tail.text, (int)snap.tail.n);
    const char* why = autocompile_degraded_reason();
    json_escape_into(reason, sizeof reason, why ? why : "", why ? (int)std::strlen(why) : 0);
    uint64_t retry_ms = 0;
    // Zero means no wait is set. The deadline must come from the same steady clock: 5000 against a
    // now of 3800 gives 1200, and a deadline already past gives 0 instead of wrapping.
    if (st.retry_not_before_ms) {
        using namespace std::chrono;
        const uint64_t now = (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        retry_ms = st.retry_not_before_ms > now ? st.retry_not_before_ms - now : 0;
    }
    // A null buffer or a capacity of 0 or less only measures. shard_fail_total adds the current
    // run's failures to the finished runs' total while the run isn't idle and its result line has
    // been seen.
    return std::snprintf(
        out, out ? (size_t)std::max(cap, 0) : 0,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%u,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        why ? 1 : 0, reason, (s_src ? s_src->configured() : 0), state_name(st.state), st.runs, st.fails, st.rescans,
        st.exit_code, st.consecutive_fails, (unsigned long long)retry_ms, st.shard_ok, st.shard_fail,
        st.shard_skipped, snap.totals.units_failed + (st.state != 0 && st.result_seen ? st.shard_fail : 0),
        st.result_seen, snap.totals.publish_ready, snap.totals.publish_ready_highwater, snap.totals.publish_preparing,
        snap.totals.prepare_count, snap.totals.prepare_fail, snap.totals.prepare_retry, snap.totals.prepare_giveup,
        (unsigned long long)snap.totals.prepare_total_us, (unsigned long long)snap.totals.prepare_max_us,
        (unsigned long long)snap.totals.prepare_last_us, tail);
}

int autocompile_report_json(char* out, int cap)
{
    // Three bytes are the least that hold the fallback "{}" with its zero.
    if (!out || cap < 3)
        return 0;
    // Static: the crash dump may run on the alternate signal stack.
    static ReportSnap r;
    // Clears what an earlier call left. If the lock is busy, the zeros stay and the text shows an
    // idle state with no classes.
    std::memset(&r, 0, sizeof r);
    r.tail.max = kReportTail;
    // A busy lock leaves everything it guards out (reading it unlocked
    // could meet a class mid-copy); "consistent" says so.
    const int consistent = with_lock(1, take_report, &r);
    uint32_t ok = r.totals.units_ok, failed = r.totals.units_failed, skipped = r.totals.units_skipped;
    uint32_t with_result = r.totals.runs_with_result;
    // The totals cover finished runs, so a run that has reported but isn't idle yet is added here:
    // 10 units compiled before and 4 in this run give 14.
    if (r.st.state != 0 && r.st.result_seen) {
        ok += r.st.shard_ok, failed += r.st.shard_fail, skipped += r.st.shard_skipped;
        ++with_result;
    }
    int len = 0;
    bool fits = add(out, cap, &len,
                    "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
                    "\"runs_with_result\":%u,\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,"
                    "\"units_skipped\":%u,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,"
                    "\"failure_text_max\":%d,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[",
                    (s_src ? s_src->configured() : 0), consistent, state_name(r.st.state), r.st.runs, r.st.fails, with_result,
                    ok + failed, ok, failed, skipped, r.fail_lines, r.st.runs_stopped_at_quit, kClasses,
                    (int)(kText - 1), r.unclassed);
    // Sized for the worst case of six bytes per source byte: 239 characters need 1434 and a tail
    // of 2000 needs 12000, both within the limit json_escape_into allows itself.
    static char a[1456], b[1456], c[1456], tail[12016];
    for (int i = 0; fits && i < r.count; ++i) {
        const AcFailClass& k = r.classes[i];
        json_escape_into(a, sizeof a, k.name, (int)strnlen(k.name, kName));
        json_escape_into(b, sizeof b, k.first, (int)strnlen(k.first, kText));
        json_escape_into(c, sizeof c, k.first_error, (int)strnlen(k.first_error, kText));
        fits = add(out, cap, &len, "%s{\"class\":\"%s\",\"count\":%u,\"first\":\"%s\",\"first_error\":\"%s\"}",
                   i ? "," : "", a, k.count, b, c);
    }
    if (fits) {
        json_escape_into(tail, sizeof tail, r.tail.text, (int)r.tail.n);
        fits = add(out, cap, &len, "],\"output_tail_max\":%d,\"output_tail\":\"%s\"}", (int)kReportTail, tail);
    }
    // A cut text would not parse, so it is replaced as a whole.
    if (!fits || len == 0) {
        std::memcpy(out, "{}", 3);
        return 2;
    }
    return len;
}

}  // extern "C"

namespace {
// The initialiser exists for its call, which hands both functions to the crash code during static
// initialisation; the comma yields the value true. Both cope with a source that isn't set yet, so
// the order against compile_report_set_source doesn't matter.
[[maybe_unused]] const bool s_crash_registered =
    (psx_crash_set_compile_report(autocompile_degraded_reason, autocompile_report_json), true);
}
