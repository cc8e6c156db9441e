// What the code-log parser's units reach outside themselves, for the
// standalone libFuzzer build: the built-in SHA-256 and the on-screen
// message.
#include <cstddef>
#include <cstdint>

#include "psx_hash.h"

extern "C" {
void psx_sha256_init(psx_sha256_ctx* ctx) { omod_sha256_init(ctx); }
void psx_sha256_update(psx_sha256_ctx* ctx, const uint8_t* data, size_t len) { omod_sha256_update(ctx, data, len); }
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t* out) { omod_sha256_final(ctx, out); }
void psx_sha256_compute(const uint8_t* data, size_t len, uint8_t* out) { omod_sha256_compute(data, len, out); }
void host_osd_push(const char*, int) {}
}
