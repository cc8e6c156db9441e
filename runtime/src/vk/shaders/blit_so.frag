#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_ARB_shader_stencil_export : require
#define BLIT_STENCIL_OUT
#include "blit_main.glsl"
