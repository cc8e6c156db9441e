// The resident packs' reports: "resident_status" and "resident_events".
// The owner writes only when its whole text fits, so the trial buffer
// grows by four until it does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "mods/mod_resident_report.h"

namespace {

// The text, or empty when no trial size fits (too_large) or a buffer
// cannot be had.
template <typename Write>
bool grow_until_fits(uint32_t first, uint32_t last, Write write, std::string& text, bool& too_large)
{
    too_large = false;
    for (uint32_t cap = first; cap <= last; cap *= 4) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[cap]);
        if (!buf) break;
        if (write(buf.get(), cap)) {
            text = buf.get();
            return true;
        }
    }
    too_large = true;
    return false;
}

}  // namespace

extern "C" {

void cmd_resident_status(int id, const char*)
{
    std::string text;
    bool too_large = false;
    if (!grow_until_fits(4096, 4194304, [](char* b, uint32_t c) { return psx_resident_status_json(b, c); }, text,
                         too_large)) {
        send_err(id, "resident status too large");
        return;
    }
    const std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"packs\":" + text + "}";
    debug_server_send_line(line.c_str());
}

void cmd_resident_events(int id, const char* json)
{
    long long lo = json_get_ll(json, "frame_lo", 0);
    const long long hi = json_get_ll(json, "frame_hi", -1);
    const long long count = json_get_ll(json, "count", 4096);
    if (count <= 0) {
        send_err(id, "count must be positive");
        return;
    }
    if (lo < 0) lo = 0;
    const uint64_t frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
    const uint32_t max = count > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(count);
    std::string text;
    bool too_large = false;
    if (!grow_until_fits(
            65536, 16777216,
            [&](char* b, uint32_t c) { return psx_resident_events_json(b, c, uint64_t(lo), frame_hi, max); }, text,
            too_large)) {
        send_err(id, "resident events too large");
        return;
    }
    // The owner's object without its opening brace, after our own keys.
    const std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + text.substr(1);
    debug_server_send_line(line.c_str());
}
}
