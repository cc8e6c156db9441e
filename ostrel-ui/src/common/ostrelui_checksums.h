#pragma once
// The launcher library's checksums over whole buffers: CRC-32 (ISO-HDLC),
// SHA-1 and SHA-256 (FIPS 180-4).
#include <cstddef>
#include <cstdint>

extern "C" {

uint32_t ostrelui_crc32_compute(const uint8_t* data, size_t len);
void ostrelui_sha1_compute(const uint8_t* data, size_t len, uint8_t out[20]);
// 40 lower-case hex digits and a terminating zero.
void ostrelui_sha1_hex(const uint8_t digest[20], char out[41]);
void ostrelui_sha256_compute(const uint8_t* data, size_t len, uint8_t out[32]);

}
