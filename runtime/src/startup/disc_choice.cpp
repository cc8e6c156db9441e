// The disc for the session: --disc alone when given, else the configured
// disc, the remembered one, the picker. Every candidate is validated; a
// refused one leaves its warning (or the wrong-disc sentence) behind for
// the refusal start-up records.
#include "startup/disc_choice.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "morvane_disc.h"
#include "host/host_user_file.h"
#include "host_path.h"
#include "ostrel_image/image_reader.h"
#include "media/disc_boot_image.h"
#include "media/disc_identity.h"
#include "media/disc_path.h"
#include "psx_atomic_write.h"
#include "psx_path_utf8.h"
#include "startup/game_config_startup.h"
#include "startup/outside_text.h"
#include "startup/start_refuse.h"
#include "user_settings.h"

namespace fs = std::filesystem;
using namespace TarnwheelV4;

// The lists are matched by position: entry i of the serials belongs to disc number i + 1, and
// g_program_discs holds such 1-based numbers. An empty g_program_discs means the game is not one
// program of a set, which switches off the checks for foreign discs.
DiscRoster g_disc_metadata_roster;
std::vector<std::string> g_disc_serials;
std::vector<int> g_program_discs;
std::vector<std::string> g_disc_netplay_fps;
NetplayDiscExpect g_netplay_disc_expect;

namespace {

// Emptied at the start of each launch validation and set only when a disc is refused for its
// serial. Other refusals leave it empty, which is how start-up can tell them apart.
std::string s_wrong_disc_sentence;
std::string s_game_name = "the game";

// The error_code overload keeps an unreadable path from throwing; it simply counts as not there.
bool exists_path(const fs::path& p)
{
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// The file the BIOS will boot (SYSTEM.CNF's, else PSX.EXE) when the disc
// lacks it; empty when it is there or the disc cannot be read as ISO9660.
std::string missing_boot_file(const fs::path& mount)
{
    ostrel_image::ImageReader reader;
    if (!reader.Open(mount.string())) return {};
    std::string boot = psx_disc_boot_path_from_system_cnf(reader);
    if (boot.empty()) boot = "PSX.EXE";
    ostrel_image::ISOFileEntry entry;
    // The size test is strict: a boot file of exactly 2048 bytes, or a directory of that name, is
    // reported as missing.
    if (reader.FindFile(boot, entry) && !entry.is_directory && entry.size > 2048) return {};
    return boot;
}

}  // namespace

int roster_index_for_disc(const DiscRoster& roster, const fs::path& disc) { return disc_roster_index(roster, disc); }

// The program set is asked first, whatever disc_count says. Without one, disc 2 of 3 gives 2,
// while a single disc gives 0 whatever was selected. The result is part of how save slots are
// named, so changing the rule would detach existing saves.
int save_state_disc_scope(int disc_count, int selected_1based)
{
    if (!g_program_discs.empty())
        return disc_roster_program_set_position(g_program_discs, selected_1based);
    return disc_count >= 2 ? selected_1based : 0;
}

fs::path resolve_selected_disc(const DiscRoster& roster, int selected_1based, const fs::path& persisted)
{
    return disc_roster_selected(roster, selected_1based, persisted);
}

std::string expected_serial_for_disc(const fs::path& disc, const std::string& fallback)
{
    return disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials, g_program_discs, disc, fallback);
}

// Starts from a copy of the game-wide expectation and replaces only the fingerprint, and only when
// per-disc values exist. The game-wide fingerprint is passed to the lookup as its default.
NetplayDiscExpect netplay_expect_for_disc(const fs::path& disc)
{
    NetplayDiscExpect e = g_netplay_disc_expect;
    if (!g_disc_netplay_fps.empty())
        e.required_disc_fp = disc_roster_value(g_disc_metadata_roster, g_disc_netplay_fps, disc, e.required_disc_fp);
    return e;
}

// A null name is treated as empty, because building a path from a null pointer is undefined.
fs::path sidecar_cfg_path(const char* argv0, const char* file_name)
{
    return exe_dir_from_argv(argv0) / (file_name ? file_name : "");
}

// Counterpart of write_cached_path_in. An empty result means nothing usable is remembered, and
// callers move on to their next source. Only a refused file and a NUL byte are reported here; any
// other failed read is passed over silently.
fs::path read_cached_path(const char* argv0, const char* file_name)
{
    // One remembered path: a file of 64 KiB is more than any path needs.
    const std::string file = psx_path::utf8(sidecar_cfg_path(argv0, file_name));
    std::string text, why;
    const HostUserFile got = host_user_file_read_text(file.c_str(), 64 * 1024, text, why);
    if (got == HostUserFile::Refused) std::fprintf(stderr, "tarnwheel: %s; ignoring it\n", why.c_str());
    if (got != HostUserFile::Ok) return {};
    // Without a newline, find gives npos and the whole text is taken. "discs/a.cue\r\n" is first
    // cut to "discs/a.cue\r", and the loop below drops the carriage return.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    // The path is opened as C text: a NUL would open the file named before it.
    if (line.find('\0') != std::string::npos) {
        std::fprintf(stderr, "tarnwheel: %s: the path holds a NUL byte; ignoring it\n", startup_printable(file).c_str());
        return {};
    }
    // The file may hold a path relative to the executable's folder, so it is anchored there and
    // not on the working directory, which differs with how the program was started.
    return anchor_on_exe_dir(argv0, fs::path(line));
}

// The result is dropped on purpose: a failure has already been printed, and the session can go on
// without the choice being remembered.
void write_cached_path(const char* argv0, const char* file_name, const fs::path& path)
{
    write_cached_path_in(exe_dir_from_argv(argv0), file_name, path);
}

// An empty path writes a lone newline, which read_cached_path reads back as nothing remembered, so
// this is also the way to forget a choice.
bool write_cached_path_in(const fs::path& folder, const char* file_name, const fs::path& path)
{
    std::string text = path.empty() ? std::string() : psx_path::utf8(relative_to_folder(path, folder, fs::path()));
    for (char& c : text)
        if (c == '\\') c = '/';
    const fs::path target = folder / (file_name ? file_name : "");
    std::string error;
    if (psx::atomic_write_file(target, text + '\n', &error)) return true;
    std::fprintf(stderr, "tarnwheel: %s not written (%s); the choice is not remembered\n",
                 startup_printable(psx_path::utf8(target)).c_str(), error.c_str());
    return false;
}

// The game has no disc preparation hook in this build.
// The game's disc hook may hand back a translated image to mount instead.
fs::path title_prepare_disc(const fs::path& path)
{
    // The buffer is static and shared by every call, so its first byte is cleared to keep an
    // earlier answer from being taken for a new one. The text is copied into a path before
    // returning. The hook's answer counts only when it returns 1 and left some text; otherwise the
    // given path is used.
    static char out[4096];
    out[0] = 0;
    if (psx_title_prepare_disc(path.string().c_str(), out, (int)sizeof out) == 1 && out[0]) return fs::path(out);
    return path;
}

// Preparation comes first, so the mount file is looked up for the image the hook chose and not for
// the one it replaced.
fs::path normalize_disc_path_for_launch(const fs::path& path)
{
    const fs::path prepared = title_prepare_disc(path);
    if (prepared.empty()) return prepared;
    return resolve_disc_path(prepared).mount;
}

fs::path resolve_persisted_disc_path(const fs::path& remembered, const fs::path& exe_folder)
{
    // Nothing remembered has to stay empty and not be resolved against the folder.
    if (remembered.empty()) return {};
    return normalize_disc_path_for_launch(host_resolve(exe_folder, remembered));
}

// A disc found in the roster is judged by its place there. One from elsewhere is compared with the
// serials of the discs this program does not own: with program discs {1} and three serials,
// entries 2 and 3 are tried. A disc that cannot be opened or has no header is not called foreign;
// validation deals with it.
bool disc_belongs_to_other_program(const fs::path& disc)
{
    if (g_program_discs.empty() || disc.empty()) return false;
    if (disc_roster_index(g_disc_metadata_roster, disc) >= 0)
        return disc_roster_program_foreign(g_disc_metadata_roster, g_program_discs, disc);
    for (size_t i = 0; i < g_disc_serials.size(); ++i) {
        if (g_disc_serials[i].empty() || disc_roster_program_owns(g_program_discs, int(i) + 1)) continue;
        const DiscIdentity id = identify_disc(disc, g_disc_serials[i], 0, false, false, nullptr);
        if (id.opened && id.has_header && id.serial_matches) return true;
    }
    return false;
}

// Only judges and shows nothing, so it can be used without bothering the player. wrong_disc is
// filled only for an image that opened, has a header and carries the wrong serial; a missing
// header is left for the caller to weigh.
DiscValidation validate_disc_image(const fs::path& path, const std::string& game_id)
{
    DiscValidation v;
    const std::string expected = expected_serial_for_disc(path, game_id);
    const DiscIdentity id = identify_disc(path, expected, 0, false, false, nullptr);
    const DiscSetSerial judgement =
        disc_roster_outside_list(g_disc_metadata_roster, g_disc_serials, path, id.expected_serial_given,
                                 id.opened && id.has_header, id.detected_serial);
    v.opened = id.opened;
    v.has_header = id.has_header;
    v.detail = id.detail;
    // With no expected serial the disc set decides, and only a definite NotListed counts as a
    // mismatch. Otherwise the serial has to match.
    v.id_matches = expected.empty() ? judgement != DiscSetSerial::NotListed : id.serial_matches;
    if (v.opened && v.has_header && !v.id_matches) {
        // Raised to capitals for display only; the comparison is already done. "slus-12345" is
        // shown as "SLUS-12345".
        std::string upper = expected;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        const std::string needs = expected.empty() ? disc_roster_serial_list(g_disc_serials)
                                                   : disc_roster_serial_list(std::vector<std::string>{upper});
        v.wrong_disc = disc_roster_wrong_disc_sentence(id.detected_serial, needs);
    }
    return v;
}

// The tests run from the hardest refusal to the mildest, and the first failure ends them, so the
// player gets one message per disc. A missing header is the one finding that warns and still
// returns true.
bool validate_disc_for_launch(const fs::path& path, const std::string& game_id)
{
    s_wrong_disc_sentence.clear();
    std::string error;
    if (!required_original_disc_matches(path, &error)) {
        std::fprintf(stderr, "tarnwheel: %s\n", error.c_str());
        std::fflush(stderr);
        return false;
    }
    const DiscValidation v = validate_disc_image(path, game_id);
    // Has to come before the header test at the end, which would let an image without a header
    // through.
    if (!v.opened) {
        launcher_warning("Disc Image Not Found", (v.detail + "\n\nSelected path:\n" + psx_path::utf8(path)).c_str());
        return false;
    }
    if (!v.wrong_disc.empty()) {
        // Stored before the notice is shown, since wrong_disc_notice itself does not record the
        // sentence.
        s_wrong_disc_sentence = v.wrong_disc;
        wrong_disc_notice(v.wrong_disc);
        return false;
    }
    // The BIOS does not look further than this file, so a disc without it
    // would stop at the BIOS with nothing to run.
    if (v.has_header) {
        // The path is resolved again because a caller may pass one that was not normalized; the
        // boot file must be looked for in the image that gets mounted.
        const std::string boot = missing_boot_file(resolve_disc_path(path).mount);
        if (!boot.empty()) {
            launcher_warning("Disc Cannot Boot",
                             ("The disc's boot file " + boot +
                              " is missing or empty, so the game cannot start from this disc.\n\nSelected path:\n" +
                              psx_path::utf8(path))
                                 .c_str());
            return false;
        }
    }
    if (!v.has_header)
        launcher_warning("Disc Image Warning",
                         (v.detail + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run "
                                     "it anyway.")
                             .c_str());
    return true;
}

void wrong_disc_notice(const std::string& sentence)
{
    player_message("Disc verification failed", sentence.c_str());
    std::fprintf(stderr, "Disc verification failed: %s\n", sentence.c_str());
    std::fflush(stderr);
}

// Returns a reference, so the text changes with the next launch validation; copy it to keep it.
const std::string& wrong_disc_sentence() { return s_wrong_disc_sentence; }

void disc_choice_set_game_name(const std::string& name) { s_game_name = name.empty() ? "the game" : name; }

// There is no native file dialog in this build: every run is told how to
// name the file instead, as an unattended one is.
bool pick_runtime_file(const std::string& title, const char* filter, fs::path& out, const char* option_name)
{
    (void)filter;
    (void)out;
    // Returning false tells the caller that no file was chosen; out is left as it was. option_name
    // is replaced by empty text when null, since %s needs a string.
    std::fprintf(stderr,
                 "tarnwheel: %s \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>"
                 "   (or set it in game.toml).\n",
                 frontend_unattended() ? "headless" : "no file picker in this build", title.c_str(),
                 option_name ? option_name : "");
    std::fflush(stderr);
    return false;
}

fs::path resolve_disc_for_runtime(const fs::path& configured, const std::string* disc_override,
                                  const std::string& game_id, const char* argv0)
{
    try {
        // An explicit --disc is final: when it is refused the result is empty, and no other disc
        // is started in its place.
        if (disc_override && !disc_override->empty()) {
            const fs::path p = normalize_disc_path_for_launch(fs::path(*disc_override));
            return validate_disc_for_launch(p, game_id) ? p : fs::path();
        }
        if (!configured.empty()) {
            fs::path p = configured;
            // A relative path is searched for first. If nothing is found it stays as written, and
            // the existence test below decides.
            if (!host_path_is_absolute(p)) {
                const fs::path found = resolve_existing_runtime_path(psx_path::utf8(p), argv0);
                if (!found.empty()) p = found;
            }
            p = normalize_disc_path_for_launch(p);
            // Existence is tested before validation, so a configured file that is gone is passed
            // over without the "Disc Image Not Found" warning.
            if (exists_path(p) && validate_disc_for_launch(p, game_id)) return p;
        }
        const fs::path remembered = read_cached_path(argv0, "disc.cfg");
        if (!remembered.empty()) {
            const fs::path p = resolve_persisted_disc_path(remembered, exe_dir_from_argv(argv0));
            // The foreign-disc test comes before validation, so a disc remembered by another
            // program of the set is skipped quietly and not announced as wrong.
            if (exists_path(p) && !disc_belongs_to_other_program(p) && validate_disc_for_launch(p, game_id)) return p;
        }
        const std::string title =
            "Select " + s_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
        // Pairs of label and pattern, each ended by a NUL; the literal's own final NUL closes the
        // list.
        static const char kFilter[] =
            "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0"
            "All Files (*.*)\0*.*\0";
        // A refused pick asks again; the loop ends when the picker gives no file or a disc passes.
        for (;;) {
            fs::path picked;
            if (!pick_runtime_file(title, kFilter, picked, "--disc")) return {};
            const fs::path p = normalize_disc_path_for_launch(picked);
            if (validate_disc_for_launch(p, game_id)) {
                // Only a picked disc is remembered. One from --disc or the configuration leaves
                // disc.cfg untouched.
                write_cached_path(argv0, "disc.cfg", p);
                return p;
            }
        }
    } catch (const std::exception& e) {
        // Path and string operations above can throw; such a failure is reported as no disc, which
        // callers already handle.
        std::fprintf(stderr, "tarnwheel: disc choice failed: %s\n", e.what());
        std::fflush(stderr);
        return {};
    }
}

// The mod runtime offers no private disc in this build.
std::string session_disc_path(const fs::path& stock_disc) { return psx_path::utf8(stock_disc); }
