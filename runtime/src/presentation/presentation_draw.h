#pragma once
// Presentation draw lists: camera-space samples of presentation geometry
// turned into screen-space triangles for the presentation renderers. Each
// triangle is projected with the camera's intrinsics, clipped against the
// near plane and the viewport, split into a fan and divided through by
// depth, keeping 1/z per vertex for perspective-correct interpolation.
// The input is the samples of two presentation scenes (or samples of the
// same form), with the sampled camera's intrinsics and near plane. The
// triangles are the renderers' own type; x and y are in the viewport's
// screen units and the colour is 0..1 per channel.
#include <cstdint>

#include "presentation/presentation_scene.h"
#include "psx_presentation.h"

struct PsxPresentationViewport {
    double left, top, right, bottom;
};

struct PsxPresentationDraw;

extern "C" {
// Capacities 1..16,777,216 each; null otherwise or without memory.
PsxPresentationDraw* psx_presentation_draw_create(uint32_t vertices, uint32_t triangles);
void psx_presentation_draw_destroy(PsxPresentationDraw* d);
// n samples (a multiple of 3, at most the vertex capacity) into triangles:
// 1 on success; 0 leaves the list empty.
int psx_presentation_draw_samples(PsxPresentationDraw* d, const PsxPresentationSample* samples, uint32_t n,
                                  const PsxPresentationCamera* projection, const PsxPresentationViewport* p);
// Samples the older scene (may be null) and the sealed newer one at alpha
// into the list's own sample array and draws them: 1 on success; 0 leaves
// the list empty (an invalid viewport, more vertices than the capacity, a
// scene that cannot be sampled, or a failed draw).
int psx_presentation_draw_build(PsxPresentationDraw* d, const PsxPresentationScene* old_scene,
                                const PsxPresentationScene* new_scene, double alpha, const PsxPresentationViewport* p);
// The triangles of the last successful build; null and 0 otherwise.
const PsxPresentationTriangle* psx_presentation_draw_triangles(const PsxPresentationDraw* d, uint32_t* count);
}
