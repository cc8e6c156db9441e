// New files only: O_CREAT | O_EXCL, and for outside names a walk of
// openat calls with O_NOFOLLOW from a folder of ours (see the header).
#include "host/host_new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kMaxName = 1023;

// With O_EXCL the open fails with EEXIST when the name is taken, even by a link that leads
// nowhere, so an existing file is never truncated.
int open_flags_new() { return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC; }

// Takes over fd: on success the stream owns it, on failure it is closed here. Callers must not
// close it again either way.
FILE* stream_of(int fd, int binary)
{
    FILE* f = fdopen(fd, binary ? "wb" : "w");
    if (!f)
        ::close(fd);
    return f;
}

// Only picks the wording of error messages; the refusal itself comes from O_NOFOLLOW and O_EXCL. A
// failed lookup counts as "not a link".
bool is_link_at(int dir_fd, const char* name)
{
    struct stat st;
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder of ours the name is confined to; made when missing.
int open_folder(const char* folder, std::string& why)
{
    // Makes one level only, so the parent must exist. EEXIST also covers a plain file of that
    // name, which O_DIRECTORY then rejects.
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST) {
        why = std::string(folder) + " cannot be made (" + std::strerror(errno) + ")";
        return -1;
    }
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        why = std::string(folder) + (is_link_at(AT_FDCWD, folder) ? " is a symbolic link" : " is not a folder") + " (" +
              std::strerror(errno) + ")";
    return fd;
}

}  // namespace

extern "C" FILE* psx_file_create_new(const char* path, int binary)
{
    if (!path || !*path)
        return nullptr;
    const int fd = ::open(path, open_flags_new(), 0600);
    return fd < 0 ? nullptr : stream_of(fd, binary);
}

// Unlike psx_file_create_new, this replaces a file left under the name. The second open is still
// exclusive, so it fails if the name has been taken again since the unlink. errno is set for an
// empty path as well, so callers can report it like a failed open.
FILE* host_temp_create(const char* path, int binary)
{
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    int fd = ::open(path, open_flags_new(), 0644);
    // unlink removes a link itself, not what it names.
    if (fd < 0 && errno == EEXIST && ::unlink(path) == 0)
        fd = ::open(path, open_flags_new(), 0644);
    return fd < 0 ? nullptr : stream_of(fd, binary);
}

bool host_new_file_name_ok(const char* name, std::string& why)
{
    const std::string n = name ? name : "";
    if (n.empty()) {
        why = "the file name is empty";
        return false;
    }
    if (n.size() > kMaxName) {
        why = "the file name is longer than 1023 bytes";
        return false;
    }
    if (n[0] == '/') {
        why = n + " is an absolute path";
        return false;
    }
    // Every part a plain name: no "..", no ".", no empty part.
    for (size_t at = 0; at <= n.size();) {
        size_t end = n.find('/', at);
        if (end == std::string::npos)
            end = n.size();
        const std::string part = n.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") {
            why = n + " leaves the folder or names no file";
            return false;
        }
        at = end + 1;
    }
    return true;
}

bool host_new_file_in(const char* folder, const char* name, int binary, HostNewFile* out, std::string& why)
{
    *out = HostNewFile{};
    if (!host_new_file_name_ok(name, why))
        return false;
    const std::string n = name;
    int dir = open_folder(folder, why);
    if (dir < 0)
        return false;
    size_t at = 0;
    // Each folder is opened relative to the one before, so no link is followed on the way. For
    // "a/b/c.txt" it opens a, then b, and leaves at on 4, the start of "c.txt". Missing folders
    // are not made.
    for (size_t slash; (slash = n.find('/', at)) != std::string::npos; at = slash + 1) {
        const std::string part = n.substr(at, slash - at);
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            why = n + (is_link_at(dir, part.c_str()) ? " passes a symbolic link" : " names a folder that is missing") +
                  " (" + part + ")";
            ::close(dir);
            return false;
        }
        ::close(dir);
        dir = next;
    }
    const std::string leaf = n.substr(at);
    const int fd = openat(dir, leaf.c_str(), open_flags_new(), 0600);
    if (fd < 0) {
        // Saved first, because the link check below makes a system call that may change errno.
        const int e = errno;
        if (is_link_at(dir, leaf.c_str()))
            why = n + " is a symbolic link";
        else if (e == EEXIST)
            why = n + " exists";
        else
            why = n + " cannot be created (" + std::strerror(e) + ")";
        ::close(dir);
        return false;
    }
    struct stat st;
    // The device and inode are taken from the open descriptor, so they describe the file just made
    // whatever happens to its name. host_new_file_discard depends on them.
    if (fstat(fd, &st) != 0) {
        why = n + " cannot be examined (" + std::strerror(errno) + ")";
        ::close(fd);
        unlinkat(dir, leaf.c_str(), 0);
        ::close(dir);
        return false;
    }
    FILE* f = stream_of(fd, binary);
    if (!f) {
        why = n + " cannot be opened as a stream";
        // stream_of has already closed fd; what remains is the empty file and the folder
        // descriptor.
        unlinkat(dir, leaf.c_str(), 0);
        ::close(dir);
        return false;
    }
    // From here out owns the stream and the folder descriptor, until host_new_file_close or
    // host_new_file_discard gives them up.
    out->stream = f;
    out->dir_fd = dir;
    out->leaf = leaf;
    out->dev = (unsigned long)st.st_dev;
    out->ino = (unsigned long)st.st_ino;
    return true;
}

int host_new_file_close(HostNewFile* f)
{
    int rc = 0;
    // fclose writes out what is still buffered, so a non-zero result can mean that the data did
    // not all reach the file. The file is kept even then.
    if (f->stream)
        rc = std::fclose(f->stream);
    if (f->dir_fd >= 0)
        ::close(f->dir_fd);
    *f = HostNewFile{};
    return rc;
}

void host_new_file_discard(HostNewFile* f)
{
    if (f->stream) {
        std::fclose(f->stream);
        // Cleared so that host_new_file_close below does not close the stream a second time.
        f->stream = nullptr;
    }
    struct stat st;
    // The name is removed only while it still refers to the file we made; one put there since is
    // left alone. This needs dir_fd, so it comes before the final close.
    if (f->dir_fd >= 0 && fstatat(f->dir_fd, f->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (unsigned long)st.st_dev == f->dev && (unsigned long)st.st_ino == f->ino)
        unlinkat(f->dir_fd, f->leaf.c_str(), 0);
    host_new_file_close(f);
}
