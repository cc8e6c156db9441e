// Helpers for tests that drive the host tools (binutils, isoinfo, chdman,
// the Python tools) and read the files they make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace tc {

using psx_test::read_file;
using psx_test::run;
using psx_test::RunResult;
using psx_test::TempDir;
using psx_test::write_text;

// Runs a tool from tools/ with the configured Python.
RunResult run_tool(const std::string& script, const std::vector<std::string>& args);
// The same with no file it writes allowed past max_bytes (RLIMIT_FSIZE):
// a disk that fills up there.
RunResult run_tool_file_limit(const std::string& script, const std::vector<std::string>& args, uint64_t max_bytes);

std::string read_text(const std::filesystem::path& path);

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The guest compiler flags the build uses (psx_guest_program's).
std::vector<std::string> guest_cflags();

// Value of a symbol as nm prints it (masked to 32 bits: nm sign-extends).
std::optional<uint32_t> nm_symbol(const std::string& elf, const std::string& name);

// The bytes objcopy -O binary extracts for the given sections.
std::vector<uint8_t> objcopy_sections(const std::string& elf, const std::vector<std::string>& sections);

}  // namespace tc
