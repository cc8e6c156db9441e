// The files the game's build and start read besides the disc: a PS-X EXE
// (parse_buffer and parse_file over the same bytes), settings.toml
// (load_user_settings, then written and read again), game.toml
// (load_game_config in a small project folder) and one hex field
// (parse_hex against a plain reading of its rule). The first byte picks
// which; the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "config_values.h"
#include "game_config.h"
#include "ps1_exe_parser.h"
#include "user_settings.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "durureiler fuzz: %s\n", what);
        std::abort();
    }
}

const std::string& work_dir()
{
    // Set up on the first call and kept for the process; each case then overwrites its own file in
    // the folder.
    static const std::string dir = [] {
        const std::string d = fuzz_folder("durureiler_fuzz").string();
        // game.toml's relative paths resolve against this folder.
        fuzz_put(d + "/CMakeLists.txt", nullptr, 0);
        return d;
    }();
    return dir;
}

// Takes the three segments that mirror main RAM and strips the top three bits before comparing.
// 0x80010000 has offset 0x10000; 0xC0010000 fails on its segment whatever its offset.
bool in_ram(uint32_t addr)
{
    const uint32_t seg = addr & 0xE0000000u;
    return (seg == 0 || seg == 0x80000000u || seg == 0xA0000000u) && (addr & 0x1FFFFFFFu) < Tarnwheel::kPs1RamWindowBytes;
}

void exe_case(const uint8_t* d, size_t n)
{
    using namespace Tarnwheel;
    const std::vector<uint8_t> buf(d, d + n);
    std::string why_buf, why_file;
    const auto a = PS1ExeParser::parse_buffer(buf, why_buf);
    const std::string path = work_dir() + "/game.exe";
    fuzz_put(path, d, n);
    const auto b = PS1ExeParser::parse_file(path, why_file);
    // Once both readers agree, testing a alone is enough before b is dereferenced further down.
    check(a.has_value() == b.has_value(), "the buffer and the file readers disagree");
    if (!a) {
        check(!why_buf.empty() && !why_file.empty(), "a refusal without a reason");
        return;
    }
    check(std::memcmp(&a->header, &b->header, sizeof a->header) == 0 && a->code_data == b->code_data &&
              a->analysis_guard_bytes == b->analysis_guard_bytes,
          "the buffer and the file readers took different executables");
    const PS1ExeHeader& h = a->header;
    check(std::memcmp(h.magic, "PS-X EXE", 8) == 0, "taken without its mark");
    check(h.file_size > 0 && in_ram(h.load_address) && in_ram(h.initial_pc), "an address outside main RAM");
    check((h.load_address & 0xE0000000u) == (h.initial_pc & 0xE0000000u), "entry and load in different segments");
    // Added in 64 bits, because a huge file_size would wrap a 32-bit sum and seem to fit.
    check(uint64_t(h.load_address & 0x1FFFFFFFu) + h.file_size <= kPs1RamWindowBytes, "the load range leaves RAM");
    // Must come before the payload compare, which reads file_size bytes of the input past the
    // header.
    check(uint64_t(kPs1ExeHeaderBytes) + h.file_size <= n, "a payload longer than the file");
    check(a->code_data.size() == h.file_size &&
              std::memcmp(a->code_data.data(), d + kPs1ExeHeaderBytes, h.file_size) == 0,
          "the payload is not the file's bytes after the header");
    // The guard is a whole number of 4-byte words, at most 0x1000 bytes, and leaves at least one
    // word of payload in front of it. With a payload of 0x100 bytes the largest guard is 0xFC.
    const uint32_t guard = a->analysis_guard_bytes;
    check(guard % 4 == 0 && guard <= 0x1000 && (guard == 0 || uint64_t(guard) + 4 <= h.file_size),
          "an analysis guard the payload cannot hold");

    // The analysis bound game.toml may set, from the header's own spare word.
    PS1Executable exe = *a;
    // The raw header word gives arbitrary bounds; the other choices aim at the edges near the
    // payload size. A file_size of 0x1234 gives 0x1234, 0x2000 rounded up or 0x1000 rounded down.
    // Below 0x1000, rounding down gives 0, which must be refused.
    uint32_t configured = h.unknown0;
    switch (h.unknown1 & 3) {
    case 1: configured = h.file_size; break;
    case 2: configured = (h.file_size + 0xFFF) & ~0xFFFu; break;
    case 3: configured = h.file_size & ~0xFFFu; break;
    default: break;
    }
    std::string why;
    // The bound is applied to the copy exe, so h still holds the header as parsed and the checks
    // below can compare the two. The payload may shrink but not grow.
    if (apply_static_analysis_bound(exe, configured, why)) {
        // MIPS instructions are 4 bytes long, so an accepted bound has to be a nonzero multiple of
        // 4.
        check(configured != 0 && configured % 4 == 0, "an analysis bound that is no instruction size");
        check(exe.code_data.size() == exe.header.file_size && exe.header.file_size <= h.file_size,
              "the bound left payload and header apart");
        check(uint64_t(h.load_address & 0x1FFFFFFFu) + configured <= kPs1RamWindowBytes, "a bound past RAM");
        // The end of the range is computed in 64 bits so that it cannot wrap. The entry point must
        // still lie inside the payload left after the bound.
        check(h.initial_pc >= h.load_address && uint64_t(h.initial_pc) < uint64_t(h.load_address) + exe.header.file_size,
              "a bound that leaves out the entry point");
    } else {
        check(!why.empty(), "a bound refused without a reason");
    }
}

// Fields with a has_ flag are checked only when it is set. The others, such as volume and the
// deadzones, are checked every time, so their defaults have to be in range too.
void settings_ranges(const TarnwheelV4::UserSettings& s)
{
    if (s.has_renderer) check(s.renderer >= 0 && s.renderer <= 2, "renderer");
    if (s.has_window_width) check(s.window_width >= 320 && s.window_width <= 7680, "window_width");
    check(s.volume >= 0 && s.volume <= 100, "volume");
    if (s.has_fullscreen) check(s.fullscreen >= 0 && s.fullscreen <= 2, "fullscreen");
    if (s.has_vsync) check(s.vsync >= -1 && s.vsync <= 2, "vsync");
    if (s.has_fast_forward_speed)
        check(std::isfinite(s.fast_forward_speed) && s.fast_forward_speed >= 1 && s.fast_forward_speed <= 5,
              "fast_forward_speed");
    // NaN fails both comparisons, so it is refused here without a separate test.
    if (s.has_mouse_sensitivity)
        check(s.mouse_sensitivity >= 0.05 && s.mouse_sensitivity <= 10, "mouse_sensitivity");
    check(s.disc_index >= 1, "disc index");
    check(s.deadzone >= 0 && s.deadzone <= 32767, "deadzone");
    for (int i = 0; i < TarnwheelV4::UserSettings::kMaxControllerPlayers; ++i) {
        check(s.p_deadzone[i] >= 0 && s.p_deadzone[i] <= 32767, "a seat's deadzone");
        if (s.has_p_device[i]) check(!s.p_device[i].empty(), "an empty device");
    }
    check(s.rozoded_timing_extra_early >= 0 && s.rozoded_timing_extra_early <= 60, "extra_early");
    check(s.rozoded_timing_extra_late >= 0 && s.rozoded_timing_extra_late <= 60, "extra_late");
    for (int v : {s.hotkey_pad_rewind, s.hotkey_pad_save_state_menu, s.hotkey_pad_fast_forward,
                  s.hotkey_pad_fast_forward_toggle})
        check(TarnwheelV4::pad_bind_value_ok(v), "a pad binding");
    // A path is opened by its text: never empty, never cut short by a NUL.
    const auto usable = [](const fs::path& p) { return !p.empty() && p.native().find('\0') == std::string::npos; };
    if (s.has_bios_path) check(usable(s.bios_path), "an unusable bios path");
    if (s.has_disc_path) check(usable(s.disc_path), "an unusable disc path");
    if (s.has_memcard_dir) check(usable(s.memcard_dir), "an unusable card folder");
    if (s.has_memcard1_path) check(usable(s.memcard1_path), "an unusable card path");
    if (s.has_memcard2_path) check(usable(s.memcard2_path), "an unusable card path");
}

// Follows the input through load, format, load and format. The input's own text need not survive
// the first format, but the text that format produces must then stay the same.
void settings_case(const uint8_t* d, size_t n)
{
    using namespace TarnwheelV4;
    const std::string path = work_dir() + "/settings.toml";
    fuzz_put(path, d, n);
    const UserSettings s = load_user_settings(path);
    if (s.parse_error) {
        check(!s.read_error.empty(), "a settings file refused without a reason");
        return;
    }
    settings_ranges(s);
    // Reading a written file and writing it again gives the same bytes.
    const std::string once = format_user_settings(path, s);
    // Replaces the input only after the first format call. That call gets the path while the
    // input's bytes are still in the file; the second gets it while the file holds the first
    // call's text.
    fuzz_put(path, reinterpret_cast<const uint8_t*>(once.data()), once.size());
    const UserSettings again = load_user_settings(path);
    // Printed before the check, since a failed check aborts and the text would be lost.
    if (again.parse_error) std::fprintf(stderr, "%s\n---\n%s\n", again.read_error.c_str(), once.c_str());
    check(!again.parse_error, "the writer's text was not read back");
    settings_ranges(again);
    const std::string twice = format_user_settings(path, again);
    if (twice != once) std::fprintf(stderr, "%s\n---\n%s\n", once.c_str(), twice.c_str());
    check(twice == once, "written, read and written again, the text changed");
}

// Exactly 64 digits, the length of a SHA-256 value in hex; upper-case digits are refused.
bool lower_hex64(const std::string& h)
{
    if (h.size() != 64) return false;
    for (char c : h)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void game_case(const uint8_t* d, size_t n)
{
    using namespace TarnwheelV4;
    const std::string path = work_dir() + "/game.toml";
    fuzz_put(path, d, n);
    GameConfig g;
    // An exception derived from std::exception counts as a refusal and ends the case. Anything
    // else thrown escapes and stops the fuzzer.
    try {
        g = load_game_config(path);
    } catch (const std::exception&) {
        return;
    }
    check(g.project_root == fs::path(work_dir()), "the project root is not the folder with the marker");
    // Positions count from 1: with two discs, 1 and 2 pass while 0 and 3 fail. The lower bound is
    // tested first, so a negative position never reaches the unsigned cast.
    for (int pos : g.program_discs) check(pos >= 1 && size_t(pos) <= g.discs.size(), "a program disc out of range");
    for (const auto* list : {&g.required_disc_sha256, &g.required_disc_fps})
        for (const std::string& h : *list) check(lower_hex64(h), "a disc hash that is not 64 lower-case hex digits");
    // Every path the file names is opened by its whole text.
    const auto whole = [](const fs::path& p) { return p.native().find('\0') == std::string::npos; };
    // Unlike the settings paths, these may be empty; only an embedded NUL is ruled out.
    for (const fs::path* p : {&g.exe_path, &g.seeds_path, &g.bios_thunks_path, &g.bios_config_path,
                              &g.main_codegen_config_path, &g.out_dir, &g.board_manifest, &g.runtime.memcard_dir,
                              &g.runtime.video_post_shader})
        check(whole(*p), "a path cut short by a NUL");
    for (const fs::path& p : g.discs) check(whole(p), "a disc path cut short by a NUL");
    // Zero stands apart from the range: 0 and 100 to 400 pass, 1 to 99 do not.
    check(g.ws_nw_textured_edge_scale == 0 || (g.ws_nw_textured_edge_scale >= 100 && g.ws_nw_textured_edge_scale <= 400),
          "nw_textured_edge_scale");
}

// The rule as game_config's header states it, read separately.
bool hex_by_rule(const std::string& s, uint32_t& out)
{
    // strchr also finds the NUL that ends its set, so the extra s[i] test keeps an embedded NUL
    // from being skipped as white space. It then fails as a non-digit.
    size_t i = 0;
    while (i < s.size() && std::strchr(" \t\n\r\f\v", s[i]) && s[i]) ++i;
    // The prefix is optional and needs digits after it: "0x1F" gives 31, "0" gives 0, and "0x"
    // alone is refused by the next line.
    if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        const int dgt = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        // White space is skipped only at the front, so "1F " with a trailing space is refused.
        if (dgt < 0) return false;
        v = v * 16 + uint64_t(dgt);
        // Tested after each digit, so v cannot outgrow 64 bits however long the text is. Leading
        // zeros cost nothing: "000000001" is taken, while "100000000" is refused at its ninth
        // digit.
        if (v > 0xFFFFFFFFu) return false;
    }
    out = uint32_t(v);
    return true;
}

void hex_case(const uint8_t* d, size_t n)
{
    const std::string s(reinterpret_cast<const char*>(d), n);
    uint32_t want = 0;
    const bool ok = hex_by_rule(s, want);
    try {
        const uint32_t got = TarnwheelV4::parse_hex(s, "fuzz");
        // Fails in two cases: parse_hex took a text the rule refuses, or both took it with
        // different values. A failed check aborts rather than throws, so the catch below sees only
        // exceptions from the call.
        check(ok && got == want, "parse_hex took a text its rule refuses, or read another value");
    } catch (const std::runtime_error& e) {
        check(!ok, "parse_hex refused a text its rule takes");
        // 47 is the length of this prefix up to and including the opening quote, so whatever
        // follows it in the message is not compared.
        check(std::strncmp(e.what(), "config field 'fuzz': expected hex string, got '", 47) == 0,
              "parse_hex's refusal is not in its stated words");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The remainder spreads every byte value over the four cases: 6 picks game_case, 7 picks
    // hex_case. A one-byte input leaves size 0, so each case also gets to run on an empty file or
    // text.
    const uint8_t pick = data[0] % 4;
    ++data;
    --size;
    switch (pick) {
    case 0: exe_case(data, size); break;
    case 1: settings_case(data, size); break;
    case 2: game_case(data, size); break;
    default: hex_case(data, size); break;
    }
    return 0;
}
