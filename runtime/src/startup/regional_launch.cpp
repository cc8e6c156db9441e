/*
 * Matches a disc image to one of the game executables listed in a catalogue and runs the one that
 * fits. startup loads the catalogue and takes a disc from the command line or the remembered
 * record; identify then compares serial, size and SHA-256. A match on another executable goes to
 * spawn, while a match on this one normally returns -1 with selected_disc filled. picked and
 * handoff do the same in two steps through s_pending and s_pending_disc, so handoff starts nothing
 * until picked has returned 1.
 */
#include "startup/regional_launch.h"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "host/host_user_file.h"
#include "media/disc_identity.h"
#include "media/disc_path.h"
#include "ostrel_atomic_file.h"
#include "psx_hash.h"
#include "psx_path_utf8.h"
#include "toml_file.h"

extern char** environ;

namespace fs = std::filesystem;

namespace TarnwheelV4::regional {

// The directory that holds the catalogue, with links resolved. Backend paths are resolved against
// it and the selection record is written into it.
fs::path root;
fs::path self;
bool disc_selection_locked = false;
std::vector<Profile> profiles;
std::string selected_disc;
std::vector<std::string> launch_flags;

namespace {

// Points into profiles, so that vector must not be reloaded or changed between picked and handoff;
// reset clears both together.
const Profile* s_pending = nullptr;
std::string s_pending_disc;

constexpr const char* kCatalogue = "regional-launch.toml";
constexpr const char* kSelection = "europe-selection.toml";
// A catalogue or selection record is a few lines; anything larger is not one.
constexpr uint64_t kRecordMaxBytes = 256u << 10;

// Resolves links as far as the path exists, which lets inside and load compare real locations. On
// an error it falls back to a purely textual clean-up instead of throwing.
fs::path weakly(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path canon = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

// Unlike weakly, this leaves links alone, so the disc path that is remembered and passed on keeps
// the name the player gave it.
fs::path absolute_normal(const fs::path& p)
{
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Writes the high half of each byte first, so 0xAF becomes "af". The digits are lower case and
// identify compares text, so a catalogue digest must be lower case too.
std::string hex_digest(const uint8_t d[32])
{
    static const char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 15];
    }
    return out;
}

// SHA-256 of the first size bytes of p, which must be a regular file of
// exactly that size; false with why naming the file otherwise.
bool file_sha256(const fs::path& p, uint64_t size, std::string& out, std::string& why)
{
    uint64_t actual = 0;
    HostUserFile result = HostUserFile::Refused;
    const int fd = host_user_file_open(p.c_str(), size, &actual, &result, why);
    if (fd < 0) return false;
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    std::vector<uint8_t> buf(1 << 20);
    uint64_t done = 0;
    while (done < size) {
        // The last block is cut to what remains: with full reads, a file of 2.5 MiB is read as 1,
        // 1 and 0.5 MiB. Nothing past the expected size is hashed.
        const size_t want = size - done < buf.size() ? size_t(size - done) : buf.size();
        const ssize_t got = ::read(fd, buf.data(), want);
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 here means the file ended before the size it had when opened, which is a
        // failure just like a read error; a digest of part of it is never returned.
        if (got <= 0) {
            why = p.string() + (got < 0 ? " cannot be read (" + std::string(std::strerror(errno)) + ")"
                                        : " ended at byte " + std::to_string(done) + " of " + std::to_string(size));
            ::close(fd);
            return false;
        }
        psx_sha256_update(&ctx, buf.data(), size_t(got));
        done += uint64_t(got);
    }
    ::close(fd);
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    out = hex_digest(d);
    return true;
}

fs::path running_executable(const char* argv0)
{
    fs::path p = weakly(fs::path(argv0 ? argv0 : ""));
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator, hence the explicit length. A result that fills the buffer may
    // be cut short, so it is dropped and the path from argv0 stays.
    if (n > 0 && (size_t)n < sizeof buf) p = weakly(fs::path(std::string(buf, (size_t)n)));
    return p;
}

toml::value read_document(const fs::path& path)
{
    toml::value doc;
    std::string why;
    if (toml_file_read(path, doc, why, kRecordMaxBytes) != TomlRead::Ok) throw std::runtime_error(why);
    return doc;
}

}  // namespace

void reset()
{
    root.clear();
    self.clear();
    disc_selection_locked = false;
    profiles.clear();
    selected_disc.clear();
    launch_flags.clear();
    s_pending = nullptr;
    s_pending_disc.clear();
}

// Turns a catalogue path into an absolute one under root, or throws. Links are resolved before the
// check: with root /opt/pkg, "../x" gives /opt/x, whose relative form starts with ".." and is
// refused.
fs::path inside(const fs::path& relative)
{
    if (relative.empty() || relative.is_absolute()) throw std::runtime_error("Profile backend must be relative");
    const fs::path result = weakly(root / relative);
    const fs::path rel = result.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") throw std::runtime_error("Profile backend escapes package");
    return result;
}

// Two different names for one file, such as a hard link, count as the same backend. If the file
// system cannot compare them, the answer is false.
bool same_backend(const fs::path& a, const fs::path& b)
{
    if (a == b) return true;
    std::error_code ec;
    const bool eq = fs::equivalent(a, b, ec);
    return !ec && eq;
}

// Fills profiles only after the whole catalogue has passed its checks, so a throw leaves the list
// empty. Finding no catalogue is not an error: the list is empty and startup returns -1.
void load(const char* argv0)
{
    root.clear();
    profiles.clear();
    disc_selection_locked = false;
    self = running_executable(argv0);
    fs::path dir = self.parent_path();
    fs::path found;
    // Looks in the executable's own directory and at most three above it. For /opt/g/bin/eu/run
    // these are /opt/g/bin/eu, /opt/g/bin, /opt/g and /opt.
    for (int i = 0; i < 4 && !dir.empty(); ++i) {
        if (is_regular(dir / kCatalogue)) {
            found = dir;
            break;
        }
        const fs::path up = dir.parent_path();
        if (up == dir) break;
        dir = up;
    }
    if (found.empty()) return;
    root = weakly(found);
    const toml::value doc = read_document(root / kCatalogue);
    if (doc.is_table() && doc.contains("disc_selection_locked") && doc.at("disc_selection_locked").is_boolean())
        disc_selection_locked = doc.at("disc_selection_locked").as_boolean();
    const toml::array& entries = toml::find<toml::array>(doc, "profile");
    std::vector<Profile> out;
    for (const toml::value& e : entries) {
        Profile p;
        p.id = toml::find<std::string>(e, "id");
        p.sha256 = toml::find<std::string>(e, "sha256");
        // A negative size is no size: it would wrap to a huge one.
        const toml::integer size = toml::find<toml::integer>(e, "size");
        p.size = size > 0 ? (uint64_t)size : 0;
        p.backend = inside(fs::path(toml::find<std::string>(e, "backend")));
        if (p.id.empty() || p.sha256.size() != 64 || p.size == 0)
            throw std::runtime_error("Invalid regional identity");
        // Ids and backends must both be unique, since a backend is how a process recognises its
        // own profile.
        for (const Profile& q : out)
            if (q.id == p.id || same_backend(q.backend, p.backend))
                throw std::runtime_error("Duplicate regional profile");
        out.push_back(std::move(p));
    }
    // The running executable must be one of the backends. A started backend runs the same test on
    // itself, and finding itself is what ends the routing instead of starting another process.
    bool declared = false;
    for (const Profile& p : out) declared = declared || same_backend(p.backend, self);
    if (!declared) throw std::runtime_error("Executable not declared in regional catalog");
    profiles = std::move(out);
}

// Returns a pointer into profiles, or null. On null, why is filled only when the disc could not be
// opened or hashed; if it stays empty, no usable profile matched.
const Profile* identify(const fs::path& picked_path, bool require_backend, std::string* why)
{
    const DiscPathResolution r = resolve_disc_path(picked_path);
    const DiscIdentity id = identify_disc(picked_path, std::string(), 0, false, false, nullptr);
    if (!id.opened) {
        if (why) *why = id.detail;
        return nullptr;
    }
    if (!id.has_header || r.cue_fallback || id.cue_fallback) return nullptr;
    for (const Profile& p : profiles) {
        // Serial and size are compared first because they are cheap; the data file is hashed only
        // for a profile that passes both. file_size can throw, which picked and startup catch.
        if (p.id != id.detected_serial || p.size != fs::file_size(r.data)) continue;
        std::string digest, reason;
        if (!file_sha256(r.data, p.size, digest, reason)) {
            if (why) *why = reason;
            return nullptr;
        }
        if (digest != p.sha256) continue;
        if (require_backend && !is_regular(p.backend)) continue;
        return &p;
    }
    return nullptr;
}

void remember(const Profile& profile, const fs::path& disc)
{
    const toml::value doc(toml::table{{"profile", profile.id}, {"disc", psx_path::utf8(disc)}});
    const std::string text = toml::format(doc, 0);
    // A temporary of its own made exclusively (never through a link at its
    // name), synced, then renamed: the record outlives a power cut after the
    // hand-off, and a failure leaves the old one.
    const std::string path = psx_path::utf8(root / kSelection);
    OstrelAtomicFile* file = ostrel_atomic_file_begin_any_name(path.c_str(), text.size());
    // A full disk shows at the flush, before anything is renamed.
    if (!file || !ostrel_atomic_file_write(file, text.data(), text.size()) || !ostrel_atomic_file_flush(file)) {
        ostrel_atomic_file_abort(file);
        throw std::runtime_error("Cannot save regional selection");
    }
    if (ostrel_atomic_file_commit(file) != 1)
        throw std::runtime_error("Cannot commit regional selection");
}

// Returns 0 once the backend has started and 1 if it could not be; it does not wait for it to
// finish.
int spawn(const Profile& target, const fs::path& disc)
{
    // The words go to the backend as they are: no shell, no quoting.
    std::vector<std::string> words = {target.backend.string(), "--disc", disc.string()};
    words.insert(words.end(), launch_flags.begin(), launch_flags.end());
    std::vector<char*> argv;
    // argv holds pointers into the strings of words, so words must not change from here until
    // posix_spawn returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, target.backend.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 1;
    try {
        remember(target, disc);
    } catch (const std::exception& e) {
        // The backend runs already; only the remembered choice is lost.
        std::fprintf(stderr, "regional launcher: %s; the disc is not remembered\n", e.what());
        std::fflush(stderr);
    }
    return 0;
}

// Returns 0 when this process can go on with the disc (or there is no catalogue), 1 when another
// backend is needed and handoff must follow, and -1 when the disc is refused.
int picked(const std::string& path)
{
    if (profiles.empty()) return 0;
    try {
        const fs::path disc = absolute_normal(fs::path(path));
        std::string why;
        const Profile* p = identify(disc, true, &why);
        if (!p) {
            if (!why.empty()) {
                std::fprintf(stderr, "regional selection: %s\n", why.c_str());
                std::fflush(stderr);
            }
            return -1;
        }
        if (same_backend(p->backend, self)) {
            remember(*p, disc);
            return 0;
        }
        s_pending = p;
        s_pending_disc = disc.string();
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        std::fflush(stderr);
        return -1;
    }
}

int handoff()
{
    if (!s_pending) return 1;
    try {
        return spawn(*s_pending, fs::path(s_pending_disc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional handoff: %s\n", e.what());
        std::fflush(stderr);
        return 1;
    }
}

// Returns -1 when this process should carry on, 0 when the work is done here or a backend was
// started, and 1 on failure.
int startup(int argc, char** argv)
{
    try {
        load(argc > 0 ? argv[0] : nullptr);
        if (profiles.empty()) return -1;
        std::string disc_word;
        bool named = false, probe = false, select_only = false, exec_probe = false, route_probe = false;
        launch_flags.clear();
        for (int i = 1; i < argc; ++i) {
            const std::string w = argv[i];
            if (w == "--disc" && i + 1 < argc) {
                disc_word = argv[++i];
                named = true;
            } else if (w == "--regional-probe") {
                probe = true;
            } else if (w == "--regional-select-only") {
                select_only = true;
            } else if (w == "--regional-exec-probe") {
                exec_probe = true;
                // Passed on as well, so that a backend started by spawn prints its "entered" line
                // and stops.
                launch_flags.push_back(w);
            } else if (w == "--regional-ui-route-probe") {
                route_probe = exec_probe = true;
                // The backend gets the exec probe in place of the route probe, so it reports its
                // entry and does not route again.
                launch_flags.push_back("--regional-exec-probe");
            } else if (w == "--game" && i + 1 < argc) {
                ++i;  // a backend reads its own game description
            } else {
                launch_flags.push_back(w);
            }
        }
        if (!named) {
            std::error_code ec;
            if (fs::exists(root / kSelection, ec)) {
                try {
                    const toml::value doc = read_document(root / kSelection);
                    disc_word = toml::find<std::string>(doc, "disc");
                } catch (const std::exception&) {
                    std::fprintf(stderr, "Ignoring unreadable European selection record\n");
                    disc_word.clear();
                }
            }
        }
        if (disc_word.empty()) return (probe || select_only) ? 1 : -1;
        const fs::path disc = absolute_normal(fs::path(disc_word));
        std::string why;
        const Profile* p = identify(disc, true, &why);
        if (!p) {
            // The first words stay as they were; a disc that could not be
            // read says which file and why after them.
            if (why.empty())
                std::fprintf(stderr, "Unsupported European disc or missing backend\n");
            else
                std::fprintf(stderr, "Unsupported European disc or missing backend: %s\n", why.c_str());
            // A disc named on the command line, or a probe, must match, so failure ends with 1. A
            // remembered disc that no longer matches is only reported, and start-up goes on with
            // -1.
            return (named || probe || select_only) ? 1 : -1;
        }
        if (probe || select_only) {
            if (select_only) remember(*p, disc);
            std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().string().c_str());
            std::fflush(stdout);
            return 0;
        }
        if (same_backend(p->backend, self)) {
            if (exec_probe) {
                std::printf("regional entered=%s\n", p->id.c_str());
                std::fflush(stdout);
                return 0;
            }
            selected_disc = disc.string();
            remember(*p, disc);
            return -1;
        }
        if (route_probe) {
            // Takes the same route as a later choice of disc: picked identifies it again and sets
            // the pending pair that handoff reads.
            if (picked(disc.string()) != 1) return 1;
            return handoff();
        }
        return spawn(*p, disc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        std::fflush(stderr);
        return 1;
    }
}

}  // namespace TarnwheelV4::regional
