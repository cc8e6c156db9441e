// The Game menu provider: its rows, the menu's callbacks answered through
// the host, the quick restart that carries changes which cannot apply
// live, and the request queue that lets any thread drive it.
#include "psx_game_menu.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "launcher_i18n.h"
#include "ostrel_launcher_c.h"

namespace {

// g_restart is a bit set. The low three bits hold the host's latest answer to video_apply; the
// session and mod bits sit above them, so each source can be set or cleared without disturbing the
// others.
constexpr uint32_t kRestartSession = 0x10000, kRestartMod = 0x20000, kRestartVideoMask = 0x7;
// Fifty is the exact worst case: 4 graphics rows, 2 disc rows, the reinsert row, 10 session rows
// and the language row make 18, plus kMaxMods (32). Only the mod loop in build_menu checks the
// bound, so a new fixed row needs this raised.
constexpr int kMaxItems = 50, kQueueCap = 256;

// The one lock, the owner of the menu and the queue of posted requests.
// The owner runs every model operation; it drops the lock only around
// host calls, and meanwhile other callers queue and return.
std::mutex g_mu;
// Serves two kinds of waiter, threads wanting ownership and posters wanting queue room, so it is
// signalled with notify_all.
std::condition_variable g_idle;
// Stays true for the whole ownership, including the stretches where host_call has released g_mu.
// Holding the mutex therefore does not mean owning the menu.
bool g_busy;
// Lets press() tell the owner's own code from a host callback that came back in on the same
// thread.
bool g_in_host_call;
std::thread::id g_owner;
// The owner's lock object, which lives on the stack of the entry point that called own(). Null
// when nobody owns the menu, and host_call then leaves the mutex alone.
std::unique_lock<std::mutex>* g_held;
// Set when a detach arrives from inside a host call; drain() carries it out once the owner has
// finished with the menu.
bool g_detach_pending;

enum RequestKind { kInput, kSetOpen };
// For kInput the value is an input code, for kSetOpen it is 1 or 0. The repeat flag is used by
// kInput alone.
struct Request {
    int kind, value, repeat;
};
Request g_queue[kQueueCap];
// Ring buffer state: the oldest entry is at the head, and the next free place is (head + count) %
// kQueueCap. Guarded by g_mu.
int g_queue_head, g_queue_count;

OstrelRuntimeUi* g_ui;
// Borrowed from the host at attach and used until do_detach clears it, so the struct has to
// outlive the attachment.
const PsxMenuHost* g_host;
// The menu's working copy of the video settings. Read from the host at each opening, edited by
// cb_set and handed back whole by apply_video.
PsxHostVideoSettings g_video;
OstrelRuntimeUiItem g_items[kMaxItems];
// Restart reasons gathered while the menu is open. Any bit still set when it closes makes on_close
// request exit code 2.
uint32_t g_restart;
// True between the first and second press of "Restart game". Another action or a new opening
// clears it.
bool g_restart_armed;
// True only if the host answered a pause request with non-zero, so closing never resumes a game
// that this menu did not pause.
bool g_paused;
bool g_pause_in_menu = true;
int g_disc = 1;
int g_renderers = 2;
int g_disc_count;
char g_subtitle[96];
char g_status[160];

// One row per listed mod feature; its item points at the row's texts.
constexpr int kMaxMods = 32;
// boot is the enabled state found at the last opening and value is the state chosen since. A
// restart is due while they differ in any row.
struct ModRow {
    char key[16];
    char pkg[96];
    char feat[96];
    char label[128];
    char desc[512];
    int boot;
    int value;
};
ModRow g_mods[kMaxMods];
// These items hold pointers into g_mods, so the two arrays are filled together and must keep their
// static storage.
OstrelRuntimeUiItem g_mod_items[kMaxMods];
int g_mod_count;
const OstrelLauncherCModProvider* g_mod_provider;
// An enabled mod feature forces vsync off.
bool g_vsync_overridden;

const char* const kRendererDefault[] = {"Software", "OpenGL", "Vulkan"};
const char* const kVsyncChoices[] = {"Off", "On", "Adaptive", "VRR"};
// Parallel to kVsyncChoices, so the two must stay in the same order: Adaptive is -1 and VRR is 2.
const int kVsyncValues[] = {0, 1, -1, 2};
const char* const kPortChoices[] = {"Port 1", "Port 2"};
const char* const kResolutionChoices[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kAaChoices[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kSmoothingChoices[] = {"Game default", "Smooth", "Sharp"};
const char* const kTextureChoices[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDitherChoices[] = {"Off (true colour)", "Console", "Fine"};
const char* const kLanguageChoices[] = {"Português (BR)", "English", "Español"};
// Parallel to kLanguageChoices. language_index and the language case in cb_set both use the
// position here as the row's value.
const char* const kLanguageCodes[] = {"pt-BR", "en", "es"};

constexpr int B = OSTREL_RUNTIME_UI_BOOL, I = OSTREL_RUNTIME_UI_INT, C = OSTREL_RUNTIME_UI_CHOICE,
              A = OSTREL_RUNTIME_UI_ACTION;

// The rows after the standard ones; the renderer, vsync and disc ranges
// are set at attach.
OstrelRuntimeUiItem g_graphics_rows[] = {
    {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.", C, 0, 1, 1,
     kRendererDefault, 2, nullptr},
    {"graphics.render_thread", "Graphics", "Render thread",
     "Use a second CPU thread for OpenGL; restarts when this menu closes.", B, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.present_thread", "Graphics", "Present thread",
     "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.", B, 0, 1, 1,
     nullptr, 0, nullptr},
    {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.", C, 0, 2, 1,
     kVsyncChoices, 3, kVsyncValues},
};
// Added only with two or more discs. build_menu raises the first row's maximum to the disc count,
// so that row has to stay first.
OstrelRuntimeUiItem g_disc_rows[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", I, 1, 1, 1, nullptr, 0,
     nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.", A, 0, 0, 0,
     nullptr, 0, nullptr},
};
// Kept apart from g_disc_rows because reinserting makes sense with a single disc, yet needs the
// host's session callbacks.
const OstrelRuntimeUiItem kReinsertRow = {"media.reinsert", "Disc", "Reinsert current disc",
                                          "Open and close the lid with the same disc.", A, 0, 0, 0, nullptr, 0,
                                          nullptr};
// Added only when the host has all the session callbacks. Each key here needs an entry in
// kSessionKeys; without one, cb_get and cb_set would not route it to the host.
const OstrelRuntimeUiItem kSessionRows[] = {
    {"input.controller_port", "Input", "Controller 1 port",
     "Move controller 1 to console port 2 or back, as if the plug were moved. Some games ask for it.", C, 0, 1, 1,
     kPortChoices, 2, nullptr},
    {"system.restart_game", "System", "Restart game",
     "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.", A, 0, 0, 0, nullptr,
     0, nullptr},
    {"graphics.internal_resolution", "Graphics", "Internal resolution",
     "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.", C, 0, 6, 1, kResolutionChoices,
     7, nullptr},
    {"graphics.pgxp", "Graphics", "PGXP precision",
     "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick restart.", B, 0, 1, 1,
     nullptr, 0, nullptr},
    {"graphics.antialiasing", "Graphics", "Antialiasing", "Smooth jagged edges of the finished picture.", C, 0, 2, 1,
     kAaChoices, 3, nullptr},
    {"graphics.crt_filter", "Graphics", "CRT filter", "A period TV look (colour and scanlines). Applies with a quick restart.",
     B, 0, 1, 1, nullptr, 0, nullptr},
    {"display.scanlines", "Display", "Scanlines", "Dark gaps between display lines, like a CRT. Uses the CRT filter.", B,
     0, 1, 1, nullptr, 0, nullptr},
    {"display.smoothing", "Display", "Smoothing",
     "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.", C, 0, 2, 1,
     kSmoothingChoices, 3, nullptr},
    {"display.texture_filtering", "Display", "Texture filtering",
     "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.", C, 0, 3, 1, kTextureChoices, 4,
     nullptr},
    {"display.dithering", "Display", "Dithering",
     "The console's dither pattern. Off shows true colour; Fine dithers at the internal resolution.", C, 0, 2, 1,
     kDitherChoices, 3, nullptr},
};
// Separate from kSessionRows because it is answered by the launcher's language setting and works
// without a session.
const OstrelRuntimeUiItem kLanguageRow = {"system.language", "System", "Language",
                                          "Interface language of these menus. The game's own text does not change.",
                                          C, 0, 2, 1, kLanguageChoices, 3, nullptr};

struct SessionKey {
    int id;
    const char* key;
};
// The ids are the numbers passed to the host's session_get, session_set and session_enabled. 0 is
// reserved for "not a session key", and cb_action uses 4 and 5 directly. Window scale and volume
// have no row above because they come from the standard rows that build_menu switches on.
const SessionKey kSessionKeys[] = {
    {1, "display.window_scale"},  {2, "audio.volume"},       {3, "input.controller_port"},
    {4, "media.reinsert"},        {5, "system.restart_game"}, {6, "graphics.internal_resolution"},
    {7, "graphics.pgxp"},         {8, "graphics.crt_filter"}, {9, "graphics.antialiasing"},
    {10, "display.scanlines"},    {11, "display.smoothing"},  {12, "display.texture_filtering"},
    {14, "display.dithering"},
};

bool key_is(const OstrelRuntimeUiItem* item, const char* key)
{
    return item && item->key && std::strcmp(item->key, key) == 0;
}

// The mod row of a menu item: its key is "mods." and an existing row's
// index; null for any other item.
ModRow* mod_row(const OstrelRuntimeUiItem* item)
{
    if (!item || !item->key || std::strncmp(item->key, "mods.", 5) != 0)
        return nullptr;
    const char* digits = item->key + 5;
    if (!*digits)
        return nullptr;
    int index = 0;
    // The check against kMaxMods comes before each multiplication, so a long run of digits cannot
    // overflow. "mods.320" goes 3, 32, 320 and fails the final range test; "mods.3200" is rejected
    // at its fourth digit.
    for (const char* d = digits; *d; ++d) {
        if (*d < '0' || *d > '9' || index > kMaxMods)
            return nullptr;
        index = index * 10 + (*d - '0');
    }
    return index < g_mod_count ? &g_mods[index] : nullptr;
}

bool mod_provider_usable() { return g_mod_provider && g_mod_provider->feature_count && g_mod_provider->feature_get; }

// A long description is cut after the last ". " between characters 41
// and 150, else at 150, and the restart note follows.
void mod_description(char (&out)[512], const char* text)
{
    static const char kNote[] = " Applies with a quick restart when the menu closes; unsaved progress is lost.";
    const size_t n = std::strlen(text);
    size_t keep = n;
    // Only texts longer than 150 are searched, so reading text[p + 1] stays inside the string. A
    // 200-character text whose last suitable full stop is at index 120 keeps 121 characters, the
    // full stop included. The cap also leaves the note room in the 512-byte buffer.
    if (n > 150) {
        keep = 150;
        for (size_t p = 149; p >= 40; --p)
            if (text[p] == '.' && text[p + 1] == ' ') {
                keep = p + 1;
                break;
            }
    }
    std::snprintf(out, sizeof out, "%.*s%s", (int)keep, text, kNote);
}

// Feature i of the game's mod provider into a zeroed record, its texts
// ended within their fields.
bool read_feature(int i, OstrelLauncherCModFeature& f)
{
    // Zeroing first means a field the provider leaves alone reads as empty or off. The terminators
    // below guard against a provider that fills a text field to its last byte.
    std::memset(&f, 0, sizeof f);
    if (!g_mod_provider->feature_get(g_mod_provider->ctx, i, &f))
        return false;
    f.id[sizeof f.id - 1] = f.package_id[sizeof f.package_id - 1] = 0;
    f.name[sizeof f.name - 1] = f.description[sizeof f.description - 1] = 0;
    return true;
}

// fn over every feature the game's mod provider gives.
template <class F>
void each_feature(F&& fn)
{
    if (!mod_provider_usable())
        return;
    // The count is taken once per pass. A feature that feature_get declines is skipped without
    // ending the walk.
    const int count = g_mod_provider->feature_count(g_mod_provider->ctx);
    for (int i = 0; i < count; ++i) {
        OstrelLauncherCModFeature f;
        if (read_feature(i, f))
            fn(f);
    }
}

void build_mod_rows()
{
    g_mod_count = 0;
    g_vsync_overridden = false;
    each_feature([](const OstrelLauncherCModFeature& f) {
        // Checked before the filter below, so an enabled feature that gets no row, because it
        // lacks a package or the table is full, still locks the VSync row.
        if (f.enabled && f.forces_vsync_off)
            g_vsync_overridden = true;
        // A hidden feature is listed only while it is enabled, which leaves the player a way to
        // turn it off.
        if (g_mod_count >= kMaxMods || (f.hidden && !f.enabled) || !f.package_id[0])
            return;
        ModRow& r = g_mods[g_mod_count];
        // The key carries the row's index, which is what mod_row() parses back. Rows therefore
        // keep their position until the next build.
        std::snprintf(r.key, sizeof r.key, "mods.%d", g_mod_count);
        std::snprintf(r.pkg, sizeof r.pkg, "%s", f.package_id);
        std::snprintf(r.feat, sizeof r.feat, "%s", f.id);
        std::snprintf(r.label, sizeof r.label, "%s", f.name[0] ? f.name : f.id);
        mod_description(r.desc, f.description);
        r.boot = r.value = f.enabled ? 1 : 0;
        g_mod_items[g_mod_count] = OstrelRuntimeUiItem{r.key, "Mods", r.label, r.desc, OSTREL_RUNTIME_UI_BOOL, 0, 1, 1,
                                                       nullptr, 0, nullptr};
        ++g_mod_count;
    });
}

// At each opening: every row takes its feature's enabled state afresh.
void refresh_mod_rows()
{
    // Rows are matched by package and feature id, not by position, because build_mod_rows may have
    // skipped features. A row whose feature is no longer reported keeps its former state.
    // Resetting boot as well makes this opening the new baseline for the restart check.
    each_feature([](const OstrelLauncherCModFeature& f) {
        for (int r = 0; r < g_mod_count; ++r)
            if (!std::strcmp(g_mods[r].pkg, f.package_id) && !std::strcmp(g_mods[r].feat, f.id))
                g_mods[r].boot = g_mods[r].value = f.enabled ? 1 : 0;
    });
}

int session_id(const char* key)
{
    if (!key)
        return 0;
    for (const SessionKey& s : kSessionKeys)
        if (std::strcmp(s.key, key) == 0)
            return s.id;
    return 0;
}

// The host is called with the lock released: it may call back into the
// provider, or take its own lock that it also holds around provider calls.
template <class F>
auto host_call(F&& f) -> decltype(f())
{
    // The destructor runs after f's result has been produced, and also if f throws, so the caller
    // has the lock again before it touches shared state. The flag is cleared only after relocking
    // because press() reads it under the lock.
    struct Relock {
        std::unique_lock<std::mutex>* held;
        ~Relock()
        {
            if (held) {
                held->lock();
                g_in_host_call = false;
            }
        }
    } relock{g_held};
    // The flag is raised before the unlock, so a callback that comes straight back in already sees
    // it. While f runs the globals are unprotected, which is why callers copy g_host and other
    // values into locals for their lambdas.
    if (g_held) {
        g_in_host_call = true;
        g_held->unlock();
    }
    return f();
}

bool has_session()
{
    // All three callbacks are needed together; a host with only some of them is treated as having
    // no session, so callers may use any of them after this one test.
    return g_host && g_host->session_get && g_host->session_set && g_host->session_enabled;
}

bool netplay_active()
{
    const PsxMenuHost* h = g_host;
    // Asks the host each time, so the lock is released and taken again inside what looks like a
    // plain query.
    return h && h->netplay_active && host_call([h] { return h->netplay_active(); }) != 0;
}

void show_status(const char* text)
{
    // Null text clears the line. The text is kept in static storage, so callers may pass a
    // short-lived string.
    std::snprintf(g_status, sizeof g_status, "%s", text ? text : "");
    ostrel_runtime_ui_set_status(g_ui, g_status);
}

void set_paused(int paused, int* result)
{
    const PsxMenuHost* h = g_host;
    // A host without set_paused yields 0, which callers read as "not paused".
    int r = 0;
    if (h && h->set_paused)
        r = host_call([h, paused] { return h->set_paused(paused); });
    if (result)
        *result = r;
}

// The callers pass 0 to quit, 1 to return to the launcher and 2 for a restart.
void request_exit(int how)
{
    const PsxMenuHost* h = g_host;
    if (h && h->request_exit)
        host_call([h, how] { h->request_exit(how); });
}

void apply_video()
{
    const PsxMenuHost* h = g_host;
    if (!h || !h->video_apply)
        return;
    // A snapshot, because the host reads it while the lock is released.
    const PsxHostVideoSettings next = g_video;
    const int32_t r = (int32_t)host_call([h, &next] { return h->video_apply(&next); });
    // A negative answer leaves the restart bits as they were, and the new values stay in g_video.
    if (r < 0) {
        show_status("Applies after the match");
        return;
    }
    // Video bits are replaced, not added, so undoing a change can cancel its restart. With
    // g_restart at 0x10001 and an answer of 0, the result is 0x10000: the session change still
    // asks for its restart.
    g_restart = (g_restart & (kRestartSession | kRestartMod)) | ((uint32_t)r & kRestartVideoMask);
    if (g_restart)
        show_status("Applies with a quick restart when you close the menu");
}

int language_index()
{
    const char* lang = launcher_i18n_normalize(launcher_i18n_language());
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(lang, kLanguageCodes[i]) == 0)
            return i;
    // A language outside the three offered shows as the first choice.
    return 0;
}

// Returns 1 when *out was filled and 0 when the row has no value to give. Session keys are tested
// first and read live from the host; the rest come from this file's own state.
int cb_get(void*, const OstrelRuntimeUiItem* item, int* out)
{
    if (!item || !item->key || !out)
        return 0;
    const PsxMenuHost* h = g_host;
    if (const int id = session_id(item->key)) {
        if (!has_session())
            return 0;
        return host_call([h, id, out] { return h->session_get(id, out); }) != 0;
    }
    if (const ModRow* r = mod_row(item)) {
        *out = r->value;
        return 1;
    }
    if (key_is(item, "display.fullscreen"))
        *out = g_video.fullscreen;
    else if (key_is(item, "graphics.renderer"))
        *out = g_video.renderer;
    else if (key_is(item, "graphics.render_thread"))
        *out = g_video.render_thread;
    else if (key_is(item, "graphics.present_thread"))
        *out = g_video.present_thread;
    else if (key_is(item, "graphics.vsync"))
        *out = g_video.vsync;
    else if (key_is(item, "system.pause_in_menu"))
        *out = g_pause_in_menu ? 1 : 0;
    else if (key_is(item, "media.disc"))
        *out = g_disc;
    else if (key_is(item, "system.language"))
        *out = language_index();
    else
        return 0;
    return 1;
}

int cb_set(void*, const OstrelRuntimeUiItem* item, int value)
{
    if (!item || !item->key)
        return 0;
    const PsxMenuHost* h = g_host;
    if (const int id = session_id(item->key)) {
        const int rc = has_session() ? host_call([h, id, value] { return h->session_set(id, value); }) : 0;
        // 0 means refused, 2 means accepted but pending a restart, and other values mean applied.
        // The session bit is not withdrawn when the player changes the setting back; it stays
        // until a restart is requested or the menu opens again.
        if (rc == 2) {
            g_restart |= kRestartSession;
            show_status("Applies with a quick restart when you close the menu");
        } else if (rc == 0 && netplay_active()) {
            show_status("Unavailable online");
        }
        return rc != 0;
    }
    if (ModRow* r = mod_row(item)) {
        if (!h || !h->mod_set || netplay_active()) {
            show_status("Unavailable online");
            return 0;
        }
        // Plain pointers and a literal are captured so that the lambda reads no globals while the
        // lock is released.
        const char* pkg = r->pkg;
        const char* feat = r->feat;
        const char* text = value ? "true" : "false";
        host_call([h, pkg, feat, text] { return h->mod_set(pkg, feat, nullptr, text); });
        r->value = value ? 1 : 0;
        bool changed = false;
        // Every row is compared again, not just this one, so switching a mod off and on in one
        // visit cancels its restart unless another row still differs.
        for (int i = 0; i < g_mod_count; ++i)
            changed = changed || g_mods[i].value != g_mods[i].boot;
        g_restart = changed ? g_restart | kRestartMod : g_restart & ~kRestartMod;
        return 1;
    }
    // The video rows only edit g_video and fall through to the single apply_video call at the end.
    // The rows that are not video settings return on their own.
    if (key_is(item, "display.fullscreen")) {
        g_video.fullscreen = value;
    } else if (key_is(item, "graphics.render_thread")) {
        g_video.render_thread = value ? 1 : 0;
    } else if (key_is(item, "graphics.present_thread")) {
        g_video.present_thread = value ? 1 : 0;
    } else if (key_is(item, "graphics.vsync")) {
        g_video.vsync = value;
    } else if (key_is(item, "graphics.renderer")) {
        if (value < 0 || value >= g_renderers)
            return 0;
        g_video.renderer = value;
    } else if (key_is(item, "system.pause_in_menu")) {
        g_pause_in_menu = value != 0;
        // The switch takes effect at once while the menu is open: turning it on pauses the game,
        // turning it off resumes it if this menu had paused it. g_paused follows the host's answer
        // because the host may decline.
        if (g_pause_in_menu && ostrel_runtime_ui_is_open(g_ui) && !g_paused) {
            int r = 0;
            set_paused(1, &r);
            g_paused = r != 0;
        } else if (!g_pause_in_menu && g_paused) {
            set_paused(0, nullptr);
            g_paused = false;
        }
        return 1;
    } else if (key_is(item, "media.disc")) {
        if (value < 1 || value > g_disc_count)
            return 0;
        // This only picks the disc. The mounted one changes when "Insert disc and resume" runs.
        g_disc = value;
        return 1;
    } else if (key_is(item, "system.language")) {
        if (value < 0 || value > 2)
            return 0;
        launcher_i18n_set_language(kLanguageCodes[value]);
        return 1;
    } else {
        return 0;
    }
    apply_video();
    return 1;
}

int cb_action(void*, const OstrelRuntimeUiItem* item)
{
    const PsxMenuHost* h = g_host;
    if (!h || !item || !item->key)
        return 0;
    // Handled before the common disarming below, otherwise the second press would find the flag
    // cleared and the restart could never be confirmed.
    if (key_is(item, "system.restart_game")) {
        if (!has_session() || host_call([h] { return h->session_enabled(5); }) == 0) {
            show_status("Restart is unavailable online.");
            return 0;
        }
        if (!g_restart_armed) {
            g_restart_armed = true;
            show_status("Press again to restart the game. Unsaved progress is lost.");
            return 0;
        }
        g_restart_armed = false;
        if (host_call([h] { return h->session_set(5, 1); }) != 0) {
            // Pending restart reasons are dropped before closing, since on_close would otherwise
            // request exit 2 and the line after would request it again.
            g_restart = 0;
            ostrel_runtime_ui_close(g_ui);
            request_exit(2);
        } else {
            show_status("Restart is unavailable in this game mode.");
        }
        return 0;
    }
    // Reached by every action except the restart itself, so the two confirming presses cannot have
    // another action between them.
    g_restart_armed = false;
    if (key_is(item, "system.resume")) {
        ostrel_runtime_ui_close(g_ui);
    } else if (key_is(item, "system.return_to_launcher")) {
        ostrel_runtime_ui_close(g_ui);
        request_exit(1);
    } else if (key_is(item, "system.quit")) {
        ostrel_runtime_ui_close(g_ui);
        request_exit(0);
    } else if (key_is(item, "media.reinsert")) {
        // Id 4 is media.reinsert in kSessionKeys. The menu closes on success so that the game
        // resumes with the disc change under way.
        if (has_session() && host_call([h] { return h->session_set(4, 1); }) != 0)
            ostrel_runtime_ui_close(g_ui);
        else
            show_status("Disc changes are unavailable in this game mode.");
    } else if (key_is(item, "media.insert")) {
        const int disc = g_disc;
        // A host without disc_insert gives -1 and ends in the general failure message; 3 has its
        // own message. On any failure the menu stays open so that the text can be read.
        const int rc = h->disc_insert ? host_call([h, disc] { return h->disc_insert(disc); }) : -1;
        if (rc == 0)
            ostrel_runtime_ui_close(g_ui);
        else if (rc == 3)
            show_status("Disc changes are unavailable in this game mode.");
        else
            show_status("That disc could not be inserted.");
    }
    return 0;
}

int cb_enabled(void*, const OstrelRuntimeUiItem* item)
{
    if (!item || !item->key)
        return 1;
    const PsxMenuHost* h = g_host;
    if (const int id = session_id(item->key))
        return has_session() && host_call([h, id] { return h->session_enabled(id); }) != 0;
    if (mod_row(item))
        return !netplay_active();
    if (key_is(item, "graphics.vsync"))
        return !g_vsync_overridden;
    // Renderer 1 is OpenGL in kRendererDefault. The present thread row also needs the render
    // thread on, so turning that off greys out both of the dependent choices' conditions at once.
    if (key_is(item, "graphics.render_thread"))
        return g_video.renderer == 1;
    if (key_is(item, "graphics.present_thread"))
        return g_video.renderer == 1 && g_video.render_thread;
    // Reached by media.disc and media.insert only: media.reinsert is a session key and was
    // answered above, which lets it work with a single disc.
    if (std::strncmp(item->key, "media.", 6) == 0)
        return g_disc_count >= 2 && !netplay_active();
    return 1;
}

void on_open()
{
    const PsxMenuHost* h = g_host;
    // Each opening starts at the first section with the section list active, wherever the last
    // visit ended.
    g_ui->section_index = 0;
    g_ui->in_section = 0;
    if (h && h->video_get) {
        // The host fills a local copy because the lock is released during the call. Starting from
        // g_video keeps the old value of anything the host does not write.
        PsxHostVideoSettings v = g_video;
        host_call([h, &v] { h->video_get(&v); });
        g_video = v;
    }
    refresh_mod_rows();
    // Safe to reset here because the video settings and mod rows have just been read again, so
    // nothing chosen in this visit is pending yet.
    g_restart = 0;
    g_restart_armed = false;
    const int mounted = h && h->disc_mounted ? host_call([h] { return h->disc_mounted(); }) : 0;
    // With no disc reported, the selection falls back to 1, the row's minimum.
    g_disc = mounted < 1 ? 1 : mounted;
    if (g_disc_count >= 2)
        std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", mounted);
    else
        g_subtitle[0] = 0;
    if (g_pause_in_menu && h && h->set_paused) {
        int r = 0;
        set_paused(1, &r);
        g_paused = r != 0;
        if (!g_paused)
            show_status("Online: the game keeps running");
    }
}

void on_close()
{
    oui_psx::reset_frame_clock();
    // The game is resumed before a restart is requested, so the host is not left holding a pause
    // from a closed menu.
    if (g_paused) {
        set_paused(0, nullptr);
        g_paused = false;
    }
    if (g_restart) {
        // Cleared before the request, so a later close, such as the one in do_detach, cannot ask
        // for the same restart twice.
        g_restart = 0;
        request_exit(2);
    }
}

void cb_visibility(void*, int open)
{
    // g_ui is null while the menu is being created and while do_detach destroys it. A visibility
    // callback at those times is ignored.
    if (!g_ui)
        return;
    if (open)
        on_open();
    else
        on_close();
}

void apply_input(int in, int repeat)
{
    if (!g_ui)
        return;
    // Toggling is decided here because it must also work on a closed menu; other inputs go on to
    // the menu model.
    if (in == OSTREL_RUNTIME_UI_INPUT_TOGGLE) {
        if (ostrel_runtime_ui_is_open(g_ui))
            ostrel_runtime_ui_close(g_ui);
        else
            ostrel_runtime_ui_open(g_ui);
        return;
    }
    ostrel_runtime_ui_handle_input(g_ui, in, 1, repeat);
}

void apply_set_open(int open)
{
    if (!g_ui)
        return;
    if (open)
        ostrel_runtime_ui_open(g_ui);
    else
        ostrel_runtime_ui_close(g_ui);
}

void do_detach()
{
    oui_psx::release_gl();
    if (g_ui) {
        OstrelRuntimeUi* ui = g_ui;
        // Closed while g_ui and g_host are still set, so that on_close can resume the game and
        // pass on a pending restart. g_ui is cleared before the destroy so that nothing reached
        // from there finds a dying menu. With no menu the whole function does little, which lets
        // p_attach call it every time.
        ostrel_runtime_ui_close(ui);
        g_ui = nullptr;
        ostrel_runtime_ui_destroy(ui);
    }
    g_host = nullptr;
}

void drain()
{
    while (g_queue_count > 0) {
        // The request is copied and removed before it is applied, because applying it may release
        // the lock in a host call and let other threads add entries. The loop tests the count
        // again and picks those up too.
        const Request r = g_queue[g_queue_head];
        g_queue_head = (g_queue_head + 1) % kQueueCap;
        --g_queue_count;
        g_idle.notify_all();
        if (r.kind == kInput)
            apply_input(r.value, r.repeat);
        else
            apply_set_open(r.value);
    }
    // Detaching comes last, when no request is using the menu any more.
    if (g_detach_pending) {
        g_detach_pending = false;
        g_queue_count = 0;
        do_detach();
    }
}

// Must be called with g_mu held, as it reads the owner fields.
bool reentered() { return g_busy && g_owner == std::this_thread::get_id(); }

// Runs fn as the menu's owner, then works off what was queued meanwhile.
// False, without running it, when this thread already owns the menu (a
// host call came back in).
template <class F>
bool own(std::unique_lock<std::mutex>& lk, F&& fn)
{
    if (reentered())
        return false;
    // The wait gives up the lock while another thread owns the menu, so shared state may have
    // changed by the time fn runs.
    g_idle.wait(lk, [] { return !g_busy; });
    g_busy = true;
    g_owner = std::this_thread::get_id();
    g_held = &lk;
    fn();
    // Drained while still the owner, so a request posted during one of fn's host calls is applied
    // by this thread before it lets go.
    drain();
    g_held = nullptr;
    g_busy = false;
    g_owner = std::thread::id();
    g_idle.notify_all();
    return true;
}

void post(int kind, int value)
{
    std::unique_lock<std::mutex> lk(g_mu);
    // A full queue holds the poster until the owner has room, unless the
    // poster is the owner itself (a host call that came back in).
    if (!reentered())
        g_idle.wait(lk, [] { return g_queue_count < kQueueCap; });
    // Fails only for the owner coming back in with a full queue: waiting for itself would
    // deadlock, so the request is dropped. The modulo wraps the place: head 254 with 3 queued
    // gives 257 % 256 = 1.
    if (g_queue_count < kQueueCap) {
        g_queue[(g_queue_head + g_queue_count) % kQueueCap] = Request{kind, value, 0};
        ++g_queue_count;
    }
    // With no owner, this thread takes the role with an empty task purely to drain the queue. With
    // one, the owner will reach the entry in its own drain, and this call returns at once.
    if (!g_busy)
        own(lk, [] {});
}

// Needs g_host set and ownership held. It queries the host, patches the shared row templates,
// copies them into g_items and creates the menu from the result; returns 0 if creation fails.
int build_menu()
{
    const PsxMenuHost* h = g_host;
    g_disc_count = h->disc_count ? host_call([h] { return h->disc_count(); }) : 0;
    g_disc_rows[0].maximum = g_disc_count > 1 ? g_disc_count : 1;

    OstrelLauncherCGameInfo info;
    // Zeroed so that a host without launcher_game_info gets the defaults: 0 renderers is out of
    // range and becomes 2, the labels fall back to kRendererDefault, and VRR is not offered.
    std::memset(&info, 0, sizeof info);
    if (h->launcher_game_info)
        host_call([h, &info] { h->launcher_game_info(&info); });
    g_renderers = info.num_renderers >= 1 && info.num_renderers <= 3 ? info.num_renderers : 2;
    // Rows are patched by position: index 0 must stay the renderer and index 3 the VSync row. With
    // three renderers the choice index runs from 0 to 2.
    g_graphics_rows[0].maximum = g_renderers - 1;
    g_graphics_rows[0].choice_count = g_renderers;
    g_graphics_rows[0].choices = info.renderer_labels ? info.renderer_labels : kRendererDefault;
    const int vsync_choices = info.has_vsync_vrr ? 4 : 3;
    g_graphics_rows[3].choice_count = vsync_choices;
    g_graphics_rows[3].maximum = vsync_choices - 1;

    int n = 0;
    for (const OstrelRuntimeUiItem& it : g_graphics_rows)
        g_items[n++] = it;
    if (g_disc_count >= 2)
        for (const OstrelRuntimeUiItem& it : g_disc_rows)
            g_items[n++] = it;
    const bool session = has_session();
    if (session) {
        if (g_disc_count >= 1)
            g_items[n++] = kReinsertRow;
        for (const OstrelRuntimeUiItem& it : kSessionRows)
            g_items[n++] = it;
    }
    g_items[n++] = kLanguageRow;
    // Must be set before build_mod_rows, which reads the features through it.
    g_mod_provider = info.mods;
    build_mod_rows();
    for (int i = 0; i < g_mod_count && n < kMaxItems; ++i)
        g_items[n++] = g_mod_items[i];

    OstrelRuntimeUiStandardConfig sc;
    std::memset(&sc, 0, sizeof sc);
    sc.menu.title = "Game menu";
    sc.menu.subtitle = g_subtitle;
    sc.menu.theme = "psx";
    sc.menu.accept_label = "Enter / Cross";
    sc.menu.back_label = "Esc / Circle";
    sc.menu.callbacks.get_value = cb_get;
    sc.menu.callbacks.set_value = cb_set;
    sc.menu.callbacks.run_action = cb_action;
    sc.menu.callbacks.is_enabled = cb_enabled;
    sc.menu.callbacks.visibility_changed = cb_visibility;
    sc.features = OSTREL_RUNTIME_UI_STANDARD_FULLSCREEN | OSTREL_RUNTIME_UI_STANDARD_RESUME |
                  OSTREL_RUNTIME_UI_STANDARD_RETURN_TO_LAUNCHER | OSTREL_RUNTIME_UI_STANDARD_QUIT |
                  OSTREL_RUNTIME_UI_STANDARD_PAUSE_IN_MENU;
    // These two standard rows are answered through session ids 1 and 2, so without a session they
    // would have no value to show.
    if (session)
        sc.features |= OSTREL_RUNTIME_UI_STANDARD_WINDOW_SCALE | OSTREL_RUNTIME_UI_STANDARD_VOLUME;
    sc.window_scale_max = 4;
    sc.extra_items = g_items;
    sc.extra_item_count = n;
    g_ui = ostrel_runtime_ui_create_standard(&sc);
    return g_ui != nullptr;
}

int p_attach(void*, void*, void* gl_context, const PsxMenuHost* host)
{
    // Without a GL context nothing could draw the menu: refuse, so the
    // host's own software menu serves.
    if (!host || host->abi_version != PSX_MENU_HOST_ABI || !gl_context || !host->request_exit)
        return 0;
    std::unique_lock<std::mutex> lk(g_mu);
    int result = 0;
    own(lk, [&] {
        // When the host marks this as a default selection, the provider declines games with fewer
        // than two discs. Returning here leaves any menu already attached untouched.
        if (host->default_selection) {
            const int discs = host->disc_count ? host_call([host] { return host->disc_count(); }) : 0;
            if (discs < 2)
                return;
        }
        // The previous menu is closed through its own host before g_host is replaced.
        do_detach();
        g_host = host;
        if (build_menu())
            result = 1;
        else
            g_host = nullptr;
    });
    // Also 0 when attach is called from inside a host call, since own() then does not run the
    // task.
    return result;
}

int p_event(void*, const void* event)
{
    std::unique_lock<std::mutex> lk(g_mu);
    int consumed = 0;
    // A host call that comes back in with an event: decide now, queue the
    // inputs for the owner.
    if (reentered())
        return oui_psx::sdl_event(event);
    own(lk, [&] { consumed = oui_psx::sdl_event(event); });
    return consumed;
}

int p_is_open(void*)
{
    // Takes the mutex but not ownership, so it answers even while the owner is waiting in a host
    // call.
    std::lock_guard<std::mutex> lk(g_mu);
    return ostrel_runtime_ui_is_open(g_ui);
}

void p_set_open(void*, int open) { post(kSetOpen, open ? 1 : 0); }

void p_draw(void*, int width, int height)
{
    std::unique_lock<std::mutex> lk(g_mu);
    // A draw that comes back in from a host call is skipped, because own() refuses to nest.
    own(lk, [&] { oui_psx::draw(width, height); });
}

void p_detach(void*)
{
    std::unique_lock<std::mutex> lk(g_mu);
    // Destroying the menu now would pull it from under the owner's calls further up this same
    // stack, so it is only marked and drain() finishes the job.
    if (reentered()) {
        g_detach_pending = true;
        return;
    }
    own(lk, [] {
        // Requests still queued were meant for the menu being removed, so they are discarded
        // rather than applied.
        g_queue_count = 0;
        do_detach();
    });
}

const PsxMenuProvider kProvider = {PSX_MENU_PROVIDER_ABI, "ostrel-ui", nullptr, p_attach, p_event,
                                   p_is_open,             p_set_open,  p_draw,  p_detach};

}  // namespace

namespace oui_psx {

std::mutex& lock() { return g_mu; }

OstrelRuntimeUi* model() { return g_ui; }

// Takes no lock itself: the caller must already hold g_mu, as p_event does around sdl_event. When
// the queue is full the input is dropped, whereas post() would wait, since blocking here could
// stall the owner itself.
void press(int in, int repeat)
{
    // The owner applies it at once; anyone else (a host call that came
    // back in) leaves it for the owner.
    if (g_busy && g_owner == std::this_thread::get_id() && !g_in_host_call) {
        apply_input(in, repeat);
        return;
    }
    if (g_queue_count < kQueueCap) {
        g_queue[(g_queue_head + g_queue_count) % kQueueCap] = Request{kInput, in, repeat};
        ++g_queue_count;
    }
}

void input(int in) { press(in, 0); }

}  // namespace oui_psx

extern "C" {

const PsxMenuProvider* ostrel_ui_psx_menu_provider(void) { return &kProvider; }

// Takes the lock itself, so it must not be called with lock() held. Unlike press() it may block
// while the queue is full, and it always sends the input as a first press, not a repeat.
void ostrel_ui_psx_menu_input(int input) { post(kInput, input); }

}  // extern "C"
