// Overlay loader, event ring and RAM-region commands: native execution
// and the shadow diff switched, the shadow state, capture and rescan
// forwarded to the loader; the execution event ring dumped, tailed and
// cleared; modified RAM page runs written to files. Client file and folder
// names follow the server's rule (no "..", under 512 bytes); files are
// written under a temporary name and renamed. Main thread.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "dynamic/autocompile.h"
#include "dynamic/autocompile_report.h"
#include "dynamic/event_ring.h"
#include "dynamic/overlay_capture.h"
#include "dynamic/overlay_history.h"
#include "dynamic/overlay_loader.h"
#include "dynamic/overlay_shadow.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace {

// A client's file name from key, or def; 0 (replied) when refused.
bool client_name(int id, const char* json, const char* key, const char* def, size_t cap, std::string* out)
{
    char buf[512];
    if (!json_get_str(json, key, buf, sizeof buf))
        std::snprintf(buf, sizeof buf, "%s", def);
    if (std::strlen(buf) > cap || !debug_server_client_path_ok(buf)) {
        send_err(id, "bad path");
        return false;
    }
    *out = buf;
    return true;
}

void make_dirs(const std::string& dir)
{
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            (void)::mkdir(dir.substr(0, i).c_str(), 0755);
}

}  // namespace

extern "C" {

void cmd_overlay_static_entries(int id, const char*)
{
    send_err(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_diff_on(int id, const char*)
{
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void cmd_overlay_diff_off(int id, const char*)
{
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void cmd_overlay_shadow_dump(int id, const char*)
{
    static char buf[256 * 1024];
    const size_t n = overlay_loader_dump_shadow(buf, sizeof buf);
    buf[n < sizeof buf ? n : sizeof buf - 1] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, buf[0] ? buf : "{}");
}

void cmd_overlay_native_on(int id, const char*)
{
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void cmd_overlay_native_off(int id, const char*)
{
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void cmd_overlay_capture_dump(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, (int)overlay_capture_write_json());
}

void cmd_overlay_rescan(int id, const char*)
{
    (void)overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_overlay_native_event_granularity(int id, const char* json)
{
    char mode[64];
    if (!json_get_str(json, "mode", mode, sizeof mode)) {
        send_err(id, "missing mode (conservative|normal)");
        return;
    }
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_event_ring_dump(int id, const char* json)
{
    std::string path;
    if (!client_name(id, json, "path", "event_ring.json", 255, &path))
        return;
    // Written whole under a temporary name, then renamed over the target.
    const std::string tmp = path + ".tmp";
    const int n = event_ring_dump_file(tmp.c_str());
    if (n < 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        send_err(id, "event_ring file open failed");
        return;
    }
    char esc[600];
    json_escape_string(esc, sizeof esc, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, n);
}

void cmd_event_ring_tail(int id, const char* json)
{
    int n = json_get_int(json, "n", 64);
    n = n <= 0 ? 1 : n > 4000 ? 4000 : n;
    std::vector<char> buf;
    try {
        buf.resize((size_t)n * 256 + 512);
    } catch (...) {
        send_err(id, "alloc failed");
        return;
    }
    int pos = std::snprintf(buf.data(), buf.size(), "{\"id\":%d,\"ok\":true,\"ring\":", id);
    const size_t room = buf.size() - (size_t)pos - 2;
    const size_t len = event_ring_dump_json(buf.data() + pos, room, n);
    pos += (int)(len < room ? len : room - 1);
    std::snprintf(buf.data() + pos, buf.size() - (size_t)pos, "}");
    debug_server_send_line(buf.data());
}

void cmd_event_ring_clear(int id, const char*)
{
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void cmd_overlay_dump(int id, const char* json)
{
    char lo_text[32];
    uint32_t lo = 0x98000u;
    if (json_get_str(json, "lo", lo_text, sizeof lo_text))
        lo = (uint32_t)std::strtoul(lo_text, nullptr, 0);
    std::string dir;
    if (!client_name(id, json, "dir", "overlays", 511, &dir))
        return;
    make_dirs(dir);
    static char out[64 * 1024];
    int pos = std::snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
    const auto dirty = [](uint32_t p) { return (dirty_ram_get_bitmap_word(p / 32) >> (p % 32)) & 1u; };
    bool first = true;
    for (uint32_t p = lo / 4096; p < pages;) {
        if (!dirty(p)) {
            ++p;
            continue;
        }
        uint32_t end = p;
        while (end < pages && dirty(end))
            ++end;
        const uint32_t addr = p * 4096, size = (end - p) * 4096;
        const uint32_t ram = g_psx_ram_size;
        const uint32_t avail = addr >= ram ? 0 : (addr + size > ram ? ram - addr : size);
        const uint32_t crc = crc32_compute(g_psx_ram + addr, avail);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        const std::string file = dir + "/" + name, tmp = file + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            const bool ok = std::fwrite(g_psx_ram + addr, 1, avail, f) == avail;
            if (std::fclose(f) == 0 && ok)
                (void)std::rename(tmp.c_str(), file.c_str());
            else
                std::remove(tmp.c_str());
        }
        if (pos < (int)sizeof out - 160)
            pos += std::snprintf(out + pos, sizeof out - (size_t)pos,
                                 "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",",
                                 addr, size, crc, name);
        first = false;
        p = end;
    }
    std::snprintf(out + pos, sizeof out - (size_t)pos, "]}\n");
    debug_server_send_line(out);
}

// Autocapture's state from its getters, and the background compiler's own
// status as "compile". "wedged": on, yet no sample for over 30 s.
void cmd_autocompile_status(int id, const char*)
{
    static char compile[4096];
    const int n = autocompile_status_json(compile, sizeof compile);
    if (n <= 0 || n >= (int)sizeof compile)
        std::snprintf(compile, sizeof compile, "{}");
    int enabled = 0, active = 0, write_state = 0, job = 0, provider = 0;
    uint64_t triggers = 0, pressure = 0, futile = 0;
    uint32_t backoff = 1, job_attempts = 0, provider_attempts = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &provider, &provider_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%llu,\"futile_skips\":%llu,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
        id, enabled, (unsigned long long)triggers, (unsigned long long)futile, backoff, (unsigned long long)pressure,
        (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > 30000 ? 1 : 0,
        overlay_autocapture_gate_name(), (unsigned long long)since, active, write_state, job, job_attempts, provider,
        provider_attempts, compile);
}

// Only the compiler the session configured runs; a client names nothing.
void cmd_autocompile_run(int id, const char*)
{
    const int started = autocompile_configured() ? autocompile_request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"gcc\"}\n", id, started);
}

void cmd_overlay_native_block(int id, const char* json)
{
    if (json_get_int(json, "clear", 0))
        overlay_loader_native_block_clear();
    char text[32];
    if (json_get_str(json, "addr", text, sizeof text))
        (void)overlay_loader_native_block_add(hex_to_u32(text));
    uint32_t list[64];
    uint64_t hits = 0;
    const int n = overlay_loader_native_block_list(list, 64, &hits);
    char buf[1200];
    int pos = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
                            (unsigned long long)hits);
    for (int i = 0; i < n && i < 64; ++i)
        pos += std::snprintf(buf + pos, sizeof buf - (size_t)pos, "%s\"0x%08X\"", i ? "," : "", list[i]);
    std::snprintf(buf + pos, sizeof buf - (size_t)pos, "]}\n");
    debug_server_send_line(buf);
}
}
