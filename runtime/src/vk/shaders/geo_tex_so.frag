#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_ARB_shader_stencil_export : require
#define TEX_STENCIL_OUT
#include "geo_tex_main.glsl"
