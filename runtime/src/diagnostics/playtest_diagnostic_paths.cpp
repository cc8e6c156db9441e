// The playtest folders. The primary folder sits in the application
// directory; a name that already exists there is never reused, so two
// recordings cannot mix their files. The fallback lives in the shared
// temporary directory, where another user may have planted names: its two
// parent folders are made 0700 and must be real directories we own (not
// links), and the last level comes from mkdtemp, so its name cannot be
// guessed and it is always new.
#include "playtest_diagnostic_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A private directory at path: made 0700 when missing; an existing one
// must be a directory (not a link) owned by this user.
bool private_dir(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return true;
}

std::string sanitised(const std::string& game)
{
    std::string out = game;
    for (char& c : out) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep)
            c = '_';
    }
    return out;
}

}  // namespace

fs::path psx_playtest_diagnostic_executable()
{
    std::vector<char> buf(32768);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size())
        throw std::runtime_error("cannot locate executable");
    return fs::path(std::string(buf.data(), size_t(n)));
}

fs::path psx_playtest_diagnostic_application_directory()
{
    const fs::path exe = psx_playtest_diagnostic_executable();
    fs::path parent = exe.parent_path();
    if (parent.empty()) {
        std::error_code ec;
        parent = fs::current_path(ec);
    }
    return parent;
}

fs::path psx_playtest_diagnostic_session_directory(const fs::path& application, const std::string& game,
                                                   const std::string& session)
{
    // A session name that could climb out of its folder is no name.
    const bool plain = !session.empty() && session.find('/') == std::string::npos && session != "." &&
                       session != "..";
    if (plain) {
        const fs::path parent = application / "saves" / "diagnostics";
        std::error_code ec;
        fs::create_directories(parent, ec);
        const fs::path primary = parent / session;
        if (!ec && ::mkdir(primary.c_str(), 0755) == 0)
            return primary;
    }
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (!ec && plain) {
        const fs::path top = tmp / "tarnwheel-diagnostics";
        const fs::path game_dir = top / sanitised(game);
        if (private_dir(top) && private_dir(game_dir)) {
            std::string templ = (game_dir / (session + "-XXXXXX")).string();
            std::vector<char> name(templ.begin(), templ.end());
            name.push_back('\0');
            if (::mkdtemp(name.data()))
                return fs::path(name.data());
        }
    }
    throw std::runtime_error("session directory unavailable in application and temporary directories");
}

std::string psx_playtest_diagnostic_utf8(const fs::path& path) { return path.string(); }
