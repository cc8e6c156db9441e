// The ABI preflight of a cache folder: libraries built for another
// interface version leave the cache index (their files stay), and a folder
// found current gets a marker so later scans skip it. The version is read
// from the library's code in the file where its shape allows; otherwise
// the library is checked (name, manifest, exports) and mapped as a load
// would, and only then asked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "overlay_callbacks.h"
#include "overlay_internal.h"
#include "overlay_posix.h"

namespace ovl {
namespace {

struct Sweep {
    int kept, rejected, unknown;
};

// 1 with the library's interface version in *abi (0 when it exports
// none); 0 when it cannot be told without a load that its checks refuse.
int library_abi(const char* path, int32_t* abi)
{
    char why[512];
    const int fd = psx_overlay_posix_library_check_open(path, why, sizeof why);
    if (fd < 0)
        return 0;
    const int r = psx_overlay_posix_elf_constant_return(fd, "overlay_abi", abi, why, sizeof why);
    close(fd);
    if (r == 1)
        return 1;
    if (r == -2) {
        *abi = 0;
        return 1;
    }
    if (r < 0)
        return 0;
    LibraryImage img;
    const int checked = library_check(path, &img, why, sizeof why);
    if (checked < 0 || !library_map(checked, path, &img, why, sizeof why))
        return 0;
    int (*version)(void) = (int (*)(void))psx_overlay_posix_library_symbol(img.handle, "overlay_abi");
    *abi = version ? version() : 0;
    library_image_release(&img);
    return 1;
}

int sweep_visit(const PsxOverlayCacheFile* f, void* opaque)
{
    Sweep* s = (Sweep*)opaque;
    if (f->refused)
        return 0;  // the scan said why, and left it out of the index
    // A loaded library passed the same test when it was loaded.
    if (path_is_loaded(f->path)) {
        ++s->kept;
        return 0;
    }
    int32_t abi = 0;
    if (!library_abi(f->path, &abi)) {
        ++s->unknown;  // the loader says why when it comes to it
        return 0;
    }
    if (abi == OVERLAY_ABI_VERSION) {
        ++s->kept;
    } else {
        ++s->rejected;
        cache_index_remove(f->path);
    }
    return 0;
}

}  // namespace

int abi_preflight_sweep(const char* dir)
{
    char marker[800];
    if (!dir || std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_ABI_VERSION) >= (int)sizeof marker)
        return 0;
    struct stat st;
    if (lstat(marker, &st) == 0 && S_ISREG(st.st_mode))
        return 0;
    Sweep s{};
    char why[256];
    if (psx_overlay_posix_scan_cache_dir(dir, sweep_visit, &s, why, sizeof why) < 0)
        return 0;
    if (s.rejected) {
        msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", s.rejected, s.kept, dir);
        return s.rejected;
    }
    // Only a folder whose every library was found current is marked; one
    // that could not be told is asked again at the next scan.
    if (s.unknown == 0) {
        unlink(marker);
        const int fd = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    return 0;
}

}  // namespace ovl
