#pragma once
// One package, several builds of the runtime: one per regional edition of
// the disc. regional-launch.toml at the package root lists each edition's
// serial, data-file size and SHA-256 and the build that runs it. Whichever
// build starts, the disc is identified here: a disc of this build runs in
// this process, a disc of another build starts that build (posix_spawn
// with an argument vector, never a shell) and this process ends. The last
// routed disc is remembered in europe-selection.toml beside the catalogue.
//
// Without a catalogue nothing here acts. The state is process-wide; it is
// written before other threads exist and by the launcher's disc check.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnwheelV4::regional {

struct Profile {
    std::string id;      // the boot serial
    std::string sha256;  // 64 lower-case hex digits of the data file
    uint64_t size = 0;   // bytes of the data file
    std::filesystem::path backend;  // canonical, inside the package
};

extern std::filesystem::path root;  // the catalogue's folder; empty without one
extern std::filesystem::path self;  // this executable
extern bool disc_selection_locked;
extern std::vector<Profile> profiles;
extern std::string selected_disc;  // the disc this process runs for its profile
extern std::vector<std::string> launch_flags;  // forwarded to a started backend

// -1: start-up goes on in this process; 0 or more: the exit status.
int startup(int argc, char** argv);
// Finds and reads the catalogue; throws std::runtime_error on a bad one.
void load(const char* argv0);
// why (when given) is set when the disc could not be read: which file and why.
const Profile* identify(const std::filesystem::path& picked, bool require_backend, std::string* why = nullptr);
// Writes europe-selection.toml; throws std::runtime_error on failure.
void remember(const Profile& profile, const std::filesystem::path& disc);
bool same_backend(const std::filesystem::path& a, const std::filesystem::path& b);
// 0 no catalogue or a disc of this build (remembered), 1 a disc of another
// build (the hand-off is pending), -1 unknown disc or a failure.
int picked(const std::string& path);
// 0 the backend was started, 1 it could not be.
int spawn(const Profile& target, const std::filesystem::path& disc);
// Starts the pending hand-off; 1 when nothing is pending or it failed.
int handoff();
// The canonical backend path; throws when it leaves the package.
std::filesystem::path inside(const std::filesystem::path& relative);

// Back to the state at start (tests).
void reset();

}  // namespace TarnwheelV4::regional
