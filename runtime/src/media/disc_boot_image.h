#pragma once
// The boot executable of a disc: found by the names the caller knows and
// by the BOOT path of SYSTEM.CNF, returned without its PS-X EXE header.
#include <cstdint>
#include <string>

// A block from new[] (the caller delete[]s it) with the bytes after the
// 2048-byte header; *out_len their count, *out_name the name found. Null
// when there is none; the outputs are then untouched.
uint8_t* psx_read_disc_boot_image(const std::string& exe_path, const std::string& disc_path, uint32_t* out_len,
                                  std::string* out_name);

// The path after "cdrom:" in the disc's SYSTEM.CNF, '/'-separated; empty
// when there is none.
namespace ostrel_image {
class ImageReader;
}
std::string psx_disc_boot_path_from_system_cnf(ostrel_image::ImageReader& reader);
