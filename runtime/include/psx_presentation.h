#pragma once
// Presentation geometry shared by the game-specific code that builds a
// picture and the renderers that draw it: triangles in VRAM pixel
// coordinates with a material that says, in the console's own terms, how
// to texture and blend each one; a material samples VRAM through a
// versioned snapshot (`texture_version`) taken with
// psx_presentation_gpu_snapshot. The display-rate slot says when an
// in-between picture is due.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxPresentationDrawVertex {
    double x, y;          // VRAM pixels, origin top left of the 1024 x 512 VRAM
    double reciprocal_z;  // perspective weight, 0 for affine
    float uv[2];          // texel coordinates in the texture page
    float color[4];       // RGB 0..255 as the console's vertex colours (128 leaves a texel as it is); [3] unused
} PsxPresentationDrawVertex;

enum {
    PSX_PRESENTATION_TRIANGLE_AFFINE = 4,  // the reciprocal depth is ignored
};

typedef struct PsxPresentationTriangle {
    uint64_t identity;  // the game's id, not read by the renderers
    uint32_t resource;  // index into the material array
    uint32_t flags;
    PsxPresentationDrawVertex vertices[3];
} PsxPresentationTriangle;

enum {
    PSX_PRESENTATION_MAT_TEXTURED = 1,
    PSX_PRESENTATION_MAT_RAW = 2,  // no colour modulation
    PSX_PRESENTATION_MAT_SET_MASK = 4,
    PSX_PRESENTATION_MAT_CHECK_MASK = 8,
    PSX_PRESENTATION_MAT_DITHER = 16,
};

typedef struct PsxPresentationMaterial {
    uint64_t texture_version;  // snapshot id textured triangles sample
    uint32_t flags;            // PSX_PRESENTATION_MAT_*
    uint32_t texture_window;   // the console's texture-window word, bits 0..19
    uint16_t texpage;          // bits 0..3 page x / 64, bit 4 page y 256, bits 7..8 depth 0 4-bit 1 8-bit 2 15-bit
    uint16_t clut_x, clut_y;   // palette position in VRAM pixels
    int16_t semi;              // -1 opaque, 0..3 the console's semi-transparency mode
    int16_t clip[4];           // x0, y0, x1, y1 inclusive, VRAM pixels
    uint16_t uv_limits[4];     // texel limits u0, v0, u1, v1, each 0..255
    uint8_t filter;            // 0 nearest, 1 bilinear, 2 stable, 3 allowed
} PsxPresentationMaterial;

// One display refresh slot between two console frames.
typedef struct PsxPresentationSlot {
    uint64_t target_ns;   // when to present
    uint64_t expires_ns;  // after this the picture is stale
    double alpha;         // 0.5 at the frame midpoint, 1.0 at the newer console frame
} PsxPresentationSlot;

#ifdef __cplusplus
}
#endif
