#include "startup/overlay_capture_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "host/host_user_file.h"
#include "psx_path_utf8.h"
#include "startup/outside_text.h"

namespace fs = std::filesystem;

namespace {

struct DotEnvValues {
    std::string captures, root;
    fs::path base;
};

std::string trim(const std::string& s)
{
    const char* ws = " \t\n\r\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// Reads one dot-env file; true when it set either value.
bool read_dot_env(const fs::path& file, DotEnvValues& out)
{
    std::string text, why;
    HostUserFile got = HostUserFile::Missing;
    uint64_t size = 0;
    const std::string name = psx_path::utf8(file);
    const int fd = host_user_file_open(name.c_str(), 1024 * 1024, &size, &got, why);
    if (fd < 0) {
        if (got == HostUserFile::Refused) std::fprintf(stderr, "tarnwheel: %s; ignoring it\n", why.c_str());
        return false;
    }
    // A file someone else owns or may write could point the store anywhere.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        std::fprintf(stderr, "tarnwheel: %s is %s; ignoring it\n", startup_printable(name).c_str(),
                     st.st_uid != ::geteuid() ? "owned by another user" : "writable by others");
        ::close(fd);
        return false;
    }
    text.resize(size);
    size_t have = 0;
    while (have < size) {
        const ssize_t n = ::read(fd, &text[have], size - have);
        if (n <= 0) break;
        have += size_t(n);
    }
    ::close(fd);
    text.resize(have);
    std::istringstream in(text);
    bool set = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") out.captures = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") out.root = value;
        else continue;
        out.base = file.parent_path();
        set = true;
    }
    return set && (!out.captures.empty() || !out.root.empty());
}

bool owned_by_us(const fs::path& dir)
{
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

fs::path anchored(const std::string& value, const fs::path& base)
{
    const fs::path p(value);
    return p.is_absolute() ? p : base / p;
}

}  // namespace

fs::path resolve_overlay_capture_path(const fs::path& project_root, const fs::path& exe_dir,
                                      const std::string& game_id)
{
    DotEnvValues v;
    v.base = project_root;
    if (const char* e = std::getenv("PSX_OVERLAY_CAPTURES"); e && e[0]) v.captures = e;
    if (const char* e = std::getenv("PSX_OVERLAY_CAPTURE_ROOT"); e && e[0]) v.root = e;
    if (v.captures.empty() && v.root.empty()) {
        bool found = read_dot_env(project_root / ".tarnwheel.env", v) || read_dot_env(project_root / ".env", v);
        fs::path home;
        if (const char* h = std::getenv("HOME"); h && h[0]) {
            std::error_code ec;
            home = fs::weakly_canonical(fs::path(h), ec);
        }
        std::error_code ec;
        fs::path dir = fs::weakly_canonical(exe_dir, ec);
        if (ec) dir = exe_dir;
        for (int level = 0; !found && level <= 8; ++level) {
            found = read_dot_env(dir / ".tarnwheel.env", v);
            const fs::path parent = dir.parent_path();
            if (found || (!home.empty() && dir == home) || parent == dir || parent.empty() || !owned_by_us(parent))
                break;
            dir = parent;
        }
    }
    const fs::path fallback = exe_dir / "overlay_captures.json";
    fs::path store = fallback;
    if (!v.captures.empty()) store = anchored(v.captures, v.base);
    else if (!v.root.empty()) store = anchored(v.root, v.base) / game_id / "overlay_captures.json";
    std::error_code ec;
    fs::create_directories(store.parent_path(), ec);
    if (ec) {
        std::fprintf(stderr, "tarnwheel: cannot create overlay capture store %s: %s\n",
                     startup_printable(psx_path::utf8(store.parent_path())).c_str(), ec.message().c_str());
        return fallback;
    }
    return store.lexically_normal();
}
