/*
 * Prepares OpenGL drawing without a window: a context first, then a program and a vertex layout.
 * The context must be current before the other two functions run, as both issue GL calls at once.
 * The handles go back to the caller, which keeps them for later frames.
 */
#include "RawGL.hpp"

#include <cstdint>

namespace pex::bench {

bool StartRawGLContext(EGLDisplay& display, EGLContext& context, EGLint major, EGLint minor) {
    // An existing context is only made current again; the version arguments then have no effect.
    if (context != EGL_NO_CONTEXT) return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint versionMajor, versionMinor;
    // EGL binds OpenGL ES by default, so desktop OpenGL must be chosen before the context is
    // created.
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &versionMajor, &versionMinor) ||
        !eglBindAPI(EGL_OPENGL_API))
        return false;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

GLuint LinkRawGLProgram(const char* vertexSource, const char* fragmentSource) {
    auto shader = [](GLenum type, const char* source) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        return s;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = shader(GL_VERTEX_SHADER, vertexSource);
    const GLuint fs = shader(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // An attached shader is only marked for deletion and goes away with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

void MakeColouredVertexArray(GLuint& vao, GLuint& vbo, GLint positionSize, GLsizei stride) {
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, positionSize, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    // Colour follows the position: two floats put it at byte 8. Normalising turns 255 into 1.0.
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(uintptr_t(positionSize) * sizeof(float)));
}

}  // namespace pex::bench
