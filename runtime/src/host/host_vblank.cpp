// Vertical-blank timing on Linux. A DRM primary node answers
// DRM_IOCTL_WAIT_VBLANK relative to now with the last blank's sequence
// number and time (CLOCK_MONOTONIC on every kernel since 3.x); the period
// is measured once by waiting for the next blank (at most one refresh).
// Only character devices are asked: the ioctl number means something else
// to other files. Without a DRM display (a VM, a container, an X server
// on a dummy driver) an OpenGL context that offers GLX_OML_sync_control
// gives the same through glXGetSyncValuesOML and glXGetMscRateOML; libGL
// is looked up only when something already loaded it, so the probe never
// pulls a GL stack into a software session.
#include "host_vblank.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The kernel's union drm_wait_vblank (include/uapi/drm/drm.h).
struct DrmVblankRequest {
    uint32_t type;
    uint32_t sequence;
    unsigned long signal;
};
struct DrmVblankReply {
    uint32_t type;
    uint32_t sequence;
    long tval_sec;
    long tval_usec;
};
union DrmWaitVblank {
    DrmVblankRequest request;
    DrmVblankReply reply;
};
constexpr uint32_t kDrmVblankRelative = 0x1;
constexpr unsigned long kDrmIoctlWaitVblank = _IOWR('d', 0x3a, DrmWaitVblank);

std::mutex s_mu;
std::string s_drm_dir = "/dev/dri";
int s_drm_fd = -1;
bool s_drm_probed;
uint64_t s_drm_period_ns;
const char *s_source = "unknown";

bool drm_wait(int fd, uint32_t relative, uint32_t *seq, uint64_t *ns) {
    DrmWaitVblank v{};
    v.request.type = kDrmVblankRelative;
    v.request.sequence = relative;
    int rc;
    do rc = ::ioctl(fd, kDrmIoctlWaitVblank, &v);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 || v.reply.tval_sec < 0 || v.reply.tval_usec < 0) return false;
    *seq = v.reply.sequence;
    *ns = uint64_t(v.reply.tval_sec) * 1000000000u + uint64_t(v.reply.tval_usec) * 1000u;
    return *ns != 0;
}

// The first card whose blanks count and whose period can be measured.
void drm_probe() {
    s_drm_probed = true;
    for (int i = 0; i < 16; ++i) {
        const std::string path = s_drm_dir + "/card" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        uint32_t s0 = 0, s1 = 0;
        uint64_t t0 = 0, t1 = 0;
        if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && drm_wait(fd, 0, &s0, &t0) && drm_wait(fd, 1, &s1, &t1) &&
            s1 > s0 && t1 > t0) {
            s_drm_fd = fd;
            s_drm_period_ns = (t1 - t0) / (s1 - s0);
            return;
        }
        ::close(fd);
    }
}

bool drm_query(uint64_t *last, uint64_t *period) {
    if (!s_drm_probed) drm_probe();
    uint32_t seq = 0;
    if (s_drm_fd < 0 || s_drm_period_ns == 0 || !drm_wait(s_drm_fd, 0, &seq, last)) return false;
    *period = s_drm_period_ns;
    return true;
}

using GetCurrent = void *(*)();
using QueryExt = const char *(*)(void *, int);
using GetProc = void *(*)(const unsigned char *);
using DefaultScreen = int (*)(void *);
using SyncValues = int (*)(void *, unsigned long, int64_t *, int64_t *, int64_t *);
using MscRate = int (*)(void *, unsigned long, int32_t *, int32_t *);

bool glx_query(uint64_t *last, uint64_t *period) {
    void *gl = ::dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!gl) return false;
    bool ok = false;
    auto ctx = reinterpret_cast<GetCurrent>(::dlsym(gl, "glXGetCurrentContext"));
    auto cur_dpy = reinterpret_cast<GetCurrent>(::dlsym(gl, "glXGetCurrentDisplay"));
    auto cur_draw = reinterpret_cast<unsigned long (*)()>(::dlsym(gl, "glXGetCurrentDrawable"));
    auto ext = reinterpret_cast<QueryExt>(::dlsym(gl, "glXQueryExtensionsString"));
    auto proc = reinterpret_cast<GetProc>(::dlsym(gl, "glXGetProcAddressARB"));
    auto screen = reinterpret_cast<DefaultScreen>(::dlsym(RTLD_DEFAULT, "XDefaultScreen"));
    if (ctx && cur_dpy && cur_draw && ext && proc && screen && ctx()) {
        void *dpy = cur_dpy();
        const unsigned long draw = cur_draw();
        const char *list = dpy && draw ? ext(dpy, screen(dpy)) : nullptr;
        auto sync = reinterpret_cast<SyncValues>(proc(reinterpret_cast<const unsigned char *>("glXGetSyncValuesOML")));
        auto rate = reinterpret_cast<MscRate>(proc(reinterpret_cast<const unsigned char *>("glXGetMscRateOML")));
        int64_t ust = 0, msc = 0, sbc = 0;
        int32_t num = 0, den = 0;
        // UST counts microseconds of CLOCK_MONOTONIC in Mesa and the
        // vendor drivers alike.
        if (list && std::strstr(list, "GLX_OML_sync_control") && sync && rate && sync(dpy, draw, &ust, &msc, &sbc) &&
            rate(dpy, draw, &num, &den) && ust > 0 && num > 0 && den > 0) {
            *last = uint64_t(ust) * 1000u;
            *period = uint64_t(double(den) * 1e9 / double(num));
            ok = *period != 0;
        }
    }
    ::dlclose(gl);
    return ok;
}

}  // namespace

int host_vblank_query(uint64_t *last_vblank_ns, uint64_t *period_ns) {
    std::lock_guard<std::mutex> lock(s_mu);
    uint64_t last = 0, period = 0;
    if (drm_query(&last, &period)) s_source = "drm";
    else if (glx_query(&last, &period)) s_source = "glx_oml";
    else {
        s_source = "unknown";
        return 0;
    }
    if (last_vblank_ns) *last_vblank_ns = last;
    if (period_ns) *period_ns = period;
    return 1;
}

const char *host_vblank_source(void) {
    std::lock_guard<std::mutex> lock(s_mu);
    return s_source;
}

void host_vblank_set_drm_dir(const char *dir) {
    std::lock_guard<std::mutex> lock(s_mu);
    if (s_drm_fd >= 0) ::close(s_drm_fd);
    s_drm_fd = -1;
    s_drm_probed = false;
    s_drm_period_ns = 0;
    s_drm_dir = dir ? dir : "/dev/dri";
}
