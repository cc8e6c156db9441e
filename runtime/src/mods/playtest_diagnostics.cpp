// The playtest diagnostics plug-in. Its callbacks run on the main thread:
// the VBlank one at the GPU's VBlank edge, before the host frame samples
// the pads, so a row holds the pads the game reads during the frame that
// VBlank ends. Recording copies each row into the two row writers' rings
// (files are written by their threads). Every state load ends the segment:
// the next VBlank opens a new folder whose baseline.pst is the loaded slot
// file. The folder's copies (settings, mod choices, cards) are listed in
// manifest.txt and announced on stderr when the folder opens.
//
// Replay reads the whole recording at the start (a regular file, capped);
// the row read at VBlank N is fed to the pads by the controller sources
// for the next host frame, where the following VBlank's sample must
// reproduce it. The first difference stops the replay.
#include "mods/playtest_diagnostics.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "controllers/memcard.h"
#include "controllers/sio_pad.h"
#include "diagnostics/video_telemetry.h"
#include "frame/sw_present.h"
#include "gpu/gpu.h"
#include "host/host_user_file.h"
#include "input/mod_controller_source.h"
#include "media/cdrom.h"
#include "mods/mod_commands.h"
#include "mods/mod_plugins.h"
#include "ostrel_atomic_file.h"
#include "ostrel_diagnostics/row_writer.h"
#include "playtest_diagnostic_paths.h"
#include "psx_hash.h"
#include "states/boot_state_wire.h"
#include "states/host_osd.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"
#include "states/savestate_slots.h"

#ifndef PSX_VERSION_TEXT
// Used only when the build does not define the version; the text becomes part of the build
// identity that a replay must match.
#define PSX_VERSION_TEXT "0.0.0"
#endif
#ifndef PSX_BUILD_CHANNEL
#define PSX_BUILD_CHANNEL "dev"
#endif

namespace fs = std::filesystem;

const char* const kPlaytestPluginId = "slus-09173.diagnostics";
const char* const kPlaytestOsdPluginId = "slus-09173.diagnostics.osd";

namespace {

using Row = std::array<int64_t, 16>;
using TelemetryRow = std::array<int64_t, 36>;
using Clock = std::chrono::steady_clock;

constexpr const char* kGame = "SLUS-09173";
// 64 MiB, the limit handed to reads of both the loaded slot file and the baseline a replay
// requires, so the two images are read under the same rule.
constexpr uint64_t kBaselineCap = 67108864;
// 256 MiB for a recording, which stays in memory for the whole replay; the next cap is 16 MiB for
// each copied settings file.
constexpr uint64_t kRecordingCap = 256ull << 20;
constexpr uint64_t kCopyCap = 16ull << 20;

// Times are in nanoseconds. The first tick of a session goes to start alone, because it also opens
// the folder; count, ns, max and slow cover the later ticks.
struct Stats {
    uint64_t ns, max, count, start, slow;
};

ostrel::diagnostics::rows::Writer<> recording;
ostrel::diagnostics::rows::Writer<4096, TelemetryRow> telemetry;
// Set by begin_recording and kept after the writers close, so playtest_recording_folder checks
// that the recording is open before handing it out.
fs::path recording_folder;

std::string replay_path, baseline_path;
std::string replay_text;  // the whole recording
size_t replay_at;         // where the next line starts
bool replay_open;
std::vector<uint8_t> expected_baseline;
// During a replay this is the row the next VBlank must reproduce, and also the row source() feeds
// to the pads until then. It means something only while pending_valid is set.
Row pending{};
bool pending_valid, replaying, replay_failed, baseline_loaded, owns_sources;

// Image of the slot loaded last, held from restored() until begin_recording has written it into
// the new folder.
std::vector<uint8_t> pending_baseline;
bool pending_baseline_unavailable;
// started means the session was opened, refused or handed to a replay, so tick() does not try to
// open it again. A state load while recording, or a session reset, clears it.
bool started, recording_failed;
bool telemetry_failed;
Clock::time_point telemetry_start, telemetry_last;
uint32_t incident;
bool incident_held;
// sequence is the row number of the next VBlank within the segment; last_generation is the
// savestate generation seen at the last state load.
uint32_t sequence, last_generation;
bool osd_enabled;
uint32_t osd_sequence;
Stats stats;
std::string identity;
// Both outlive reset_session: the exit handler belongs to the process, so it is registered once
// however many segments are opened.
bool cleanup_registered, cleanup_failed;

// The position is the contract: sample() fills these columns, playtest_parse_row limits them,
// source() and seed_first_row() read them by number. Moving one means changing all of them.
const char* const kColumnNames[16] = {"sequence",   "P1 buttons",  "P2 buttons",   "P1 analog",   "P1 lx",
                                      "P1 ly",      "P1 rx",       "P1 ry",        "P2 analog",   "P2 lx",
                                      "P2 ly",      "P2 rx",       "P2 ry",        "RAM digest",  "P1 connected",
                                      "P2 connected"};

// capture_telemetry writes its values by index, so a title must stay at the index of its value; a
// new one also needs the size of TelemetryRow and the loop in open_telemetry changed.
const char* const kTelemetryTitles[36] = {
    "sequence",          "host_elapsed_us",         "host_interval_us",         "incident",
    "cd_reading",        "cd_pending",              "cd_lba",                   "cd_data_read",
    "cd_xa",             "render_passes",           "render_aborted",           "render_verify_checks",
    "render_verify_mismatch", "gpu_draw_commands",  "host_presents",            "host_present_errors",
    "video_snapshot_valid", "video_renderer",       "video_resolution_preset",  "video_aspect_num",
    "video_aspect_den",  "video_widescreen",        "composed_renderer",        "composed_internal_scale",
    "composed_source_width", "composed_source_height", "composed_drawable_width", "composed_drawable_height",
    "composed_viewport_width", "composed_viewport_height", "render_verify_enabled", "render_verify_ever_executed",
    "visual_verify_available", "visual_verify_checks", "incident_capture_request", "host_present_status_available"};

const char* column_name(int column) { return column >= 0 && column < 16 ? kColumnNames[column] : "?"; }

// The format must hold exactly one %s, since text is its only argument. A fixed message is passed
// as the text with \"%s\" as the format. Flushing makes the line visible even if the process dies
// soon after.
void say(const char* fmt, const char* text)
{
    std::fprintf(stderr, fmt, text);
    std::fflush(stderr);
}

// ---- identities -------------------------------------------------------

std::string hex(const uint8_t* bytes, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so byte 0xA7 gives \"a7\" and a 32-byte digest gives 64 digits.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Hashes the executable once and keeps the text for the life of the process. If the hash fails it
// throws before identity is set, so a later call tries again.
const std::string& build_identity()
{
    if (!identity.empty())
        return identity;
    // Hashed through a close-on-exec descriptor: the background compiler
    // may start a child while the executable is read.
    uint8_t digest[32];
    if (psx_sha256_file(psx_playtest_diagnostic_executable(), digest) != PsxFileHashResult::Ok)
        throw std::runtime_error("cannot hash diagnostic executable identity");
    identity = std::string(kGame) + "/" + PSX_VERSION_TEXT + "/" + PSX_BUILD_CHANNEL + "/sha256-" + hex(digest, 32);
    return identity;
}

// The one source of the four header lines: begin_recording writes them in this order and
// begin_replay compares them one by one. As the last holds the executable's hash, a recording
// replays only on the very build that made it.
std::string header_line(int i)
{
    switch (i) {
    case 0:
        return "# tarnwheel-input-v2";
    case 1:
        return std::string("# execution ") + boot_state_wire::execution_identity();
    case 2:
        return "# plan " + mod_runtime_fingerprint();
    default:
        return "# build " + build_identity();
    }
}

// ---- locations --------------------------------------------------------

fs::path application_directory()
{
    const fs::path root = mod_runtime_root();
    if (!root.empty() && root.has_parent_path() && root.parent_path() != root)
        return root.parent_path();
    return psx_playtest_diagnostic_application_directory();
}

// Replaces the one-line status file beside the application with the current state, so the last
// message wins. It swallows its exceptions because it is also called from error handlers, where a
// second throw would hide the first failure.
void recording_location(const std::string& message)
{
    try {
        const fs::path dir = application_directory();
        if (dir.empty())
            return;
        // Best effort: the line is a hint, the recording goes on without it.
        const std::string line = message + "\n";
        (void)ostrel_atomic_file_store_any_name((dir / "diagnostics-location.txt").c_str(), line.data(), line.size());
    } catch (...) {
    }
}

// Throws the given text on failure, which ends begin_recording through its catch block. An empty
// file passes a null pointer with length zero.
void write_bytes(const fs::path& path, const void* data, size_t n, const char* failure)
{
    // Crash-safe and close-on-exec: a session folder never holds half a file.
    if (ostrel_atomic_file_store_any_name(path.c_str(), n ? data : nullptr, n) != 1)
        throw std::runtime_error(failure);
}

// A user's file copied under the reader rules; false when it is missing.
bool copy_user_file(const fs::path& from, const fs::path& to, std::string& manifest, const char* name)
{
    std::vector<uint8_t> bytes;
    std::string why;
    switch (host_user_file_read(from.c_str(), kCopyCap, bytes, why)) {
    case HostUserFile::Missing:
        // Missing is an answer, not an error, and lets the caller choose a default. A refused file
        // throws instead, so the session does not start without a file that does exist.
        return false;
    case HostUserFile::Refused:
        throw std::runtime_error(why);
    case HostUserFile::Ok:
        break;
    }
    write_bytes(to, bytes.data(), bytes.size(), "cannot copy a session file");
    // Added only after the write succeeded, so the manifest names no copy that was not made.
    manifest += std::string(name) + " " + std::to_string(bytes.size()) + " copy of " +
                psx_playtest_diagnostic_utf8(from) + "\n";
    return true;
}

// ---- rows -------------------------------------------------------------

Row sample(uint32_t seq)
{
    Row r{};
    r[0] = seq;
    for (int seat = 0; seat < 2; ++seat) {
        // Seat 0 keeps its analog flag in column 3 and its sticks in 4 to 7; seat 1 uses 8 and 9
        // to 12. Buttons are in 1 and 2, connection in 14 and 15.
        const int base = seat ? 8 : 3;
        r[1 + seat] = sio_get_pad_buttons_slot(seat) & 0xFFFF;
        const bool analog = sio_get_pad_analog(seat) != SIO_PAD_DIGITAL;
        r[base] = analog ? 1 : 0;
        // A digital pad is recorded with centred sticks. Leftover stick values would otherwise
        // make equal input look different when replayed.
        uint8_t st[4] = {128, 128, 128, 128};
        if (analog)
            sio_get_pad_sticks(seat, st);
        for (int k = 0; k < 4; ++k)
            r[base + 1 + k] = st[k];
        r[14 + seat] = sio_get_pad_connected(seat) ? 1 : 0;
    }
    // The digest depends on the sequence as well as on memory, so a replay must count its VBlanks
    // from the same start as the recording.
    r[13] = playtest_state_digest(seq);
    return r;
}

// ---- telemetry --------------------------------------------------------

void open_telemetry(const fs::path& folder)
{
    std::string titles;
    for (int i = 0; i < 36; ++i) {
        if (i)
            titles += ",";
        titles += kTelemetryTitles[i];
    }
    titles += "\n";
    telemetry.open((folder / "telemetry.csv").string(), titles, "");
    telemetry_failed = !telemetry;
    if (telemetry_failed)
        say("tarnwheel.diagnostics: telemetry unavailable: %s; input capture continues\n", telemetry.error_text());
    // Both clocks start at the same instant, and the incident count restarts because incident
    // files are named within one folder.
    telemetry_start = telemetry_last = Clock::now();
    incident = 0;
    incident_held = false;
}

void capture_telemetry(const Row& row)
{
    if (telemetry_failed || !telemetry.is_open())
        return;
    const auto now = Clock::now();
    TelemetryRow t{};
    t[0] = row[0];
    t[1] = std::chrono::duration_cast<std::chrono::microseconds>(now - telemetry_start).count();
    // Row 0 has no row before it, so its interval is 0; later rows hold the time since the
    // previous capture.
    t[2] = row[0] == 0 ? 0 : std::chrono::duration_cast<std::chrono::microseconds>(now - telemetry_last).count();
    telemetry_last = now;
    // L3 (bit 1) and R3 (bit 2) of pad 1 held together, active low.
    const bool held = (row[1] & 0x6) == 0;
    // The column has three values: -1 when no incident began on this row, 0 when the screenshot
    // request was refused, 1 when it was accepted.
    t[34] = -1;
    // Acts on the press, not on the hold: with the sticks held for 30 VBlanks, only the first adds
    // an incident. Both must be seen not held together before the next one counts.
    if (held && !incident_held) {
        ++incident;
        // A refused screenshot still counts and shows the incident.
        const std::string shot =
            psx_playtest_diagnostic_utf8(recording_folder / ("incident-" + std::to_string(incident) + ".png"));
        t[34] = psx_video_telemetry_capture(shot.c_str()) ? 1 : 0;
        const std::string text = "Playtest incident " + std::to_string(incident) + " marked";
        host_osd_push(text.c_str(), 2000);
    }
    incident_held = held;
    t[3] = incident;
    CDROMDebugState cd{};
    cdrom_debug_snapshot(&cd);
    t[4] = cd.reading;
    t[5] = cd.pending_pending;
    // Minute, second and sector become a block number at 75 sectors a second, less the 150 sectors
    // of lead before block 0. 00:02:16 gives 2 * 75 + 16 - 150 = 16.
    t[6] = (int64_t(cd.read_min) * 60 + cd.read_sec) * 75 + cd.read_sect - 150;
    // Splits reading into two columns by this mode bit: while the drive reads, exactly one of them
    // is 1, and when it is idle both are 0.
    const bool xa = (cd.mode_reg & 0x40) != 0;
    t[7] = cd.reading && !xa ? 1 : 0;
    t[8] = cd.reading && xa ? 1 : 0;
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    // The call reports five counts together; only the draw count has a column.
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    t[13] = int64_t(draw);
    PsxVideoTelemetry v{};
    psx_video_telemetry_snapshot(&v);
    t[14] = int64_t(v.presents);
    t[15] = int64_t(v.present_errors);
    t[16] = v.valid;
    t[17] = v.renderer;
    t[19] = g_video_aspect_num;
    t[20] = g_video_aspect_den;
    t[22] = v.renderer;
    t[23] = v.internal_scale;
    t[24] = v.source_width;
    t[25] = v.source_height;
    t[26] = v.drawable_width;
    t[27] = v.drawable_height;
    t[28] = v.viewport_width;
    t[29] = v.viewport_height;
    t[35] = v.present_status_available;
    telemetry.native(t);
    if (!telemetry) {
        // Setting the flag makes later calls return at the top, so the message and the counter
        // come once per segment.
        telemetry_failed = true;
        say("tarnwheel.diagnostics: telemetry stopped: %s; input capture continues\n", telemetry.error_text());
        psx_mod_counter_add("tarnwheel.diagnostics.telemetry-failed", 1);
    }
}

// ---- recording --------------------------------------------------------

void report_stats()
{
    if (stats.count == 0 && stats.start == 0)
        return;
    // Three rows costing 60000 ns together give 60000 / 1000 / 3 = 20.0 us; a segment with only
    // its first tick shows 0.
    const double mean = stats.count ? double(stats.ns) / 1000.0 / double(stats.count) : 0.0;
    std::fprintf(stderr,
                 "tarnwheel.diagnostics: %llu VBlank rows, game-thread cost mean %.1f us max %.1f us (%llu over 1 "
                 "ms); session start %.1f us\n",
                 (unsigned long long)stats.count, mean, double(stats.max) / 1000.0, (unsigned long long)stats.slow,
                 double(stats.start) / 1000.0);
    std::fflush(stderr);
    stats = Stats{};
}

// Ends the segment and reports errors that first show when the writers close. It is called on a
// state load, a session reset and at exit; the failed flags keep a later call from reporting the
// same error again.
void close_recording()
{
    // Taken before closing, so only an error caused by the close itself is reported below.
    const bool had_telemetry_error = !telemetry;
    recording.close();
    telemetry.close();
    if (!telemetry && !had_telemetry_error && !telemetry_failed) {
        telemetry_failed = true;
        say("tarnwheel.diagnostics: telemetry close failed: %s\n", telemetry.error_text());
    }
    report_stats();
    if (!recording && !recording_failed) {
        recording_failed = true;
        recording_location(std::string("Recording FAILED: ") + recording.error_text());
        say("tarnwheel.diagnostics: %s\n", recording.error_text());
    }
}

void close_at_exit() { close_recording(); }

// Describes the segment for whoever reads the folder. It looks at pending_baseline, so it must be
// called before begin_recording clears that.
std::string session_json(bool netplay)
{
    std::vector<std::string> keys = {
        "\"format_version\": 1",
        "\"input_format\": \"tarnwheel-input-v2\"",
        "\"telemetry_format\": \"tarnwheel-telemetry-v2\"",
        "\"visual_verification\": \"unavailable: no independent pixel comparison\"",
        "\"game_id\": \"SLUS-09173\"",
        "\"boundary\": \"guest-vblank-sio-pad-state\"",
        "\"digest\": \"fnv-mix over 4096 main-RAM words per VBlank, stride 128 words, rotating phase = sequence % "
        "128\"",
        "\"writer\": \"bounded-background-v1\"",
        "\"flush_interval_ms\": 100",
        std::string("\"netplay\": ") + (netplay ? "true" : "false"),
        std::string("\"execution\": \"") + boot_state_wire::execution_identity() + "\"",
        "\"build\": \"" + build_identity() + "\"",
    };
    // A segment opened after a state load names its baseline, or says that the image could not be
    // had. One begun without a load has neither key.
    if (!pending_baseline.empty())
        keys.push_back("\"baseline\": \"baseline.pst\"");
    else if (pending_baseline_unavailable)
        keys.push_back("\"baseline_unavailable\": true");
    std::string out = "{\n";
    // The comma follows every entry but the last, as JSON does not allow a trailing one.
    for (size_t i = 0; i < keys.size(); ++i)
        out += "  " + keys[i] + (i + 1 < keys.size() ? ",\n" : "\n");
    out += "}\n";
    return out;
}

// Opens a new session folder: the two row writers first, then the baseline, metadata and copies,
// and the manifest at the end. Apart from telemetry, any step that fails throws, and the catch
// block closes both writers.
void begin_recording()
{
    // Set before anything can fail, so a failed start is not tried again at each VBlank.
    started = true;
    try {
        // Registers the exit handler on the first segment only. If that fails, cleanup_failed
        // stays set and later segments are refused too, since nothing would close their files at
        // exit.
        if (cleanup_failed || (!cleanup_registered && std::atexit(close_at_exit) != 0)) {
            cleanup_failed = true;
            throw std::runtime_error("cannot register diagnostic shutdown");
        }
        cleanup_registered = true;
        // Microseconds since the epoch give segments of one run, started by successive state
        // loads, different folder names.
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::string name = "session-" + std::to_string(micros);
        const fs::path folder = psx_playtest_diagnostic_session_directory(application_directory(), kGame, name);
        recording_folder = folder;
        std::string header;
        for (int i = 0; i < 4; ++i)
            header += header_line(i) + "\n";
        recording.open((folder / "inputs.csv").string(), header, "N ");
        if (!recording)
            throw std::runtime_error(recording.error_text());
        open_telemetry(folder);

        std::string manifest = "# files this folder copies from the player's machine: name, bytes, source\n";
        // Made here while the baseline bytes are still held, because the text depends on them.
        std::string json = session_json(false);
        if (!pending_baseline.empty()) {
            write_bytes(folder / "baseline.pst", pending_baseline.data(), pending_baseline.size(),
                        "cannot capture restored-state baseline");
            manifest += "baseline.pst " + std::to_string(pending_baseline.size()) + " the loaded save state\n";
        }
        write_bytes(folder / "session.json", json.data(), json.size(), "cannot capture session metadata");

        const fs::path root = mod_runtime_root();
        if (!root.empty()) {
            const fs::path settings = root.parent_path() / "settings.toml";
            (void)copy_user_file(settings, folder / "settings.toml", manifest, "settings.toml");
        }
        // With no mod root the copy is not tried at all. Either way the folder gets a
        // mods-state.toml, so a reader need not tell a default setup from a lost file.
        if (root.empty() || !copy_user_file(root / "state.toml", folder / "mods-state.toml", manifest,
                                            "mods-state.toml")) {
            static const char kDefault[] = "format_version = 2\n";
            // The size less one leaves out the string's closing zero: 20 bytes in the array, 19 in
            // the file.
            write_bytes(folder / "mods-state.toml", kDefault, sizeof kDefault - 1, "cannot capture default mod choices");
            manifest += "mods-state.toml " + std::to_string(sizeof kDefault - 1) + " default mod choices\n";
        }
        for (int card = 0; card < 2; ++card) {
            const std::string n = std::to_string(card + 1);
            if (memcard_is_present(card)) {
                std::vector<uint8_t> image(MEMCARD_SIZE);
                if (memcard_export_raw(card, image.data()) != 0)
                    throw std::runtime_error("cannot capture initial card");
                write_bytes(folder / ("card" + n + ".mcd"), image.data(), image.size(), "cannot write initial card");
                manifest += "card" + n + ".mcd " + std::to_string(image.size()) + " memory card " + n + " image\n";
            } else {
                // An empty marker file records that the slot had no card, which differs from a
                // card image that failed to be written; that case throws.
                write_bytes(folder / ("card" + n + ".absent"), "", 0, "cannot mark absent card");
                manifest += "card" + n + ".absent 0 no memory card " + n + "\n";
            }
        }
        // Written last, so a manifest in the folder means that the copies it lists were completed.
        write_bytes(folder / "manifest.txt", manifest.data(), manifest.size(), "cannot write the session manifest");
    } catch (const std::exception& e) {
        // Closing both writers makes tick() leave early from now on: it returns when the recording
        // has failed and is not open.
        recording.close();
        telemetry.close();
        recording_failed = true;
        recording_location(std::string("Recording FAILED: ") + e.what());
        say("tarnwheel.diagnostics: recording unavailable: %s\n", e.what());
        psx_mod_counter_add("tarnwheel.diagnostics.recording-failed", 1);
        return;
    }
    const std::string where = psx_playtest_diagnostic_utf8(fs::absolute(recording_folder));
    recording_location("Recording: " + where +
                       "\nAfter reproducing the bug, quit normally and zip this entire session folder.\nPress both "
                       "stick buttons together to mark an incident.\nIt includes starting game saves; do not include "
                       "the game disc or BIOS.");
    say("tarnwheel.diagnostics: recording %s\n", where.c_str());
    say("tarnwheel.diagnostics: the folder holds copies of the settings, the mod choices and the memory cards, "
        "listed in %s\n",
        (where + "/manifest.txt").c_str());
    // The image belongs to this segment alone and is on disk now; keeping it would hold the memory
    // and mark a later folder with the wrong baseline.
    pending_baseline.clear();
    pending_baseline_unavailable = false;
}

// ---- replay -----------------------------------------------------------

int source(int seat, TarnModControllerState* state)
{
    if (!replaying || !pending_valid || !state)
        return 0;
    (void)psx_mod_set_controller_source_connected(unsigned(seat), pending[14 + seat] ? 1u : 0u);
    state->struct_size = sizeof *state;
    state->buttons = uint32_t(pending[1 + seat]);
    // The two seats lie five columns apart: seat 1 takes its analog flag from 3 + 5 = 8 and its
    // sticks from 9 to 12.
    state->analog = uint32_t(pending[3 + 5 * seat]);
    state->lx = uint32_t(pending[4 + 5 * seat]);
    state->ly = uint32_t(pending[5 + 5 * seat]);
    state->rx = uint32_t(pending[6 + 5 * seat]);
    state->ry = uint32_t(pending[7 + 5 * seat]);
    return 1;
}
int first_source(TarnModControllerState* state) { return source(0, state); }
int second_source(TarnModControllerState* state) { return source(1, state); }

// Gives the pads back. The flag keeps it from removing controller sources that this plug-in did
// not set.
void release_sources()
{
    if (!owns_sources)
        return;
    (void)psx_mod_set_controller_source(0, nullptr);
    (void)psx_mod_set_controller_source(1, nullptr);
    owns_sources = false;
}

// Frees the text as well as emptying it, since a long recording can take up to the cap in memory.
// The pending row is left for the caller to drop.
void close_replay()
{
    replay_open = false;
    replay_text.clear();
    replay_text.shrink_to_fit();
    replay_at = 0;
}

// Ends a replay for good: replay_failed makes tick() return at once until reset_session clears it.
// It also serves refusals made before a replay begins, when there is nothing to close.
void fail(const std::string& reason)
{
    std::fprintf(stderr, "tarnwheel.diagnostics: replay stopped at sequence %u: %s\n", sequence, reason.c_str());
    std::fflush(stderr);
    psx_mod_counter_add("tarnwheel.diagnostics.replay-failed", 1);
    close_replay();
    replaying = false;
    pending_valid = false;
    replay_failed = true;
    release_sources();
}

// The next line of the recording without its line end (and a carriage
// return before it); false at the end or for a last line with no line end.
bool read_line(std::string& line)
{
    if (!replay_open || replay_at >= replay_text.size())
        return false;
    const size_t nl = replay_text.find('\n', replay_at);
    if (nl == std::string::npos)
        return false;
    line.assign(replay_text, replay_at, nl - replay_at);
    replay_at = nl + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Moves pending on by one row. It returns false only when the text has run out.
bool next_row()
{
    std::string line;
    if (!read_line(line))
        return false;
    if (playtest_parse_row(line, pending))
        pending_valid = true;
    else
        fail("malformed input row");
    // Also true after a malformed row, when fail() has already stopped the replay; false would
    // make tick() report a completed replay.
    return true;
}

// Loads the recording, checks its header and makes row 0 pending before the first VBlank that is
// to be verified. Called at activation, or from restored() when a baseline is required.
void begin_replay()
{
    if (psx_netplay_active()) {
        fail("offline replay only");
        return;
    }
    std::string why;
    close_replay();
    if (host_user_file_read_text(replay_path.c_str(), kRecordingCap, replay_text, why) != HostUserFile::Ok) {
        say("tarnwheel.diagnostics: %s\n", why.c_str());
        replay_text.clear();
    }
    // Set even when the read failed: the text is then empty, so the first header line is missing
    // and the loop below reports the failure in one place.
    replay_open = true;
    std::string lines[4];
    for (auto& l : lines)
        if (!read_line(l)) {
            fail("recording header is incomplete");
            return;
        }
    // All four lines are compared before giving up, so the message shows each part that differs:
    // plan=1 with the others 0 means only the mod choices changed.
    int differs[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        differs[i] = lines[i] != header_line(i) ? 1 : 0;
        any = any || differs[i];
    }
    if (any) {
        std::fprintf(stderr, "tarnwheel.diagnostics: replay header mismatches: format=%d execution=%d plan=%d build=%d\n",
                     differs[0], differs[1], differs[2], differs[3]);
        say("tarnwheel.diagnostics: active plan %s\n", mod_runtime_fingerprint().c_str());
        fail("recording version/build/mod settings do not match");
        return;
    }
    // Set before the first row is read, because a malformed row calls fail(), which must be able
    // to clear it again.
    replaying = true;
    (void)next_row();
    if (pending_valid) {
        say("%s", "tarnwheel.diagnostics: offline input replay started\n");
    } else if (!replay_failed) {
        fail("recording has no input rows");
    }
}

// Compares a live row with the pending one and stops at the first column that differs. Sequence is
// column 0, so a lost or repeated row shows up as a sequence difference before any pad column is
// looked at.
void verify(const Row& live)
{
    if (!pending_valid)
        return;
    for (int c = 0; c < 16; ++c) {
        if (live[c] == pending[c])
            continue;
        std::fprintf(stderr, "tarnwheel.diagnostics: first divergence at sequence %u: %s expected %lld got %lld%s\n",
                     sequence, column_name(c), (long long)pending[c], (long long)live[c],
                     c == 13 ? " (guest state diverged; replay is not a successful reproduction)"
                             : " (input boundary mismatch)");
        fail("first divergence");
        return;
    }
}

// Writes row 0 straight into the pad state after a baseline load. The load has just replaced the
// machine's state, and the next VBlank must already sample the recorded input.
void seed_first_row()
{
    if (!pending_valid)
        return;
    for (int seat = 0; seat < 2; ++seat) {
        sio_set_pad_state_slot(seat, uint16_t(pending[1 + seat]));
        sio_set_pad_sticks(seat, uint8_t(pending[4 + 5 * seat]), uint8_t(pending[5 + 5 * seat]),
                           uint8_t(pending[6 + 5 * seat]), uint8_t(pending[7 + 5 * seat]));
        sio_set_pad_connected(seat, int(pending[14 + seat]));
    }
}

// Tells whether a slot load has finished since the last call, judged by the savestate status text.
// With last_generation 6, a status of generation 7, not pending, last_ok 1, \"load\" and slot 2
// gives true; asking again gives false, as 7 is now the known one.
bool completed_slot_load(int* slot)
{
    char status[512];
    (void)savestate_status_json(status, sizeof status);
    unsigned generation = 0;
    int pend = 0, ok = 0, s = -1;
    char op[8] = {0};
    // All five fields must be found in this order. The width of 7 leaves room for the closing zero
    // in op.
    const int got = std::sscanf(status, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%7[a-z]\","
                                        "\"last_slot\":%d",
                                &generation, &pend, &ok, op, &s);
    if (got != 5) {
        generation = 0;
        s = -1;
    }
    const bool completed = got == 5 && !pend && ok && std::strcmp(op, "load") == 0 && s >= 0 &&
                           generation != last_generation;
    // Updated whatever the answer, so one load is not counted twice.
    last_generation = generation;
    *slot = s;
    return completed;
}

// Reads the slot file back as bytes. An empty result stands for any failure, which the callers
// take as no baseline.
std::vector<uint8_t> read_slot(int slot)
{
    char path[1024];
    std::vector<uint8_t> bytes;
    std::string why;
    if (!savestate_slot_path(slot, path, sizeof path) ||
        host_user_file_read(path, kBaselineCap, bytes, why) != HostUserFile::Ok)
        bytes.clear();
    return bytes;
}

// ---- callbacks --------------------------------------------------------

void clear_diagnostics_lines() { host_osd_set_diagnostics(nullptr, nullptr); }

void reset_session()
{
    // Must come before the flags are cleared: it acts only while owns_sources is set.
    release_sources();
    // Closed before clear(), so errors from closing and the cost figures are still reported for
    // the old session.
    close_recording();
    close_replay();
    recording.clear();
    telemetry.clear();
    pending_valid = replaying = replay_failed = baseline_loaded = owns_sources = false;
    pending_baseline_unavailable = started = recording_failed = telemetry_failed = incident_held = false;
    osd_enabled = false;
    osd_sequence = sequence = last_generation = 0;
    incident = 0;
    pending_baseline.clear();
    expected_baseline.clear();
    replay_path.clear();
    baseline_path.clear();
    recording_folder.clear();
    clear_diagnostics_lines();
}

// An unset variable and an empty one both give an empty string, which the callers read as not
// requested.
std::string env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Chooses between recording and replay from the environment. Recording only leaves a status line
// here and opens its folder at the first VBlank; a replay is prepared now, because its first row
// must be in place before that VBlank.
void activate()
{
    const std::string input_only = env_text("PSX_DIAGNOSTIC_INPUT_ONLY");
    replay_path = env_text("PSX_DIAGNOSTIC_REPLAY");
    baseline_path = env_text("PSX_DIAGNOSTIC_BASELINE");
    if (input_only == "1") {
        started = true;
        fail("input-only routes require a developer build");
        return;
    }
    const bool replay_mode = !replay_path.empty();
    // Hashing the executable here keeps that cost out of the first VBlank, since later calls use
    // the stored text. It also refuses the session early if the hash cannot be made.
    try {
        (void)build_identity();
    } catch (const std::exception& e) {
        started = true;
        if (replay_mode) {
            fail(e.what());
        } else {
            recording_failed = true;
            recording_location(std::string("Recording FAILED: ") + e.what());
            say("tarnwheel.diagnostics: %s\n", e.what());
        }
        return;
    }
    recording_location(replay_mode ? "Offline diagnostic replay active; no new recording is created."
                                   : "Waiting for game frames. Playtest Diagnostics must be enabled.");
    clear_diagnostics_lines();
    if (!replay_mode)
        return;
    if (psx_netplay_active()) {
        started = true;
        fail("offline replay only");
        return;
    }
    if (!baseline_path.empty()) {
        std::string why;
        // Read before the pads are taken over, so a missing baseline leaves the controller sources
        // untouched.
        const HostUserFile got = host_user_file_read(baseline_path.c_str(), kBaselineCap, expected_baseline, why);
        if (got != HostUserFile::Ok || expected_baseline.empty()) {
            if (got != HostUserFile::Ok)
                say("tarnwheel.diagnostics: %s\n", why.c_str());
            expected_baseline.clear();
            started = true;
            fail("required diagnostic baseline is unavailable");
            return;
        }
    }
    (void)psx_mod_set_controller_source(0, first_source);
    (void)psx_mod_set_controller_source(1, second_source);
    (void)psx_mod_set_controller_source_exact(0, 1);
    (void)psx_mod_set_controller_source_exact(1, 1);
    // Recorded before begin_replay, whose failure path calls release_sources and relies on this
    // flag.
    owns_sources = true;
    // Without a baseline the replay begins with the game. With one, it waits for restored() to see
    // the matching state.
    if (baseline_path.empty())
        begin_replay();
}

// The VBlank step. It samples one row, then either checks it against the replay and moves on, or
// hands it to the writers. The cost of the whole step is measured for report_stats.
void tick()
{
    const bool replay_mode = !replay_path.empty();
    if (psx_netplay_active() || replay_failed)
        return;
    // Rows before the baseline load are not part of the recording. Returning here also keeps
    // sequence at 0 for the first row after it.
    if (replay_mode && !baseline_path.empty() && !baseline_loaded)
        return;
    if (!replay_mode && recording_failed && !recording.is_open())
        return;
    const auto t0 = Clock::now();
    // Kept in a local because started changes below, while the cost at the end must still go to
    // the right figure.
    const bool starting = !started;
    if (!started) {
        if (replay_mode)
            started = true;
        else
            begin_recording();
    }
    const Row live = sample(sequence);
    if (replaying) {
        verify(live);
        // Tested again because verify() may have called fail(), which clears it and drops the
        // pending row.
        if (replaying) {
            psx_mod_counter_add("tarnwheel.diagnostics.replayed-inputs", 1);
            // sequence counts from 0, so finishing on sequence 99 means 100 inputs were verified.
            const uint32_t verified = sequence + 1;
            // The row read here is the one the sources feed during the coming frame, so it must be
            // read only after the current row was checked.
            if (!next_row()) {
                close_replay();
                replaying = false;
                pending_valid = false;
                psx_mod_counter_add("tarnwheel.diagnostics.replay-complete", 1);
                std::fprintf(stderr, "tarnwheel.diagnostics: input replay complete (%u inputs verified)\n", verified);
                std::fflush(stderr);
                release_sources();
            }
        }
    } else if (recording.is_open() && !recording_failed) {
        // The input row goes first and telemetry follows; an error in telemetry does not set
        // recording_failed.
        recording.native(live);
        capture_telemetry(live);
        if (!recording) {
            psx_mod_counter_add("tarnwheel.diagnostics.recording-failed", 1);
            recording_failed = true;
            recording_location(std::string("Recording FAILED: ") + recording.error_text());
            say("tarnwheel.diagnostics: %s\n", recording.error_text());
        }
    }
    ++sequence;
    const uint64_t cost =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    if (starting) {
        stats.start = cost;
    } else {
        stats.ns += cost;
        stats.max = cost > stats.max ? cost : stats.max;
        ++stats.count;
        // One million nanoseconds, the 1 ms limit named in the report.
        if (cost > 1000000)
            ++stats.slow;
    }
}

// Runs after a state load. While recording, it closes the segment and keeps the slot image for the
// next folder; for a replay, it accepts only the required baseline and starts from it.
void restored()
{
    int slot = -1;
    // Called in both modes, so last_generation keeps up with the loads.
    const bool completed = completed_slot_load(&slot);
    std::vector<uint8_t> image = completed ? read_slot(slot) : std::vector<uint8_t>();
    if (replay_path.empty()) {
        close_recording();
        recording.clear();
        telemetry.clear();
        sequence = 0;
        // The next tick() sees this and opens a new folder, with sequence starting again from 0.
        started = false;
        recording_failed = false;
        pending_baseline = std::move(image);
        // An empty image means that no finished slot load was recognised or that its file could
        // not be read; session.json then says that the baseline is unavailable.
        pending_baseline_unavailable = pending_baseline.empty();
        psx_mod_counter_add("tarnwheel.diagnostics.state-segments", 1);
        return;
    }
    // A load in the middle of a replay puts the game in a state the recorded rows do not follow
    // from, so the replay stops rather than report a misleading divergence.
    if (started && !replay_failed && replaying) {
        fail("unexpected state load during diagnostic playback");
        return;
    }
    // The images are compared byte for byte, so another save of the same scene does not pass.
    if (baseline_path.empty() || expected_baseline.empty() || image != expected_baseline) {
        started = true;
        fail("restored image does not match required diagnostic baseline");
        return;
    }
    baseline_loaded = true;
    started = true;
    say("%s", "tarnwheel.diagnostics: replay baseline restored\n");
    begin_replay();
    // begin_replay may have failed on the header or the first row, and then the pads must not be
    // touched.
    if (replaying)
        seed_first_row();
}

void activate_osd()
{
    osd_enabled = true;
    // The overlay has its own frame count, separate from the recording's sequence, so it also
    // works when only this plug-in is active.
    osd_sequence = 0;
    clear_diagnostics_lines();
}

// Redraws one line per pad at each VBlank. During netplay the lines are removed, and the count
// stands still until it ends.
void tick_osd()
{
    if (!osd_enabled || psx_netplay_active()) {
        clear_diagnostics_lines();
        return;
    }
    const std::string a = playtest_input_line(0, uint16_t(sio_get_pad_buttons_slot(0)), osd_sequence);
    const std::string b = playtest_input_line(1, uint16_t(sio_get_pad_buttons_slot(1)), osd_sequence);
    host_osd_set_diagnostics(a.c_str(), b.c_str());
    ++osd_sequence;
}

// Runs before main, so the callbacks are registered without any other code naming this plug-in.
// The overlay has its own id and can be active without the recorder.
__attribute__((constructor)) void psx_register_playtest_diagnostics()
{
    psx_mod_register_plugin_callback(kPlaytestPluginId, MOD_PLUGIN_SESSION_RESET, reset_session);
    psx_mod_register_plugin_callback(kPlaytestPluginId, MOD_PLUGIN_ACTIVATION, activate);
    psx_mod_register_plugin_callback(kPlaytestPluginId, MOD_PLUGIN_VBLANK, tick);
    psx_mod_register_plugin_callback(kPlaytestPluginId, MOD_PLUGIN_STATE_LOADED, restored);
    psx_mod_register_plugin_callback(kPlaytestOsdPluginId, MOD_PLUGIN_ACTIVATION, activate_osd);
    psx_mod_register_plugin_callback(kPlaytestOsdPluginId, MOD_PLUGIN_VBLANK, tick_osd);
}

}  // namespace

// Hashes 4096 words of main RAM, 128 words apart, with a start that moves by one word per VBlank.
// Sequence 130 has phase 2 and reads 0x80000008, 0x80000208 and so on. 128 VBlanks together cover
// all 2 MiB, so a difference in a word that stays changed is found within that many rows.
uint32_t playtest_state_digest(uint32_t seq)
{
    uint32_t h = 2166136261u;
    const uint32_t phase = seq % 128;
    for (uint32_t i = 0; i < 4096; ++i) {
        // Each word is mixed in before the multiply, so the result depends on the order of the
        // words; the shift then carries high bits down into the low ones.
        h ^= psx_mod_read_ram_u32(0x80000000u + 4u * (i * 128u + phase));
        h *= 16777619u;
        h ^= h >> 15;
    }
    return h;
}

// Parses \"N \" and 16 unsigned decimal columns split by commas, with blanks allowed around them.
// Signs, missing columns, values above their limit and trailing text are refused. On failure the
// row may be partly filled, so callers must go by the result.
bool playtest_parse_row(const std::string& line, Row& row)
{
    row.fill(0);
    if (line.compare(0, 2, "N ") != 0)
        return false;
    // The largest value per column, in the order of kColumnNames: 32 bits for the sequence and the
    // digest, 16 for buttons, 255 for a stick axis, 1 for a flag.
    static const int64_t kMax[16] = {4294967295, 65535, 65535, 1, 255, 255, 255, 255,
                                     1,          255,   255,   255, 255, 4294967295, 1, 1};
    size_t at = 2;
    const size_t n = line.size();
    for (int c = 0; c < 16; ++c) {
        while (at < n && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at >= n || line[at] < '0' || line[at] > '9')
            return false;
        int64_t v = 0;
        while (at < n && line[at] >= '0' && line[at] <= '9') {
            v = v * 10 + (line[at++] - '0');
            // Checked after each digit, so v cannot overflow however long the number is. In a
            // button column, 65535 passes and 65536 is refused at its last digit.
            if (v > kMax[c])
                return false;
        }
        row[size_t(c)] = v;
        while (at < n && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (c < 15) {
            if (at >= n || line[at] != ',')
                return false;
            ++at;
        }
    }
    // Anything left after the sixteenth column makes the line invalid.
    return at == n;
}

// Formats one overlay line. Buttons are active low, so a clear bit is a pressed button: 0xFFFE for
// seat 0 at frame 5 gives \"P1: Se  F5\", and 0xFFFF shows a dash instead.
std::string playtest_input_line(int seat, uint16_t buttons, uint32_t frame)
{
    static const char* const kBits[16] = {"Se", "L3", "R3", "St", "U",  "R",  "D", "L",
                                          "L2", "R2", "L1", "R1", "T",  "O",  "X", "[]"};
    std::string out = "P" + std::to_string(seat + 1) + ":";
    bool any = false;
    for (int b = 0; b < 16; ++b)
        if (!(buttons & (1u << b))) {
            out += " ";
            out += kBits[b];
            any = true;
        }
    if (!any)
        out += " -";
    out += "  F" + std::to_string(frame);
    // An error is shown before anything else, since a failed recording can still have its writer
    // open.
    if (replay_failed || recording_failed)
        out += " ERROR";
    else if (replaying)
        out += " PLAY";
    else if (recording.is_open())
        out += " REC";
    return out;
}

// Gives an empty path while nothing is being recorded, even though the last folder's name may
// still be held.
fs::path playtest_recording_folder(void) { return recording.is_open() ? recording_folder : fs::path(); }
