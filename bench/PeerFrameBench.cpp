// One frame of the same work on the engine and, side by side in the same run,
// written directly with SDL2's renderer and with raw OpenGL (EGL surfaceless
// on Mesa llvmpipe, as the headless engine uses):
//  - Clear: a frame that only clears, at 640 x 480 and 1920 x 1080;
//  - Rects: 10,000 or 100,000 2 x 2 rectangles, one call each (the engine's
//    Rect::draw, SDL_RenderFillRect; raw GL fills one vertex array and draws it
//    once, as a GL program would);
//  - Circles: 100,000 circles of radius 2 (the engine's per-shape circle;
//    SDL_RenderGeometry with all their triangles in one call; raw GL one draw);
//  - DemoMap: the demo's map, eight pie sectors of a circle.
// Every frame ends as each program's frame does: the engine renders,
// presents (present pacing off) and clears; SDL presents its renderer; raw GL
// flushes. Each then waits for the frame to be drawn (glFinish): a frame the
// rasteriser has not finished would be timed by its recording alone.
// Counters: "process CPU/frame (us)" of every thread (llvmpipe
// rasterises on threads of its own), and for the engine the allocations and
// page faults of the whole process per frame, after three warm-up frames.
// Run the configurations interleaved: scripts/bench.sh does.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <time.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocationCounter.hpp"
#include "BenchEngine.hpp"
#include "RawGL.hpp"
#include "core/Engine.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Shapes2D.hpp"

namespace pex {
namespace {

enum Work : int64_t { kClear = 0, kRects = 1, kCircles = 2, kDemoMap = 3 };
constexpr int kCircleSegments = 12;
constexpr double kPi = 3.14159265358979323846;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Shape i of a frame, spread over the target.
void Position(int64_t i, int32_t w, int32_t h, float& x, float& y) {
    x = float((i * 7) % (w - 4));
    y = float(((i * 7) / (w - 4) * 3) % (h - 4));
}

// The triangles of the circles (or the map's pies) of a frame, for the peers
// that draw them as geometry: emit(x0, y0, x1, y1, x2, y2, r, g, b).
template <class Emit>
void Fans(Work work, int64_t count, int32_t w, int32_t h, Emit&& emit) {
    const int64_t n = work == kCircles ? count : 8;
    for (int64_t i = 0; i < n; ++i) {
        float cx, cy, radius = 2;
        double start = 0, sweep = 2 * kPi;
        uint8_t r = 200, g = 100, b = 50;
        if (work == kCircles) {
            Position(i, w, h, cx, cy);
            cx += 2;
            cy += 2;
        } else {
            cx = w / 2.0f;
            cy = h / 2.0f + 40;
            radius = float(60 + 20 * (i % 4));
            start = double(i) * kPi / 4;
            sweep = kPi / 4;
            r = uint8_t(60 * (i % 4));
            g = 120;
            b = uint8_t(255 - 30 * i);
        }
        const int segments = work == kCircles ? kCircleSegments : 16;
        for (int s = 0; s < segments; ++s) {
            const double a0 = start + sweep * s / segments, a1 = start + sweep * (s + 1) / segments;
            emit(cx, cy, cx + radius * float(std::sin(a0)), cy - radius * float(std::cos(a0)),
                 cx + radius * float(std::sin(a1)), cy - radius * float(std::cos(a1)), r, g, b);
        }
    }
}

// Process CPU over the timed loop; allocations and page faults over the
// frames alone (the benchmark library's own are left out).
struct Measure {
    benchmark::State& state;
    double cpu0 = ProcessCpuSeconds();
    uint64_t allocations = 0, faults = 0;
    explicit Measure(benchmark::State& s) : state(s) {}
    template <class Frame>
    bool frame(Frame&& f) {
        const uint64_t a0 = bench::AllocationCount(), p0 = bench::PageFaultCount();
        const bool ok = f();
        allocations += bench::AllocationCount() - a0;
        faults += bench::PageFaultCount() - p0;
        return ok;
    }
    void finish(bool memory) {
        const double n = double(state.iterations());
        state.counters["process CPU/frame (us)"] = (ProcessCpuSeconds() - cpu0) * 1e6 / n;
        if (memory) {
            state.counters["allocs/frame"] = double(allocations) / n;
            state.counters["faults/frame"] = double(faults) / n;
        }
    }
};

// ---------------------------------------------------------------------------
// The engine.

void EngineWork(Work work, int64_t count, int32_t w, int32_t h) {
    const Color color{200, 100, 50, 255};
    switch (work) {
        case kClear: break;
        case kRects:
            for (int64_t i = 0; i < count; ++i) {
                float x, y;
                Position(i, w, h, x, y);
                Rect{int32_t(x), int32_t(y), 2, 2}.draw(color);
            }
            break;
        case kCircles: {
            Shapes2D* shapes = PexilEngine::GetRenderer2D()->shapes();
            for (int64_t i = 0; i < count; ++i) {
                float x, y;
                Position(i, w, h, x, y);
                shapes->addCircle({x + 2, y + 2}, 2, Shapes2D::kCircleAuto, color);
            }
            break;
        }
        case kDemoMap:
            for (int i = 0; i < 8; ++i)
                Circle{w / 2.0, h / 2.0 + 40, 60.0 + 20 * (i % 4)}.drawPie(
                    i * kPi / 4, kPi / 4, Color{uint8_t(60 * (i % 4)), 120, uint8_t(255 - 30 * i), 255});
            break;
    }
}

void BM_Engine(benchmark::State& state) {
    const auto work = Work(state.range(0));
    const int64_t count = state.range(1);
    const int32_t w = int32_t(state.range(2)), h = int32_t(state.range(3));
    if (!bench::UseEngine(gpu::BackendKind::OpenGL, Size{w, h})) {
        state.SkipWithError("the graphics component did not start on the OpenGL device");
        return;
    }
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    auto frame = [&] {
        EngineWork(work, count, w, h);
        const bool rendered = graphics->render();
        const bool presented = graphics->present();
        glFinish();  // the engine's context is current on this thread
        graphics->clear();
        return rendered && presented;
    };
    for (int i = 0; i < 3; ++i) frame();
    Measure measure(state);
    for (auto _ : state) {
        if (!measure.frame(frame)) {
            state.SkipWithError("render or present failed");
            return;
        }
    }
    measure.finish(true);
}

// ---------------------------------------------------------------------------
// SDL2's renderer, on a window of the run's video driver.

struct SdlPeer {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    int32_t w = 0, h = 0;
    std::string name;
    // The renderer's GL finish, when it draws with GL: like the other two, a
    // frame ends drawn.
    void (*finish)() = nullptr;
    SDL_GLContext context = nullptr;  // the renderer's, when it draws with GL
    ~SdlPeer() { close(); }
    void close() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        renderer = nullptr;
        window = nullptr;
    }
    bool use(int32_t width, int32_t height) {
        if (renderer && w == width && h == height) return true;
        close();
        // Video stays on for the run: its EGL display may be the one our
        // devices use.
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        // Shown: SDL draws nothing for a hidden window.
        window = SDL_CreateWindow("peer", 0, 0, width, height, 0);
        if (!window) return false;
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) return false;
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer, &info);
        name = info.name ? info.name : "?";
        const bool gl = name.rfind("opengl", 0) == 0;
        finish = gl ? reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish")) : nullptr;
        context = gl ? SDL_GL_GetCurrentContext() : nullptr;
        w = width;
        h = height;
        return true;
    }
};
SdlPeer g_sdl;

void BM_SDL2Renderer(benchmark::State& state) {
    const auto work = Work(state.range(0));
    const int64_t count = state.range(1);
    const int32_t w = int32_t(state.range(2)), h = int32_t(state.range(3));
    if (!g_sdl.use(w, h)) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_Renderer* r = g_sdl.renderer;
    std::vector<SDL_Vertex> vertices;
    auto frame = [&] {
        // The other configurations make their contexts current behind SDL's
        // back, and SDL, believing its own still current, would draw into
        // theirs: make it current again first.
        if (g_sdl.context) {
            SDL_GL_MakeCurrent(g_sdl.window, nullptr);
            SDL_GL_MakeCurrent(g_sdl.window, g_sdl.context);
        }
        SDL_SetRenderDrawColor(r, 11, 22, 33, 255);
        SDL_RenderClear(r);
        SDL_SetRenderDrawColor(r, 200, 100, 50, 255);
        if (work == kRects) {
            for (int64_t i = 0; i < count; ++i) {
                float x, y;
                Position(i, w, h, x, y);
                const SDL_Rect rect{int(x), int(y), 2, 2};
                SDL_RenderFillRect(r, &rect);
            }
        } else if (work == kCircles || work == kDemoMap) {
            vertices.clear();
            Fans(work, count, w, h,
                 [&](float x0, float y0, float x1, float y1, float x2, float y2, uint8_t cr, uint8_t cg, uint8_t cb) {
                     const SDL_Color c{cr, cg, cb, 255};
                     vertices.push_back({{x0, y0}, c, {0, 0}});
                     vertices.push_back({{x1, y1}, c, {0, 0}});
                     vertices.push_back({{x2, y2}, c, {0, 0}});
                 });
            SDL_RenderGeometry(r, nullptr, vertices.data(), int(vertices.size()), nullptr, 0);
        }
        SDL_RenderPresent(r);
        if (g_sdl.finish) g_sdl.finish();
    };
    for (int i = 0; i < 3; ++i) frame();
    Measure measure(state);
    for (auto _ : state) frame();
    measure.finish(false);
    state.SetLabel(g_sdl.name);
}

// ---------------------------------------------------------------------------
// Raw OpenGL 3.3 core on an EGL surfaceless context, into an RGBA8 texture.

const char* kVs = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
uniform vec2 size;
out vec4 v_color;
void main() { v_color = color; gl_Position = vec4(position / size * vec2(2, -2) + vec2(-1, 1), 0, 1); })";
const char* kFs = R"(#version 330 core
in vec4 v_color;
out vec4 o;
void main() { o = v_color; })";

struct GlVertex {
    float x, y;
    uint8_t r, g, b, a;
};

struct GlPeer {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint program = 0, vao = 0, vbo = 0, texture = 0, fbo = 0;
    int32_t w = 0, h = 0;
    bool start() {
        if (context != EGL_NO_CONTEXT) return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        if (!bench::StartRawGLContext(display, context, 3, 3)) return false;
        program = bench::LinkRawGLProgram(kVs, kFs);
        bench::MakeColouredVertexArray(vao, vbo, 2, sizeof(GlVertex));
        glGenFramebuffers(1, &fbo);
        return glGetError() == GL_NO_ERROR;
    }
    bool use(int32_t width, int32_t height) {
        if (!start()) return false;
        if (texture && w == width && h == height) return true;
        if (texture) glDeleteTextures(1, &texture);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, width, height);
        glUseProgram(program);
        glUniform2f(glGetUniformLocation(program, "size"), float(width), float(height));
        w = width;
        h = height;
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    // Gives the context back so the engine's device can be made current here.
    void release() {
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
};
GlPeer g_gl;

void BM_RawGL(benchmark::State& state) {
    const auto work = Work(state.range(0));
    const int64_t count = state.range(1);
    const int32_t w = int32_t(state.range(2)), h = int32_t(state.range(3));
    // The engine's context may be current on this thread: give it back first.
    bench::ReleaseEngineContext();
    if (!g_gl.use(w, h)) {
        state.SkipWithError("no raw OpenGL context");
        g_gl.release();
        return;
    }
    std::vector<GlVertex> vertices;
    auto triangle = [&](float x0, float y0, float x1, float y1, float x2, float y2, const GlVertex& c) {
        vertices.push_back({x0, y0, c.r, c.g, c.b, c.a});
        vertices.push_back({x1, y1, c.r, c.g, c.b, c.a});
        vertices.push_back({x2, y2, c.r, c.g, c.b, c.a});
    };
    auto frame = [&] {
        glClearColor(11 / 255.0f, 22 / 255.0f, 33 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        vertices.clear();
        const GlVertex c{0, 0, 200, 100, 50, 255};
        if (work == kRects) {
            for (int64_t i = 0; i < count; ++i) {
                float x, y;
                Position(i, w, h, x, y);
                triangle(x, y, x + 2, y, x + 2, y + 2, c);
                triangle(x, y, x + 2, y + 2, x, y + 2, c);
            }
        } else if (work == kCircles || work == kDemoMap) {
            Fans(work, count, w, h,
                 [&](float x0, float y0, float x1, float y1, float x2, float y2, uint8_t cr, uint8_t cg, uint8_t cb) {
                     triangle(x0, y0, x1, y1, x2, y2, GlVertex{0, 0, cr, cg, cb, 255});
                 });
        }
        if (!vertices.empty()) {
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(GlVertex)), vertices.data(),
                         GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        }
        glFinish();
    };
    for (int i = 0; i < 3; ++i) frame();
    Measure measure(state);
    for (auto _ : state) frame();
    measure.finish(false);
    g_gl.release();
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"work", "count", "w", "h"});
    b->Args({kClear, 0, 640, 480});
    b->Args({kClear, 0, 1920, 1080});
    b->Args({kRects, 10000, 640, 480});
    b->Args({kRects, 100000, 640, 480});
    b->Args({kCircles, 100000, 640, 480});
    b->Args({kDemoMap, 0, 640, 480});
    b->UseRealTime();
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Engine)->Apply(Cases);
BENCHMARK(BM_SDL2Renderer)->Apply(Cases);
BENCHMARK(BM_RawGL)->Apply(Cases);

}  // namespace
}  // namespace pex
