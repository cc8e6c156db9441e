#pragma once
// Post-processing chain files of the OpenGL renderer: the "pfx 1" text
// format and its parser (no GL state), the shader loaders (chain files and
// built-in shaders), the built-in presets, the live uniform table any
// thread may write (gl_post_chain.cpp). Choosing, compiling and running
// chains is gl_post_stages.
#include <cstdint>

extern "C" {

// Where an input's texture comes from: a pass index 0..15, or one of these.
enum {
    PFX_FROM_SOURCE = -1,
    PFX_FROM_MASK = -2,
    PFX_FROM_SOURCE_DOWN = -3,
    PFX_FROM_DEPTH = -4,
    PFX_FROM_HISTORY = -5,
};

constexpr int kPfxMaxPasses = 16;
constexpr int kPfxMaxInputs = 4;
constexpr int kPfxMaxUniforms = 8;
constexpr int kPfxMaxLive = 16;
constexpr int kPfxMaxText = 1048576;

struct PfxUniform {
    char name[32];
    int count;
    float v[4];
};

struct PfxInput {
    char sampler[32];
    int from;
};

struct PfxPass {
    char name[32];
    char* shader;  // owned; null until a "shader" line loaded one
    float scale;
    int format;   // 0 RGBA8, 1 RGBA16F
    int nearest;  // output sampling: 0 linear, 1 nearest
    int reuse_generated;
    int blend;  // 0 replace, 1 screen
    int ninputs, nuniforms;
    PfxInput in[kPfxMaxInputs];
    PfxUniform u[kPfxMaxUniforms];
};

struct PfxChain {
    char name[32];
    int npasses;
    int uses_mask, uses_depth;
    PfxPass pass[kPfxMaxPasses];
};

// Turns a "shader" argument into a heap text, or null with a one-line
// reason in err.
typedef char* (*PfxShaderLoader)(const char* arg, void* user, char* err, int errlen);

// 1 with out filled; 0 with out emptied and the message in err. A null
// loader takes built-in shaders only.
int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader load, void* user, PfxChain* out, char* err,
                    int errlen);
void pfx_chain_free(PfxChain* c);
// "bloom", "fxaa" or "fxaa_hq".
int pfx_chain_builtin(const char* name, PfxChain* out, char* err, int errlen);
// A chain file; its shader files come from its own folder only.
int pfx_chain_load_file(const char* path, PfxChain* out, char* err, int errlen);
// The whole file (at most kPfxMaxText bytes) as a heap text, or null.
char* pfx_read_file(const char* path, char* err, int errlen);
// user: the chain's folder ("" or null for the working folder).
char* pfx_file_loader(const char* arg, void* user, char* err, int errlen);
char* pfx_builtin_only(const char* arg, void* user, char* err, int errlen);
const char* pfx_builtin_shader(const char* name);
int pfx_word(const char** p, char* out, int n);
int pfx_fail(char* err, int errlen, int line, const char* fmt, ...);
// Every uniform called name in every pass; the number changed.
int pfx_chain_set_uniform(PfxChain* c, const char* name, int count, const float* v);

// Live uniforms: set from any thread, read by every run of every chain.
struct PfxDebugLive {
    char name[32];
    float v[4];
};
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w);
int pfx_live_get(const char* name, float out[4]);
// A copy of the table (at most cap entries); the count copied.
int pfx_live_copy(PfxDebugLive* out, int cap);

}
