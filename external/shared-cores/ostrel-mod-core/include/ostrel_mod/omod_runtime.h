#pragma once
// The shared mod core's flat interface: a context bound to one resolved
// plan, and the guarded RAM-patch transaction over a host's image. All
// texts are NUL-terminated UTF-8; results are 1 for success and 0 for a
// refusal (omod_apply also -1 when restoring bytes failed).
#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct omod_context omod_context;

struct omod_patch {
    const char* space;
    uint64_t address;
    const uint8_t* expected;
    const uint8_t* replacement;
    size_t size;
};

struct omod_hook {
    const char* id;
};

struct omod_engine {
    void* user;
    const char* game_id;
    const char* original_image_sha256;
    int (*begin)(void* user);
    int (*read)(void* user, const char* space, uint64_t address, uint8_t* out, size_t n);
    int (*write)(void* user, const char* space, uint64_t address, const uint8_t* in, size_t n);
    int (*hook)(void* user, const char* id);
    void (*finish)(void* user, int committed);
};

omod_context* omod_create(void);
void omod_destroy(omod_context* context);
// Binds a plan the host resolved itself: game id, image digest and plan
// fingerprint (64 lower-case hex digits each for the last two).
int omod_bind_plan(omod_context* context, const char* game, const char* image, const char* plan);
// Checks every extent and claim, verifies the expected bytes, writes the
// replacements and claims the hooks; on a failed write or hook every
// touched extent gets its old bytes back. out (may be null) receives the
// activation fingerprint.
int omod_apply(omod_context* context, const omod_patch* patches, size_t n, const omod_hook* hooks, size_t hn,
               const omod_engine* engine, uint8_t* out);
const char* omod_error(const omod_context* context);
void omod_identity(const omod_context* context, uint8_t* out);
int omod_sha256_bytes(const uint8_t* data, size_t size, uint8_t* out);

}
