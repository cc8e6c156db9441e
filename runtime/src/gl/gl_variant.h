#pragma once
// The raster programs tailored to what one batch holds: texel depths,
// walked or interpolated triangles, raw or modulated texels, replacement
// sampling, colour planes and dithering, with the dither and blending
// settings folded in. The driver's software rasteriser runs both sides of
// every branch, so a program without the sides a batch never takes is
// cheaper per fragment. Variants are compiled on first use and kept; when
// one cannot be built the general program draws the batch.
#include "gl/gl_api.h"

// The key of a textured batch (kTexFloats per vertex) and of an untextured
// one (kGeoFloats per vertex); the current dither and blend settings are
// part of it.
unsigned glv_tex_key(const float* v, int n);
unsigned glv_geo_key(const float* v, int n);

// Binds the variant for key in place of the general program, with the mask
// uniform (or the blend class of an untextured batch) given and the pass
// uniforms the blend passes set redirected to it; 0 when the general
// program stays bound. glv_*_end binds the general
// program again and gives the pass uniforms back to it.
int glv_tex_begin(unsigned key, int maskset);
void glv_tex_end();
int glv_geo_begin(unsigned key, int semimode);
void glv_geo_end();

// Off: every batch draws with the general program, the reference the
// variants are checked against. On by default.
void glv_set_enabled(int on);
// The variants compiled so far (diagnostics and tests).
int glv_count();
// Forgets every variant: their programs died with the context.
void glv_release();
