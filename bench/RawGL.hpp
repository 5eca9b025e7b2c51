#pragma once
// What the raw OpenGL peers of the benchmarks share: their own surfaceless
// EGL context, and a program linked from two sources.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace pex::bench {

// Creates (once) and makes current a core-profile context of the given version.
bool StartRawGLContext(EGLDisplay& display, EGLContext& context, EGLint major, EGLint minor);
GLuint LinkRawGLProgram(const char* vertexSource, const char* fragmentSource);
// Makes and binds a vertex array and its buffer of coloured vertices: a
// position of `positionSize` floats (attribute 0), then four normalised
// bytes of colour (attribute 1).
void MakeColouredVertexArray(GLuint& vao, GLuint& vbo, GLint positionSize, GLsizei stride);

}  // namespace pex::bench
