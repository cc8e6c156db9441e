// Slot paths, the per-BIOS state folder, and the thumbnail and residency
// files kept beside each slot state.
#include "states/savestate_slots.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "host/host_user_file.h"
#include "ostrel_atomic_file.h"
#include "states/boot_state.h"
#include "states/boot_state_wire.h"
#include "states/psx_netplay.h"
#include "states/savestate_scope.h"

namespace {

constexpr size_t kDirCap = 512;
constexpr size_t kTokenCap = 32;
constexpr size_t kPathCap = 600;
// The header check reads no further than this.
constexpr size_t kHeaderPeek = 256;

char s_root[kDirCap];
char s_dir[kDirCap];
char s_bios_token[kTokenCap];
uint32_t s_openbios_wordsum, s_bios_checksum, s_entry_pc;
int s_configured;
SavestateHdResidencyHooks s_hd;

// The disc numbers of a multi-disc game, in program-set order.
constexpr int kRosterMax = 8;
int s_disc_roster[kRosterMax];
int s_disc_roster_count;
int s_cross_disc_off;

// "" or "_mods_" and the 64-digit fingerprint of the content plan.
constexpr size_t kContentTokenCap = 71;
char s_content_token[kContentTokenCap];
int s_content_scope_valid = 1;

bool is_sep(char c) { return c == '/' || c == '\\'; }

void strip_trailing_separators(char* p)
{
    size_t n = std::strlen(p);
    while (n > 1 && is_sep(p[n - 1]))
        p[--n] = 0;
}

// Every prefix ending before a separator, then the whole path; folders
// that exist already are fine, and a failure shows when the save fails.
void ensure_dir(const char* path)
{
    char p[kDirCap];
    std::snprintf(p, sizeof p, "%s", path ? path : "");
    strip_trailing_separators(p);
    if (!p[0])
        return;
    for (size_t i = 1; p[i]; ++i) {
        if (!is_sep(p[i]))
            continue;
        const char keep = p[i];
        p[i] = 0;
        (void)::mkdir(p, 0777);
        p[i] = keep;
    }
    (void)::mkdir(p, 0777);
}

bool slot_ok(int slot) { return slot >= 0 && slot < SAVESTATE_SLOT_COUNT; }

// The whole regular file at path, min_bytes to max_bytes, into a new
// malloc'd buffer. Missing files give *missing and no text.
bool read_regular(const char* path, size_t min_bytes, size_t max_bytes, uint8_t** data, size_t* size, bool* missing,
                  std::string& why)
{
    *data = nullptr;
    *size = 0;
    *missing = false;
    uint64_t len = 0;
    HostUserFile result = HostUserFile::Refused;
    const int fd = host_user_file_open(path, max_bytes, &len, &result, why);
    if (fd < 0) {
        *missing = result == HostUserFile::Missing;
        return false;
    }
    if (len < min_bytes) {
        why = std::string(path) + " is " + std::to_string(len) + " bytes, under the least of " +
              std::to_string(min_bytes);
        ::close(fd);
        return false;
    }
    // One byte more than the size, so a file that grew while read is seen.
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(len) + 1));
    if (!buf) {
        why = std::string(path) + " cannot be read (out of memory for " + std::to_string(len) + " bytes)";
        ::close(fd);
        return false;
    }
    size_t got = 0;
    while (got < size_t(len) + 1) {
        const ssize_t n = ::read(fd, buf + got, size_t(len) + 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string(path) + " cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            std::free(buf);
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != size_t(len)) {
        why = std::string(path) + " changed size while it was read";
        std::free(buf);
        return false;
    }
    *data = buf;
    *size = got;
    return true;
}

void report(const char* what, const std::string& why)
{
    std::fprintf(stderr, "savestate: %s refused: %s\n", what, why.c_str());
}

bool regular_nonempty(const char* path, struct stat* st)
{
    return ::stat(path, st) == 0 && S_ISREG(st->st_mode) && st->st_size > 0;
}

void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A file kept beside a state describes the state it was written with: once
// the slot holds a newer state, an old one that could not be replaced goes.
void drop_stale_sidecar(const char* what, const char* path)
{
    if (::unlink(path) != 0 && errno != ENOENT)
        std::fprintf(stderr, "savestate: cannot remove the old %s file %s: %s\n", what, path, std::strerror(errno));
}

// "state_", 1 to 8 hex digits, "_slot", two digits, ".pst": a slot state's
// name from before states were kept per BIOS.
bool legacy_slot_name(const char* n)
{
    if (std::strncmp(n, "state_", 6) != 0)
        return false;
    const char* p = n + 6;
    int hex = 0;
    while (std::isxdigit((unsigned char)p[hex]))
        ++hex;
    if (hex < 1 || hex > 8)
        return false;
    p += hex;
    return std::strncmp(p, "_slot", 5) == 0 && std::isdigit((unsigned char)p[5]) &&
           std::isdigit((unsigned char)p[6]) && std::strcmp(p + 7, ".pst") == 0;
}

// The first cap bytes of the regular state file at path (fewer when it is
// shorter); -1 when it cannot be opened as one, with the result and why.
long read_head(const char* path, uint8_t* out, size_t cap, HostUserFile* result, std::string& why)
{
    uint64_t len = 0;
    const int fd = host_user_file_open(path, kBootStateMaxBytes, &len, result, why);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < cap) {
        const ssize_t n = ::read(fd, out + got, cap - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    return long(got);
}

// The BIOS checksum in a state's header; false when the file holds no
// header of this format.
bool pst_peek_bios_checksum(const char* path, uint32_t* sum)
{
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    uint8_t h[12];
    if (read_head(path, h, sizeof h, &result, why) != long(sizeof h))
        return false;
    const uint32_t version = get_u32(h + 4);
    if (get_u32(h) != boot_state_wire::kMagic ||
        (version != boot_state_wire::kVersion && version != boot_state_wire::kVersionModHost))
        return false;
    *sum = get_u32(h + 8);
    return true;
}

// Slot states left in the root by a build without BIOS folders move, once
// per root, into the folder of the BIOS they were taken with: the built-in
// BIOS by its word sum, any other as "scph1001". A state already there of
// the same name stays where it is.
void migrate_legacy_pst_by_bios(const char* root, uint32_t openbios_wordsum)
{
    const std::string marker = std::string(root) + "/.pst_bios_isolated";
    struct stat st;
    if (::lstat(marker.c_str(), &st) == 0)
        return;
    DIR* d = ::opendir(root);
    if (!d)
        return;
    int moved = 0, skipped = 0;
    while (const dirent* e = ::readdir(d)) {
        if (!legacy_slot_name(e->d_name))
            continue;
        const std::string from = std::string(root) + "/" + e->d_name;
        if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        uint32_t sum = 0;
        const bool own = pst_peek_bios_checksum(from.c_str(), &sum) && openbios_wordsum && sum == openbios_wordsum;
        const std::string dir = std::string(root) + "/" + (own ? "openbios" : "scph1001");
        (void)::mkdir(dir.c_str(), 0777);
        const std::string to = dir + "/" + e->d_name;
        if (::lstat(to.c_str(), &st) == 0 || ::rename(from.c_str(), to.c_str()) != 0)
            ++skipped;
        else
            ++moved;
    }
    ::closedir(d);
    char text[96];
    const int n = std::snprintf(text, sizeof text, "tarnwheel-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved,
                                skipped);
    if (ostrel_atomic_file_store_any_name(marker.c_str(), text, size_t(n)) != 1)
        std::fprintf(stderr, "savestate: cannot write %s\n", marker.c_str());
    if (moved || skipped) {
        std::printf("tarnwheel: savestate BIOS isolate \u2014 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root);
        std::fflush(stdout);
    }
}

// A game scoped by disc lists only names with a disc token: states named
// without one are said once at start, since nothing tells their disc.
void note_unscoped_legacy(const char* dir)
{
    DIR* d = ::opendir(dir);
    if (!d)
        return;
    int count = 0;
    while (const dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (n >= 10 && std::strncmp(e->d_name, "state_", 6) == 0 && std::strcmp(e->d_name + n - 4, ".pst") == 0 &&
            !std::strstr(e->d_name, "_disc"))
            ++count;
    }
    ::closedir(d);
    if (count) {
        std::printf("tarnwheel: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                    "says which disc they were taken on, so rename with the disc token to use one.\n",
                    count, dir);
        std::fflush(stdout);
    }
}

}  // namespace

extern "C" {

void savestate_set_hd_residency_hooks(const SavestateHdResidencyHooks* hooks)
{
    s_hd = hooks ? *hooks : SavestateHdResidencyHooks{};
}

void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum)
{
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_configured = 1;
    s_root[0] = s_dir[0] = 0;
    s_bios_token[0] = 0;
    s_openbios_wordsum = 0;
    if (!dir || !dir[0])
        return;
    if (bios_token && bios_token[0]) {
        std::snprintf(s_root, sizeof s_root, "%s", dir);
        strip_trailing_separators(s_root);
        std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token);
        s_openbios_wordsum = openbios_wordsum;
        migrate_legacy_pst_by_bios(s_root, openbios_wordsum);
        // A joined path that would not fit keeps the root itself.
        const std::string joined = std::string(s_root) + "/" + s_bios_token;
        std::snprintf(s_dir, sizeof s_dir, "%s", joined.size() < sizeof s_dir ? joined.c_str() : s_root);
        ensure_dir(s_dir);
        if (savestate_disc_scope() >= 1)
            note_unscoped_legacy(s_dir);
        return;
    }
    std::snprintf(s_dir, sizeof s_dir, "%s", dir);
    strip_trailing_separators(s_dir);
    ensure_dir(s_dir);
}

void savestate_unconfigure(void)
{
    s_configured = 0;
    s_root[0] = s_dir[0] = s_bios_token[0] = 0;
    s_openbios_wordsum = s_bios_checksum = s_entry_pc = 0;
}

int savestate_configured(void) { return s_configured; }

void savestate_bios_token_for_image(const char* image_id, int builtin, char* out, size_t cap)
{
    if (!out || !cap)
        return;
    const char* fallback = "scph1001";
    if (builtin) {
        std::snprintf(out, cap, "openbios");
        return;
    }
    size_t n = 0;
    for (const char* p = image_id ? image_id : ""; *p && n + 1 < cap; ++p) {
        const unsigned char c = (unsigned char)*p;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
            out[n++] = char(c);
        else if (c >= 'A' && c <= 'Z')
            out[n++] = char(c - 'A' + 'a');
    }
    out[n] = 0;
    if (!n || !std::strcmp(out, "openbios"))
        std::snprintf(out, cap, "%s", fallback);
}

const char* savestate_dir(void) { return s_dir; }
const char* savestate_root_dir(void) { return s_root; }
const char* savestate_bios_token(void) { return s_bios_token; }
uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc)
{
    if (bios_checksum)
        *bios_checksum = s_bios_checksum;
    if (entry_pc)
        *entry_pc = s_entry_pc;
}

int savestate_content_scope_valid(void) { return s_content_scope_valid; }

int savestate_slots_apply_content_scope(const char* fingerprint, int* changed)
{
    char token[kContentTokenCap] = "";
    int valid = 1;
    if (fingerprint && fingerprint[0]) {
        size_t n = 0;
        while (fingerprint[n] && ((fingerprint[n] >= '0' && fingerprint[n] <= '9') ||
                                  (fingerprint[n] >= 'a' && fingerprint[n] <= 'f')))
            ++n;
        valid = n == 64 && !fingerprint[n];
        if (valid)
            std::snprintf(token, sizeof token, "_mods_%s", fingerprint);
    }
    if (changed)
        *changed = valid != s_content_scope_valid || std::strcmp(token, s_content_token) != 0;
    s_content_scope_valid = valid;
    std::memcpy(s_content_token, token, sizeof token);
    return valid;
}

int savestate_format_disc_slot_path(int slot, int disc, const char* extension, char* out, size_t cap)
{
    if (!out || !cap)
        return 0;
    out[0] = 0;
    if (!s_configured || !s_content_scope_valid || !slot_ok(slot) || !extension)
        return 0;
    char token[16] = "";
    if (disc >= 1)
        std::snprintf(token, sizeof token, "_disc%d", disc);
    const char* sep = s_dir[0] ? "/" : "";
    char path[kPathCap];
    int n;
    if (slot == SAVESTATE_QUICK_SLOT)
        n = std::snprintf(path, sizeof path, "%s%sstate_%08X%s%s_quick.%s", s_dir, sep, s_entry_pc, token,
                          s_content_token, extension);
    else
        n = std::snprintf(path, sizeof path, "%s%sstate_%08X%s%s_slot%02d.%s", s_dir, sep, s_entry_pc, token,
                          s_content_token, slot, extension);
    if (n < 0 || size_t(n) >= sizeof path || size_t(n) >= cap)
        return 0;
    std::memcpy(out, path, size_t(n) + 1);
    return 1;
}

int savestate_format_slot_path(int slot, const char* extension, char* out, size_t cap)
{
    return savestate_format_disc_slot_path(slot, savestate_disc_scope(), extension, out, cap);
}

int savestate_slot_path(int slot, char* out, size_t cap) { return savestate_format_slot_path(slot, "pst", out, cap); }
int savestate_thumb_path(int slot, char* out, size_t cap)
{
    return savestate_format_slot_path(slot, "thumb", out, cap);
}
int savestate_hd_path(int slot, char* out, size_t cap) { return savestate_format_slot_path(slot, "hdres", out, cap); }

void savestate_set_disc_roster(const int* disc_numbers, int count)
{
    s_disc_roster_count = 0;
    for (int i = 0; disc_numbers && i < count && s_disc_roster_count < kRosterMax; ++i)
        if (disc_numbers[i] > 0)
            s_disc_roster[s_disc_roster_count++] = disc_numbers[i];
}

void savestate_set_cross_disc(int enabled) { s_cross_disc_off = enabled ? 0 : 1; }

int savestate_disc_roster_position(int disc)
{
    for (int i = 0; disc > 0 && i < s_disc_roster_count; ++i)
        if (s_disc_roster[i] == disc)
            return i + 1;
    return 0;
}

namespace {

bool disc_slot_file(int slot, int disc, struct stat* st)
{
    char path[kPathCap];
    return savestate_format_disc_slot_path(slot, disc, "pst", path, sizeof path) && regular_nonempty(path, st);
}

// The disc whose files a slot shows; the inserted one when 0.
int view_disc(int slot)
{
    const int d = savestate_slot_disc(slot);
    return d > 0 ? d : savestate_disc_scope();
}

}  // namespace

int savestate_slot_disc(int slot)
{
    const int inserted = savestate_disc_scope();
    if (inserted < 1)
        return 0;
    struct stat st {};
    if (disc_slot_file(slot, inserted, &st))
        return inserted;
    // A state of another disc is offered only where a load can mount it;
    // netplay peers must all load the same disc's state.
    if (s_cross_disc_off || psx_netplay_active())
        return 0;
    int best = 0;
    time_t best_time = 0;
    for (int i = 0; i < s_disc_roster_count; ++i) {
        const int d = s_disc_roster[i];
        if (d == inserted || !disc_slot_file(slot, d, &st))
            continue;
        if (!best || st.st_mtime > best_time) {
            best = d;
            best_time = st.st_mtime;
        }
    }
    return best;
}

int savestate_slot_exists(int slot)
{
    struct stat st {};
    return disc_slot_file(slot, view_disc(slot), &st) ? 1 : 0;
}

int savestate_slot_mtime(int slot, time_t* out_time)
{
    struct stat st {};
    if (!disc_slot_file(slot, view_disc(slot), &st))
        return 0;
    if (out_time)
        *out_time = st.st_mtime;
    return 1;
}

int savestate_read_slot(int slot, uint8_t** data_out, size_t* size_out)
{
    if (!data_out || !size_out)
        return 0;
    *data_out = nullptr;
    *size_out = 0;
    char path[kPathCap];
    if (!savestate_slot_path(slot, path, sizeof path))
        return 0;
    std::string why;
    bool missing = false;
    if (!read_regular(path, 1, kBootStateMaxBytes, data_out, size_out, &missing, why)) {
        if (!missing)
            report("slot state", why);
        return 0;
    }
    return 1;
}

int savestate_read_state_file(const char* path, uint8_t** data_out, size_t* size_out, char* why, size_t why_cap)
{
    if (why && why_cap)
        why[0] = 0;
    if (!data_out || !size_out)
        return 0;
    std::string text;
    bool missing = false;
    if (read_regular(path ? path : "", 1, kBootStateMaxBytes, data_out, size_out, &missing, text))
        return 1;
    if (why && why_cap)
        std::snprintf(why, why_cap, "%s", text.c_str());
    return 0;
}

int savestate_write_slot(int slot, const uint8_t* data, size_t size)
{
    char path[kPathCap];
    if (!savestate_slot_path(slot, path, sizeof path) || !data || !size) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, s_dir, s_configured);
        return 0;
    }
    ensure_dir(s_dir);
    if (ostrel_atomic_file_store_any_name(path, data, size) != 1) {
        std::fprintf(stderr, "savestate: write_slot publish('%s') failed: %s\n", path,
                     std::strerror(ostrel_atomic_file_last_error()));
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int slot, char* reason, size_t reason_cap)
{
    auto say = [&](const char* text) {
        if (reason && reason_cap)
            std::snprintf(reason, reason_cap, "%s", text);
    };
    say("");
    if (!s_configured) {
        say("not_configured");
        return 0;
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    char path[kPathCap];
    std::string why;
    bool missing = false;
    if (!savestate_format_disc_slot_path(slot, view_disc(slot), "pst", path, sizeof path) ||
        !read_regular(path, 1, kBootStateMaxBytes, &data, &size, &missing, why)) {
        if (!missing && !why.empty())
            report("slot state", why);
        say("missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(data, size, s_bios_checksum, s_entry_pc, reason, reason_cap);
    std::free(data);
    return ok;
}

int state_file_header_ok(const char* path)
{
    HostUserFile result = HostUserFile::Refused;
    std::string why;
    uint8_t head[kHeaderPeek];
    const long got = read_head(path, head, sizeof head, &result, why);
    if (got < 0) {
        if (result != HostUserFile::Missing)
            report("state file", why);
        return 0;
    }
    return boot_state_check_buffer(head, size_t(got), s_bios_checksum, s_entry_pc, nullptr, 0);
}

void savestate_thumb_pixels(uint32_t* out_argb, uint32_t disabled_pixel)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint32_t w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    if (info.disabled) {
        std::fill(out_argb, out_argb + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, disabled_pixel);
        return;
    }
    uint32_t xs[SAVESTATE_THUMB_W];
    for (uint32_t x = 0; x < SAVESTATE_THUMB_W; ++x)
        xs[x] = x * w / SAVESTATE_THUMB_W;
    for (uint32_t y = 0; y < SAVESTATE_THUMB_H; ++y, out_argb += SAVESTATE_THUMB_W)
        gpu_display_row_argb(&info, y * h / SAVESTATE_THUMB_H, xs, SAVESTATE_THUMB_W, out_argb);
}

int savestate_capture_thumb(int slot)
{
    char path[kPathCap];
    if (!savestate_thumb_path(slot, path, sizeof path))
        return 0;
    static uint8_t file[SAVESTATE_THUMB_BYTES];
    static uint32_t argb[SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
    std::memcpy(file, "PSTH", 4);
    put_u32(file + 4, SAVESTATE_THUMB_W);
    put_u32(file + 8, SAVESTATE_THUMB_H);
    savestate_thumb_pixels(argb, 0xFF000000u);
    for (size_t i = 0; i < size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H; ++i)
        put_u32(file + 12 + 4 * i, argb[i]);
    ensure_dir(s_dir);
    OstrelAtomicFile* f = ostrel_atomic_file_begin(path, SAVESTATE_THUMB_BYTES);
    bool ok = f != nullptr;
    if (f && !ostrel_atomic_file_write(f, file, sizeof file)) {
        ostrel_atomic_file_abort(f);
        ok = false;
    } else if (f) {
        ok = ostrel_atomic_file_commit(f) == 1;
    }
    if (!ok) {
        std::fprintf(stderr, "savestate: slot %d thumbnail %s not written: %s\n", slot, path,
                     std::strerror(ostrel_atomic_file_last_error()));
        drop_stale_sidecar("thumbnail", path);
    }
    return ok ? 1 : 0;
}

int savestate_read_thumb(int slot, uint32_t* out_argb, uint32_t out_w, uint32_t out_h)
{
    if (!out_argb || out_w != SAVESTATE_THUMB_W || out_h != SAVESTATE_THUMB_H)
        return 0;
    char path[kPathCap];
    if (!savestate_format_disc_slot_path(slot, view_disc(slot), "thumb", path, sizeof path))
        return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool missing = false;
    std::string why;
    if (!read_regular(path, SAVESTATE_THUMB_BYTES, SAVESTATE_THUMB_BYTES, &data, &size, &missing, why)) {
        if (!missing)
            report("thumbnail", why);
        return 0;
    }
    int ok = 0;
    if (std::memcmp(data, "PSTH", 4) != 0)
        report("thumbnail", std::string(path) + " does not start with PSTH");
    else if (get_u32(data + 4) != SAVESTATE_THUMB_W || get_u32(data + 8) != SAVESTATE_THUMB_H)
        report("thumbnail", std::string(path) + " is " + std::to_string(get_u32(data + 4)) + "x" +
                                std::to_string(get_u32(data + 8)) + ", not 128x96");
    else {
        for (size_t i = 0; i < size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H; ++i)
            out_argb[i] = get_u32(data + 12 + 4 * i);
        ok = 1;
    }
    std::free(data);
    return ok;
}

int savestate_hd_residency_capture(uint8_t** out_data, size_t* out_size)
{
    *out_data = nullptr;
    *out_size = 0;
    if (!s_hd.save || !s_hd.save(out_data, out_size) || !*out_data || !*out_size) {
        std::free(*out_data);
        *out_data = nullptr;
        *out_size = 0;
        return 0;
    }
    return 1;
}

int savestate_hd_residency_apply(const uint8_t* data, size_t size)
{
    return data && size && s_hd.load && s_hd.load(data, size) ? 1 : 0;
}

int savestate_write_hd_residency(int slot)
{
    char path[kPathCap];
    if (!savestate_hd_path(slot, path, sizeof path))
        return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!s_hd.save || !s_hd.save(&data, &size) || !data || !size) {
        std::free(data);
        // An old record would be applied to the new state: it goes.
        drop_stale_sidecar("residency", path);
        return 1;
    }
    ensure_dir(s_dir);
    const int ok = size <= kBootStateMaxBytes && ostrel_atomic_file_store_any_name(path, data, size) == 1;
    if (!ok) {
        std::fprintf(stderr, "savestate: slot %d residency file %s not written\n", slot, path);
        drop_stale_sidecar("residency", path);
    }
    std::free(data);
    return ok ? 1 : 0;
}

int savestate_read_hd_residency(int slot)
{
    char path[kPathCap];
    if (!savestate_hd_path(slot, path, sizeof path))
        return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool missing = false;
    std::string why;
    if (!read_regular(path, 1, kBootStateMaxBytes, &data, &size, &missing, why)) {
        if (missing)
            return 1;
        report("residency file", why);
        return 0;
    }
    const int ok = s_hd.load && s_hd.load(data, size);
    std::free(data);
    if (!ok)
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     slot);
    return ok ? 1 : 0;
}
}
