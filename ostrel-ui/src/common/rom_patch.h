#pragma once
// Game image patches in the published IPS (24-bit offsets), IPS32 (32-bit
// offsets) and BPS formats, applied to whole buffers. On success the output
// is a new heap buffer the caller frees; on failure nothing is allocated
// and the outputs are left untouched.
#include <cstddef>
#include <cstdint>

extern "C" {

enum IpsPatchFormat {
    IPS_PATCH_UNKNOWN = 0,
    IPS_PATCH_CLASSIC = 1,
    IPS_PATCH_IPS32 = 2,
    IPS_PATCH_BPS = 3,
};

// No patched image is made larger than this (the launcher reads images of
// up to this size whole), so a patch cannot ask for more memory than that.
#define ROM_PATCH_MAX_OUTPUT ((size_t)0x7FFFFFFF)

IpsPatchFormat ips_detect_format(const uint8_t* patch, size_t patch_len);
// IPS and IPS32 only.
bool ips_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
               size_t* out_len);
bool bps_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
               size_t* out_len);
// BPS when the patch is BPS, else IPS or IPS32.
bool rom_patch_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
                     size_t* out_len);

// Output buffers allocated so far (including grown ones): shows that a
// refused patch was refused before any memory was taken.
uint64_t rom_patch_allocations(void);

}
