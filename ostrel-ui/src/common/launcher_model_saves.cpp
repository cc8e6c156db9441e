// Native saves. An import writes "<save>.import.tmp" (created exclusively,
// flushed to disk), refreshes "<save>.bak" from the current save the same
// way, and renames the temporary over the save, then flushes the folder:
// a crash at any point leaves the old save or the new one, whole. A
// temporary left by a crashed import is removed first, so one crash does
// not block every later import.
#include "launcher_model_saves.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ostrel_atomic_file.h"

namespace {

constexpr size_t kPathCap = 600;
constexpr int kClearBackups = 99;
constexpr size_t kBlock = 8192;

// Every byte of in appended to out; false on a read or write error.
bool pump(FILE* in, FILE* out)
{
    char buf[kBlock];
    for (;;) {
        const size_t n = fread(buf, 1, sizeof buf, in);
        if (n > 0 && fwrite(buf, 1, n, out) != n) return false;
        if (n < sizeof buf) return !ferror(in);
    }
}

// Without an expected size a save is still a small file; anything larger
// is no save of a game this launcher starts.
constexpr long kMaxSaveBytes = 64L << 20;

bool given(const char* s) { return s && *s; }

// Opens only a regular file: a folder or device is never a save, and a
// FIFO in its place cannot hang the launcher (opened non-blocking).
FILE* open_regular(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// Reads f whole into a new heap buffer (1 byte for an empty file) and
// closes it; errno is EFBIG for a file over max_bytes.
bool read_whole(FILE* f, size_t max_bytes, uint8_t** out_data, size_t* out_len)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0 || (unsigned long long)st.st_size > max_bytes) {
        fclose(f);
        errno = EFBIG;
        return false;
    }
    const size_t n = (size_t)st.st_size;
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (!buf) {
        fclose(f);
        errno = ENOMEM;
        return false;
    }
    errno = 0;
    const size_t got = n ? fread(buf, 1, n, f) : 0;
    // A file that grew or shrank while read is not taken.
    const bool ok = got == n && fgetc(f) == EOF && !ferror(f);
    const int err = errno ? errno : EIO;
    fclose(f);
    if (!ok) {
        free(buf);
        errno = err;
        return false;
    }
    *out_data = buf;
    *out_len = n;
    return true;
}

void sync_parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Copies src into a file created exclusively at tmp and flushed; the
// temporary is removed on any failure.
bool copy_to_new_file(FILE* in, const std::string& tmp)
{
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        fclose(in);
        return false;
    }
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        close(fd);
        unlink(tmp.c_str());
        fclose(in);
        return false;
    }
    // Flush before closing so that the rename publishes whole contents.
    bool ok = pump(in, out);
    ok = fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    ok = fclose(in) == 0 && ok;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// A folder may hold "<file>.import.tmp" or "<file>.bak.tmp" from a killed
// import of this very target; nothing else writes those names.
void remove_stale(const std::string& tmp)
{
    struct stat st;
    if (lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(tmp.c_str());
}

}  // namespace

bool lm_is_dir_utf8(const char* path)
{
    struct stat st;
    return given(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool lm_make_parent_dirs(const char* path)
{
    if (!path) return false;
    const size_t n = strlen(path);
    if (n >= kPathCap) return false;
    std::string p(path, n);
    const size_t root = (!p.empty() && (p[0] == '/' || p[0] == '\\')) ? 1 : 0;
    const size_t last = p.find_last_of("/\\");
    if (last == std::string::npos || last < root) return true;
    const std::string parent = last == 0 ? "/" : p.substr(0, last);
    if (lm_is_dir_utf8(parent.c_str())) return true;
    for (size_t i = root; i <= last; ++i) {
        if (i == last || p[i] == '/' || p[i] == '\\') {
            const std::string prefix = p.substr(0, i);
            if (!prefix.empty()) mkdir(prefix.c_str(), 0755);
        }
    }
    return lm_is_dir_utf8(parent.c_str());
}

bool lm_copy_open_files(FILE* in, FILE* out)
{
    if (!in || !out) {
        if (in) fclose(in);
        if (out) fclose(out);
        return false;
    }
    bool ok = pump(in, out);
    ok = fclose(out) == 0 && ok;
    ok = fclose(in) == 0 && ok;
    return ok;
}

bool lm_copy_file(const char* src, const char* dst)
{
    if (!given(src) || !given(dst)) return false;
    FILE* in = open_regular(src);
    if (!in) {
        fprintf(stderr, "[launcher] Could not copy %s: %s\n", src,
                errno == EISDIR ? "not a regular file" : strerror(errno));
        return false;
    }
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!read_whole(in, (size_t)kMaxSaveBytes, &data, &len)) {
        if (errno == EFBIG)
            fprintf(stderr, "[launcher] Could not copy %s: over the limit of %ld bytes\n", src, kMaxSaveBytes);
        else
            fprintf(stderr, "[launcher] Could not copy %s: %s\n", src, strerror(errno ? errno : EIO));
        return false;
    }
    // Through the crash-safe writer: a copy that fails halfway leaves the
    // old destination whole rather than truncated.
    const bool ok = lm_write_file_atomic(dst, data, len, 0);
    const int err = errno;
    free(data);
    if (!ok) fprintf(stderr, "[launcher] Could not copy %s to %s: %s\n", src, dst, strerror(err));
    return ok;
}

bool lm_import_file_atomic(const char* src, const char* dst)
{
    if (!given(src) || !given(dst)) return false;
    const std::string target = dst;
    const std::string tmp = target + ".import.tmp";
    const std::string bak = target + ".bak";
    const std::string bak_tmp = bak + ".tmp";
    if (tmp.size() >= kPathCap || bak_tmp.size() >= kPathCap) return false;
    FILE* in = open_regular(src);
    if (!in) return false;
    if (!lm_make_parent_dirs(dst)) {
        fclose(in);
        return false;
    }
    remove_stale(tmp);
    if (!copy_to_new_file(in, tmp)) return false;
    // The backup is replaced in one step too, so it is never half a save.
    errno = 0;
    FILE* cur = open_regular(dst);
    if (cur) {
        remove_stale(bak_tmp);
        if (!copy_to_new_file(cur, bak_tmp) || rename(bak_tmp.c_str(), bak.c_str()) != 0) {
            unlink(bak_tmp.c_str());
            unlink(tmp.c_str());
            return false;
        }
    } else if (errno != ENOENT) {
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), dst) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    sync_parent_of(target);
    return true;
}

bool lm_write_file_atomic(const char* path, const void* data, size_t len, int flags)
{
    if (!given(path) || (!data && len)) {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    const bool exists = lstat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    if (exists && (flags & LM_WRITE_NO_REPLACE)) {
        errno = EEXIST;
        return false;
    }
    // The shared writer: a temporary of its own made afresh, synced, renamed
    // in one step, the file's permission bits kept.
    if (exists && (flags & LM_WRITE_BACKUP)) {
        uint8_t* old = nullptr;
        size_t old_len = 0;
        errno = 0;
        if (!lm_read_regular_file(path, (size_t)kMaxSaveBytes, &old, &old_len)) {
            errno = errno ? errno : EIO;
            return false;
        }
        const std::string bak = std::string(path) + ".bak";
        const int stored = ostrel_atomic_file_store_any_name(bak.c_str(), old, old_len);
        free(old);
        if (stored != 1) {
            errno = ostrel_atomic_file_last_error();
            return false;
        }
    }
    const int stored = (flags & LM_WRITE_NO_REPLACE) ? ostrel_atomic_file_create_any_name(path, data, len)
                                                       : ostrel_atomic_file_store_any_name(path, data, len);
    if (stored != 1) {
        errno = ostrel_atomic_file_last_error();
        return false;
    }
    return true;
}

bool lm_save_file(const char* path, const void* data, size_t len)
{
    if (lm_write_file_atomic(path, data, len, 0)) return true;
    fprintf(stderr, "[launcher] Could not save %s: %s\n", given(path) ? path : "(no file)", strerror(errno));
    return false;
}

bool lm_read_regular_file(const char* path, size_t max_bytes, uint8_t** out_data, size_t* out_len)
{
    if (!given(path) || !out_data || !out_len) return false;
    FILE* f = open_regular(path);
    if (!f) return false;
    return read_whole(f, max_bytes, out_data, out_len);
}

const char* launcher_model_native_save_path(const LauncherModel* m)
{
    if (!m) return nullptr;
    if (m->native_save_path_cb) return m->native_save_path_cb(m->native_save_path_ctx, m->rom_full);
    return m->sram_path;
}

long launcher_native_save_size(const char* path)
{
    if (!given(path)) return -1;
    FILE* f = open_regular(path);
    if (!f) return -1;
    long n = -1;
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    fclose(f);
    return n;
}

void launcher_model_import_sram(LauncherModel* m, const char* src)
{
    const char* dst = launcher_model_native_save_path(m);
    if (!given(dst) || !given(src)) return;
    if (strcmp(src, dst) == 0) {
        safe_copy(m->sram_status, sizeof m->sram_status, "That file is already the current save.");
        return;
    }
    const long n = launcher_native_save_size(src);
    if (n <= 0 || (m->native_save_bytes && (size_t)n != m->native_save_bytes)) {
        if (m->native_save_bytes)
            snprintf(m->sram_status, sizeof m->sram_status,
                     "Save import rejected: %ld bytes; expected %zu native save bytes.", n, m->native_save_bytes);
        else
            safe_copy(m->sram_status, sizeof m->sram_status, "Save import rejected: the file is empty or unreadable.");
        fprintf(stderr, "[launcher:save-import] rejected source=\"%s\" target=\"%s\" bytes=%ld expected=%zu\n", src,
                dst, n, m->native_save_bytes);
        return;
    }
    if (!m->native_save_bytes && n > kMaxSaveBytes) {
        safe_copy(m->sram_status, sizeof m->sram_status, "Save import rejected: the file is larger than 64 MiB.");
        fprintf(stderr, "[launcher:save-import] rejected source=\"%s\" target=\"%s\" bytes=%ld expected=%zu\n", src,
                dst, n, m->native_save_bytes);
        return;
    }
    if (lm_import_file_atomic(src, dst)) {
        snprintf(m->sram_status, sizeof m->sram_status, "Imported %ld native save bytes.", n);
        fprintf(stderr, "[launcher:save-import] imported source=\"%s\" target=\"%s\" bytes=%ld\n", src, dst, n);
    } else {
        safe_copy(m->sram_status, sizeof m->sram_status, "Could not import the save; the existing save was kept.");
        fprintf(stderr, "[launcher:save-import] failed source=\"%s\" target=\"%s\"\n", src, dst);
    }
}

void launcher_model_clear_sram(LauncherModel* m)
{
    const char* path = launcher_model_native_save_path(m);
    if (!given(path)) return;
    const char* kKept = "Could not clear the save; it was kept.";
    const std::string bak = std::string(path) + ".bak";
    if (bak.size() >= kPathCap) {
        safe_copy(m->sram_status, sizeof m->sram_status, kKept);
        return;
    }
    FILE* in = open_regular(path);
    if (!in) return;  // no save: nothing to clear
    const std::string bak_tmp = bak + ".tmp";
    remove_stale(bak_tmp);
    if (!copy_to_new_file(in, bak_tmp)) {
        unlink(bak_tmp.c_str());
        safe_copy(m->sram_status, sizeof m->sram_status, kKept);
        return;
    }
    // An earlier backup is kept under the first free number, so clearing
    // twice never loses the save before last.
    struct stat st;
    if (lstat(bak.c_str(), &st) == 0) {
        std::string numbered;
        for (int n = 1; n <= kClearBackups && numbered.empty(); ++n) {
            const std::string c = bak + "." + std::to_string(n);
            if (lstat(c.c_str(), &st) != 0) numbered = c;
        }
        if (numbered.empty() || numbered.size() >= kPathCap || rename(bak.c_str(), numbered.c_str()) != 0) {
            fprintf(stderr, "[launcher] %s: not cleared (no room for another backup)\n", path);
            unlink(bak_tmp.c_str());
            safe_copy(m->sram_status, sizeof m->sram_status,
                      "Could not clear the save: no room for another backup; it was kept.");
            return;
        }
    }
    if (rename(bak_tmp.c_str(), bak.c_str()) != 0 || unlink(path) != 0) {
        unlink(bak_tmp.c_str());
        safe_copy(m->sram_status, sizeof m->sram_status, kKept);
        return;
    }
    sync_parent_of(path);
    safe_copy(m->sram_status, sizeof m->sram_status, "Save cleared; a backup was kept beside it.");
}
