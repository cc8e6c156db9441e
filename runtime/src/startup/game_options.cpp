// Game options state: fixed capacity, file-static, main thread only.
#include "startup/game_options.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_user_file.h"
#include "psx_atomic_write.h"
#include "startup/outside_text.h"
#include "psx_memory.h"

namespace {

// Number of slots in use. The arrays below run in parallel, and index i means the same option in
// each; only entries below this count are meaningful.
int g_count = 0;
char g_path[1024];
uint32_t g_addr[GAME_OPTIONS_MAX];
uint8_t g_size[GAME_OPTIONS_MAX];
char g_name[GAME_OPTIONS_MAX][32];
int32_t g_vmin[GAME_OPTIONS_MAX];
int32_t g_vmax[GAME_OPTIONS_MAX];
uint32_t g_loaded[GAME_OPTIONS_MAX];
uint8_t g_loaded_valid[GAME_OPTIONS_MAX];
// Set when at least one value was accepted, not merely when the file exists.
int g_have_file = 0;
int g_dbg_fopen = 0;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
// Not only for the debug output: game_options_save_now also reads it to leave a newer file alone.
int g_dbg_ver_bad = 0;

// Reads the option's current value from guest memory, low byte first and zero-extended: the bytes
// 34 12 of a two-byte option give 0x1234.
uint32_t read_field(int i)
{
    uint32_t v = 0;
    for (int b = 0; b < g_size[i]; ++b) v |= uint32_t(psx_read_byte(g_addr[i] + uint32_t(b))) << (8 * b);
    return v;
}

void load_state_file()
{
    // Everything from an earlier load is cleared first, so a missing or refused file leaves no old
    // values valid.
    g_have_file = 0;
    g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    for (int i = 0; i < g_count; ++i) g_loaded_valid[i] = 0;
    // A few dozen short lines; the limit only keeps a stray file out.
    std::string text, why;
    const HostUserFile got = host_user_file_read_text(g_path, 1024 * 1024, text, why);
    if (got == HostUserFile::Refused) std::fprintf(stderr, "tarnwheel: %s; ignoring it\n", why.c_str());
    if (got != HostUserFile::Ok) return;
    g_dbg_fopen = 1;
    int matched = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        // A line as fgets gave it: up to and with its newline.
        char line[256];
        // A line over 255 bytes is handled in pieces, as fgets would: 300 bytes become 255 and
        // then 45. n is at least 1, so the loop always moves on.
        const size_t n = end - at < sizeof line - 1 ? end - at : sizeof line - 1;
        std::memcpy(line, text.data() + at, n);
        line[n] = 0;
        at += n;
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // Base 0 reads decimal and 0x forms, and takes a leading 0 as octal. Parsing stops at the
        // newline, and text without digits gives 0.
        const long value = std::strtol(eq + 1, nullptr, 0);
        if (!std::strcmp(line, "format_version") && value > GAME_OPTIONS_FORMAT) {
            // A newer program wrote it: use nothing from it.
            g_dbg_ver_bad = 1;
            // Values accepted from lines before the version line are withdrawn too, and
            // g_have_file is still 0, so no option is applied.
            for (int i = 0; i < g_count; ++i) g_loaded_valid[i] = 0;
            return;
        }
        for (int i = 0; i < g_count; ++i) {
            // The first slot with the name takes the line. If the file repeats a name, the last
            // value in range wins, and a later one out of range does not undo it.
            if (std::strcmp(g_name[i], line) != 0) continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                ++g_dbg_rejected;
            } else {
                g_loaded[i] = uint32_t(value);
                g_loaded_valid[i] = 1;
                ++matched;
            }
            break;
        }
    }
    g_dbg_matched = matched;
    g_have_file = matched > 0 ? 1 : 0;
}

// JSON string body: quote, backslash and control characters escaped, and
// backslashes of a path shown as slashes.
std::string json_text(const char* s, bool path)
{
    std::string out;
    for (; *s; ++s) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass
        // for control characters below.
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '\\' && path) out += '/';
        else if (c == '"' || c == '\\') out += '\\', out += char(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += char(c);
    }
    return out;
}

}  // namespace

extern "C" {

void game_options_configure(const char* state_path, const uint32_t* addrs, const uint8_t* sizes,
                            const char* const* names, const int32_t* vmins, const int32_t* vmaxs, int count)
{
    // Zero until the slots are filled, so a call with unusable arguments leaves no options
    // configured.
    g_count = 0;
    if (!state_path || count < 1 || !addrs || !sizes) return;
    // Only the slots that exist: options past the capacity do not persist.
    if (count > GAME_OPTIONS_MAX) count = GAME_OPTIONS_MAX;
    std::snprintf(g_path, sizeof g_path, "%s", state_path);
    for (int i = 0; i < count; ++i) {
        g_addr[i] = addrs[i];
        // Only one and two bytes are supported; any size other than 2 is treated as 1.
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        std::snprintf(g_name[i], sizeof g_name[i], "%s", (names && names[i]) ? names[i] : "f");
        g_vmin[i] = vmins ? vmins[i] : INT32_MIN;
        g_vmax[i] = vmaxs ? vmaxs[i] : INT32_MAX;
    }
    // Must come before the load, which matches names only against slots below g_count.
    g_count = count;
    load_state_file();
}

int game_options_count(void) { return g_count; }

// Returns the value the guest's store should use: the saved one for a known option, else val
// unchanged. It writes nothing itself.
int psx_game_option_store(uint32_t addr, int val)
{
    if (!g_have_file) return val;
    for (int i = 0; i < g_count; ++i) {
        // Segment bits are ignored, so 0x80012344 and 0xA0012344 are the same option.
        if ((g_addr[i] & 0x1FFFFFFFu) != (addr & 0x1FFFFFFFu)) continue;
        return g_loaded_valid[i] ? int(g_loaded[i]) : val;
    }
    return val;
}

// Writes the accepted values into guest memory, low byte first, and returns how many options were
// written. Options without an accepted value keep what the game put there.
int game_options_restore_ram(void)
{
    if (!g_have_file) return 0;
    int restored = 0;
    for (int i = 0; i < g_count; ++i) {
        if (!g_loaded_valid[i]) continue;
        for (int b = 0; b < g_size[i]; ++b)
            psx_write_byte(g_addr[i] + uint32_t(b), uint8_t(g_loaded[i] >> (8 * b)));
        ++restored;
    }
    return restored;
}

// Returns 1 only when a file was written; 0 covers both a failure and having nothing to save.
int game_options_save_now(void)
{
    if (g_count < 1) return 0;
    // A file a newer program wrote stays as it is.
    if (g_dbg_ver_bad) return 0;
    uint32_t values[GAME_OPTIONS_MAX];
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = read_field(i);
        any = any || values[i] != 0;
    }
    // A fresh game leaves no file of zeros behind.
    if (!any && !g_have_file) return 0;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=" + std::to_string(GAME_OPTIONS_FORMAT) + "\n";
    for (int i = 0; i < g_count; ++i) text += std::string(g_name[i]) + "=" + std::to_string(values[i]) + "\n";
    std::string why;
    if (psx::atomic_write_file(g_path, text, &why)) return 1;
    // Runs at exit: the player would otherwise lose the options silently.
    std::fprintf(stderr, "tarnwheel: game options not saved to %s: %s\n", startup_printable(g_path).c_str(),
                 why.c_str());
    return 0;
}

// Returns the length without the terminator, which is also the length written. A buffer too small
// even for the short truncated object gets an empty string.
int game_options_debug_json(char* out, int cap)
{
    std::string s = "{\"count\":" + std::to_string(g_count) + ",\"have_file\":" + std::to_string(g_have_file) +
                    ",\"fopen\":" + std::to_string(g_dbg_fopen) + ",\"matched\":" + std::to_string(g_dbg_matched) +
                    ",\"rejected\":" + std::to_string(g_dbg_rejected) +
                    ",\"version_rejected\":" + std::to_string(g_dbg_ver_bad) +
                    ",\"format_version\":" + std::to_string(GAME_OPTIONS_FORMAT) + ",\"path\":\"" +
                    json_text(g_count ? g_path : "", true) + "\",\"fields\":[";
    // Only whole fields, so the object stays valid JSON in any buffer; a
    // field left out leaves room for saying so.
    static const char kCut[] = "],\"truncated\":true}", kAllCut[] = "{\"truncated\":true}";
    const size_t room = cap > 0 ? size_t(cap) - 1 : 0;
    // Room for an ending is set aside before anything is added: 19 bytes for the truncated ending,
    // or 2 for "]}" when there are no fields.
    const bool head = s.size() + (g_count ? sizeof kCut - 1 : 2) <= room;
    if (!head) s = sizeof kAllCut - 1 <= room ? kAllCut : "";
    bool cut = false;
    for (int i = 0; i < g_count && head; ++i) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                      "\"valid\":%d,\"cur\":%u}",
                      i ? "," : "", json_text(g_name[i], false).c_str(), g_addr[i], g_size[i], g_vmin[i], g_vmax[i],
                      g_loaded[i], g_loaded_valid[i], read_field(i));
        // The last field needs only "]}" after it.
        const size_t tail = i + 1 < g_count ? sizeof kCut - 1 : 2;
        if (s.size() + std::strlen(buf) + tail > room) {
            cut = true;
            break;
        }
        s += buf;
    }
    if (head) s += cut ? kCut : "]}";
    if (out && cap > 0) {
        // The size is at most cap - 1 by the checks above, so the terminator fits as well.
        std::memcpy(out, s.data(), s.size());
        out[s.size()] = '\0';
    }
    return int(s.size());
}

}  // extern "C"
