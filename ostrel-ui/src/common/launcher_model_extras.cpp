// Console extras. Both patched images (the MSU-1 one beside the game image
// and the launch-time one in the patch cache) are written through a
// flushed temporary published in one step; the MSU-1 image never replaces
// a different file already at its name, since that name lies in the
// user's own game folder.
#include "launcher_model_extras.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "launcher_model_prep.h"
#include "launcher_model_saves.h"
#include "ostrelui_checksums.h"
#include "rom_patch.h"

namespace {

bool given(const char* s) { return s && *s; }

// Trims spaces and tabs at both ends, so " 1234\t" becomes "1234"; inner blanks stay. A longer
// text is cut to cap - 1 characters, so cap must be at least 1.
void copy_trimmed(char* dst, size_t cap, const char* src)
{
    if (!src) src = "";
    while (*src == ' ' || *src == '\t') ++src;
    size_t n = strlen(src);
    while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == '\t')) --n;
    if (n >= cap) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Writes two lowercase digits per byte, high half first: 0x3f becomes "3f". The output needs 2 * n
// + 1 characters.
void to_hex(const uint8_t* p, size_t n, char* out)
{
    static const char k[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = k[p[i] >> 4];
        out[2 * i + 1] = k[p[i] & 15];
    }
    out[2 * n] = 0;
}

// 20 digest bytes make 40 digits, and the terminator makes 41.
void sha1_text(const uint8_t* p, size_t n, char out[41])
{
    uint8_t d[20];
    ostrelui_sha1_compute(p, n, d);
    to_hex(d, 20, out);
}

// False also covers a file that is missing or cannot be read, so it does not prove that a
// different file exists.
bool same_contents(const char* path, const uint8_t* data, size_t len)
{
    uint8_t* have = nullptr;
    size_t n = 0;
    if (!lm_read_whole_file(path, &have, &n)) return false;
    const bool same = n == len && memcmp(have, data, len) == 0;
    free(have);
    return same;
}

// With the path empty, launcher_model_effective_rom_path falls back to the unpatched image.
void clear_prepared(LauncherModel* m)
{
    m->rom_patch_prepared_path[0] = 0;
    m->rom_patch_prepared_sha1[0] = 0;
}

}  // namespace

bool lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_len)
{
    // Files are bounded by the largest output a patch may produce. The buffer handed back is the
    // caller's to free.
    return lm_read_regular_file(path, ROM_PATCH_MAX_OUTPUT, out_data, out_len);
}

// Returns the extension with its dot, or ".rom" if there is none or it is longer than 12
// characters including the dot. Dots in folder names do not count: "/a.b/game" gives ".rom". The
// result may point into path, so it lives no longer than path does.
const char* lm_path_extension(const char* path)
{
    if (!path) return ".rom";
    const char* base = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    const char* dot = strrchr(base, '.');
    return dot && strlen(dot) <= 12 ? dot : ".rom";
}

// ---- MSU-1 ------------------------------------------------------------------

int launcher_model_set_msu1_pack(LauncherModel* m, const char* id)
{
    if (!m || !m->msu1_supported || !id || !m->msu1_packs || m->num_msu1_packs <= 0) return 0;
    // An empty id clears the choice, though only while the host lists packs; the check above comes
    // first.
    if (!*id) {
        m->s.msu1_pack[0] = 0;
        return 1;
    }
    // An id that does not fit is refused rather than cut, since a cut id would no longer match its
    // pack.
    if (strlen(id) >= sizeof m->s.msu1_pack) return 0;
    for (int i = 0; i < m->num_msu1_packs; ++i) {
        if (m->msu1_packs[i].id && strcmp(m->msu1_packs[i].id, id) == 0) {
            safe_copy(m->s.msu1_pack, sizeof m->s.msu1_pack, id);
            return 1;
        }
    }
    return 0;
}

void launcher_model_toggle_msu1(LauncherModel* m)
{
    if (m && m->msu1_supported) m->s.msu1_enabled = !m->s.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir)
{
    if (m) safe_copy(m->s.msu1_dir, sizeof m->s.msu1_dir, dir ? dir : "");
}

// Derives the flag from the ROM state, the patch path and the skip mark. It has to be called again
// whenever one of them changes, as the flag is not updated by itself.
void lm_update_msu1_patch_available(LauncherModel* m)
{
    if (!m) return;
    m->msu1_patch_available =
        m->msu1_supported && given(m->msu1_patch_path) && m->rom_present && m->crc_match && !m->msu1_patch_skipped;
}

void launcher_model_skip_msu1_patch(LauncherModel* m)
{
    if (!m || !m->msu1_patch_available) return;
    m->msu1_patch_skipped = 1;
    lm_update_msu1_patch_available(m);
}

// Puts ".msu1" before the extension: "/roms/game.sfc" becomes "/roms/game.msu1.sfc". Without an
// extension it goes at the end, so "/my.roms/game" becomes "/my.roms/game.msu1". On failure out is
// left untouched.
bool lm_msu1_target_path(const char* rom_path, char* out, size_t out_cap)
{
    if (!given(rom_path) || !out || out_cap == 0) return false;
    const std::string p = rom_path;
    const size_t sep = p.find_last_of("/\\");
    const size_t base = sep == std::string::npos ? 0 : sep + 1;
    const size_t dot = p.rfind('.');
    std::string t;
    // A dot before the base name belongs to a folder and must not be taken for the extension.
    if (dot == std::string::npos || dot < base)
        t = p + ".msu1";
    else
        t = p.substr(0, dot) + ".msu1" + p.substr(dot);
    // Too long a name fails instead of being cut, because a cut path would name another file. The
    // 600 matches the buffer in launcher_model_apply_msu1_patch.
    if (t.size() >= 600 || t.size() >= out_cap) return false;
    memcpy(out, t.c_str(), t.size() + 1);
    return true;
}

// Patches in memory, writes the result beside the game image and then selects it as the ROM. Each
// failure returns before the model changes, so the original image stays selected.
void launcher_model_apply_msu1_patch(LauncherModel* m)
{
    if (!m || !m->msu1_patch_available || !m->rom_present || !given(m->msu1_patch_path)) return;
    uint8_t *rom = nullptr, *patch = nullptr, *out = nullptr;
    size_t rom_len = 0, patch_len = 0, out_len = 0;
    char target[600];
    if (!lm_read_whole_file(m->rom_full, &rom, &rom_len) || !lm_read_whole_file(m->msu1_patch_path, &patch, &patch_len)) {
        free(rom);
        return;
    }
    // Only the two IPS formats are accepted; a patch detected as anything else is not applied.
    const IpsPatchFormat f = ips_detect_format(patch, patch_len);
    const bool applied = (f == IPS_PATCH_CLASSIC || f == IPS_PATCH_IPS32) &&
                         ips_apply(rom, rom_len, patch, patch_len, &out, &out_len);
    // The output is used after this point, so it must be a buffer of its own and not share memory
    // with the inputs.
    free(rom);
    free(patch);
    if (!applied) {
        fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    if (!lm_msu1_target_path(m->rom_full, target, sizeof target)) {
        fprintf(stderr, "launcher: cannot write %s\n", m->rom_full);
        free(out);
        return;
    }
    // An earlier run's identical output is simply chosen again; any other
    // file at that name is the user's and stays.
    bool ok = same_contents(target, out, out_len);
    if (!ok) {
        ok = lm_write_file_atomic(target, out, out_len, LM_WRITE_NO_REPLACE);
        if (!ok) fprintf(stderr, "launcher: cannot write %s\n", target);
    }
    free(out);
    if (!ok) return;
    fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
    // Marked before the ROM is switched, so the patch is not offered again for the image that
    // already contains it.
    m->msu1_patch_skipped = 1;
    launcher_model_set_rom(m, target);
    lm_update_msu1_patch_available(m);
}

// ---- Solar sensor, display, audio --------------------------------------------

void launcher_model_set_solar_zip(LauncherModel* m, const char* zip)
{
    if (m && m->has_solar_sensor) copy_trimmed(m->s.solar_zip, sizeof m->s.solar_zip, zip);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* country)
{
    if (m && m->has_solar_sensor) copy_trimmed(m->s.solar_country, sizeof m->s.solar_country, country);
}

void launcher_model_set_solar_source(LauncherModel* m, int source)
{
    // Any nonzero source is stored as 1.
    if (m && m->has_solar_sensor) m->s.solar_source = source ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step)
{
    // Steps run from 0 to 8; a request for 12 is stored as 8.
    if (m && m->has_solar_sensor) m->s.solar_manual_step = clampi(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int wm2)
{
    // Held between 300 and 1200, so 100 becomes 300.
    if (m && m->has_solar_sensor) m->s.solar_full_sun = clampi(wm2, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m)
{
    if (m && m->has_integer_scale) m->s.integer_scale = !m->s.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel* m)
{
    if (m && m->hdpack_supported) m->s.hdpack_enabled = !m->s.hdpack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir)
{
    // Stored whether or not packs are supported, unlike the toggle above.
    if (m) safe_copy(m->s.hdpack_dir, sizeof m->s.hdpack_dir, dir ? dir : "");
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name)
{
    if (m) safe_copy(m->s.audio_device, sizeof m->s.audio_device, name ? name : "");
}

const char* launcher_model_audio_device_label(const LauncherModel* m)
{
    return m && m->s.audio_device[0] ? m->s.audio_device : "(system default)";
}

// ---- Peripherals and the console key file --------------------------------------

bool launcher_model_set_peripheral(LauncherModel* m, int slot, const OstrelLauncherCPeripheralConfig* config)
{
    if (!m || !m->peripherals || !m->peripheral_apply_cb || !config || slot < 0 || slot >= m->num_peripherals)
        return false;
    OstrelLauncherCPeripheral& p = m->peripherals[slot];
    // The index range is tested before the kinds table is read, and the test below looks up
    // needs_image only when this one passed.
    const bool kind_ok = config->kind >= 0 && config->kind < p.num_kinds && p.kinds;
    // The host's callback gets the record as it is, so the image path must end inside its array.
    const bool path_ends = memchr(config->image_path, 0, sizeof config->image_path) != nullptr;
    if (!kind_ok || !path_ends || (p.kinds[config->kind].needs_image && !config->image_path[0])) {
        safe_copy(p.error, sizeof p.error, "Select a valid device and image first.");
        return false;
    }
    // Emptied before the call, so that text found afterwards comes from this attempt and the
    // fallback is used only if the host wrote none.
    p.error[0] = 0;
    if (m->peripheral_apply_cb(m->peripheral_ctx, (unsigned)slot, config, p.error, sizeof p.error)) {
        // The configuration is stored only after the host accepts it; a refusal keeps the previous
        // one.
        p.config = *config;
        p.ready = 1;
        return true;
    }
    p.error[sizeof p.error - 1] = 0;
    if (!p.error[0]) safe_copy(p.error, sizeof p.error, "The device could not be attached.");
    return false;
}

// Sets the key file and, if a disc was waiting for it, starts preparing that disc. Refused while a
// setup job runs.
bool launcher_model_set_system_media_key_path(LauncherModel* m, const char* path)
{
    if (!m || m->setup_preparing || !m->system_media_keys_path) return false;
    if (!path) path = "";
    m->system_media_keys_error[0] = 0;
    // When the host has a setter, the path is not copied here. The readiness test below reads
    // system_media_keys_path, so the setter has to have updated that buffer.
    if (m->system_media_keys_set) {
        if (!m->system_media_keys_set(path, m->system_media_keys_error, sizeof m->system_media_keys_error)) {
            m->system_media_keys_error[sizeof m->system_media_keys_error - 1] = 0;
            return false;
        }
    } else {
        // The terminator needs a place too: a capacity of 512 takes at most 511 characters.
        if (strlen(path) >= m->system_media_keys_capacity) return false;
        memcpy(m->system_media_keys_path, path, strlen(path) + 1);
    }
    m->system_media_keys_ready = m->system_media_keys_path[0] != 0;
    if (m->system_media_keys_ready && m->system_media_pending[0]) {
        // Passed as a copy, so the argument does not change if the start rewrites the pending
        // field in the model.
        char pending[sizeof m->system_media_pending];
        safe_copy(pending, sizeof pending, m->system_media_pending);
        launcher_model_start_prepare_disc(m, pending);
    }
    return true;
}

// ---- Game image patch ---------------------------------------------------------

void launcher_model_set_rom_patch(LauncherModel* m, const char* path)
{
    if (!m || !m->rom_patch_supported) return;
    safe_copy(m->s.rom_patch_path, sizeof m->s.rom_patch_path, path ? path : "");
    // Choosing a file also turns patching on, and an empty path turns it off. The prepared image
    // belonged to the earlier patch and is dropped with it.
    m->s.rom_patch_enabled = m->s.rom_patch_path[0] ? 1 : 0;
    clear_prepared(m);
    m->rom_patch_status[0] = 0;
}

// Has no support check, so a patch left in the settings can be removed even where patching is not
// supported.
void launcher_model_clear_rom_patch(LauncherModel* m)
{
    if (!m) return;
    m->s.rom_patch_enabled = 0;
    m->s.rom_patch_path[0] = m->s.rom_patch_source_path[0] = m->s.rom_patch_sha1[0] = m->s.rom_patch_crc32[0] = 0;
    clear_prepared(m);
    m->rom_patch_status[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m)
{
    if (!m || !m->rom_patch_supported) return;
    if (m->s.rom_patch_path[0]) {
        m->s.rom_patch_enabled = !m->s.rom_patch_enabled;
        // Switching either way drops the prepared image, so launcher_model_prepare_rom_patch must
        // run again before the patched file is used.
        clear_prepared(m);
    } else {
        m->s.rom_patch_enabled = 0;
        safe_copy(m->rom_patch_status, sizeof m->rom_patch_status, "Select a patch file first.");
    }
}

// Builds the patched image in the cache and records its path and checksums. True means the launch
// can go ahead, which includes the case where no patch is in use.
bool launcher_model_prepare_rom_patch(LauncherModel* m)
{
    if (!m) return false;
    // With patching off, the source path is still recorded, while the patched checksums are
    // emptied so they cannot describe an earlier output.
    if (!m->rom_patch_supported || !m->s.rom_patch_enabled) {
        clear_prepared(m);
        safe_copy(m->s.rom_patch_source_path, sizeof m->s.rom_patch_source_path, m->rom_full);
        m->s.rom_patch_sha1[0] = m->s.rom_patch_crc32[0] = 0;
        return true;
    }
    auto fail = [m](const char* why) {
        safe_copy(m->rom_patch_status, sizeof m->rom_patch_status, why);
        return false;
    };
    // The image's SHA-1 becomes part of the cache file name, so a verified image without that text
    // is refused as well.
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0])
        return fail("The source ROM must verify before applying a patch.");
    if (!m->s.rom_patch_path[0] || !given(m->rom_patch_cache_dir))
        return fail("Patch file or cache directory is unavailable.");
    uint8_t *rom = nullptr, *patch = nullptr, *out = nullptr;
    size_t rom_len = 0, patch_len = 0, out_len = 0;
    if (!lm_read_whole_file(m->rom_full, &rom, &rom_len) ||
        !lm_read_whole_file(m->s.rom_patch_path, &patch, &patch_len)) {
        free(rom);
        return fail("Could not read the source ROM or patch file.");
    }
    const bool applied = rom_patch_apply(rom, rom_len, patch, patch_len, &out, &out_len);
    char patch_sha1[41], out_sha1[41];
    // Taken before the patch buffer is freed; the cache file name needs it.
    sha1_text(patch, patch_len, patch_sha1);
    free(rom);
    free(patch);
    if (!applied) return fail("Patch rejected: wrong source, invalid data, or checksum failure.");
    sha1_text(out, out_len, out_sha1);
    // The comparison ignores case, because the digest here is written in lowercase and the
    // required one may not be.
    if (given(m->rom_patch_required_sha1) && strcasecmp(out_sha1, m->rom_patch_required_sha1) != 0) {
        free(out);
        return fail("This executable was built for a different patch release.");
    }
    // Padded to eight digits, so 0x1a2b is stored as "00001a2b".
    snprintf(m->s.rom_patch_crc32, sizeof m->s.rom_patch_crc32, "%08x", ostrelui_crc32_compute(out, out_len));
    // The name joins the image's SHA-1 and the patch's SHA-1, so a changed image or patch gets a
    // file of its own. With "/cache" and ".sfc" it has 7 + 40 + 1 + 40 + 4 = 92 characters. The
    // folder was checked above not to be empty, which back() requires.
    std::string path = m->rom_patch_cache_dir;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += m->rom_sha1_hex;
    path += '-';
    path += patch_sha1;
    path += lm_path_extension(m->rom_full);
    // Refused rather than cut, since a cut name could lose part of the checksum or the extension.
    if (path.size() > 511) {
        free(out);
        return fail("The patched-ROM cache path is too long.");
    }
    lm_make_parent_dirs(path.c_str());
    // Written without LM_WRITE_NO_REPLACE: preparing the same pair again yields the same name, and
    // an existing cache file must not stop it.
    const bool written = lm_write_file_atomic(path.c_str(), out, out_len, 0);
    free(out);
    if (!written) return fail("Could not write the patched-ROM cache.");
    // Recorded only after the write succeeded, so a new path is not handed to the launch before
    // its file exists.
    safe_copy(m->rom_patch_prepared_path, sizeof m->rom_patch_prepared_path, path.c_str());
    safe_copy(m->rom_patch_prepared_sha1, sizeof m->rom_patch_prepared_sha1, out_sha1);
    safe_copy(m->s.rom_patch_sha1, sizeof m->s.rom_patch_sha1, out_sha1);
    safe_copy(m->s.rom_patch_source_path, sizeof m->s.rom_patch_source_path, m->rom_full);
    safe_copy(m->rom_patch_status, sizeof m->rom_patch_status, "Patch prepared and checksum-verified.");
    return true;
}

// Gives the prepared image only while patching is supported, enabled and prepared; otherwise the
// plain ROM path. Returns an empty string instead of null.
const char* launcher_model_effective_rom_path(const LauncherModel* m)
{
    if (!m) return "";
    if (m->rom_patch_supported && m->s.rom_patch_enabled && m->rom_patch_prepared_path[0])
        return m->rom_patch_prepared_path;
    const char* rom = launcher_model_rom_path(m);
    return rom ? rom : "";
}

namespace {

// One callback shared by all models in the process; it is null until
// launcher_model_set_zapper_store sets it.
LauncherZapperStoreFn s_zapper_store;

// Returns the provider only if all four preset callbacks exist, so callers may use them without
// further checks. last_error is optional and is tested where it is used.
const OstrelLauncherCModProvider* preset_provider(const LauncherModel* m)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    return p && p->preset_count && p->preset_get && p->preset_current && p->preset_apply ? p : nullptr;
}

template <size_t N>
void cut_text(char (&text)[N])
{
    text[N - 1] = 0;
}

// The settings record takes only the switch that changed: the other may
// still be unset there, which counts as on.
void store_zapper(LauncherModel* m, int* setting, lm_flag state)
{
    // Off is stored as -1 because 0 stands for unset. Without settings bindings, the callback
    // receives both switches as they are now; if there is no callback either, the change stays in
    // the model.
    if (m->settings_bindings) *setting = state ? 1 : -1;
    else if (s_zapper_store) s_zapper_store(m->zapper_mouse ? 1 : 0, m->zapper_crosshair ? 1 : 0);
}

}  // namespace

int launcher_model_preset_count(const LauncherModel* m)
{
    const OstrelLauncherCModProvider* p = preset_provider(m);
    if (!p) return 0;
    const int n = p->preset_count(p->ctx);
    // A count outside 1 to 64 is treated as no presets, not clamped: 65 gives 0.
    return n >= 1 && n <= 64 ? n : 0;
}

bool launcher_model_preset_get(const LauncherModel* m, int index, OstrelLauncherCModPreset* out)
{
    if (!out) return false;
    memset(out, 0, sizeof *out);
    const OstrelLauncherCModProvider* p = preset_provider(m);
    // The index is checked against the bounded count before the provider sees it.
    if (!p || index < 0 || index >= launcher_model_preset_count(m) || !p->preset_get(p->ctx, index, out)) return false;
    cut_text(out->id), cut_text(out->name), cut_text(out->description);
    return true;
}

// Looks the preset up by exact id and applies the first match. An unknown id returns 0 and leaves
// mod_status as it was; a refused preset puts the reason there.
int launcher_model_apply_preset(LauncherModel* m, const char* id)
{
    const OstrelLauncherCModProvider* p = preset_provider(m);
    if (!p || !id) return 0;
    const int n = launcher_model_preset_count(m);
    OstrelLauncherCModPreset pr;
    for (int i = 0; i < n; ++i) {
        if (!launcher_model_preset_get(m, i, &pr) || strcmp(pr.id, id) != 0) continue;
        // The provider gets the live settings record, not a copy, so what it writes takes effect
        // directly.
        if (p->preset_apply(p->ctx, pr.id, &m->s)) {
            m->mod_status[0] = 0;
            return 1;
        }
        const char* e = p->last_error ? p->last_error(p->ctx) : nullptr;
        safe_copy(m->mod_status, sizeof m->mod_status, e && e[0] ? e : "Unable to apply preset");
        return 0;
    }
    return 0;
}

// Passing null turns the callback off.
void launcher_model_set_zapper_store(LauncherZapperStoreFn fn) { s_zapper_store = fn; }

void launcher_model_toggle_zapper_mouse(LauncherModel* m)
{
    if (!m || !m->zapper) return;
    // Flipped before storing, because store_zapper reads the new state from the model.
    m->zapper_mouse = !m->zapper_mouse;
    store_zapper(m, &m->s.zapper_mouse, m->zapper_mouse);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m)
{
    if (!m || !m->zapper) return;
    m->zapper_crosshair = !m->zapper_crosshair;
    store_zapper(m, &m->s.zapper_crosshair, m->zapper_crosshair);
}
