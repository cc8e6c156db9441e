#include "ostrel_atomic_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h> // renameat2, RENAME_NOREPLACE
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr unsigned kNameAttempts = 16;
// Room after the target path for ".tmp-<pid>-<address>-<attempt>".
constexpr size_t kTemporarySuffixRoom = 64;
// Linux moves at most about 2 GiB per write(2).
constexpr size_t kMaxChunk = size_t{1} << 30;

// Why the last failed write of this thread failed, for its caller's message.
thread_local int t_last_error;

// Records the error of the step that failed and hands back false.
bool failed_with(int error)
{
    t_last_error = error ? error : EIO;
    return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(const char* text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned lead = *s;
        if (lead < 0x80) {
            ++s;
            continue;
        }
        unsigned length;
        uint32_t code;
        uint32_t smallest;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        for (unsigned k = 1; k < length; ++k) {
            // The terminator fails this test too, so a cut sequence is refused.
            if ((s[k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[k] & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        s += length;
    }
    return true;
}

// Absolute against the current directory, without touching the target: it
// need not exist, and ".." is left to the kernel because a lexical fold is
// wrong across symbolic links.
char* absolute_path(const char* path, size_t length)
{
    if (path[0] == '/')
        return strdup(path);
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return nullptr;
    const size_t cwd_length = strlen(cwd);
    const bool has_slash = cwd_length > 0 && cwd[cwd_length - 1] == '/';
    char* result = nullptr;
    if (length <= SIZE_MAX - cwd_length - 2 - kTemporarySuffixRoom) {
        result = static_cast<char*>(malloc(cwd_length + 1 + length + 1));
        if (result) {
            memcpy(result, cwd, cwd_length);
            size_t at = cwd_length;
            if (!has_slash)
                result[at++] = '/';
            memcpy(result + at, path, length + 1);
        }
    }
    free(cwd);
    return result;
}

void release(OstrelAtomicFile* file)
{
    if (file->stream)
        fclose(file->stream);
    if (file->owns_temporary && file->temporary)
        unlink(file->temporary);
    free(file->target);
    free(file->temporary);
    free(file);
}

enum class OpenResult { opened, exists, failed };

OpenResult open_exclusive(OstrelAtomicFile* file)
{
    int fd;
    do {
        fd = open(file->temporary, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failed_with(errno);
        return errno == EEXIST ? OpenResult::exists : OpenResult::failed;
    }
    if (file->mode != NATIVE_EXCLUSIVE_CREATE)
        file->owns_temporary = 1;
    // A file the user made private stays so when it is replaced.
    struct stat st;
    if (file->mode == ATOMIC_REPLACE && stat(file->target, &st) == 0 && S_ISREG(st.st_mode))
        (void)fchmod(fd, st.st_mode & 0777);
    file->stream = fdopen(fd, "wb");
    if (!file->stream) {
        failed_with(errno);
        close(fd);
        return OpenResult::failed;
    }
    return OpenResult::opened;
}

// Reads the decimal or hex digits at *at up to `end`; false when there are
// none or too many for a 64-bit value.
bool take_number(const char*& at, char end, int base, uint64_t* value)
{
    const char* start = at;
    uint64_t v = 0;
    for (; *at && *at != end; ++at) {
        int digit;
        if (*at >= '0' && *at <= '9')
            digit = *at - '0';
        else if (base == 16 && *at >= 'a' && *at <= 'f')
            digit = *at - 'a' + 10;
        else
            return false;
        if (v > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    *value = v;
    return at != start && *at == end;
}

// The process id in a temporary's name "<name>.tmp-<pid>-0x<address>-<attempt>"
// made by atomic_begin for this target; 0 when the name is anything else.
pid_t temporary_owner(const char* entry, const char* name, size_t name_length)
{
    if (strncmp(entry, name, name_length) != 0 || strncmp(entry + name_length, ".tmp-", 5) != 0)
        return 0;
    const char* at = entry + name_length + 5;
    uint64_t pid, address, attempt;
    if (!take_number(at, '-', 10, &pid) || pid == 0 || pid > INT32_MAX)
        return 0;
    if (strncmp(++at, "0x", 2) != 0)
        return 0;
    at += 2;
    if (!take_number(at, '-', 16, &address) || !take_number(++at, '\0', 10, &attempt) || attempt >= kNameAttempts)
        return 0;
    return static_cast<pid_t>(pid);
}

// A writer killed between begin and commit leaves its temporary behind.
// Those of this target whose process is gone are removed; a live writer's,
// this process's own (another thread may be writing) and every other name
// are left alone, as is anything but a regular file.
void remove_stale_temporaries(const char* target)
{
    const char* slash = strrchr(target, '/');
    if (!slash || !slash[1])
        return;
    char* directory = strndup(target, slash == target ? 1 : static_cast<size_t>(slash - target));
    if (!directory)
        return;
    DIR* dir = opendir(directory);
    free(directory);
    if (!dir)
        return;
    const char* name = slash + 1;
    const size_t name_length = strlen(name);
    const pid_t self = getpid();
    while (const dirent* e = readdir(dir)) {
        const pid_t owner = temporary_owner(e->d_name, name, name_length);
        if (owner == 0 || owner == self)
            continue;
        if (kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

OstrelAtomicFile* atomic_begin(const char* path, uint64_t max_bytes, int mode, bool any_name = false)
{
    if (!path || !path[0]) {
        failed_with(EINVAL);
        return nullptr;
    }
    const size_t length = strlen(path);
    // A name ending in '/' can only be a directory.
    if (length > SIZE_MAX - kTemporarySuffixRoom || path[length - 1] == '/') {
        failed_with(EISDIR);
        return nullptr;
    }
    auto* file = static_cast<OstrelAtomicFile*>(calloc(1, sizeof(OstrelAtomicFile)));
    if (!file) {
        failed_with(ENOMEM);
        return nullptr;
    }
    file->limit = max_bytes;
    file->mode = mode;
    file->target = absolute_path(path, length);
    if (!file->target || (!any_name && !valid_utf8(file->target))) {
        failed_with(file->target ? EILSEQ : errno);
        release(file);
        return nullptr;
    }
    remove_stale_temporaries(file->target);
    const size_t capacity = strlen(file->target) + kTemporarySuffixRoom;
    file->temporary = static_cast<char*>(malloc(capacity));
    if (!file->temporary) {
        failed_with(ENOMEM);
        release(file);
        return nullptr;
    }
    if (mode == NATIVE_EXCLUSIVE_CREATE) {
        memcpy(file->temporary, file->target, strlen(file->target) + 1);
        if (open_exclusive(file) == OpenResult::opened)
            return file;
        release(file);
        return nullptr;
    }
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        const int n = snprintf(file->temporary, capacity, "%s.tmp-%lu-%p-%u", file->target,
                               static_cast<unsigned long>(getpid()), static_cast<void*>(file), attempt);
        if (n < 0 || static_cast<size_t>(n) >= capacity) {
            failed_with(ENAMETOOLONG);
            break;
        }
        const OpenResult result = open_exclusive(file);
        if (result == OpenResult::opened)
            return file;
        if (result == OpenResult::failed)
            break;
    }
    release(file);
    return nullptr;
}

// The rename is only durable once the directory entry is on disk.
bool sync_parent_directory(const char* target)
{
    const char* slash = strrchr(target, '/');
    const size_t length = slash == target ? 1 : static_cast<size_t>(slash - target);
    char* directory = strndup(target, length);
    if (!directory)
        return false;
    int fd;
    do {
        fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    free(directory);
    if (fd < 0)
        return failed_with(errno);
    const int rc = fsync(fd);
    const int error = errno;
    close(fd);
    // EINVAL: this filesystem has no directory sync; nothing more can be done.
    return rc == 0 || error == EINVAL || failed_with(error);
}

bool publish(OstrelAtomicFile* file)
{
    if (file->mode == ATOMIC_REPLACE)
        return rename(file->temporary, file->target) == 0 || failed_with(errno);
    if (renameat2(AT_FDCWD, file->temporary, AT_FDCWD, file->target, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return failed_with(errno);
    // No RENAME_NOREPLACE here; link(2) refuses an existing name just as atomically.
    if (link(file->temporary, file->target) != 0)
        return failed_with(errno);
    // The target is complete either way; a failure only leaves a stray name.
    unlink(file->temporary);
    return true;
}

bool write_all(int fd, const void* data, size_t bytes)
{
    const auto* at = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, at, bytes < kMaxChunk ? bytes : kMaxChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed_with(n < 0 ? errno : ENOSPC);
        at += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

int atomic_store(const char* path, const void* data, size_t bytes, int mode, bool any_name = false)
{
    if (!data && bytes != 0)
        return failed_with(EINVAL);
    OstrelAtomicFile* file = atomic_begin(path, bytes, mode, any_name);
    if (!file)
        return 0;
    if (!ostrel_atomic_file_write(file, data, bytes)) {
        ostrel_atomic_file_abort(file);
        return 0;
    }
    return ostrel_atomic_file_commit(file);
}

} // namespace

extern "C" {

OstrelAtomicFile* ostrel_atomic_file_begin(const char* path, uint64_t max_bytes)
{
    return atomic_begin(path, max_bytes, ATOMIC_REPLACE);
}

OstrelAtomicFile* ostrel_atomic_file_begin_create(const char* path, uint64_t max_bytes)
{
    return atomic_begin(path, max_bytes, ATOMIC_CREATE);
}

int ostrel_atomic_file_write(OstrelAtomicFile* file, const void* data, size_t bytes)
{
    if (!file || file->failed)
        return 0;
    if ((!data && bytes != 0) || !file->stream || file->limit - file->written < bytes) {
        file->failed = 1;
        return failed_with(file->stream ? EFBIG : EBADF);
    }
    if (bytes == 0)
        return 1;
    // Exclusive creation has no rename to wait for, so it skips the buffer.
    const bool ok = file->mode == NATIVE_EXCLUSIVE_CREATE
                        ? write_all(fileno(file->stream), data, bytes)
                        : fwrite(data, 1, bytes, file->stream) == bytes || failed_with(errno);
    if (!ok) {
        file->failed = 1;
        return 0;
    }
    file->written += bytes;
    return 1;
}

int ostrel_atomic_file_flush(OstrelAtomicFile* file)
{
    if (!file || file->failed || !file->stream)
        return 0;
    if (fflush(file->stream) != 0 || ferror(file->stream)) {
        failed_with(errno);
        file->failed = 1;
        return 0;
    }
    return 1;
}

int ostrel_atomic_file_commit(OstrelAtomicFile* file)
{
    if (!file)
        return 0;
    // A full disk often shows only here, after fwrite has buffered the
    // bytes: every flush, sync and close result counts.
    bool ok = !file->failed && file->stream;
    if (file->stream) {
        if (ok && (fflush(file->stream) != 0 || ferror(file->stream)))
            ok = failed_with(errno);
        if (ok && fsync(fileno(file->stream)) != 0)
            ok = failed_with(errno);
        if (fclose(file->stream) != 0 && ok)
            ok = failed_with(errno);
        file->stream = nullptr;
    }
    if (ok && file->mode != NATIVE_EXCLUSIVE_CREATE) {
        ok = publish(file);
        if (ok)
            file->owns_temporary = 0; // it is the target now
    }
    // A new name that is not yet durable is reported as a failure.
    if (ok)
        ok = sync_parent_directory(file->target);
    release(file);
    return ok ? 1 : 0;
}

void ostrel_atomic_file_abort(OstrelAtomicFile* file)
{
    if (file)
        release(file);
}

int ostrel_atomic_file_store(const char* path, const void* data, size_t bytes)
{
    return atomic_store(path, data, bytes, ATOMIC_REPLACE);
}

int ostrel_atomic_file_create(const char* path, const void* data, size_t bytes)
{
    return atomic_store(path, data, bytes, ATOMIC_CREATE);
}

int ostrel_file_create_exclusive(const char* path, const void* data, size_t bytes)
{
    return atomic_store(path, data, bytes, NATIVE_EXCLUSIVE_CREATE);
}

int ostrel_atomic_file_store_any_name(const char* path, const void* data, size_t bytes)
{
    return atomic_store(path, data, bytes, ATOMIC_REPLACE, true);
}

OstrelAtomicFile* ostrel_atomic_file_begin_any_name(const char* path, uint64_t max_bytes)
{
    return atomic_begin(path, max_bytes, ATOMIC_REPLACE, true);
}

int ostrel_atomic_file_create_any_name(const char* path, const void* data, size_t bytes)
{
    return atomic_store(path, data, bytes, ATOMIC_CREATE, true);
}

int ostrel_atomic_file_last_error(void) { return t_last_error; }

} // extern "C"
