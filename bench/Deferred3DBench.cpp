// Instanced boxes through the deferred renderer, and the same instances drawn
// by a minimal raw OpenGL 4.5 program with one instanced draw, in the same
// run (EGL surfaceless on Mesa llvmpipe, as the headless engine uses).
//
// A frame computes the world matrix and colour of 10,000 or 100,000 boxes in
// a grid in front of the default camera, then:
//  - engine: one drawMesh per box (recording), then the graphics component's
//    render (geometry pass, light pass, finalize, compose, resolve), present
//    and clear;
//  - raw GL: the matrices and colours into CPU arrays, one upload of each,
//    one glDrawElementsInstanced of the box into a colour + depth target lit
//    by one directional light.
// Both end with glFinish, so the wall time ("Time") is the whole frame on
// llvmpipe. Counters: "CPU/inst (ns)" is the calling thread's CPU time of
// recording + replay (engine) or filling + upload + draw call (raw GL) per
// instance, before the finish; the engine also gives "record CPU/inst (ns)"
// alone; "process CPU/frame (ms)" counts every thread (llvmpipe rasterises
// on threads of its own).
// Run: scripts/bench.sh --benchmark_filter=Deferred3D

#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <time.h>

#include <cmath>
#include <vector>

#include "BenchEngine.hpp"
#include "RawGL.hpp"
#include "core/Engine.hpp"
#include "graphics/Graphics.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/MeshData.hpp"
#include "render3d/Primitive.hpp"

namespace pex {
namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Box i of n: a grid of small boxes around the camera's focus.
void Instance(int64_t i, int64_t n, Mat4x4& world, ColorF& color) {
    const int64_t side = int64_t(std::ceil(std::sqrt(double(n))));
    const double step = 12.0 / double(side);
    world = Mat4x4::Identity();
    world.m[0][0] = world.m[1][1] = world.m[2][2] = float(step * 0.6);
    world.m[3][0] = float(-6 + step * double(i % side));
    world.m[3][1] = float(-5 + step * double(i / side));
    world.m[3][2] = float(0.5 * double((i * 7) % 5));
    color = {0.3 + 0.7 * double(i % 3) / 2, 0.5, 0.8, 1};
}

// ---------------------------------------------------------------------------
// The engine.

void BM_Deferred3DEngine(benchmark::State& state) {
    const int64_t n = state.range(0);
    if (!bench::UseEngine(gpu::BackendKind::OpenGL, Size{kWidth, kHeight})) {
        state.SkipWithError("the graphics component did not start on the OpenGL device");
        return;
    }
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    IDeferredRenderer* renderer = PexilEngine::GetDeferredRenderer();
    const Mesh box = PexilEngine::GetPrimitive()->getMesh(Primitives::kBox);
    double record = 0, replay = 0;
    auto frame = [&] {
        const double t0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        Mat4x4 world;
        ColorF color;
        for (int64_t i = 0; i < n; ++i) {
            Instance(i, n, world, color);
            renderer->drawMesh(box, 0, 36, {}, world, color);
        }
        const double t1 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        const bool ok = graphics->render();
        const double t2 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        record += t1 - t0;
        replay += t2 - t1;
        const bool presented = graphics->present();
        glFinish();  // the engine's context is current on this thread
        graphics->clear();
        return ok && presented;
    };
    for (int i = 0; i < 3; ++i) frame();
    record = replay = 0;
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        if (!frame()) {
            state.SkipWithError("render or present failed");
            return;
        }
    }
    const double frames = double(state.iterations());
    state.counters["CPU/inst (ns)"] = (record + replay) * 1e9 / (frames * double(n));
    state.counters["record CPU/inst (ns)"] = record * 1e9 / (frames * double(n));
    state.counters["replay CPU/frame (ms)"] = replay * 1e3 / frames;
    state.counters["process CPU/frame (ms)"] = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e3 / frames;
}

// ---------------------------------------------------------------------------
// Raw OpenGL 4.5 core on an EGL surfaceless context.

const char* kVs = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 row0;
layout(location = 3) in vec4 row1;
layout(location = 4) in vec4 row2;
layout(location = 5) in vec4 row3;
layout(location = 6) in vec4 color;
uniform mat4 viewProjection;  // uploaded transposed: rows as in the engine
out vec3 v_normal;
out vec4 v_color;
void main() {
    vec4 world = position.x * row0 + position.y * row1 + position.z * row2 + row3;
    gl_Position = world * viewProjection;
    v_normal = normal.x * row0.xyz + normal.y * row1.xyz + normal.z * row2.xyz;
    v_color = color;
})";
const char* kFs = R"(#version 450 core
in vec3 v_normal;
in vec4 v_color;
out vec4 o;
void main() {
    float lit = max(dot(normalize(v_normal), normalize(vec3(0.1, 0.5, -0.9))), 0.0);
    o = vec4(v_color.rgb * (0.1 + lit), 1.0);
})";

struct RawGL {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint program = 0, vao = 0, mesh = 0, indices = 0, matrices = 0, colors = 0, fbo = 0, color = 0, depth = 0;
    GLint viewProjection = -1;
    GLsizeiptr capacity = 0;
    bool ready = false;

    bool start() {
        if (context != EGL_NO_CONTEXT)
            return ready && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        if (!bench::StartRawGLContext(display, context, 4, 5)) return false;
        program = bench::LinkRawGLProgram(kVs, kFs);
        viewProjection = glGetUniformLocation(program, "viewProjection");

        // The engine's box, positions and normals.
        const MeshData box = MeshData::Box(1.0);
        glCreateBuffers(1, &mesh);
        glNamedBufferStorage(mesh, GLsizeiptr(box.vertices.size() * sizeof(Vertex3D)), box.vertices.data(), 0);
        glCreateBuffers(1, &indices);
        glNamedBufferStorage(indices, GLsizeiptr(box.indices.size() * 4), box.indices.data(), 0);
        glCreateBuffers(1, &matrices);
        glCreateBuffers(1, &colors);
        glCreateVertexArrays(1, &vao);
        glVertexArrayVertexBuffer(vao, 0, mesh, 0, sizeof(Vertex3D));
        glVertexArrayElementBuffer(vao, indices);
        for (GLuint a : {0u, 1u}) {
            glEnableVertexArrayAttrib(vao, a);
            glVertexArrayAttribFormat(vao, a, 3, GL_FLOAT, GL_FALSE, a * 12);
            glVertexArrayAttribBinding(vao, a, 0);
        }
        for (GLuint r = 0; r < 4; ++r) {
            glEnableVertexArrayAttrib(vao, 2 + r);
            glVertexArrayAttribFormat(vao, 2 + r, 4, GL_FLOAT, GL_FALSE, r * 16);
            glVertexArrayAttribBinding(vao, 2 + r, 1);
        }
        glEnableVertexArrayAttrib(vao, 6);
        glVertexArrayAttribFormat(vao, 6, 4, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(vao, 6, 2);
        glVertexArrayBindingDivisor(vao, 1, 1);
        glVertexArrayBindingDivisor(vao, 2, 1);

        glCreateTextures(GL_TEXTURE_2D, 1, &color);
        glTextureStorage2D(color, 1, GL_RGBA8, kWidth, kHeight);
        glCreateTextures(GL_TEXTURE_2D, 1, &depth);
        glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, kWidth, kHeight);
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
        glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ready = linked && glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                glGetError() == GL_NO_ERROR;
        return ready;
    }
    // A buffer pair large enough for n instances (orphaned on growth).
    void reserve(int64_t n) {
        if (GLsizeiptr(n) <= capacity) return;
        capacity = GLsizeiptr(n);
        glNamedBufferData(matrices, capacity * 64, nullptr, GL_STREAM_DRAW);
        glNamedBufferData(colors, capacity * 16, nullptr, GL_STREAM_DRAW);
        glVertexArrayVertexBuffer(vao, 1, matrices, 0, 64);
        glVertexArrayVertexBuffer(vao, 2, colors, 0, 16);
    }
    void release() {
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
};
RawGL g_raw;

void BM_Deferred3DRawGL(benchmark::State& state) {
    const int64_t n = state.range(0);
    bench::ReleaseEngineContext();
    if (!g_raw.start()) {
        state.SkipWithError("no raw OpenGL 4.5 context");
        g_raw.release();
        return;
    }
    g_raw.reserve(n);
    std::vector<Mat4x4> matrices(static_cast<size_t>(n));
    std::vector<Float4> colors(static_cast<size_t>(n));
    const Mat4x4 vp = Camera{}.viewProjectionMatrix(double(kWidth) / kHeight);
    double submit = 0;
    auto frame = [&] {
        const double t0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        ColorF color;
        for (int64_t i = 0; i < n; ++i) {
            Instance(i, n, matrices[size_t(i)], color);
            const ColorF linear = color.gammaCorrected(1 / 2.2);
            colors[size_t(i)] = {float(linear.r), float(linear.g), float(linear.b), 1};
        }
        glBindFramebuffer(GL_FRAMEBUFFER, g_raw.fbo);
        glViewport(0, 0, kWidth, kHeight);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glClearColor(11 / 255.0f, 22 / 255.0f, 33 / 255.0f, 1);
        glClearDepth(0);
        glDepthFunc(GL_GEQUAL);
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(g_raw.program);
        glUniformMatrix4fv(g_raw.viewProjection, 1, GL_TRUE, &vp.m[0][0]);
        glNamedBufferSubData(g_raw.matrices, 0, n * 64, matrices.data());
        glNamedBufferSubData(g_raw.colors, 0, n * 16, colors.data());
        glBindVertexArray(g_raw.vao);
        glDrawElementsInstanced(GL_TRIANGLES, 36, GL_UNSIGNED_INT, nullptr, GLsizei(n));
        submit += Seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
        glFinish();
    };
    for (int i = 0; i < 3; ++i) frame();
    submit = 0;
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) frame();
    const double frames = double(state.iterations());
    state.counters["CPU/inst (ns)"] = submit * 1e9 / (frames * double(n));
    state.counters["process CPU/frame (ms)"] = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e3 / frames;
    g_raw.release();
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgName("instances");
    b->Arg(10000);
    b->Arg(100000);
    b->UseRealTime();
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Deferred3DEngine)->Apply(Cases);
BENCHMARK(BM_Deferred3DRawGL)->Apply(Cases);

}  // namespace
}  // namespace pex
