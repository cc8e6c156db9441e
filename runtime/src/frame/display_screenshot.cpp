// A reader of the folder never sees half a picture: the image goes to
// "<path>.tmp" first and is renamed over the path only when every byte is
// on disk.
#include "frame/display_screenshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/video_telemetry.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "host/host_new_file.h"
#include "png_writer.h"

extern "C" {

int display_screenshot_write(const char* path)
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Each side falls back on its own, so the buffer is never empty.
    const uint32_t w = d.width ? d.width : 320, h = d.height ? d.height : 240;
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows are packed without padding: at width 320, pixel (2, 1) starts at byte 3 * 322 =
            // 966.
            uint8_t* p = &rgb[3 * ((size_t)y * w + x)];
            gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
        }
    const std::string tmp = std::string(path) + ".tmp";
    // Cleared so that a failure which sets no errno reads as "write failed" and not as some older
    // error.
    errno = 0;
    FILE* f = host_temp_create(tmp.c_str(), 1);
    bool ok = f != nullptr;
    int err = errno;
    if (f) {
        ok = png_write_rgb(f, rgb.data(), w, h) != 0;
        // Saved at once, as the close and the remove below may change errno.
        err = errno;
        // Closing flushes buffered bytes, so a full disk may show only here. It has to succeed
        // before the rename, and an earlier error keeps its own errno.
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (ok && std::rename(tmp.c_str(), path) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok)
            std::remove(tmp.c_str());
    }
    if (!ok)
        std::fprintf(stderr, "tarnwheel: screenshot %s not written: %s\n", path,
                     err ? std::strerror(err) : "write failed");
    return ok ? 1 : 0;
}

void display_screenshot_serve(void)
{
    char path[PSX_VIDEO_CAPTURE_PATH_MAX];
    if (psx_video_telemetry_capture_take(path))
        (void)display_screenshot_write(path);
}
}
