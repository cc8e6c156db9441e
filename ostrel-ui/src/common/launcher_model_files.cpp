// Sidecar files of the launcher model and the lookup of the last chosen
// image. Every write is crash-safe: a temporary beside the target, written
// whole, synced, renamed over the target and the folder synced, so an
// interrupted write leaves one whole version. Readers refuse what is not a
// regular file or is larger than any path list, and say so in one line.
#include "launcher_model_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_model.h"

namespace {

// The flag is kept apart from the buffer so that an empty override differs from none: with "" set,
// lm_running_exe_dir fails instead of asking the system.
char s_exe_dir_override[1024];
bool s_exe_dir_overridden = false;

// Loops because write may take only part of the buffer; an interrupted call is retried from the
// same position. After a false return the file may hold a partial text, so the caller discards it.
bool write_all(int fd, const char* p, size_t n)
{
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Folder of the path by example: "a/b.cfg" gives "a", "/b.cfg" gives "/", and "b.cfg" gives ".".
// Failures are ignored, since the rename or removal has already happened by then.
void sync_parent(const std::string& path)
{
    const size_t cut = path.find_last_of('/');
    const std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool ends_with_sep(const char* s)
{
    const size_t n = strlen(s);
    return n && (s[n - 1] == '/' || s[n - 1] == '\\');
}

// Returns a pointer into the argument, not a copy; lm_persist_setup_sidecars subtracts the two
// pointers to get the folder's length. A path ending in a separator yields "".
const char* last_component(const char* p)
{
    const char* a = strrchr(p, '/');
    const char* b = strrchr(p, '\\');
    const char* sep = a > b ? a : b;
    return sep ? sep + 1 : p;
}

// A writer killed between creating its temporary and the rename leaves
// "name.tmp.<pid>" behind; the next write of the same file removes those
// whose process is gone.
void remove_stale_temporaries(const std::string& path)
{
    const size_t cut = path.find_last_of('/');
    const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
    const std::string prefix = (cut == std::string::npos ? path : path.substr(cut + 1)) + ".tmp.";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        char* end = nullptr;
        const long pid = strtol(e->d_name + prefix.size(), &end, 10);
        // Only a suffix that is wholly a positive number counts as a process id, so
        // "rom.cfg.tmp.12x" is left alone. This process's own name is skipped here and dealt with
        // when the temporary is created.
        if (pid <= 0 || !end || *end || pid == (long)getpid()) continue;
        // Signal 0 delivers nothing and only probes for the process. A refusal for lack of
        // permission still means it is alive, so the file goes only on ESRCH.
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

}  // namespace

bool lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value)
{
    if (!name || !*name) return false;
    std::string path;
    if (dir && *dir) {
        path = dir;
        if (!ends_with_sep(dir)) path += '/';
    }
    path += name;
    // Matches the 1100-byte path buffer in lm_persist_cart_rom, less its terminator.
    if (path.size() > 1099) return false;
    // Clearing a value that was never saved counts as success, so a file that is already gone is
    // no error.
    if (!value || !*value) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            fprintf(stderr, "[launcher] Could not save %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        sync_parent(path);
        return true;
    }
    remove_stale_temporaries(path);
    const std::string tmp = path + ".tmp." + std::to_string((long)getpid());
    // The working folder may be shared: a link planted at the temporary's
    // name is never followed. The name carries this process's id, so what
    // is there already is no other writer's: only that name goes, and the
    // file is made afresh.
    const int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(tmp.c_str(), kNew, 0644);
    if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0) fd = open(tmp.c_str(), kNew, 0644);
    if (fd < 0) {
        fprintf(stderr, "[launcher] Could not save %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::string text = value;
    text += '\n';
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // pointing at incomplete contents.
    bool ok = write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
    const int err = errno;
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    ok = (close(fd) == 0) && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        const int e = errno ? errno : err;
        unlink(tmp.c_str());
        fprintf(stderr, "[launcher] Could not finish saving %s: %s\n", path.c_str(), e ? strerror(e) : "write failed");
        return false;
    }
    // Makes the rename itself durable, as syncing the file does not cover its folder entry.
    sync_parent(path);
    return true;
}

bool lm_read_first_line(const char* path, char* out, size_t cap)
{
    if (!out || cap == 0) return false;
    out[0] = 0;
    if (!path || !*path) return false;
    // Non-blocking so a FIFO in its place cannot hang the launcher.
    const int f = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f < 0) return false;
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "[launcher] %s is not a regular file; ignoring it\n", path);
        close(f);
        return false;
    }
    // Checked before the allocation below, which takes its size from the file.
    if ((size_t)st.st_size > kLmSidecarMaxBytes) {
        fprintf(stderr, "[launcher] %s is larger than %zu bytes; ignoring it\n", path, kLmSidecarMaxBytes);
        close(f);
        return false;
    }
    std::string text((size_t)st.st_size, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = read(f, &text[got], text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(f);
    // The file may have shrunk since fstat, so the text is cut to the bytes actually read.
    text.resize(got);
    // Without a line end the search gives npos, and substr then takes the whole text.
    const size_t nl = text.find('\n');
    std::string line = text.substr(0, nl);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return false;
    safe_copy(out, cap, line.c_str());
    return true;
}

void lm_set_running_exe_dir(const char* dir)
{
    s_exe_dir_overridden = dir != nullptr;
    safe_copy(s_exe_dir_override, sizeof s_exe_dir_override, dir);
}

bool lm_running_exe_dir(char* out, size_t cap)
{
    if (!out || cap == 0) return false;
    out[0] = 0;
    char exe[PATH_MAX + 1];
    if (s_exe_dir_overridden) {
        // A folder that does not fit is refused rather than cut, since a shortened path would name
        // another place.
        if (!s_exe_dir_override[0] || strlen(s_exe_dir_override) >= cap) return false;
        safe_copy(out, cap, s_exe_dir_override);
        return true;
    }
    // readlink adds no terminator; one byte is held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    char* sep = strrchr(exe, '/');
    if (!sep) return false;
    *sep = 0;
    if ((size_t)(sep - exe) >= cap) return false;
    safe_copy(out, cap, exe);
    return true;
}

// Tests by really opening the path, so permissions count. Folders pass as well as regular files;
// devices, sockets and FIFOs do not.
bool lm_path_readable(const char* path)
{
    if (!path || !*path) return false;
    // Non-blocking: a FIFO given as an image must not hold the launcher.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    close(fd);
    return ok;
}

bool lm_path_exists(const char* path) { return lm_path_readable(path); }

// A name that already carries a folder or drive is used whole and dir is ignored: with dir "/opt",
// "rom.cfg" becomes "/opt/rom.cfg" but "saves/rom.cfg" stays as it is.
bool lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t cap)
{
    if (!out || cap == 0) return false;
    out[0] = 0;
    if (!name || !*name) return false;
    const bool as_is = strchr(name, '/') || strchr(name, '\\') || (strlen(name) > 2 && name[1] == ':');
    std::string p;
    if (as_is || !dir || !*dir) {
        p = name;
    } else {
        p = dir;
        p += '/';
        p += name;
    }
    if (p.empty() || p.size() >= cap) return false;
    safe_copy(out, cap, p.c_str());
    return true;
}

bool lm_same_cache_name(const char* a, const char* b) { return lps_streq_ci(last_component(a), last_component(b)); }

// Tries the working folder first, then the executable's. A sidecar naming an image that can no
// longer be opened is passed over, so a stale one does not hide a good one in the second folder.
bool lm_try_cached_rom_name(const char* name, char* out, size_t out_cap)
{
    char exe_dir[1024];
    const bool have_exe = lm_running_exe_dir(exe_dir, sizeof exe_dir);
    const char* dirs[2] = {nullptr, have_exe ? exe_dir : nullptr};
    char cand[1024];
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && !have_exe) break;
        if (!lm_cache_candidate_path(dirs[i], name, cand, sizeof cand)) continue;
        char line[1024];
        if (lm_read_first_line(cand, line, sizeof line) && lm_path_readable(line)) {
            safe_copy(out, out_cap, line);
            return true;
        }
    }
    return false;
}

// False also when initial_rom is already usable: out is then left untouched and the caller keeps
// its own path. Otherwise the game's configured name goes first, then "rom.cfg" and "disc.cfg",
// each skipped if its last component equals the name already tried.
bool lm_load_cached_rom_path(const OstrelLauncherCGameInfo* game, const char* initial_rom, char* out, size_t out_cap)
{
    if (lm_path_readable(initial_rom)) return false;
    const char* first = game && game->rom_cache_path && *game->rom_cache_path ? game->rom_cache_path : "rom.cfg";
    if (lm_try_cached_rom_name(first, out, out_cap)) return true;
    if (!lm_same_cache_name(first, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", out, out_cap)) return true;
    if (!lm_same_cache_name(first, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", out, out_cap)) return true;
    return false;
}

bool lm_compose_disc_cfg(const LauncherModel* m, char* out, size_t cap)
{
    if (!m || !out || cap == 0 || m->num_discs <= 1) return false;
    std::string text;
    for (int i = 0; i < m->num_discs; ++i) {
        const char* p = launcher_model_disc_path(m, i);
        // Reserves one byte for the line end and one for the terminator. With cap 4160, two paths
        // of 2079 bytes just fit: 2079 + 1 + 2079 + 1 = 4160.
        if (text.size() + strlen(p) + 1 + 1 > cap) return false;
        if (i) text += '\n';
        text += p;
    }
    if (launcher_model_discs_ready_count(m) < 1) return false;
    safe_copy(out, cap, text.c_str());
    return true;
}

void lm_persist_cart_rom(const LauncherModel* m)
{
    if (!m || m->host_persists_paths || m->setup_wizard_supported || m->num_discs > 1) return;
    if (m->profile && m->profile->verify.mode == 1) return;
    if (!lm_path_readable(m->rom_full)) return;
    // Where the game has a known fingerprint, only an image that matched it is remembered.
    if (launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) return;
    char full[PATH_MAX];
    // The resolved absolute path stays valid when the launcher is next started from another
    // folder. The limit of 1023 fits the 1024-byte line buffer in lm_try_cached_rom_name.
    if (!realpath(m->rom_full, full) || strlen(full) > 1023) return;
    char cand[1100];
    if (lm_cache_candidate_path(nullptr, m->rom_cache_path, cand, sizeof cand))
        lm_write_sidecar_in_dir(nullptr, cand, full);
    char exe_dir[1024];
    // A name with its own folder gives the same candidate for both places, so the second write
    // would only repeat the first.
    const bool as_is = strchr(m->rom_cache_path, '/') || strchr(m->rom_cache_path, '\\');
    if (!as_is && lm_running_exe_dir(exe_dir, sizeof exe_dir) &&
        lm_cache_candidate_path(exe_dir, m->rom_cache_path, cand, sizeof cand))
        lm_write_sidecar_in_dir(nullptr, cand, full);
}

void lm_persist_setup_sidecars(LauncherModel* m)
{
    if (!m) return;
    // Null here makes the sidecar writer remove the file, so clearing a choice in the model also
    // clears what was saved.
    const char* rom = m->rom_full[0] ? m->rom_full : nullptr;
    const char* bios = m->has_bios && m->s.bios_path[0] ? m->s.bios_path : nullptr;
    char disc_text[4160];
    // With a single disc, or when no set can be composed, disc.cfg receives the same path as
    // rom.cfg.
    const char* disc = lm_compose_disc_cfg(m, disc_text, sizeof disc_text) ? disc_text : rom;
    if (!m->host_persists_paths) {
        char dirs[3][1024];
        int nd = 0;
        dirs[nd++][0] = 0;  // the working directory
        if (lm_running_exe_dir(dirs[nd], sizeof dirs[nd])) ++nd;
        if (m->relaunch_exe[0]) {
            const char* base = last_component(m->relaunch_exe);
            // n counts the separator too, so the folder is n - 1 bytes: "/opt/app/run" gives n = 9
            // and copies "/opt/app". "/run" gives n = 1, an empty folder replaced by "/" below. A
            // bare "run" gives 0 and adds no folder.
            const size_t n = (size_t)(base - m->relaunch_exe);
            if (n > 0 && n - 1 < sizeof dirs[nd]) {
                memcpy(dirs[nd], m->relaunch_exe, n - 1);
                dirs[nd][n - 1] = 0;
                if (n - 1 == 0) safe_copy(dirs[nd], sizeof dirs[nd], "/");
                ++nd;
            }
        }
        for (int i = 0; i < nd; ++i) {
            lm_write_sidecar_in_dir(dirs[i], "rom.cfg", rom);
            lm_write_sidecar_in_dir(dirs[i], "disc.cfg", disc);
            lm_write_sidecar_in_dir(dirs[i], "bios.cfg", bios);
        }
    }
    // The callbacks run even when the host keeps the paths itself and no sidecar was written. A
    // disc set without its own callback falls back to the single-image one, and unset paths are
    // passed as "" rather than null.
    if (m->num_discs > 1 && m->persist_setup_discs_cb) {
        const char* paths[8];
        const int n = m->num_discs < 8 ? m->num_discs : 8;
        for (int i = 0; i < n; ++i) paths[i] = launcher_model_disc_path(m, i);
        m->persist_setup_discs_cb(m->persist_setup_ctx, paths, n, bios ? bios : "");
    } else if (m->persist_setup_cb) {
        m->persist_setup_cb(m->persist_setup_ctx, rom ? rom : "", bios ? bios : "");
    }
}
