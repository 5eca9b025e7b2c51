// 100,000 lines a frame, side by side in the same run (EGL surfaceless on
// Mesa llvmpipe):
//  - Forward3D: the forward renderer's drawLine (3D segments seen by the
//    default camera), then its replay into the 3D scene target;
//  - Lines2D: the 2D renderer's addLine (one-pixel quads), then its replay;
//  - RawGL: one vertex array of GL_LINES filled and drawn once, as a GL
//    program would.
// Counters per frame: "record (ms)" and "replay (ms)", the calling thread's
// CPU time of each half (llvmpipe rasterises on threads of its own, counted
// in "process CPU (ms)"). Each frame ends with a flush to the driver and the
// engine's per-frame clear. Run the three interleaved:
//   scripts/bench.sh lines

#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <time.h>

#include <vector>

#include "BenchEngine.hpp"
#include "RawGL.hpp"
#include "core/Engine.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/Renderer2D.hpp"
#include "render3d/ForwardRenderer.hpp"

namespace pex {
namespace {

constexpr int64_t kLines = 100000;
constexpr int32_t kWidth = 640, kHeight = 480;

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Line i of a frame in the unit square: short segments spread over it.
void Segment(int64_t i, float& x0, float& y0, float& x1, float& y1) {
    x0 = float((i * 37) % 1000) / 1000.0f;
    y0 = float((i * 91) % 997) / 997.0f;
    x1 = x0 + 0.01f;
    y1 = y0 + 0.005f;
}

// Three unmeasured frames, then the measured ones: thread CPU of record and
// replay, process CPU over the whole loop.
template <class Record, class Replay, class Clear>
void RunFrames(benchmark::State& state, Record&& record, Replay&& replay, Clear&& clear) {
    for (int i = 0; i < 3; ++i) {
        record();
        replay();
        clear();
    }
    double recordSeconds = 0, replaySeconds = 0;
    const double process0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) {
        const double t0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        record();
        const double t1 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        replay();
        recordSeconds += t1 - t0;
        replaySeconds += Seconds(CLOCK_THREAD_CPUTIME_ID) - t1;
        clear();
    }
    const double n = double(state.iterations());
    state.counters["record (ms)"] = recordSeconds * 1e3 / n;
    state.counters["replay (ms)"] = replaySeconds * 1e3 / n;
    state.counters["process CPU (ms)"] = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) * 1e3 / n;
}

void BM_Lines_Forward3D(benchmark::State& state) {
    if (!bench::UseEngine(gpu::BackendKind::OpenGL, Size{kWidth, kHeight})) {
        state.SkipWithError("the graphics component did not start on the OpenGL device");
        return;
    }
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    IForwardRenderer* forward = PexilEngine::GetForwardRenderer();
    gpu::DeviceContext* context = graphics->getDevice()->context();
    Camera camera;
    camera.eyePosition = {0.5, 0.5, -1.5};
    camera.focusPosition = {0.5, 0.5, 0};
    const Color colors[2] = {Color(200, 100, 50, 255), Color(50, 100, 200, 255)};
    const auto record = [&] {
        forward->setCamera(camera);
        for (int64_t i = 0; i < kLines; ++i) {
            float x0, y0, x1, y1;
            Segment(i, x0, y0, x1, y1);
            forward->drawLine({x0, y0, 0}, {x1, y1, 0}, colors);
        }
    };
    const auto replay = [&] {
        forward->flush();
        context->Flush();
    };
    RunFrames(state, record, replay, [&] { graphics->clear(); });
}

void BM_Lines_Lines2D(benchmark::State& state) {
    if (!bench::UseEngine(gpu::BackendKind::OpenGL, Size{kWidth, kHeight})) {
        state.SkipWithError("the graphics component did not start on the OpenGL device");
        return;
    }
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    IPexilRenderer2D* renderer = PexilEngine::GetRenderer2D();
    gpu::DeviceContext* context = graphics->getDevice()->context();
    const Color begin(200, 100, 50, 255), end(50, 100, 200, 255);
    const auto record = [&] {
        for (int64_t i = 0; i < kLines; ++i) {
            float x0, y0, x1, y1;
            Segment(i, x0, y0, x1, y1);
            renderer->addLine({x0 * kWidth, y0 * kHeight}, {x1 * kWidth, y1 * kHeight}, 1.0f, begin, end);
        }
    };
    const auto replay = [&] {
        renderer->flush();
        context->Flush();
    };
    RunFrames(state, record, replay, [&] { graphics->clear(); });
}

// Raw OpenGL 3.3 core on its own EGL surfaceless context, into an RGBA8 texture.
const char* kVs = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
out vec4 v_color;
void main() { v_color = color; gl_Position = vec4(position.xy * 2.0 - 1.0, 0.5, 1.0); })";
const char* kFs = R"(#version 330 core
in vec4 v_color;
out vec4 o;
void main() { o = v_color; })";

struct GlVertex {
    float x, y, z;
    uint8_t r, g, b, a;
};

struct GlLines {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint program = 0, vao = 0, vbo = 0, texture = 0, fbo = 0;
    bool start() {
        if (context != EGL_NO_CONTEXT) return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        if (!bench::StartRawGLContext(display, context, 3, 3)) return false;
        program = bench::LinkRawGLProgram(kVs, kFs);
        bench::MakeColouredVertexArray(vao, vbo, 3, sizeof(GlVertex));
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, kWidth, kHeight);
        glUseProgram(program);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
    }
    void release() {
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
};
GlLines g_gl;

void BM_Lines_RawGL(benchmark::State& state) {
    bench::ReleaseEngineContext();
    if (!g_gl.start()) {
        state.SkipWithError("no raw OpenGL context");
        g_gl.release();
        return;
    }
    std::vector<GlVertex> vertices;
    vertices.reserve(size_t(kLines) * 2);
    const auto record = [&] {
        vertices.clear();
        for (int64_t i = 0; i < kLines; ++i) {
            float x0, y0, x1, y1;
            Segment(i, x0, y0, x1, y1);
            vertices.push_back({x0, y0, 0, 200, 100, 50, 255});
            vertices.push_back({x1, y1, 0, 50, 100, 200, 255});
        }
    };
    const auto replay = [&] {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(GlVertex)), vertices.data(),
                     GL_STREAM_DRAW);
        glDrawArrays(GL_LINES, 0, GLsizei(vertices.size()));
        glFlush();
    };
    const auto clear = [] {
        glClearColor(11 / 255.0f, 22 / 255.0f, 33 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    RunFrames(state, record, replay, clear);
    g_gl.release();
}

void Options(benchmark::internal::Benchmark* b) {
    b->UseRealTime();
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Lines_Forward3D)->Apply(Options);
BENCHMARK(BM_Lines_Lines2D)->Apply(Options);
BENCHMARK(BM_Lines_RawGL)->Apply(Options);

}  // namespace
}  // namespace pex
