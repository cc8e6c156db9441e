// The replay's native code set and code log.
#include "states/replay_code_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx_hash.h"
#include "states/replay_file.h"
#include "states/replay_host.h"
#include "states/replay_identity.h"

namespace {

// Recording.
char* s_log;
// s_log_len leaves out the closing NUL, and s_log_committed marks a prefix of the same buffer, so
// a commit copies nothing.
size_t s_log_len, s_log_cap, s_log_committed;
// Once set, code_log_add drops each later event until code_log_free, so the log is never continued
// past a gap.
bool s_log_full;
uint32_t (*s_frames_now)(void);

// Playback.
CodeEvent* s_events;
// s_next_event is the first event code_apply has not yet taken; it only moves forward until a new
// parse or code_play_end resets it.
uint32_t s_event_count, s_event_cap, s_next_event;
// Owned here. The unit pointers in s_events lead into the parsed text, so this must live as long
// as the events do.
char* s_kept_text;
// s_paced and s_autocapture mirror the A and K lines of the log. s_rebuild is set when units
// recorded after the first capture are missing but can be compiled again, and makes code_apply run
// the captures.
bool s_paced, s_autocapture, s_admitting, s_rebuild;
ReplayCodeMatch s_match;

void hex_of(const uint8_t* d, char* out)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = hex[d[i] >> 4];
        out[2 * i + 1] = hex[d[i] & 15];
    }
    out[64] = 0;
}

// Cuts to cap - 1 characters and always terminates; a null src gives an empty string.
void copy_cut(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

bool unit_char_ok(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '-' || c == '/' || c == '.'; }

void mark_full()
{
    if (!s_log_full)
        std::fprintf(stderr, "replay: cannot represent another native code event\n");
    s_log_full = true;
}

// Capacity goes 64, 128, 256 and so on. When realloc fails the old array is still valid in
// s_events and is left for code_play_end to free.
bool push_event(uint32_t frame, char op, const char* unit)
{
    if (s_event_count == s_event_cap) {
        const uint32_t cap = s_event_cap ? s_event_cap * 2 : 64;
        void* p = std::realloc(s_events, size_t(cap) * sizeof(CodeEvent));
        if (!p)
            return false;
        s_events = static_cast<CodeEvent*>(p);
        s_event_cap = cap;
    }
    s_events[s_event_count++] = {frame, op, unit};
    return true;
}

// Keeps only the first name given; later ones do not replace it until code_match_reset.
void note_unavailable(const char* unit)
{
    if (!s_match.unavailable[0])
        copy_cut(s_match.unavailable, sizeof s_match.unavailable, unit);
}

const char* dash(const char* s) { return s && *s ? s : "-"; }

}  // namespace

extern "C" {

// Accepts only plain relative library names, both when logging and when parsing, so a log that was
// written can be read back. "a/b.so" passes; "/a.so", "./a.so" and "a b.so" do not.
int code_unit_name_ok(const char* unit)
{
    if (!unit)
        return 0;
    const size_t n = std::strlen(unit);
    if (n == 0 || n >= REPLAY_CODE_UNIT_CAP)
        return 0;
    const bool dll = n >= 4 && std::strcmp(unit + n - 4, ".dll") == 0;
    const bool so = n >= 3 && std::strcmp(unit + n - 3, ".so") == 0;
    if (!dll && !so)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (!unit_char_ok(unit[i]))
            return 0;
    if (unit[0] == '/' || std::strncmp(unit, "./", 2) == 0)
        return 0;
    // The ".." test looks at the whole string and not at path parts, so "a/../b.so" is refused,
    // but so is "a..so".
    if (std::strstr(unit, "..") || std::strstr(unit, "/./") || std::strstr(unit, "//"))
        return 0;
    return 1;
}

int code_set_text(char* out, size_t cap)
{
    if (!out || !cap)
        return 0;
    out[0] = 0;
    uint32_t count = 0;
    char* list = replay_host_code_set(&count);
    if (!list)
        return 0;
    std::vector<std::string> names;
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, '\n');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len)
            names.emplace_back(p, len);
        if (!end)
            break;
        p = end + 1;
    }
    std::free(list);
    // Sorting makes the digest depend on the set of names alone, not on the order in which the
    // host lists them.
    std::sort(names.begin(), names.end());
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    // A byte outside 32 to 126 would fail replay_file_lines_ok when the file is written, so one
    // such name drops the whole unit list. The count and digest still cover it.
    bool printable = true;
    for (const std::string& n : names) {
        psx_sha256_update(&ctx, reinterpret_cast<const uint8_t*>(n.data()), n.size());
        psx_sha256_update(&ctx, reinterpret_cast<const uint8_t*>("\n"), 1);
        for (char c : n)
            if (uint8_t(c) < 32 || uint8_t(c) > 126)
                printable = false;
    }
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    char hex[65];
    hex_of(d, hex);
    std::string text = "count=" + std::to_string(names.size()) + "\ndigest=" + hex + "\n";
    std::string units;
    for (const std::string& n : names)
        units += "unit=" + n + "\n";
    // All unit lines or none: a cut list could be taken for a complete one. The comparison with
    // cap is strict to leave room for the NUL.
    if (printable && text.size() + units.size() < cap && text.size() + units.size() <= REPLAY_CODE_SET_CAP)
        text += units;
    copy_cut(out, cap, text.c_str());
    return 1;
}

// Gives both values or two empty strings, never one alone. The count must be 1 to 9 decimal digits
// and the digest 64 lowercase hex digits.
void code_set_values(const char* text, char* count, size_t ccap, char* digest, size_t dcap)
{
    char c[64], d[128];
    replay_identity_line_value(text, "count", c, sizeof c);
    replay_identity_line_value(text, "digest", d, sizeof d);
    bool ok = std::strlen(c) >= 1 && std::strlen(c) <= 9 && std::strlen(d) == 64;
    for (const char* p = c; ok && *p; ++p)
        ok = *p >= '0' && *p <= '9';
    for (const char* p = d; ok && *p; ++p)
        ok = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
    copy_cut(count, ccap, ok ? c : "");
    copy_cut(digest, dcap, ok ? d : "");
}

void code_log_start(char* code_set, size_t cap, uint32_t (*frames_now)(void))
{
    // Must come before s_frames_now is set, because code_log_free clears it along with the old log
    // and watch.
    code_log_free();
    s_frames_now = frames_now;
    if (!code_set_text(code_set, cap) && code_set && cap)
        code_set[0] = 0;
    char count[16], digest[65];
    code_set_values(code_set, count, sizeof count, digest, sizeof digest);
    std::printf("replay_code_set: recorded=%s:%s\n", dash(count), dash(digest));
    std::fflush(stdout);
    uint32_t n = 0;
    if (char* list = replay_host_code_set(&n)) {
        for (const char* p = list; *p;) {
            const char* end = std::strchr(p, '\n');
            const std::string name(p, end ? size_t(end - p) : std::strlen(p));
            if (!name.empty())
                code_log_add(0, 'S', name.c_str());
            if (!end)
                break;
            p = end + 1;
        }
        std::free(list);
    }
    code_log_add(0, 'A', "-");
    code_log_add(0, 'K', "-");
    // Installed last, since an event arriving earlier could land among the S, A and K lines, an
    // order that code_log_parse refuses.
    replay_host_code_watch(code_watch);
}

// Appends one line, or marks the log full and appends nothing; a line is never written in part.
// unit must not be null, because its length is taken for every operation.
void code_log_add(uint32_t frame, char op, const char* unit)
{
    if (s_log_full)
        return;
    // A name the parser would refuse ends the log here, rather than producing a file that cannot
    // be played.
    if ((op == 'S' || op == 'I' || op == 'L') && !code_unit_name_ok(unit)) {
        mark_full();
        return;
    }
    char prefix[32];
    const int pn = std::snprintf(prefix, sizeof prefix, "%u %c ", frame, op);
    const size_t un = std::strlen(unit), add = size_t(pn) + un + 1;
    if (s_log_len + add > REPLAY_MAX_CODE_LOG) {
        mark_full();
        return;
    }
    // The extra byte is for the NUL. For "0 A -" the prefix is 4 bytes and the unit 1, so add is 6
    // with the line feed, and the first allocation is 4096 bytes.
    if (s_log_len + add + 1 > s_log_cap) {
        size_t cap = s_log_cap ? s_log_cap : 4096;
        while (cap < s_log_len + add + 1)
            cap *= 2;
        void* p = std::realloc(s_log, cap);
        if (!p) {
            mark_full();
            return;
        }
        s_log = static_cast<char*>(p);
        s_log_cap = cap;
    }
    std::memcpy(s_log + s_log_len, prefix, size_t(pn));
    std::memcpy(s_log + s_log_len + pn, unit, un);
    s_log[s_log_len + add - 1] = '\n';
    s_log_len += add;
    s_log[s_log_len] = 0;
}

void code_watch(char op, const char* unit)
{
    code_log_add(s_frames_now ? s_frames_now() : 0, op, unit && *unit ? unit : "-");
}

int code_log_full(void) { return s_log_full ? 1 : 0; }
void code_log_commit(void) { s_log_committed = s_log_len; }

// The buffer may hold events beyond the committed length and is not terminated there, so the
// length is needed to cut it. The next append may move the buffer and leave this pointer stale.
const char* code_log_committed(size_t* length)
{
    if (length)
        *length = s_log_committed;
    return s_log_committed ? s_log : nullptr;
}

void code_log_free(void)
{
    // The watch goes first, so that no event can arrive while the buffer is being released.
    replay_host_code_watch(nullptr);
    std::free(s_log);
    s_log = nullptr;
    s_log_len = s_log_cap = s_log_committed = 0;
    s_log_full = false;
    s_frames_now = nullptr;
}

// Walks the text once, turning line feeds into NULs so that units need no copies. On a problem the
// events pushed so far remain and the text stays altered. Null or empty text gives no events and
// no error.
const char* code_log_parse(char* text, uint32_t frames)
{
    s_event_count = s_next_event = 0;
    s_paced = s_autocapture = false;
    bool others = false, seen_a = false;
    char prev_op = 0;
    uint32_t prev_frame = 0;
    for (char* line = text; line && *line;) {
        char* end = std::strchr(line, '\n');
        if (!end)
            return "a line without its end";
        *end = 0;
        char* p = line;
        uint64_t frame = 0;
        if (!std::isdigit((unsigned char)*p))
            return "a frame number";
        while (std::isdigit((unsigned char)*p)) {
            frame = frame * 10 + uint64_t(*p - '0');
            // Tested after each digit, so a long run of digits is refused before the 64-bit value
            // could overflow; it also makes the later cast to 32 bits lossless.
            if (frame > frames)
                return "a frame number";
            ++p;
        }
        // The tests run left to right and stop at the first NUL, so a short line is not read past
        // its end. Frames may repeat but not fall, which code_apply needs to stop at the first
        // event that is not yet due.
        if (frame < prev_frame || p[0] != ' ' || !p[1] || p[2] != ' ' || !p[3])
            return "a frame number";
        const char op = p[1];
        const char* unit = p + 3;
        switch (op) {
        case 'S':
            if (frame != 0 || others)
                return "a start unit after the start";
            break;
        case 'A':
            if (frame != 0 || others || seen_a)
                return "capture schedule order";
            seen_a = s_paced = true;
            break;
        case 'K':
            // K is accepted only directly after A, so at most one K can occur, as A itself may
            // come only once.
            if (frame != 0 || prev_op != 'A')
                return "capture input order";
            s_autocapture = true;
            break;
        case 'C':
            if (!seen_a)
                return "capture without a schedule";
            break;
        case 'I':
        case 'L':
        case 'R':
            break;
        default:
            return "an operation";
        }
        // The first K, I, L, R or C closes the start section; after it neither S nor A is
        // accepted.
        if (op != 'S' && op != 'A')
            others = true;
        if (op == 'A' || op == 'C' || op == 'K' || op == 'R') {
            if (std::strcmp(unit, "-") != 0)
                return "a capture or scan operation with a unit";
        } else if (!code_unit_name_ok(unit)) {
            return "a native code unit name";
        }
        if (!push_event(uint32_t(frame), op, unit))
            return "out of memory";
        prev_op = op;
        prev_frame = uint32_t(frame);
        line = end + 1;
    }
    return nullptr;
}

uint32_t code_log_event_count(void) { return s_event_count; }
const CodeEvent* code_log_events(void) { return s_events; }

// Takes ownership and frees the earlier text. Events parsed from that earlier text must no longer
// be used afterwards.
void code_play_keep_text(char* text)
{
    std::free(s_kept_text);
    s_kept_text = text;
}

void code_match_reset(void)
{
    s_match = ReplayCodeMatch{};
    s_match.match = -1;
    s_match.log_events = -1;
    s_rebuild = false;
}

const ReplayCodeMatch* code_match_state(void) { return &s_match; }

// Returns null when playback may begin. Only logs with an A line are checked, and the query passes
// 0 as its last argument where code_apply passes 1.
const char* check_code_dependencies(int power_on)
{
    if (!s_paced)
        return nullptr;
    bool after_capture = false;
    unsigned missing = 0;
    for (uint32_t i = 0; i < s_event_count; ++i) {
        const CodeEvent& e = s_events[i];
        if (e.op == 'C')
            after_capture = true;
        if (e.op != 'S' && e.op != 'L' && e.op != 'I')
            continue;
        if (replay_host_code_unit(e.unit, 0, 0) > 0)
            continue;
        // From power-on the captures can be made again and the unit compiled from them. With "5 C
        // -" then "9 L x.so" and x.so missing, a power-on replay sets s_rebuild and goes on, while
        // an anchored one counts the unit as missing and is refused.
        if (power_on && after_capture) {
            s_rebuild = true;
            continue;
        }
        ++missing;
        note_unavailable(e.unit);
        std::fprintf(stderr, "replay: native code unit %s (frame %u) is missing from the cache\n", e.unit, e.frame);
    }
    if (!missing)
        return nullptr;
    return power_on ? "a native unit from before the first capture is missing from the cache"
                    : "this anchored replay needs its recorded native units in the cache";
}

void compare_code_sets(const char* recorded)
{
    if (recorded && *recorded)
        code_set_values(recorded, s_match.recorded_units, sizeof s_match.recorded_units, s_match.recorded_digest,
                        sizeof s_match.recorded_digest);
    char now[REPLAY_CODE_SET_CAP + 1];
    if (code_set_text(now, sizeof now))
        code_set_values(now, s_match.player_units, sizeof s_match.player_units, s_match.player_digest,
                        sizeof s_match.player_digest);
    // An unknown digest on either side gives -1 and no warning; only two known, differing digests
    // count as a mismatch.
    if (!s_match.recorded_digest[0] || !s_match.player_digest[0])
        s_match.match = -1;
    else
        s_match.match = std::strcmp(s_match.recorded_digest, s_match.player_digest) == 0 ? 1 : 0;
    std::printf("replay_code_set: recorded=%s:%s player=%s:%s match=%s\n", dash(s_match.recorded_units),
                dash(s_match.recorded_digest), dash(s_match.player_units), dash(s_match.player_digest),
                s_match.match < 0 ? "-" : s_match.match ? "1" : "0");
    std::fflush(stdout);
    if (s_match.match == 0)
        std::fprintf(stderr,
                     "replay: compiled code differs from the recording: recorded %s units (digest %s), this player %s "
                     "units (digest %s); playing on, it may go out of sync\n",
                     dash(s_match.recorded_units), dash(s_match.recorded_digest), dash(s_match.player_units),
                     dash(s_match.player_digest));
}

// Admission is switched on before any unit is admitted. A missing start unit is counted and
// reported here but does not stop this function.
void code_play_admit(void)
{
    replay_host_code_admit(1);
    s_admitting = true;
    if (s_paced)
        replay_host_code_capture_schedule(s_autocapture ? 2 : 1);
    s_match.log_events = int(s_event_count);
    unsigned start_units = 0;
    // Stops at the first event that is not S, so only the leading start units are admitted ahead
    // of code_apply.
    for (uint32_t i = 0; i < s_event_count && s_events[i].op == 'S'; ++i) {
        ++start_units;
        replay_host_code_admit_unit(s_events[i].unit);
        if (replay_host_code_unit(s_events[i].unit, 0, 0) <= 0) {
            ++s_match.missing_at_start;
            note_unavailable(s_events[i].unit);
        }
    }
    std::printf("replay_code_log: events=%u start_units=%u missing=%u\n", s_event_count, start_units,
                s_match.missing_at_start);
    if (s_paced)
        std::printf("replay_capture_input: %s\n", s_autocapture ? "autocapture" : "latest");
    std::fflush(stdout);
    if (s_match.missing_at_start)
        std::fprintf(stderr,
                     "replay: %u native code units the recording started with are not in this cache; playing on, it "
                     "may go out of sync\n",
                     s_match.missing_at_start);
}

int code_apply(uint32_t frame, const char** why)
{
    bool rescan = false;
    // Takes everything up to and including frame, so events of frames that were passed over are
    // caught up in order. The index moves before the event is handled, so a failed event is not
    // tried again.
    while (s_next_event < s_event_count && s_events[s_next_event].frame <= frame) {
        const CodeEvent& e = s_events[s_next_event++];
        switch (e.op) {
        case 'C':
            // Without s_rebuild a recorded capture is passed over here.
            if (s_rebuild && !replay_host_code_capture()) {
                *why = "Replay stopped: the local compiler could not capture the recorded boundary";
                return 0;
            }
            break;
        case 'R':
            rescan = true;
            break;
        case 'S':
        case 'I':
        case 'L': {
            if (!replay_host_code_admit_unit(e.unit)) {
                *why = "out of memory";
                return 0;
            }
            const int r = replay_host_code_unit(e.unit, e.op == 'L', 1);
            if (r <= 0) {
                note_unavailable(e.unit);
                const char* what = r == REPLAY_CODE_UNIT_WAIT_TIMED_OUT ? "was not provided within the wait limit"
                                   : r < 0                              ? "does not load"
                                                                        : "is unavailable after local compilation";
                std::fprintf(stderr, "replay: native code unit %s (frame %u) %s\n", e.unit, e.frame, what);
                *why = r == REPLAY_CODE_UNIT_WAIT_TIMED_OUT
                           ? "Replay stopped: the wait for a native code unit reached its limit"
                       : r < 0 ? "Replay stopped: a native code unit does not load"
                               : "Replay stopped: a native code unit is unavailable after local compilation";
                return 0;
            }
            if (e.op == 'I')
                rescan = true;
            break;
        }
        default:
            break;
        }
    }
    if (rescan)
        replay_host_code_rescan();
    return 1;
}

// Undoes the loader modes while the flags still tell which were set, then clears them. s_match is
// left alone so the outcome can still be read afterwards.
void code_play_end(void)
{
    if (s_admitting)
        replay_host_code_admit(0);
    if (s_paced)
        replay_host_code_capture_schedule(0);
    s_admitting = s_paced = s_autocapture = s_rebuild = false;
    std::free(s_events);
    s_events = nullptr;
    s_event_count = s_event_cap = s_next_event = 0;
    std::free(s_kept_text);
    s_kept_text = nullptr;
}

int replay_code_wait_for(const char* unit, int (*have)(const char*), int (*busy)(void), uint64_t (*now_ms)(void),
                         void (*sleep_ms)(unsigned), uint64_t limit_ms, uint64_t* waited_ms)
{
    const uint64_t t0 = now_ms();
    int result = 1;
    // The unit is looked for before the compiler or the clock is asked, so a unit already there
    // gives 1 even with a limit of 0. With a limit of 12 ms and exact 5 ms sleeps the looks come
    // at 0, 5, 10 and 15, and the wait ends at 15.
    while (!have(unit)) {
        if (!busy()) {
            result = 0;
            break;
        }
        if (now_ms() - t0 >= limit_ms) {
            result = REPLAY_CODE_UNIT_WAIT_TIMED_OUT;
            break;
        }
        sleep_ms(5);
    }
    if (waited_ms)
        *waited_ms = now_ms() - t0;
    return result;
}
}
