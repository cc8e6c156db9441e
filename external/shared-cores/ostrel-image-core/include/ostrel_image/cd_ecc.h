// ECMA-130 sector protection: the P and Q Reed-Solomon bytes of a Mode 1
// or Mode 2 Form 1 sector, the EDC, and the 12-byte sync pattern.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel_image {

extern const uint8_t kCdSync[12];

// Writes P (offset 2076, 172 bytes) and Q (offset 2248, 104 bytes) parity
// of a 2352-byte sector. The 4 header bytes count as zero when the mode
// byte (offset 15) is 2, as Mode 2 Form 1 requires.
void cd_ecc_generate(uint8_t* sector);
// EDC: CRC-32 with the polynomial x^32 + x^31 + x^16 + x^15 + x^4 + x^3 +
// x + 1, bit-reflected, starting at 0, as ECMA-130 stores it (LSB first).
uint32_t cd_edc_compute(const uint8_t* data, size_t size);
// Recomputes the EDC and, where the form has them, P and Q of a 2352-byte
// data sector after its data changed: Mode 1 and Mode 2 Form 1 in full, a
// Mode 2 Form 2 EDC when the stored one is not zero (zero: none kept).
// Other sectors are left alone; false for them.
bool cd_sector_protect(uint8_t* sector);

}  // namespace ostrel_image
