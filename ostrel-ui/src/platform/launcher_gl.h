// The few OpenGL entry points the launcher window calls itself, looked up
// through SDL once a context is current (the program does not link GL).
#pragma once

#include <GL/gl.h>

struct LauncherGl {
    const GLubyte*(APIENTRY* GetString)(GLenum);
    void(APIENTRY* GetIntegerv)(GLenum, GLint*);
    void(APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void(APIENTRY* Clear)(GLbitfield);
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    void(APIENTRY* PixelStorei)(GLenum, GLint);
    void(APIENTRY* GenTextures)(GLsizei, GLuint*);
    void(APIENTRY* BindTexture)(GLenum, GLuint);
    void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
    void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
    void(APIENTRY* Finish)(void);
    void(APIENTRY* ReadBuffer)(GLenum);
};
