#pragma once
// The shared mod core's flat interface: a context bound to one resolved
// plan or driving the core's own catalog (initialise, install, enable,
// options, resources, commit, plug-ins), and the guarded RAM-patch
// transaction over a host's image. All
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

struct omod_feature_info {
    const char* package_id;
    const char* feature_id;
    const char* name;
    const char* description;
    int enabled;
};

// Texts point into the context until the next call that changes it.
struct omod_diagnostic_info {
    const char* package_id;
    const char* feature_id;
    const char* related_package_id;
    const char* related_feature_id;
    const char* resource;
    const char* message;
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
int omod_initialize(omod_context* context, const char* root, const char* game, const char* hash);
int omod_install(omod_context* context, const char* path);
int omod_enable(omod_context* context, const char* package_id, const char* feature_id, int enabled);
int omod_option_set(omod_context* context, const char* package_id, const char* feature_id, const char* option_id,
                    const char* value);
int omod_resource_set(omod_context* context, const char* package_id, const char* feature_id,
                      const char* resource_id, const char* path);
int omod_commit(omod_context* context, const char* image_path);
// With a non-empty resource the plug-in owns that resource exclusively.
int omod_register_plugin(omod_context* context, const char* id, const char* resource, void (*callback)(void));
int omod_activate(omod_context* context);
int omod_option_get(omod_context* context, const char* id, char* out, uint32_t capacity);
int omod_asset_get(omod_context* context, const char* relative, char* out, uint32_t capacity);
int omod_resource_get(omod_context* context, const char* id, char* out, uint32_t capacity);
size_t omod_feature_count(omod_context* context);
int omod_feature_at(omod_context* context, size_t index, omod_feature_info* out);
size_t omod_diagnostic_count(const omod_context* context);
int omod_diagnostic_at(const omod_context* context, size_t index, omod_diagnostic_info* out);
const char* omod_error(const omod_context* context);
void omod_identity(const omod_context* context, uint8_t* out);
int omod_sha256_bytes(const uint8_t* data, size_t size, uint8_t* out);

}
