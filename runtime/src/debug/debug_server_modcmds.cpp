// The mods' named counters and their registered commands: "mod_counters"
// and "mod_cmd". Main thread, with the plug-ins.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "mods/mod_commands.h"

namespace {

constexpr int kMaxCounters = 128;

// A counter's name for a JSON string: quotes, backslashes and control
// characters left out, at most 94 characters.
void plain_name(char (&out)[96], const char* name)
{
    size_t n = 0;
    for (const char* p = name ? name : ""; *p && n < 94; ++p)
        if (*p != '"' && *p != '\\' && (unsigned char)*p >= 0x20)
            out[n++] = *p;
    out[n] = 0;
}

// The reply text as a JSON string body: quotes and backslashes escaped,
// line feeds as \n, other control characters dropped; stops while four
// bytes of out are left.
void reply_body(char* out, size_t cap, const char* text)
{
    size_t n = 0;
    for (const char* p = text; *p && n + 4 <= cap; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out[n++] = '\\';
            out[n++] = (char)c;
        } else if (c == '\n') {
            out[n++] = '\\';
            out[n++] = 'n';
        } else if (c >= 0x20) {
            out[n++] = (char)c;
        }
    }
    out[n] = 0;
}

}  // namespace

extern "C" {

void cmd_mod_counters(int id, const char*)
{
    const char* names[kMaxCounters];
    uint64_t counts[kMaxCounters], last[kMaxCounters], overflow = 0;
    int n = psx_mod_counters_snapshot(names, counts, last, kMaxCounters, &overflow);
    if (n > kMaxCounters) n = kMaxCounters;
    if (n < 0) n = 0;
    const size_t cap = (size_t)n * 160 + 256;
    std::unique_ptr<char[]> out(new (std::nothrow) char[cap]);
    if (!out) {
        send_err(id, "alloc failed");
        return;
    }
    out[0] = 0;
    DebugReplyBuf b{out.get(), cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < n; ++i) {
        char name[96];
        plain_name(name, names[i]);
        debug_reply_put(b, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
                        (unsigned long long)counts[i], (unsigned long long)last[i]);
    }
    debug_reply_put(b, "],\"overflow\":%llu}", (unsigned long long)overflow);
    debug_server_send_line(out.get());
}

void cmd_mod_cmd(int id, const char* json)
{
    // Read into room for more than the limits, so a longer text is
    // refused rather than cut into another command or other arguments.
    char name[128];
    if (!json_get_str(json, "name", name, sizeof name) || !name[0]) {
        send_err(id, "name required");
        return;
    }
    std::unique_ptr<char[]> args(new (std::nothrow) char[2048]);
    if (!args) {
        send_err(id, "alloc failed");
        return;
    }
    const int got = json_read_str(json, "args", args.get(), 2048);
    if (got == 0)
        args[0] = 0;
    if (got < 0) {
        send_err(id, "bad args");
        return;
    }
    if (std::strlen(args.get()) > 1023) {
        send_err(id, "args too long");
        return;
    }
    char reply[1024];
    const int result = std::strlen(name) > 63 ? -1 : psx_mod_run_command(name, args.get(), reply, sizeof reply);
    if (result == -1) {
        send_err(id, "unknown mod command");
        return;
    }
    char body[2048];
    reply_body(body, sizeof body, reply);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}\n", id, result, body);
}
}
