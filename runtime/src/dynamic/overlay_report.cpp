// The overlay loader's dump: counters, miss reasons and the last message as
// one JSON object. Entries stop at a fixed margin before the end of the
// caller's buffer so the object always closes, however small the buffer.
#include <cstdio>
#include <cstring>

#include "host/host_new_file.h"
#include "overlay_loader.h"

namespace {

constexpr size_t kMargin = 24;  // room for the closing fields

struct Out {
    char* buf;
    size_t cap, len;
    bool cut;
    bool first = true;
    // Appends one "key": value member when it fits before the margin.
    void member(const char* text)
    {
        if (cut)
            return;
        const size_t n = std::strlen(text) + (first ? 0 : 1);
        if (len + n + kMargin >= cap) {
            cut = true;
            return;
        }
        if (!first)
            buf[len++] = ',';
        std::memcpy(buf + len, text, n - (first ? 0 : 1));
        len += n - (first ? 0 : 1);
        buf[len] = 0;
        first = false;
    }
};

void json_escape(const char* s, char* out, size_t cap)
{
    size_t o = 0;
    for (; *s && o + 7 < cap; ++s) {
        const unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = (char)c;
        } else if (c < 0x20 || c >= 0x80) {
            o += (size_t)std::snprintf(out + o, cap - o, "\\u%04x", c);
        } else {
            out[o++] = (char)c;
        }
    }
    out[o] = 0;
}

}  // namespace

extern "C" {

size_t overlay_loader_dump_json(char* buf, size_t cap)
{
    if (!buf || cap == 0)
        return 0;
    if (cap < kMargin + 2) {
        buf[0] = 0;
        if (cap >= 3)
            std::snprintf(buf, cap, "{}");
        return std::strlen(buf);
    }
    OverlayLoaderStats s;
    overlay_loader_stats(&s);
    Out o{buf, cap, 1, false};
    buf[0] = '{';
    buf[1] = 0;
    char m[400];
    const struct {
        const char* k;
        unsigned long long v;
    } nums[] = {{"candidates", (unsigned long long)s.candidates}, {"valid", (unsigned long long)s.valid},
                {"libraries", (unsigned long long)s.libraries}, {"cache_entries", (unsigned long long)s.cache_entries},
                {"capacity_suppressed", (unsigned long long)s.capacity_suppressed},
                {"native", s.native}, {"interp", s.interp}, {"gen_fastpath", s.gen_fastpath},
                {"rehashes", s.rehashes}, {"rehash_miss", s.rehash_miss}, {"invalidations", s.invalidations},
                {"revalidations", s.revalidations}, {"stale_blocked", s.stale_blocked},
                {"would_run_native", s.would_run_native}, {"selfmod", s.selfmod}, {"lazy_loads", s.lazy_loads},
                {"lazy_load_failures", s.lazy_load_failures}, {"native_exec", (unsigned long long)overlay_loader_get_native_exec()}};
    for (const auto& n : nums) {
        std::snprintf(m, sizeof m, "\"%s\":%llu", n.k, n.v);
        o.member(m);
    }
    for (int row = 0; row < 2; ++row) {
        int w = std::snprintf(m, sizeof m, "\"miss_%s\":[", row ? "low" : "high");
        for (int r = 0; r < 10; ++r)
            w += std::snprintf(m + w, sizeof m - (size_t)w, "%s%llu", r ? "," : "", (unsigned long long)s.miss[row][r]);
        std::snprintf(m + w, sizeof m - (size_t)w, "]");
        o.member(m);
    }
    char esc[300];
    json_escape(overlay_loader_last_msg(), esc, sizeof esc);
    std::snprintf(m, sizeof m, "\"last_msg\":\"%s\"", esc);
    o.member(m);
    // The margin keeps room for this closing member.
    o.len += (size_t)std::snprintf(buf + o.len, cap - o.len, "%s\"truncated\":%s}", o.first ? "" : ",",
                                   o.cut ? "true" : "false");
    return o.len;
}

int overlay_loader_dump_file(const char* dump_dir, const char* name)
{
    // A plain file name only: no folders, no way out of the dump folder.
    if (!dump_dir || !name || !*name || std::strchr(name, '/') || std::strchr(name, '\\') ||
        !std::strcmp(name, ".") || !std::strcmp(name, "..") || std::strlen(name) > 128)
        return 0;
    char path[1024];
    if (std::snprintf(path, sizeof path, "%s/%s", dump_dir, name) >= (int)sizeof path)
        return 0;
    static char buf[16384];
    const size_t n = overlay_loader_dump_json(buf, sizeof buf);
    // A new file in place of whatever stood at the name (a link, a FIFO
    // that would block the frame).
    FILE* f = host_temp_create(path, 1);
    if (!f)
        return 0;
    const bool ok = std::fwrite(buf, 1, n, f) == n && std::fputc('\n', f) != EOF;
    return std::fclose(f) == 0 && ok ? 1 : 0;
}

}  // extern "C"
