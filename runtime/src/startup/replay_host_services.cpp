// The replay host: identity and product text, settings capture and apply,
// memory cards, anchors, RAM, clock and digests, the recording checks, the
// boot path, fast-forward and the exit.
//
// Native code units come from the overlay loader's cache: the loader's
// observer feeds the code log, admission restricts a playback to the
// recorded units, and a unit the log loads is loaded through the loader.
// Only names that pass the unit-name check reach the loader (a foreign
// replay's names are never used as paths), and the wait for the local
// compiler is bounded (states/replay_code_log.h).
#include "startup/replay_host_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "controllers/memcard.h"
#include "controllers/sio.h"
#include "controllers/sio_card_diag.h"
#include "controllers/sio_pad.h"
#include "diagnostics/psx_selfcheck.h"
#include "dispatch/psx_bios_hle.h"
#include "frame/host_shortcuts.h"
#include "dynamic/code_provider.h"
#include "dynamic/overlay_codeset.h"
#include "dynamic/overlay_loader.h"
#include "dynamic/overlay_manifest.h"
#include "dynamic/overlay_history.h"
#include "frame/replay_pad_capture.h"
#include "frame/host_frame.h"
#include "frame/turbo_load_frame.h"
#include "host/host_exe_digest.h"
#include "host/host_user_file.h"
#include "input/pad_sampling.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_idle_skip.h"
#include "media/cdrom.h"
#include "psx_hash.h"
#include "psx_memory.h"
#include "startup/mod_services.h"
#include "startup/run_checks.h"
#include "startup/session_state.h"
#include "states/host_osd.h"
#include "states/psx_capture.h"
#include "states/psx_netplay.h"
#include "states/replay_checkpoint.h"
#include "states/replay_code_log.h"
#include "states/replay_frontend.h"
#include "states/replay_host.h"
#include "states/replay_identity.h"
#include "states/replay_settings.h"
#include "states/savestate_requests.h"
#include "states/savestate_slots.h"
#include "states/state_digests.h"

extern "C" {
// A state has been restored since power-on (startup/savestate_notify.h,
// whose slot constant clashes with the slot unit's).
extern bool s_replay_guest_restored;
}

namespace {

// Read by the worker thread without a lock, so it may change only after settle() has joined that
// thread.
std::string s_replay_bios_file;
std::string s_replay_serial;
// 64 hex digits and the terminator. A zero first byte means there is no digest, and host_product
// then leaves the line out.
char s_replay_exe_sha256[65];
// Meaningful only while s_replay_bios_crc_ok is true.
uint32_t s_replay_bios_crc32;
bool s_replay_bios_crc_ok;
bool s_replay_product_hashed;
// The settings text as it was before a replay's settings were applied; host_settings_restore
// applies it again.
std::string s_replay_saved_settings;
void (*s_replay_code_observer)(char, const char*);
// Null until set_run is called: there is then no state digest, and the exit writes no test dumps.
const CPUState* s_replay_cpu;
void (*s_shutdown)(void);

int s_capture_schedule;

// 16 MiB, the size limit handed to the open.
constexpr uint64_t kMaxBios = 16u << 20;

// Takes the product hashes ahead of time. A std::thread that is still joinable ends the program
// when it is assigned over or destroyed, so it has to be joined through settle() first.
std::thread s_warm;

void settle()
{
    // After the join the thread is no longer joinable, so further calls return at once.
    if (s_warm.joinable())
        s_warm.join();
}

// The product hashes; on the worker or the main thread, never both.
void compute_product()
{
    // A plain flag is enough because the main thread looks at it only after settle(), and the join
    // makes the worker's writes visible.
    if (s_replay_product_hashed)
        return;
    // Set before the work, so a BIOS that cannot be read is tried and reported once per session
    // and not on each request.
    s_replay_product_hashed = true;
    host_exe_sha256_hex(s_replay_exe_sha256);
    s_replay_bios_crc_ok = false;
    if (s_replay_bios_file.empty())
        return;
    uint64_t size = 0;
    HostUserFile result;
    std::string why;
    const int fd = host_user_file_open(s_replay_bios_file.c_str(), kMaxBios, &size, &result, why);
    if (fd < 0) {
        // Replays then carry no BIOS CRC; say why once, here.
        std::fprintf(stderr, "replay: BIOS not hashed: %s\n", why.c_str());
        return;
    }
    std::vector<uint8_t> buf(1 << 20);
    // CRC-32 starts from all ones and is inverted at the end. Between chunks the running value is
    // carried on uninverted, so the 1 MiB buffer size has no effect on the result.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "replay: BIOS not hashed: %s cannot be read (%s)\n", s_replay_bios_file.c_str(),
                         std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        crc = crc32_update(crc, buf.data(), size_t(n));
        total += uint64_t(n);
    }
    ::close(fd);
    s_replay_bios_crc32 = ~crc;
    // The CRC counts only when the bytes read add up to the size the open reported. A read error
    // or a file that changed length leaves the product text without a BIOS line.
    s_replay_bios_crc_ok = ok && total == size;
}

void hash_product()
{
    // Joins a running worker first. If that worker already did the hashing, compute_product
    // returns at once; without one the hashing happens here.
    settle();
    compute_product();
}

const char* platform_name()
{
#if defined(__x86_64__)
    return "linux-x64";
#elif defined(__aarch64__)
    return "linux-arm64";
#else
    return "linux";
#endif
}

void host_osd(const char* text, int ms)
{
    std::printf("replay_osd: %s\n", text ? text : "");
    std::fflush(stdout);
    host_osd_push(text, ms);
}

int host_identity(ReplayIdentity* id, char* why, size_t cap)
{
    // The worker also warms the identity, so it has to be finished before the identity is asked
    // for.
    settle();
    return replay_identity_current(id, psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled(), why, cap);
}

void host_product(char* out, size_t cap)
{
    if (!out || !cap)
        return;
    hash_product();
    std::string t;
    // Lines whose value is unknown are left out, so a reader has to look lines up by name and not
    // by position.
    if (s_replay_exe_sha256[0])
        t += std::string("exe_sha256=") + s_replay_exe_sha256 + "\n";
    char line[64];
    std::snprintf(line, sizeof line, "codegen=%08x\n", overlay_loader_codegen_hash());
    t += line;
    if (s_replay_bios_crc_ok) {
        std::snprintf(line, sizeof line, "bios_crc32=%08x\n", s_replay_bios_crc32);
        t += line;
    }
    // Vulkan is tested first and wins if both flags are set; with neither set the renderer is
    // software.
    t += std::string("renderer=") + (g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software") + "\n";
    t += std::string("platform=") + platform_name() + "\n";
    std::snprintf(out, cap, "%s", t.c_str());
}

int host_at_power_on()
{
    // The environment is read on the first call only; a later change of the variable has no
    // effect.
    static const bool load_slot = std::getenv("PSX_LOAD_SLOT") != nullptr;
    // All three conditions must hold: no frame has passed, no start-up slot load was asked for,
    // and no state has been restored. A restore during frame 0 is caught by the last one.
    return replay_frontend_frame() == 0 && !load_slot && !s_replay_guest_restored ? 1 : 0;
}

int host_load_anchor(const uint8_t* data, size_t size) { return savestate_request_load_blob_quiet(data, size); }

int host_take_load_result()
{
    // 1 for a completed load, -1 for a failed one, 0 while neither is reported. The caller is
    // expected to ask again on 0.
    if (savestate_take_load_completed())
        return 1;
    if (savestate_take_load_failed())
        return -1;
    return 0;
}

// Reduces the pad type to a yes or no: any type other than DualShock counts as not analog.
int pad_analog(int slot) { return sio_get_pad_analog(slot) == SIO_PAD_DUALSHOCK ? 1 : 0; }

void host_settings_capture(char* out, size_t cap)
{
    // Starts zeroed, so a field that is not filled below has a fixed value in the text.
    ReplaySettings s{};
    s.cd_speed = cdrom_get_speed();
    s.cd_instant_rate = cdrom_get_instant_rate();
    s.turbo_loads = turbo_load_frame_enabled() ? 1 : 0;
    s.turbo_load_wall = g_turbo_load_wall_multiplier;
    s.p1_connected = sio_get_pad_connected(0) ? 1 : 0;
    s.p1_config_capable = sio_get_pad_config_capable(0) ? 1 : 0;
    std::snprintf(s.mods, sizeof s.mods, "%s", replay_mods_fingerprint().c_str());
    s.cd_game_speed = cdrom_get_game_speed();
    s.auto_skip_fmv = g_auto_skip_fmv ? 1 : 0;
    s.idle_skip = g_idle_skip_enabled ? 1 : 0;
    s.p1_analog = pad_analog(0);
    s.p2_connected = sio_get_pad_connected(1) ? 1 : 0;
    s.p2_config_capable = sio_get_pad_config_capable(1) ? 1 : 0;
    s.p2_analog = pad_analog(1);
    // The formatter is offered at most 1024 bytes, the size of the buffer host_settings_apply
    // captures into, so a larger buffer does not lead to a longer text.
    replay_settings_format(&s, out, cap > 1024 ? 1024 : cap);
}

// Handed through the walk's untyped user pointer; collects the names of settings that could not be
// matched.
struct ApplyState {
    std::string differs;
};

void note_difference(ApplyState& a, const char* name)
{
    if (!a.differs.empty())
        a.differs += ", ";
    a.differs += name;
}

// Called once per setting by replay_settings_walk. Most keys are put into effect here; an unknown
// key or a different set of mods can only be noted as a difference.
void apply_line(void* user, const char* key, int known, int v, const char* text)
{
    ApplyState& a = *static_cast<ApplyState*>(user);
    const std::string k = key;
    if (!known) {
        note_difference(a, key);
        return;
    }
    if (k == "mods") {
        // Mods are compared by fingerprint and never switched on or off from here.
        if (replay_mods_fingerprint() != text)
            note_difference(a, "enabled mods");
    } else if (k == "cd_speed") {
        cdrom_set_speed(v);
    } else if (k == "cd_instant_rate") {
        // A rate of zero or less leaves the current rate alone.
        if (v > 0)
            cdrom_set_instant_rate(v);
    } else if (k == "turbo_loads") {
        // Compares on against off and not the numbers, so the turbo loader is configured again
        // only when its state really changes.
        if ((v != 0) != (turbo_load_frame_enabled() != 0))
            turbo_load_frame_configure(v != 0, -1);
    } else if (k == "turbo_load_wall") {
        g_turbo_load_wall_multiplier = v;
    } else if (k == "p1_connected" || k == "p2_connected") {
        // The slot comes from the key's second character: for p2_connected, '2' - '1' gives slot
        // 1.
        sio_set_pad_connected(k[1] - '1', v);
    } else if (k == "p1_config_capable" || k == "p2_config_capable") {
        sio_set_pad_config_capable(k[1] - '1', v);
    } else if (k == "cd_game_speed") {
        cdrom_set_game_speed(v);
    } else if (k == "auto_skip_fmv") {
        g_auto_skip_fmv = v != 0;
    } else if (k == "idle_skip") {
        g_idle_skip_enabled = v != 0;
    } else if (k == "p1_analog" || k == "p2_analog") {
        const int slot = k[1] - '1';
        // Setting the type also passes centred sticks (128 each), so a pad that already has the
        // right type is left untouched.
        if (pad_analog(slot) != v)
            sio_set_pad_type(slot, v ? SIO_PAD_DUALSHOCK : SIO_PAD_DIGITAL, 128, 128, 128, 128);
    }
}

// Returns 1 even when differences were noted; 0 means the text could not be walked, and differs
// then holds the reason in place of the list.
int apply_text(const char* settings, char* differs, size_t cap)
{
    if (differs && cap)
        differs[0] = 0;
    ApplyState a;
    char why[256] = "";
    if (!replay_settings_walk(settings, apply_line, &a, why, sizeof why)) {
        if (differs && cap)
            std::snprintf(differs, cap, "%s", why);
        return 0;
    }
    if (differs && cap)
        std::snprintf(differs, cap, "%s", a.differs.c_str());
    return 1;
}

int host_settings_apply(const char* settings, char* differs, size_t cap)
{
    char now[1024];
    // Captured before anything is applied, as afterwards the user's own settings could no longer
    // be read back.
    host_settings_capture(now, sizeof now);
    // A walk without a callback only checks the text. If it fails, the saved settings stay as they
    // were and apply_text is called for its reason text.
    if (!replay_settings_walk(settings, nullptr, nullptr, nullptr, 0))
        return apply_text(settings, differs, cap);
    s_replay_saved_settings = now;
    return apply_text(settings, differs, cap);
}

void host_settings_restore() { (void)apply_text(s_replay_saved_settings.c_str(), nullptr, 0); }

int host_cards_install(const uint8_t* images, uint32_t mask)
{
    // Zero means success here. The serial side hears of new cards only once the images are in
    // place.
    if (memcard_replay_begin(images, mask) != 0)
        return 0;
    sio_cards_replaced();
    return 1;
}

void host_cards_restore()
{
    sio_cards_replaced();
    memcard_replay_end();
}

int host_cards_capture(uint8_t* images, uint32_t* mask)
{
    *mask = 0;
    // The caller's buffer needs room for two cards, since card c is written at c * MEMCARD_SIZE
    // whatever the other slot holds. Both cards give mask 3, the second alone gives 2; a card that
    // is left out does not touch its part of the buffer.
    for (int c = 0; c < 2; ++c)
        if (memcard_is_present(c) && memcard_export_raw(c, images + size_t(c) * MEMCARD_SIZE))
            *mask |= 1u << c;
    return 1;
}

// A capture the autocapture starts is a code-log event of its own.
void capture_observed()
{
    if (s_replay_code_observer)
        s_replay_code_observer('C', nullptr);
}

void host_code_watch(void (*fn)(char, const char*))
{
    s_replay_code_observer = fn;
    overlay_loader_set_code_observer(fn);
    // The autocapture gets the wrapper, not fn, because its watch passes no arguments. With a null
    // fn both watches are taken off.
    overlay_autocapture_watch(fn ? capture_observed : nullptr);
}

void host_code_admit(int on)
{
    if (on)
        overlay_loader_admit_begin();
    else
        overlay_loader_admit_end();
}

int host_code_admit_unit(const char* unit)
{
    if (!code_unit_name_ok(unit))
        return 0;
    return overlay_loader_admit(unit);
}

void host_code_capture_schedule(int paced)
{
    // Brings the value into 0, 1 or 2: 0 and 2 stay, anything else, such as 5, becomes 1.
    s_capture_schedule = paced == 2 ? 2 : paced ? 1 : 0;
    overlay_autocapture_replay_set(s_capture_schedule);
}

// The compiler poll: autocapture's tick, then the provider's; 1 while
// anything of either still has work.
int compiler_busy()
{
    // This is more than a question: the ticks are what move pending work forward, so a loop that
    // waits on the answer has to keep calling it.
    overlay_autocapture_tick();
    const CodeProvider* p = code_provider_active();
    if (p && p->poll_main)
        p->poll_main();
    if (p && p->busy && p->busy())
        return 1;
    return overlay_autocapture_replay_has_work();
}

// A capture at the same point of every playback: what is pending first.
int host_code_capture()
{
    // Draining first keeps units still being compiled from an earlier capture out of the new one's
    // way. The 5 ms sleep leaves processor time to the compiler.
    while (compiler_busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return overlay_autocapture_replay_capture();
}

int unit_present(const char* unit) { return overlay_loader_unit_present(unit); }

uint64_t now_ms()
{
    using namespace std::chrono;
    // The steady clock, so that setting the system time during a wait neither shortens nor
    // stretches it.
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int host_code_unit(const char* unit, int load, int wait)
{
    if (!code_unit_name_ok(unit))
        return 0;
    // Without wait this only reports whether the unit is there; the load flag is not looked at.
    if (!wait)
        return unit_present(unit) ? 1 : 0;
    uint64_t waited = 0;
    const int r =
        replay_code_wait_for(unit, unit_present, compiler_busy, now_ms, sleep_ms, REPLAY_CODE_WAIT_LIMIT_MS, &waited);
    if (waited)
        std::printf("replay_code_wait: unit=%s ms=%llu\n", unit, (unsigned long long)waited);
    // Zero and negative results of the wait are passed on unchanged, so the caller can tell them
    // apart. Only a positive one goes on to the load.
    if (r <= 0)
        return r;
    return load ? overlay_loader_load_unit(unit) : 1;
}

void host_code_rescan() { overlay_loader_admit_rescan(); }

// The loader's code set; an inactive loader's is the empty set.
char* host_code_set(uint32_t* count)
{
    *count = 0;
    int active = 0;
    // Only the active flag is wanted; the other outputs are declined with null pointers and zero
    // sizes.
    overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                              nullptr);
    if (active)
        return overlay_loader_code_set_lines(count);
    // An allocated empty string with count 0 stands for the empty set, which the caller can tell
    // from null, a failed allocation.
    char* s = static_cast<char*>(std::malloc(1));
    if (s)
        s[0] = 0;
    return s;
}

uint8_t* host_ram() { return memory_get_ram_ptr(); }
uint64_t host_cycle() { return psx_get_cycle_count(); }

int host_state_digest(uint32_t out[4])
{
    if (!s_replay_cpu)
        return 0;
    // The positions are fixed: core, audio and video, auxiliary, extended baseline. Reordering
    // them would make equal machines differ from digests taken earlier.
    out[0] = netplay_core_digest(s_replay_cpu);
    out[1] = netplay_av_digest();
    out[2] = netplay_aux_digest();
    out[3] = netplay_baseline_ext_digest();
    return 1;
}

int host_can_record(char* why, size_t cap)
{
    // Writes the reason and returns 0 in one expression, so the first check that fails decides
    // what the user is told.
    auto refuse = [&](const char* text) {
        std::snprintf(why, cap, "%s", text);
        return 0;
    };
    if (psx_netplay_active())
        return refuse("netplay is active");
    if (sio_multitap_active() || g_offline_pad_count > 2)
        return refuse("a multitap is attached");
    if (psx_selfcheck_enabled())
        return refuse("a self-check owns input");
    if (!memcard_replay_supported())
        return refuse("these memory cards cannot be stored in a replay");
    // The path itself is not used; that slot 0 has one at all shows that save states work for this
    // game.
    char path[600];
    if (!savestate_slot_path(0, path, sizeof path))
        return refuse("save states are not available for this game");
    return 1;
}

int host_input_contract(uint64_t* profile, char* why, size_t cap)
{
    if (psx_netplay_active()) {
        std::snprintf(why, cap, "%s", "netplay is active");
        return 0;
    }
    return replay_sio_input_contract(profile, why, cap);
}

void host_boot_path(char* out, size_t cap)
{
    if (!out || !cap)
        return;
    // An empty result tells the caller that no path could be made.
    out[0] = 0;
    const char* root = savestate_root_dir();
    if (!root || !*root)
        return;
    // The folder usually exists from an earlier recording, which makes mkdir fail, so its result
    // is not looked at.
    const std::string dir = std::string(root) + "/replays";
    ::mkdir(dir.c_str(), 0755);
    // Each character outside ASCII letters and digits becomes an underscore, so the serial cannot
    // add a folder to the path: AB-12.3 becomes AB_12_3.
    std::string stem = s_replay_serial.empty() ? "game" : s_replay_serial;
    for (char& c : stem)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            c = '_';
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &tm);
    // Recordings begun within the same second get -1 to -99 after the stamp. When all 100 names
    // are taken, out stays empty.
    for (int n = 0; n < 100; ++n) {
        std::string p = dir + "/" + stem + "-boot-" + stamp;
        if (n)
            p += "-" + std::to_string(n);
        p += ".psxrpl";
        struct stat st;
        // lstat also sees a symbolic link whose target is gone, so such a name counts as taken.
        if (::lstat(p.c_str(), &st) != 0) {
            std::snprintf(out, cap, "%s", p.c_str());
            return;
        }
    }
}

int host_fast_forward() { return g_manual_turbo_latched; }
void host_set_fast_forward(int enabled) { g_manual_turbo_latched = enabled ? 1 : 0; }

[[noreturn]] void host_exit(int status, const char* origin)
{
    // Finished before the status is settled, because a failed write may only show up here.
    psx_capture_finish();
    // Only a successful exit is turned into status 2. A run that had already failed keeps its own
    // status and origin.
    if (status == 0 && psx_capture_failed()) {
        status = 2;
        origin = "capture-output-failed";
    }
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin(origin);
    // The run's test dumps describe the machine as the replay left it.
    if (s_replay_cpu)
        (void)run_checks_write_state(*s_replay_cpu);
    // Comes after the state dump, which still reads RAM, VRAM and the trace buffers.
    if (s_shutdown)
        s_shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace

extern "C" {

void replay_host_services_install(void)
{
    // Zeroed, so an entry that is not assigned below is null and not a stray pointer.
    ReplayHost h{};
    h.osd = host_osd;
    h.identity = host_identity;
    h.product = host_product;
    h.at_power_on = host_at_power_on;
    h.load_anchor = host_load_anchor;
    h.take_load_result = host_take_load_result;
    h.settings_apply = host_settings_apply;
    h.settings_restore = host_settings_restore;
    h.settings_capture = host_settings_capture;
    h.cards_install = host_cards_install;
    h.cards_restore = host_cards_restore;
    h.cards_capture = host_cards_capture;
    h.code_watch = host_code_watch;
    h.code_admit = host_code_admit;
    h.code_admit_unit = host_code_admit_unit;
    h.code_capture_schedule = host_code_capture_schedule;
    h.code_capture = host_code_capture;
    h.code_unit = host_code_unit;
    h.code_rescan = host_code_rescan;
    h.code_set = host_code_set;
    h.ram = host_ram;
    h.cycle = host_cycle;
    h.state_digest = host_state_digest;
    h.can_record = host_can_record;
    h.recording_input_contract = host_input_contract;
    h.request_anchor = savestate_request_anchor;
    h.take_anchor = savestate_take_anchor;
    h.boot_path = host_boot_path;
    h.fast_forward = host_fast_forward;
    h.set_fast_forward = host_set_fast_forward;
    h.exit = host_exit;
    replay_host_register(&h);
}

void replay_host_services_set_session(const char* serial, const char* disc_path, const char* bios_path, int prefetch)
{
    // Has to come first: the worker reads the BIOS path changed below, and s_warm may only be
    // assigned once it is joined.
    settle();
    s_replay_serial = serial ? serial : "";
    s_replay_bios_file = bios_path ? bios_path : "";
    s_replay_exe_sha256[0] = 0;
    s_replay_bios_crc_ok = false;
    s_replay_product_hashed = false;
    replay_identity_set_product(serial, disc_path, bios_path);
    // Started last, when the paths and cleared flags it depends on are in place.
    if (prefetch)
        s_warm = std::thread([] {
            compute_product();
            replay_identity_warm();
        });
}

void replay_host_services_settle(void) { settle(); }

void replay_host_services_set_run(const CPUState* cpu, void (*shutdown)(void))
{
    // Only the pointer is kept, so the CPU record has to outlive the replay's use of it.
    s_replay_cpu = cpu;
    s_shutdown = shutdown;
}
}
