#pragma once
// Presentation draw lists: camera-space samples of presentation geometry
// turned into screen-space triangles for the presentation renderers. Each
// triangle is projected with the camera's intrinsics, clipped against the
// near plane and the viewport, split into a fan and divided through by
// depth, keeping 1/z per vertex for perspective-correct interpolation.
// The input is this unit's own small sample and camera records, which the
// presentation scene sampler's output fills field for field.
#include <cstdint>

enum { PSX_DRAW_AFFINE_UV = 4 };  // uv interpolates linearly on screen

// One sampled source vertex (camera space).
struct PsxDrawSample {
    uint64_t identity;
    uint32_t vertex_index;
    uint32_t resource;
    double view[3];
    float uv[2];
    uint32_t rgba;  // red, green, blue, alpha from the low byte up
    uint32_t flags;
    int interpolated;
};

// The camera's intrinsics (pixels) and near plane.
struct PsxDrawCamera {
    double focal_x, focal_y, center_x, center_y, near_z;
};

struct PsxPresentationViewport {
    double left, top, right, bottom;
};

struct PsxPresentationDrawVertex {
    float x, y;
    float reciprocal_z;
    float uv[2];
    float color[4];
};

struct PsxPresentationTriangle {
    uint64_t identity;
    uint32_t resource;
    uint32_t flags;
    PsxPresentationDrawVertex vertices[3];
};

struct PsxPresentationDraw;

extern "C" {
// Capacities 1..16,777,216 each; null otherwise or without memory.
PsxPresentationDraw* psx_presentation_draw_create(uint32_t vertices, uint32_t triangles);
void psx_presentation_draw_destroy(PsxPresentationDraw* d);
// n samples (a multiple of 3, at most the vertex capacity) into triangles:
// 1 on success; 0 leaves the list empty.
int psx_presentation_draw_samples(PsxPresentationDraw* d, const PsxDrawSample* samples, uint32_t n,
                                  const PsxDrawCamera* projection, const PsxPresentationViewport* p);
// The triangles of the last successful build; null and 0 otherwise.
const PsxPresentationTriangle* psx_presentation_draw_triangles(const PsxPresentationDraw* d, uint32_t* count);
}
