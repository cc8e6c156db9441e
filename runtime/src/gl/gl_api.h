#pragma once
// The GL entry points of the OpenGL renderer, one pointer each (p_ and the
// GL name), resolved at context start by load_modern_gl through SDL's proc
// address lookup. The program links no GL library: even the GL 1.1 set is
// looked up, so a missing one fails start-up like any other required name.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

// Looked up by load_modern_gl; any one missing makes the start fail.
#define GL_BASE_FUNCTIONS(X)                                                                                   \
    X(glGetString) X(glGetError) X(glGetIntegerv) X(glEnable) X(glDisable) X(glIsEnabled) X(glViewport)       \
    X(glScissor) X(glClear) X(glClearColor) X(glClearStencil) X(glStencilFunc) X(glStencilOp) X(glStencilMask) \
    X(glColorMask) X(glDepthMask) X(glDepthFunc) X(glDrawArrays) X(glLineWidth) X(glBindTexture) X(glGenTextures)             \
    X(glDeleteTextures) X(glTexImage2D) X(glTexSubImage2D) X(glTexParameteri) X(glPixelStorei)                 \
    X(glReadPixels) X(glFinish) X(glFlush)

#define GL_REQUIRED_FUNCTIONS(X)                                                                               \
    X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glGetShaderiv) X(glGetShaderInfoLog)              \
    X(glDeleteShader) X(glCreateProgram) X(glAttachShader) X(glLinkProgram) X(glGetProgramiv)                  \
    X(glGetProgramInfoLog) X(glUseProgram) X(glGetUniformLocation) X(glUniform1i) X(glUniform1f)               \
    X(glUniform2i) X(glUniform4i) X(glUniform2f) X(glUniform4f) X(glUniform3f) X(glUniform4fv)                 \
    X(glBlendColor) X(glBlendFuncSeparate) X(glBlendEquationSeparate) X(glGenVertexArrays)                     \
    X(glBindVertexArray) X(glActiveTexture) X(glGenBuffers) X(glGenerateMipmap) X(glDeleteBuffers)             \
    X(glDeleteVertexArrays) X(glBindBuffer) X(glBufferData) X(glVertexAttribPointer) X(glVertexAttribIPointer)  \
    X(glEnableVertexAttribArray) X(glGenFramebuffers) X(glBindFramebuffer) X(glDeleteFramebuffers)             \
    X(glFramebufferTexture2D) X(glCheckFramebufferStatus) X(glBlitFramebuffer) X(glGenRenderbuffers)           \
    X(glDeleteRenderbuffers) X(glBindRenderbuffer) X(glRenderbufferStorage) X(glFramebufferRenderbuffer)

// May stay null; their users test them.
#define GL_OPTIONAL_FUNCTIONS(X)                                                                               \
    X(glGenQueries) X(glDeleteQueries) X(glBeginQuery) X(glEndQuery) X(glGetQueryObjectui64v)                  \
    X(glGetQueryObjectiv) X(glQueryCounter) X(glDeleteProgram) X(glMapBuffer) X(glUnmapBuffer) X(glFenceSync)  \
    X(glWaitSync) X(glDeleteSync) X(glGetFramebufferAttachmentParameteriv) X(glGetTexLevelParameteriv)          \
    X(glGetFloatv) X(glGetTexParameteriv)

#define GL_DECLARE_POINTER(name) extern decltype(&::name) p_##name;
GL_BASE_FUNCTIONS(GL_DECLARE_POINTER)
GL_REQUIRED_FUNCTIONS(GL_DECLARE_POINTER)
GL_OPTIONAL_FUNCTIONS(GL_DECLARE_POINTER)
#undef GL_DECLARE_POINTER
// Dual-source output binding: the core name, or the EXT name of OpenGL ES.
extern decltype(&::glBindFragDataLocationIndexed) p_glBindFragDataLocationIndexed;
// The driver's framebuffer binding behind the redirect.
extern decltype(&::glBindFramebuffer) p_glBindFramebuffer_raw;
// The driver's pixel read behind the one that waits for queued drawing.
extern decltype(&::glReadPixels) p_glReadPixels_raw;
