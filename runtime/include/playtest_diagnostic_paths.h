#pragma once
// Where the playtest diagnostics put their files: the running executable,
// the application directory beside it, and the folder of one recording.
// Each throws std::runtime_error with a fixed text when no usable location
// exists.
#include <filesystem>
#include <string>

// The running executable's full path (/proc/self/exe). Throws "cannot
// locate executable".
std::filesystem::path psx_playtest_diagnostic_executable();
// Its parent directory; the current directory when that is empty.
std::filesystem::path psx_playtest_diagnostic_application_directory();
// Creates and returns a new folder for one recording: application /
// "saves" / "diagnostics" / session when that folder did not exist yet;
// else a folder made by mkdtemp as the temporary directory /
// "tarnwheel-diagnostics" / game (letters, digits, '-' and '_' kept, the
// rest '_') / session + "-XXXXXX". Throws "session directory unavailable in
// application and temporary directories".
std::filesystem::path psx_playtest_diagnostic_session_directory(const std::filesystem::path& application,
                                                                const std::string& game,
                                                                const std::string& session);
// The path as UTF-8 bytes (every narrow path here is UTF-8).
std::string psx_playtest_diagnostic_utf8(const std::filesystem::path& path);
