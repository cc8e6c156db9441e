// The replay verdict file.
#include "states/replay_verdict.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "ostrel_atomic_file.h"

namespace {

constexpr uint64_t kMaxVerdictBytes = 1 << 20;

// The length of the valid UTF-8 sequence at p (at most n bytes), or 0:
// shortest form only, no surrogates, nothing above U+10FFFF.
size_t utf8_sequence(const uint8_t* p, size_t n)
{
    // n must be at least 1, since the lead byte is read first; the loop in json_string guarantees
    // it. The lead byte fixes the length and supplies the top bits of the code point. C0 and C1
    // could only begin an overlong form and F5 upward would pass U+10FFFF, so they return 0, as
    // does a stray continuation byte.
    const uint8_t c = p[0];
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // The lead byte ranges still admit some bad forms: E0 80 80 decodes to 0 (overlong), ED A0 80
    // to 0xD800 (a surrogate) and F4 90 80 80 to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    // The C1 controls are control characters too.
    if (cp >= 0x80 && cp <= 0x9F)
        return 0;
    return len;
}

// more is false only for the last member, because JSON allows no comma after it. The other field
// helpers always write the comma, so the object has to end with a call to this one.
void field_str(FILE* f, const char* key, const char* value, bool more = true)
{
    std::fprintf(f, "  \"%s\": ", key);
    json_string(f, value ? value : "");
    std::fputs(more ? ",\n" : "", f);
}

// raw is written without quotes or escapes, so it must already be a finished JSON value.
void field_raw(FILE* f, const char* key, const char* raw) { std::fprintf(f, "  \"%s\": %s,\n", key, raw); }

void field_u64(FILE* f, const char* key, uint64_t v)
{
    std::fprintf(f, "  \"%s\": %" PRIu64 ",\n", key, v);
}

void field_bool(FILE* f, const char* key, int v) { field_raw(f, key, v ? "true" : "false"); }

// A string, or null when empty.
void field_str_or_null(FILE* f, const char* key, const char* value)
{
    if (value && *value)
        field_str(f, key, value);
    else
        field_raw(f, key, "null");
}

// A decimal count stored as text, written bare, or null.
void field_count_or_null(FILE* f, const char* key, const char* digits)
{
    // One character that is not a digit turns the whole value into null: "120" is written as 120,
    // "12a" as null. A null pointer ends the loop before it is read.
    bool ok = digits && *digits;
    for (const char* p = digits; ok && *p; ++p)
        ok = *p >= '0' && *p <= '9';
    if (ok)
        field_raw(f, key, digits);
    else
        field_raw(f, key, "null");
}

}  // namespace

extern "C" {

const char* replay_result_text(int result)
{
    switch (result) {
    case 1: return "in_sync";
    case 2: return "diverged";
    case 3: return "stopped_by_input";
    case 4: return "failed";
    default: return "incomplete";
    }
}

void digest_parts_text(unsigned parts, char* out, size_t cap)
{
    if (!out || !cap)
        return;
    static const char* const names[4] = {"core", "av", "aux", "ext"};
    std::string t;
    // Bit i selects names[i], lowest first: parts 5 gives "core+aux". Bits above the fourth are
    // ignored, so 16 alone gives "none".
    for (int i = 0; i < 4; ++i)
        if (parts >> i & 1) {
            if (!t.empty())
                t += "+";
            t += names[i];
        }
    std::snprintf(out, cap, "%s", t.empty() ? "none" : t.c_str());
}

void json_string(FILE* f, const char* s)
{
    std::fputc('"', f);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s ? s : "");
    size_t n = std::strlen(reinterpret_cast<const char*>(p));
    while (n) {
        const uint8_t c = *p;
        if (c == '"' || c == '\\') {
            std::fputc('\\', f);
            std::fputc(c, f);
        } else if (c >= 0x20 && c < 0x7F) {
            std::fputc(c, f);
        } else if (c >= 0x80) {
            if (const size_t len = utf8_sequence(p, n)) {
                std::fwrite(p, 1, len, f);
                p += len;
                n -= len;
                continue;
            }
            // Not UTF-8 (or a C1 control): the byte as the code point of
            // its value, so the text stays JSON.
            std::fprintf(f, "\\u%04x", c);
        } else {
            std::fprintf(f, "\\u%04x", c);
        }
        ++p;
        --n;
    }
    std::fputc('"', f);
}

int replay_verdict_write(const char* path, const ReplayVerdict* v)
{
    if (!path || !*path || !v)
        return 0;
    OstrelAtomicFile* af = ostrel_atomic_file_begin(path, kMaxVerdictBytes);
    if (!af)
        return 0;
    FILE* f = af->stream;
    // The longest text, "core+av+aux+ext", has 15 characters and fits. The buffer can serve both
    // parts fields because each is written out before the next fill.
    char parts[32];
    std::fputs("{\n", f);
    field_str(f, "schema", "tarnwheel-replay-verdict/1");
    field_str(f, "result", replay_result_text(v->result));
    field_u64(f, "frames_played", v->frames_played);
    field_u64(f, "frames_total", v->frames_total);
    // Both divergence keys are present either way, as null without a divergence. The three end
    // fields below are instead left out when the end was not reached.
    if (v->has_divergence) {
        field_u64(f, "first_divergence_frame", v->first_divergence_frame);
        digest_parts_text(v->divergence_parts, parts, sizeof parts);
        field_str(f, "divergence_parts", parts);
    } else {
        field_raw(f, "first_divergence_frame", "null");
        field_raw(f, "divergence_parts", "null");
    }
    digest_parts_text(v->divergence_parts_seen, parts, sizeof parts);
    field_str(f, "divergence_parts_seen", parts);
    field_u64(f, "digests_checked", v->digests_checked);
    if (v->end_reached) {
        field_u64(f, "end_cycle", v->end_cycle);
        field_u64(f, "recorded_end_cycle", v->recorded_end_cycle);
        field_u64(f, "differing_ram_pages", v->differing_ram_pages);
    }
    field_str(f, "recorded_build", v->recorded_build);
    field_str(f, "player_build", v->player_build);
    field_str(f, "recorded_exe_sha256", v->recorded_exe_sha256);
    field_str(f, "player_exe_sha256", v->player_exe_sha256);
    field_str(f, "recorded_platform", v->recorded_platform);
    field_str(f, "player_platform", v->player_platform);
    field_str(f, "recorded_codegen", v->recorded_codegen);
    field_str(f, "player_codegen", v->player_codegen);
    field_bool(f, "cross_platform", v->cross_platform);
    field_bool(f, "power_on", v->power_on);
    const ReplayCodeMatch* c = v->code;
    field_count_or_null(f, "recorded_code_units", c ? c->recorded_units : nullptr);
    field_count_or_null(f, "player_code_units", c ? c->player_units : nullptr);
    field_str_or_null(f, "recorded_code_digest", c ? c->recorded_digest : nullptr);
    field_str_or_null(f, "player_code_digest", c ? c->player_digest : nullptr);
    // match has three states: negative is unknown and gives null, 0 gives false, and a positive
    // value gives true. A null code record also counts as unknown.
    field_raw(f, "code_set_match", !c || c->match < 0 ? "null" : c->match ? "true" : "false");
    if (c && c->log_events >= 0)
        field_u64(f, "code_log_events", uint64_t(c->log_events));
    else
        field_raw(f, "code_log_events", "null");
    field_u64(f, "code_units_missing_at_start", c ? c->missing_at_start : 0);
    field_str_or_null(f, "native_unit_unavailable", c ? c->unavailable : nullptr);
    field_str(f, "replay", v->replay);
    field_str(f, "reason", v->reason, false);
    std::fputs("\n}\n", f);
    // The field helpers return nothing, so the commit's result is the one the caller gets.
    return ostrel_atomic_file_commit(af);
}
}
