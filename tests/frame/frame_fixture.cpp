#include "frame_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"

namespace frame_test {

const uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

namespace {

uint16_t to555(uint32_t rgb)
{
    const uint16_t r = (rgb >> 16 & 0xFF) >> 3, g = (rgb >> 8 & 0xFF) >> 3, b = (rgb & 0xFF) >> 3;
    return (uint16_t)(r | g << 5 | b << 10);
}

uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

int shift_of(uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

Xvfb::Xvfb(const char* screen)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Gone with the test program too, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        char fd[16];
        std::snprintf(fd, sizeof fd, "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    pid_ = pid;
    // Xvfb writes the display number once it accepts clients.
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    for (int waited = 0; waited < 20000;) {
        const int r = poll(&p, 1, 200);
        waited += 200;
        if (r < 0)
            break;
        if (r == 0)
            continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            break;
        num += c;
    }
    close(fds[0]);
    if (!num.empty())
        display_ = ":" + num;
}

Xvfb::~Xvfb()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool parse_xwd(const std::vector<uint8_t>& d, Shot* out, std::string* err)
{
    if (d.size() < 100) {
        *err = "short XWD header";
        return false;
    }
    uint32_t h[25];
    for (int i = 0; i < 25; ++i)
        h[i] = be32(&d[(size_t)i * 4]);
    const uint32_t header_size = h[0], version = h[1], format = h[2], width = h[4], height = h[5], byte_order = h[7],
                   bpp = h[11], bpl = h[12], rmask = h[14], gmask = h[15], bmask = h[16], ncolors = h[19];
    if (version != 7 || format != 2 || bpp != 32) {
        *err = "unexpected XWD version/format/bpp " + std::to_string(version) + "/" + std::to_string(format) + "/" +
               std::to_string(bpp);
        return false;
    }
    const size_t start = (size_t)header_size + (size_t)ncolors * 12;
    if (d.size() < start + (size_t)bpl * height) {
        *err = "truncated XWD image";
        return false;
    }
    out->w = (int)width;
    out->h = (int)height;
    out->rgb.assign((size_t)width * height, 0);
    const int rs = shift_of(rmask), gs = shift_of(gmask), bs = shift_of(bmask);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &d[start + (size_t)y * bpl + (size_t)x * 4];
            const uint32_t v = byte_order == 0 ? (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24
                                               : be32(p);
            const uint32_t r = (v & rmask) >> rs, g = (v & gmask) >> gs, b = (v & bmask) >> bs;
            out->rgb[(size_t)y * width + x] = r << 16 | g << 8 | b;
        }
    return true;
}

bool xwd_window(const std::string& display, const std::string& title, Shot* out, std::string* err)
{
    char path[] = "/tmp/frame_test_xwdXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *err = "mkstemp failed";
        return false;
    }
    close(fd);
    const std::string cmd = "timeout 20 xwd -silent -display " + display + " -name '" + title + "' -out " + path;
    const int rc = std::system(cmd.c_str());
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    unlink(path);
    if (rc != 0) {
        *err = "xwd failed (" + std::to_string(rc) + ")";
        return false;
    }
    return parse_xwd(data, out, err);
}

void setup_bars()
{
    gpu_init();
    gpu_write_gp1(0x00000000u);  // reset: 320 wide, rows 16..256
    gpu_write_gp1(0x05000000u);  // display area at VRAM (0, 0)
    gpu_write_gp1(0x08000001u);  // 320 pixels, NTSC, 15-bit
    gpu_write_gp1(0x03000000u);  // display on
    uint16_t* vram = gpu_get_vram_ptr();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            vram[y * 1024 + x] = x < 320 && y < 240 ? to555(kBars[x / 40]) : 0x2108;
}

void upload_bars()
{
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0x00000000u);              // to (0, 0)
    gpu_write_gp0(240u << 16 | 320u);        // 320 x 240
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; x += 2)
            gpu_write_gp0((uint32_t)to555(kBars[x / 40]) | (uint32_t)to555(kBars[(x + 1) / 40]) << 16);
}

void fill_display(uint16_t bgr555)
{
    uint16_t* vram = gpu_get_vram_ptr();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            vram[y * 1024 + x] = bgr555;
}

}  // namespace frame_test
