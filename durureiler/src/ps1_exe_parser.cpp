#include "ps1_exe_parser.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/host_user_file.h"

namespace Tarnwheel {

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint32_t kNoSegment = 0xFFFFFFFF;
constexpr size_t kGuardMagicOffset = 2016;
constexpr size_t kGuardLengthOffset = 2024;
constexpr uint32_t kGuardMaxBytes = 0x1000;

uint32_t ram_window_segment(uint32_t addr)
{
    const uint32_t seg = addr & ~kPhysMask;
    if (seg != 0x00000000 && seg != 0x80000000 && seg != 0xA0000000) return kNoSegment;
    if ((addr & kPhysMask) >= kPs1RamWindowBytes) return kNoSegment;
    return seg;
}

const char* segment_name(uint32_t seg)
{
    if (seg == 0) return "KUSEG";
    if (seg == 0x80000000) return "KSEG0";
    return "KSEG1";
}

uint32_t header_u32(const PS1ExeHeader& h, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&h) + offset, sizeof v);
    return v;
}

std::string size_mismatch(uint64_t expected, uint32_t file_size, uint64_t got)
{
    return fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", expected, file_size,
                       got);
}

std::string too_large(uint64_t length)
{
    return fmt::format("File too large: {} bytes (maximum {} bytes: 2048 + 8 MiB main-RAM window)", length,
                       kPs1ExeMaxFileBytes);
}

void trailing_notice(uint64_t length, uint64_t expected, uint32_t file_size)
{
    fmt::print(stderr,
               "tarnwheel: PS-X EXE is {} bytes on disc; header declares {} (2048 + {}). Using the header-declared "
               "program length and ignoring {} trailing bytes.\n",
               length, expected, file_size, length - expected);
}

// Shared by both entry points once the header and the payload are in hand.
std::optional<PS1Executable> finish(PS1Executable exe, std::string& error_msg)
{
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, exe.header.file_size);
    if (!exe.validate(error_msg)) return std::nullopt;
    return exe;
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error_msg)
{
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        error_msg = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                                std::string_view(h.magic, strnlen(h.magic, sizeof h.magic)));
        return false;
    }
    const uint32_t load_seg = ram_window_segment(h.load_address);
    if (load_seg == kNoSegment) {
        error_msg = fmt::format(
            "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
            "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
            h.load_address);
        return false;
    }
    if (h.file_size == 0) {
        error_msg = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.file_size > kPs1RamWindowBytes) {
        error_msg = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", h.file_size);
        return false;
    }
    const uint64_t end = uint64_t(h.load_address) + h.file_size;
    if (uint64_t(h.load_address & kPhysMask) + h.file_size > kPs1RamWindowBytes) {
        error_msg = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", h.load_address, end,
                                load_seg | kPs1RamWindowBytes);
        return false;
    }
    const uint32_t pc_seg = ram_window_segment(h.initial_pc);
    if (pc_seg == kNoSegment) {
        error_msg = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)",
                                h.initial_pc);
        return false;
    }
    if (pc_seg != load_seg) {
        error_msg = fmt::format(
            "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an image has one "
            "link segment",
            h.initial_pc, segment_name(pc_seg), h.load_address, segment_name(load_seg));
        return false;
    }
    if (!h.entry_in_range()) {
        error_msg = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
            "overlay-based loading.",
            h.initial_pc, h.load_address, end);
    }
    return true;
}

bool PS1Executable::validate(std::string& error_msg) const
{
    if (!PS1ExeParser::validate_header(header, error_msg)) return false;
    if (code_data.size() != header.file_size) {
        error_msg = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.file_size,
                                code_data.size());
        return false;
    }
    if (header.memfill_size != 0) {
        // The loader zeroes this range: it must lie in main RAM as the code does.
        if (ram_window_segment(header.memfill_start) == kNoSegment ||
            uint64_t(header.memfill_start & kPhysMask) + header.memfill_size > kPs1RamWindowBytes) {
            error_msg = fmt::format("BSS section [0x{:08X}, 0x{:08X}) is outside main RAM", header.memfill_start,
                                    uint64_t(header.memfill_start) + header.memfill_size);
            return false;
        }
        const uint32_t bss_start = header.memfill_start & kPhysMask;
        const uint32_t code_start = header.load_address & kPhysMask;
        const uint32_t code_end = header.end_address() & kPhysMask;
        if (bss_start < code_end) {
            if (bss_start < code_start) {
                error_msg = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                                        header.memfill_start, header.bss_end(), header.load_address,
                                        header.end_address());
                return false;
            }
            for (size_t i = bss_start - code_start; i < code_data.size(); ++i) {
                if (code_data[i] != 0) {
                    error_msg = fmt::format(
                        "BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                        header.memfill_start, header.bss_end(), header.load_address, header.end_address());
                    return false;
                }
            }
        }
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error_msg)
{
    // The open never waits on a FIFO and takes regular files only; the
    // length limit is judged below, after the header, as for a buffer.
    uint64_t size = 0;
    HostUserFile opened = HostUserFile::Refused;
    const int fd = host_user_file_open(path.c_str(), UINT64_MAX, &size, &opened, error_msg);
    if (fd < 0) {
        if (opened == HostUserFile::Missing) error_msg = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    const auto read_all = [fd](void* dst, size_t n) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, static_cast<char*>(dst) + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    };
    const auto refuse = [fd](std::string& why, std::string text) {
        ::close(fd);
        why = std::move(text);
        return std::nullopt;
    };
    const int64_t length = int64_t(size);
    if (length < int64_t(kPs1ExeMinFileBytes))
        return refuse(error_msg, fmt::format("File too small: {} bytes (minimum 2052 bytes)", length));
    PS1Executable exe;
    if (!read_all(&exe.header, sizeof exe.header)) return refuse(error_msg, "Failed to read file");
    // Judge the header and the length before the payload is read, so a huge
    // file named as an EXE costs one header read.
    if (!validate_header(exe.header, error_msg)) return refuse(error_msg, error_msg);
    const uint32_t file_size = exe.header.file_size;
    const uint64_t expected = uint64_t(kPs1ExeHeaderBytes) + file_size;
    if (uint64_t(length) < expected) return refuse(error_msg, size_mismatch(expected, file_size, uint64_t(length)));
    if (uint64_t(length) > kPs1ExeMaxFileBytes) return refuse(error_msg, too_large(uint64_t(length)));
    exe.code_data.resize(file_size);
    if (!read_all(exe.code_data.data(), file_size)) return refuse(error_msg, "Failed to read file");
    ::close(fd);
    if (uint64_t(length) > expected) trailing_notice(uint64_t(length), expected, file_size);
    return finish(std::move(exe), error_msg);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& buffer, std::string& error_msg)
{
    if (buffer.size() < kPs1ExeMinFileBytes) {
        error_msg = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", buffer.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(&exe.header, buffer.data(), sizeof exe.header);
    if (!validate_header(exe.header, error_msg)) return std::nullopt;
    const uint32_t file_size = exe.header.file_size;
    const uint64_t expected = uint64_t(kPs1ExeHeaderBytes) + file_size;
    if (buffer.size() < expected) {
        error_msg = size_mismatch(expected, file_size, buffer.size());
        return std::nullopt;
    }
    if (buffer.size() > kPs1ExeMaxFileBytes) {
        error_msg = too_large(buffer.size());
        return std::nullopt;
    }
    if (buffer.size() > expected) trailing_notice(buffer.size(), expected, file_size);
    exe.code_data.assign(buffer.begin() + kPs1ExeHeaderBytes, buffer.begin() + long(expected));
    return finish(std::move(exe), error_msg);
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t file_size)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(&header);
    if (std::memcmp(raw + kGuardMagicOffset, exe_tag::kGuardMagic, 8) != 0) return 0;
    const uint32_t declared = header_u32(header, kGuardLengthOffset);
    if (declared == 0 || declared % 4 != 0 || declared > kGuardMaxBytes) return 0;
    if (uint64_t(file_size) < uint64_t(declared) + 4) return 0;
    return declared;
}

bool apply_static_analysis_bound(PS1Executable& exe, uint32_t configured_size, std::string& error_msg)
{
    PS1ExeHeader& h = exe.header;
    const uint32_t image_size = h.file_size;
    if (configured_size == 0) {
        error_msg = "game.text_size must be nonzero";
        return false;
    }
    if (configured_size % 4 != 0) {
        error_msg = fmt::format("game.text_size 0x{:X} is not instruction-aligned", configured_size);
        return false;
    }
    if (uint64_t(h.load_address & kPhysMask) + configured_size > kPs1RamWindowBytes) {
        error_msg = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", configured_size);
        return false;
    }
    const uint32_t effective = std::min(configured_size, image_size);
    if (h.initial_pc < h.load_address || uint64_t(h.initial_pc) >= uint64_t(h.load_address) + effective) {
        error_msg = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", configured_size, h.initial_pc);
        return false;
    }
    if (configured_size > image_size) {
        const uint64_t page_rounded = (uint64_t(image_size) + 0xFFF) & ~uint64_t(0xFFF);
        if (configured_size == page_rounded) return true;
        error_msg = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            configured_size, image_size);
        return false;
    }
    if (configured_size == image_size) return true;
    if (configured_size % 0x1000 != 0) {
        error_msg = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", configured_size);
        return false;
    }
    if (exe.code_data.size() != image_size) {
        error_msg = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                                exe.code_data.size(), image_size);
        return false;
    }
    h.file_size = configured_size;
    exe.code_data.resize(configured_size);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Tarnwheel
