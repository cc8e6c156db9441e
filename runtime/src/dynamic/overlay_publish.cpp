// Publication of libraries the background compiler lays into the cache.
// A worker prepares: the path must canonicalise strictly below the
// canonical cache root and carry a cache library name; the file is opened
// without following links, its descriptor's own path must still lie below
// the root, and only then are its manifest and exports checked and the
// file mapped from that descriptor. The main thread commits: it checks the
// path again and registers the library; while a replay's admission holds,
// only the units it asks for are taken. Preparations hold the session gate
// (two per preparation), so a seal and a preparation exclude each other.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diagnostics/host_span_ring.h"
#include "overlay_internal.h"
#include "overlay_loader.h"

namespace ovl {
namespace {

constexpr size_t kPathCap = 768;

std::mutex s_root_lock;
char s_cache_root_canon[kPathCap];
bool s_cache_root_canon_ok;
char s_pending_msg[256];
bool s_pending;
int (*s_resimulating)(void);

bool root_canon(char* out)
{
    std::lock_guard<std::mutex> lock(s_root_lock);
    if (!s_cache_root_canon_ok) {
        char* r = realpath(cache_dir(), nullptr);
        if (!r || std::strlen(r) >= kPathCap) {
            std::free(r);
            std::snprintf(s_pending_msg, sizeof s_pending_msg, "publication rejected: cache root %s does not canonicalize",
                          cache_dir());
            s_pending = true;
            return false;
        }
        std::snprintf(s_cache_root_canon, sizeof s_cache_root_canon, "%s", r);
        std::free(r);
        s_cache_root_canon_ok = true;
    }
    std::memcpy(out, s_cache_root_canon, kPathCap);
    return true;
}

bool strictly_below(const char* path, const char* root)
{
    size_t n = std::strlen(root);
    while (n > 0 && root[n - 1] == '/')
        --n;  // the root "/" itself
    return std::strncmp(path, root, n) == 0 && path[n] == '/' && path[n + 1] != 0;
}

bool library_name_ok(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* name = slash > back ? slash : back;
    return psx_overlay_cache_name_parse(name ? name + 1 : path, nullptr, nullptr) != 0;
}

// The canonical form of path when it may be published, else false.
bool publish_path_ok(const char* path, char* canon)
{
    if (!g_active || !path || !*path)
        return false;
    char root[kPathCap];
    if (!root_canon(root))
        return false;
    char* r = realpath(path, nullptr);
    const bool ok = r && std::strlen(r) < kPathCap && strictly_below(r, root) && library_name_ok(r);
    if (ok)
        std::memcpy(canon, r, std::strlen(r) + 1);
    std::free(r);
    return ok;
}

// The path the open descriptor names now.
bool fd_path(int fd, char* out)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, kPathCap - 1);
    if (n <= 0 || (size_t)n >= kPathCap - 1)
        return false;
    out[n] = 0;
    return true;
}

bool gate_enter()
{
    uint32_t g = g_session_gate.load();
    for (;;) {
        if (g & 1u)
            return false;
        if (g_session_gate.compare_exchange_weak(g, g + 2u))
            return true;
    }
}

void gate_leave()
{
    uint32_t g = g_session_gate.load();
    while (!g_session_gate.compare_exchange_weak(g, g - 2u)) {
    }
}

void image_free(OverlayPreparedImage* image)
{
    LibraryImage* lib = (LibraryImage*)image->checked;
    library_image_release(lib);
    delete lib;
    delete image;
}

OverlayPreparedImage* prepare_in_gate(const char* path)
{
    char canon[kPathCap];
    if (!publish_path_ok(path, canon))
        return nullptr;
    char root[kPathCap], why[512];
    LibraryImage* lib = new LibraryImage;
    const int fd = library_check(canon, lib, why, sizeof why);
    if (fd < 0) {
        delete lib;
        return nullptr;
    }
    char held[kPathCap];
    if (!fd_path(fd, held) || !root_canon(root) || !strictly_below(held, root) || std::strcmp(held, canon) != 0) {
        close(fd);
        library_image_release(lib);
        delete lib;
        return nullptr;
    }
    if (!library_map(fd, canon, lib, why, sizeof why)) {
        delete lib;
        return nullptr;
    }
    OverlayPreparedImage* image = new OverlayPreparedImage{};
    image->handle = lib->handle;
    std::memcpy(image->path, canon, sizeof canon);
    image->checked = lib;
    return image;
}

}  // namespace

// Refusals: 0 when loading is not allowed, the path is no longer valid or
// already loaded; -2 while admission holds the replay's set (a valid path
// the replay did not ask for); -1 a duplicate pair (the loader's answer).
int commit_prepared(OverlayPreparedImage* image, int replay)
{
    if (!image)
        return 0;
    const uint64_t t0 = host_span_begin();
    publish_take_message();
    int r = 0;
    char canon[kPathCap];
    if (!overlay_loads_allowed()) {
        image_free(image);
    } else {
        const bool valid = publish_path_ok(image->path, canon) && std::strcmp(canon, image->path) == 0;
        const bool admitting_on = admitting() != 0;
        if (!valid || path_is_loaded(image->path)) {
            image_free(image);
            r = valid && admitting_on ? -2 : 0;
        } else if (!admitting_on || (replay && unit_admitted(image->path))) {
            LibraryImage* lib = (LibraryImage*)image->checked;
            image->checked = nullptr;
            r = load_one_dll(image->path, lib);  // takes the mapped library
            if (r > 0)
                code_observer_note('L', image->path);
            delete lib;
            delete image;
        } else {
            image_free(image);
            r = -2;
        }
    }
    host_span_end(HSPAN_PUBLISH_COMMIT, t0, (unsigned)(r > 0 ? r : 0));
    return r;
}

void publish_forget_root()
{
    std::lock_guard<std::mutex> lock(s_root_lock);
    s_cache_root_canon_ok = false;
}

void publish_take_message()
{
    char text[sizeof s_pending_msg];
    {
        std::lock_guard<std::mutex> lock(s_root_lock);
        if (!s_pending)
            return;
        std::memcpy(text, s_pending_msg, sizeof text);
        s_pending = false;
    }
    msg("%s", text);
}

void publish_drop_message()
{
    std::lock_guard<std::mutex> lock(s_root_lock);
    s_pending = false;
}

int publish_resimulating() { return s_resimulating && s_resimulating() ? 1 : 0; }

}  // namespace ovl

using namespace ovl;

extern "C" {

void overlay_loader_set_resimulating_query(int (*fn)(void)) { s_resimulating = fn; }

int overlay_loads_allowed(void)
{
    return !overlay_loader_load_frozen() && !session_sealed() && !(s_resimulating && s_resimulating());
}

OverlayPreparedImage* overlay_loader_prepare_published(const char* path)
{
    if (!gate_enter())
        return nullptr;
    OverlayPreparedImage* image = prepare_in_gate(path);
    gate_leave();
    return image;
}

int overlay_loader_commit_published(OverlayPreparedImage* image) { return commit_prepared(image, 0); }

void overlay_loader_discard_prepared(OverlayPreparedImage* image)
{
    if (image)
        image_free(image);
}

void overlay_loader_check_cache(uint32_t, uint32_t, const uint8_t*) {}

}  // extern "C"
