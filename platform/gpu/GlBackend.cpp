// The OpenGL backend: OpenGL 3.3 core (Mesa gives 4.5) with clip control,
// through EGL: on the X11 platform when the window layer shows its frames on
// an X display (the swap chain then renders into a window surface of the main
// window and swaps it), else without a window (surfaceless, or Mesa's
// software device for the WARP driver type).
//
// Conventions kept so that the engine's Direct3D-style code behaves as
// designed:
// - clip control upper-left / zero-to-one: row 0 of every target is its top
//   row, gl_FragCoord.y counts from the top, depth runs 0..1;
// - GL_FRAMEBUFFER_SRGB is always on (sRGB targets encode on write and clear);
// - clears ignore scissor and write masks;
// - every texture has its mip range set; an empty texture slot samples
//   transparent black; A8 textures are R8 read through an alpha swizzle;
// - a pixel shader without colour outputs (or none) writes no colour;
// - a texture bound as an output of the draw reads as empty.
// The context records state; this backend resolves all of it at each draw.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/CharacterSet.hpp"
#include "platform/gpu/GpuInternal.hpp"

namespace pex::gpu::detail {

namespace {

constexpr GLenum kMaxAnisotropy = 0x84FE;          // GL_TEXTURE_MAX_ANISOTROPY
constexpr GLenum kMirrorClampToEdge = 0x8743;      // GL_MIRROR_CLAMP_TO_EDGE
constexpr uint32_t kVsUnitBase = 16;               // VS t slots -> units 16..31
constexpr uint32_t kPsBlockBase = 16;              // PS b slots -> bindings 16..29

// The back buffer, and a frame copied whole into it, are kept blue first, the
// order in which windows keep their pixels: presenting is then a plain copy
// for a software rasteriser, where a frame in another order takes a shader
// pass over every pixel. Only plain one-level colour textures can change.
bool WindowOrderable(const Texture2D& t) {
    return !t.renderbuffer_ && !t.multisample_ && t.desc_.Format == Format::R8G8B8A8_Unorm && t.desc_.MipLevels == 1;
}

// True when all that waits in the texture is a colour clear of this level.
bool OnlyColourClearWaits(const Texture2D& t, uint32_t level) {
    const auto& pending = t.pendingClear_;
    return pending.colour && !pending.depth && !pending.stencil && pending.mip == level;
}

// ---------------------------------------------------------------------------
// EGL displays, one per kind, made once for the process.

struct DisplayEntry {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool tried = false;
};

std::mutex g_displayMutex;
DisplayEntry g_displays[3];  // 0 surfaceless, 1 software device, 2 X11
std::atomic<bool> g_x11{false};

// The X11 platform display on a connection of our own (window ids are the
// server's, so the window layer's windows can be drawn into from it).
// Contexts are made without a config there, so it must offer that.
EGLDisplay X11Display() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || (!strstr(client, "EGL_KHR_platform_x11") && !strstr(client, "EGL_EXT_platform_x11")))
        return EGL_NO_DISPLAY;
    void* x = OpenX11Connection();
    if (x == nullptr) return EGL_NO_DISPLAY;
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, x, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        CloseX11Connection(x);
        return EGL_NO_DISPLAY;
    }
    const char* ext = eglQueryString(d, EGL_EXTENSIONS);
    if (!ext || !strstr(ext, "EGL_KHR_no_config_context") || !strstr(ext, "EGL_KHR_surfaceless_context")) {
        eglTerminate(d);
        CloseX11Connection(x);
        return EGL_NO_DISPLAY;
    }
    // The connection stays open for the process, as the display does.
    return d;
}

EGLDisplay SoftwareDeviceDisplay() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !strstr(client, "EGL_EXT_device_enumeration") || !strstr(client, "EGL_EXT_platform_device"))
        return EGL_NO_DISPLAY;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!eglQueryDevicesEXT(16, devices, &count)) return EGL_NO_DISPLAY;
    for (EGLint i = 0; i < count; ++i) {
        const char* ext = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
        if (ext && strstr(ext, "EGL_MESA_device_software"))
            return eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    }
    return EGL_NO_DISPLAY;
}

EGLDisplay GetDisplay(bool software) {
    std::lock_guard lock(g_displayMutex);
    if (!software && g_x11.load()) {
        auto& x = g_displays[2];
        if (!x.tried) {
            x.tried = true;
            x.display = X11Display();
        }
        if (x.display != EGL_NO_DISPLAY) return x.display;
    }
    auto& e = g_displays[software ? 1 : 0];
    if (e.tried) return e.display;
    e.tried = true;
    EGLDisplay d = software ? SoftwareDeviceDisplay() : EGL_NO_DISPLAY;
    if (d == EGL_NO_DISPLAY) {
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (client && strstr(client, "EGL_MESA_platform_surfaceless"))
            d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (d == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    e.display = d;
    return d;
}

// ---------------------------------------------------------------------------
// Enumeration maps.

GLenum CompareFunc(ComparisonFunc f) { return GL_NEVER + (uint32_t(f) - 1); }

GLenum StencilOpGl(StencilOp op) {
    switch (op) {
    case StencilOp::Keep: return GL_KEEP;
    case StencilOp::Zero: return GL_ZERO;
    case StencilOp::Replace: return GL_REPLACE;
    case StencilOp::IncrSat: return GL_INCR;
    case StencilOp::DecrSat: return GL_DECR;
    case StencilOp::Invert: return GL_INVERT;
    case StencilOp::Incr: return GL_INCR_WRAP;
    case StencilOp::Decr: return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

GLenum BlendFactor(Blend b) {
    switch (b) {
    case Blend::Zero: return GL_ZERO;
    case Blend::One: return GL_ONE;
    case Blend::SrcColor: return GL_SRC_COLOR;
    case Blend::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case Blend::SrcAlpha: return GL_SRC_ALPHA;
    case Blend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::DestAlpha: return GL_DST_ALPHA;
    case Blend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case Blend::DestColor: return GL_DST_COLOR;
    case Blend::InvDestColor: return GL_ONE_MINUS_DST_COLOR;
    case Blend::SrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case Blend::BlendFactor: return GL_CONSTANT_COLOR;
    case Blend::InvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    case Blend::Src1Color: return GL_SRC1_COLOR;
    case Blend::InvSrc1Color: return GL_ONE_MINUS_SRC1_COLOR;
    case Blend::Src1Alpha: return GL_SRC1_ALPHA;
    case Blend::InvSrc1Alpha: return GL_ONE_MINUS_SRC1_ALPHA;
    }
    return GL_ONE;
}

GLenum BlendEquation(BlendOp op) {
    switch (op) {
    case BlendOp::Add: return GL_FUNC_ADD;
    case BlendOp::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOp::RevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min: return GL_MIN;
    case BlendOp::Max: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

GLenum AddressMode(TextureAddressMode m) {
    switch (m) {
    case TextureAddressMode::Wrap: return GL_REPEAT;
    case TextureAddressMode::Mirror: return GL_MIRRORED_REPEAT;
    case TextureAddressMode::Clamp: return GL_CLAMP_TO_EDGE;
    case TextureAddressMode::Border: return GL_CLAMP_TO_BORDER;
    case TextureAddressMode::MirrorOnce: return kMirrorClampToEdge;
    }
    return GL_CLAMP_TO_EDGE;
}

// Vertex attribute format: components, type, normalised, integer.
struct AttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    bool integer;
};

AttribFormat VertexAttrib(Format f) {
    switch (f) {
    case Format::R32G32B32A32_Float: return {4, GL_FLOAT, GL_FALSE, false};
    case Format::R32G32B32_Float: return {3, GL_FLOAT, GL_FALSE, false};
    case Format::R32G32_Float: return {2, GL_FLOAT, GL_FALSE, false};
    case Format::R32_Float: return {1, GL_FLOAT, GL_FALSE, false};
    case Format::R16G16B16A16_Float: return {4, GL_HALF_FLOAT, GL_FALSE, false};
    case Format::R16G16_Float: return {2, GL_HALF_FLOAT, GL_FALSE, false};
    case Format::R16_Float: return {1, GL_HALF_FLOAT, GL_FALSE, false};
    case Format::R8G8B8A8_Unorm: return {4, GL_UNSIGNED_BYTE, GL_TRUE, false};
    case Format::R8_Unorm: return {1, GL_UNSIGNED_BYTE, GL_TRUE, false};
    case Format::R32_Uint: return {1, GL_UNSIGNED_INT, GL_FALSE, true};
    case Format::R16_Uint: return {1, GL_UNSIGNED_SHORT, GL_FALSE, true};
    default: return {4, GL_FLOAT, GL_FALSE, false};
    }
}

GLenum TopologyMode(PrimitiveTopology t, bool* ok) {
    *ok = true;
    switch (t) {
    case PrimitiveTopology::PointList: return GL_POINTS;
    case PrimitiveTopology::LineList: return GL_LINES;
    case PrimitiveTopology::LineStrip: return GL_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return GL_TRIANGLES;
    case PrimitiveTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
    default: *ok = false; return GL_TRIANGLES;
    }
}

// Framebuffer key: colour attachments and the depth attachment, by texture serial and mip.
struct FboKey {
    uint64_t color[kRenderTargetSlots] = {};
    uint32_t colorMip[kRenderTargetSlots] = {};
    uint64_t depth = 0;
    bool operator<(const FboKey& o) const {
        int c = std::memcmp(color, o.color, sizeof color);
        if (c) return c < 0;
        c = std::memcmp(colorMip, o.colorMip, sizeof colorMip);
        if (c) return c < 0;
        return depth < o.depth;
    }
    bool uses(uint64_t serial) const {
        if (depth == serial) return true;
        for (auto c : color)
            if (c == serial) return true;
        return false;
    }
};

struct Fbo {
    GLuint name = 0;
    bool complete = false;
    uint32_t width = 0, height = 0;
};

struct Program {
    GLuint name = 0;
    bool failed = false;
};

// ---------------------------------------------------------------------------

class GlBackend final : public Backend {
public:
    ~GlBackend() override;
    HResult init(DriverType driverType);

    bool isNull() const override { return false; }
    HResult createTexture(Texture2D& tex, const SubresourceData* init) override;
    void destroyTexture(Texture2D& tex) override;
    HResult createBuffer(Buffer& buf, const void* init) override;
    void destroyBuffer(Buffer& buf) override;
    HResult createSampler(SamplerState& s) override;
    void destroySampler(SamplerState& s) override;
    HResult createShader(Shader& s, ShaderStage stage) override;
    void destroyShader(Shader& s) override;
    void* mapBuffer(Buffer& buf, MapType type) override;
    // Gives a buffer made without contents, or a depth-stencil target, the
    // driver storage it was made without; false when the driver has none.
    bool ensureStorage(Buffer& buf);
    bool ensureStorage(Texture2D& tex);
    void unmapBuffer(Buffer& buf) override;
    void updateBuffer(Buffer& buf, uint32_t offset, uint32_t size, const void* data) override;
    void writeTexture(Texture2D& tex, uint32_t level, const Box& box, const uint8_t* data, uint32_t pitch) override;
    void readTexture(Texture2D& tex, uint32_t level, const Box& box, uint8_t* data, uint32_t pitch) override;
    void copyTexture(Texture2D& dst, uint32_t dstLevel, uint32_t x, uint32_t y, Texture2D& src, uint32_t srcLevel,
                     const Box& box) override;
    void clearRenderTarget(RenderTargetView& view, const float color[4]) override;
    void clearDepthStencil(DepthStencilView& view, uint32_t flags, float depth, uint8_t stencil) override;
    bool draw(const PipelineState& state, const DrawCall& call) override;
    void flush() override;
    void flushFrame(Texture2D& backBuffer) override;
    uint32_t multisampleQuality(Format format, uint32_t count) override;
    uint32_t maxTextureSize() override;
    std::u16string rendererName() override;
    void releaseCurrentThread() override;
    bool isCurrentOnThisThread() const override;
    bool attachWindow(uint64_t window) override;
    void detachWindow() override;
    bool presentToWindow(Texture2D& backBuffer, uint32_t syncInterval) override;

private:
    std::atomic<uint32_t> maxTextureSize_{0};
    enum class Trash { Texture, Renderbuffer, Buffer, Sampler, Shader };
    // Makes the context current on this thread; false when another thread holds it.
    bool makeCurrent();
    // Deletes what was discarded; only with the context current.
    void drainTrash();
    void discard(Trash kind, GLuint name, uint64_t serial = 0);
    GLuint fboFor(const FboKey& key, RenderTargetView* const* rtvs, Texture2D* depth, bool* complete);
    // Does the texture's waiting clear now, in a pass of its own.
    void applyPendingClear(Texture2D& tex);
    // Does the waiting clear of a texture bound to the framebuffer being drawn
    // into, at the given draw buffer (its depth and stencil, if any).
    void clearBound(const Texture2D& tex, GLint drawBuffer);
    GLuint singleColorFbo(Texture2D& tex, uint32_t mip);
    // Gives a plain colour texture the window's byte order, contents kept;
    // false for a texture that cannot take it.
    bool takeWindowOrder(Texture2D& tex);
    void forgetFbos(uint64_t serial);
    void forgetPrograms(uint64_t serial);
    const Program& programFor(Shader* vs, Shader* ps);
    void bindStageTextures(const ShaderContainer& c, const StageBindings& b, uint32_t unitBase,
                           const PipelineState& state);
    void setupVertexInput(const PipelineState& state, const DrawCall& call);
    void checkError(const char* where);
    bool makePresentProgram();
    void blitToWindow(Texture2D& backBuffer, EGLint width, EGLint height);
    void drawToWindow(Texture2D& backBuffer, EGLint width, EGLint height);

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface window_ = EGL_NO_SURFACE;  // the main window's surface, when presenting to it
    EGLint swapInterval_ = -1;
    std::atomic<std::thread::id> owner_{};
    std::mutex trashMutex_;
    struct Discarded {
        Trash kind;
        GLuint name;
        // The object's serial: framebuffers and programs made with it go too.
        uint64_t serial;
    };
    std::vector<Discarded> trash_;

    GLuint vao_ = 0;
    GLuint dummy2D_ = 0, dummy2DMS_ = 0, zeroUbo_ = 0, defaultSampler_ = 0;
    GLuint readFbo_ = 0;
    // Draws the back buffer into the window (made at the first present; 0
    // when it cannot be made, and the present blits instead).
    GLuint presentProgram_ = 0, presentSamplers_[2] = {};  // nearest, linear
    bool presentTried_ = false;
    std::map<FboKey, Fbo> fbos_;
    std::map<std::pair<uint64_t, uint64_t>, Program> programs_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> msQuality_;
    uint32_t enabledAttribs_ = 0;
    bool anisotropy_ = false;
    bool viewportFloat_ = false;
    std::u16string renderer_;
};

GlBackend::~GlBackend() {
    if (context_ == EGL_NO_CONTEXT) return;
    if (makeCurrent()) {
        drainTrash();
        for (auto& [k, f] : fbos_) glDeleteFramebuffers(1, &f.name);
        for (auto& [k, p] : programs_)
            if (p.name) glDeleteProgram(p.name);
        GLuint textures[] = {dummy2D_, dummy2DMS_};
        glDeleteTextures(2, textures);
        glDeleteBuffers(1, &zeroUbo_);
        glDeleteSamplers(1, &defaultSampler_);
        if (presentProgram_) glDeleteProgram(presentProgram_);
        if (presentSamplers_[0]) glDeleteSamplers(2, presentSamplers_);
        glDeleteFramebuffers(1, &readFbo_);
        glDeleteVertexArrays(1, &vao_);
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (window_ != EGL_NO_SURFACE) eglDestroySurface(display_, window_);
    } else {
        LogLayerError("device destroyed while another thread holds its context; GL objects are left to the driver");
    }
    eglDestroyContext(display_, context_);
}

// Mesa's software rasterisers allocate their vertex work space anew at every
// draw, megabytes for a large batch. With the C library's defaults such
// blocks are mapped and unmapped (or trimmed off the heap) each time and
// page-faulted back in every frame; keep freed memory in the process instead.
// Settings made in the environment (MALLOC_*_) are left as they are.
void KeepFreedMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) mallopt(M_MMAP_THRESHOLD, 32 << 20);
        if (!std::getenv("MALLOC_TRIM_THRESHOLD_")) mallopt(M_TRIM_THRESHOLD, 128 << 20);
    });
}

HResult GlBackend::init(DriverType driverType) {
    KeepFreedMemory();
    display_ = GetDisplay(driverType == DriverType::Warp);
    if (display_ == EGL_NO_DISPLAY) return kUnsupported;
    if (!eglBindAPI(EGL_OPENGL_API)) return kUnsupported;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (context_ == EGL_NO_CONTEXT) return kUnsupported;
    if (!makeCurrent()) return kFail;
    if (epoxy_gl_version() < 33) return kUnsupported;
    // Upper-left origin and 0..1 depth; without them reversed depth and row order break.
    if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
        LogLayerError("OpenGL clip control is not available");
        return kUnsupported;
    }
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    anisotropy_ = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                  epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    viewportFloat_ = epoxy_gl_version() >= 41 || epoxy_has_gl_extension("GL_ARB_viewport_array");
    if (epoxy_gl_version() < 43 && !epoxy_has_gl_extension("GL_ARB_copy_image")) {
        LogLayerError("OpenGL copy_image is not available");
        return kUnsupported;
    }

    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenFramebuffers(1, &readFbo_);

    // Transparent black stand-ins for empty texture slots.
    const uint8_t zero[4] = {0, 0, 0, 0};
    glGenTextures(1, &dummy2D_);
    glBindTexture(GL_TEXTURE_2D, dummy2D_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    uint32_t msCount = 1;
    for (uint32_t c : {8u, 4u, 2u})
        if (multisampleQuality(Format::R8G8B8A8_Unorm, c)) {
            msCount = c;
            break;
        }
    glGenTextures(1, &dummy2DMS_);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, dummy2DMS_);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, GLsizei(msCount), GL_RGBA8, 1, 1, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, dummy2DMS_, 0);
    const float clear[4] = {0, 0, 0, 0};
    glClearBufferfv(GL_COLOR, 0, clear);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Empty constant-buffer slots read zeros.
    std::vector<uint8_t> zeros(ShaderContainer::kMaxConstantBufferSize, 0);
    glGenBuffers(1, &zeroUbo_);
    glBindBuffer(GL_COPY_WRITE_BUFFER, zeroUbo_);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(zeros.size()), zeros.data(), GL_STATIC_DRAW);

    // Empty sampler slots sample as the default sampler state: linear, clamped.
    glGenSamplers(1, &defaultSampler_);
    glSamplerParameteri(defaultSampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(defaultSampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glSamplerParameteri(defaultSampler_, p, GL_CLAMP_TO_EDGE);

    if (auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer_ = CharacterSet::FromUTF8(r);
    checkError("device creation");
    return glGetError() == GL_NO_ERROR ? kOk : kFail;
}

bool GlBackend::makeCurrent() {
    auto me = std::this_thread::get_id();
    std::thread::id none{};
    std::thread::id owner = owner_.load();
    if (owner != me) {
        if (owner != none || !owner_.compare_exchange_strong(owner, me)) {
            LogLayerError("the rendering context is current on another thread; call refused");
            return false;
        }
    }
    if (eglGetCurrentContext() != context_) {
        eglBindAPI(EGL_OPENGL_API);
        if (!eglMakeCurrent(display_, window_, window_, context_)) {
            owner_.store(none);
            LogLayerError("eglMakeCurrent failed");
            return false;
        }
        glBindVertexArray(vao_);
    }
    drainTrash();
    return true;
}

void GlBackend::releaseCurrentThread() {
    if (owner_.load() != std::this_thread::get_id()) return;
    if (eglGetCurrentContext() == context_) {
        glFlush();
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    owner_.store(std::thread::id{});
}

bool GlBackend::isCurrentOnThisThread() const { return owner_.load() == std::this_thread::get_id(); }

bool GlBackend::attachWindow(uint64_t window) {
    if (window == 0 || window_ != EGL_NO_SURFACE || !makeCurrent()) return false;
    // Only the X11 display has windows; the others keep the copy path.
    {
        std::lock_guard lock(g_displayMutex);
        if (display_ != g_displays[2].display) return false;
    }
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                           EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig configs[64];
    EGLint count = 0;
    if (!eglChooseConfig(display_, want, configs, 64, &count) || count <= 0) return false;
    // The config must draw with the window's own visual.
    const EGLint visual = EGLint(X11WindowVisual(window));
    if (visual == 0) return false;
    EGLSurface surface = EGL_NO_SURFACE;
    for (EGLint i = 0; i < count && surface == EGL_NO_SURFACE; ++i) {
        EGLint id = 0;
        if (!eglGetConfigAttrib(display_, configs[i], EGL_NATIVE_VISUAL_ID, &id) || id != visual) continue;
        EGLNativeWindowType native = EGLNativeWindowType(window);
        surface = eglCreateWindowSurface(display_, configs[i], native, nullptr);
    }
    if (surface == EGL_NO_SURFACE) return false;
    if (!eglMakeCurrent(display_, surface, surface, context_)) {
        eglDestroySurface(display_, surface);
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
        return false;
    }
    window_ = surface;
    swapInterval_ = -1;
    glBindVertexArray(vao_);
    return true;
}

void GlBackend::detachWindow() {
    if (window_ == EGL_NO_SURFACE) return;
    if (makeCurrent()) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    // Made current again by any thread, the context now binds no surface.
    eglDestroySurface(display_, window_);
    window_ = EGL_NO_SURFACE;
}

bool GlBackend::presentToWindow(Texture2D& backBuffer, uint32_t syncInterval) {
    if (window_ == EGL_NO_SURFACE || !makeCurrent() || backBuffer.renderbuffer_ || backBuffer.multisample_) return false;
    EGLint width = 0, height = 0;
    eglQuerySurface(display_, window_, EGL_WIDTH, &width);
    eglQuerySurface(display_, window_, EGL_HEIGHT, &height);
    // The frame's bytes go to the window unchanged: drawn by a program of our
    // own where the back buffer holds plain (not sRGB) colours, as the
    // driver keeps what it compiles for such programs from run to run (a
    // blit's own shaders are compiled anew by every process, a large share
    // of the first frame on a software rasteriser).
    const bool plain = backBuffer.desc_.Format == Format::R8G8B8A8_Unorm;
    if (plain && OnlyColourClearWaits(backBuffer, 0)) {
        // Nothing drawn since the clear: the window takes the clear, and the
        // back buffer keeps waiting for it (a capture still reads it).
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDrawBuffer(GL_BACK);
        glDisable(GL_FRAMEBUFFER_SRGB);
        clearBound(backBuffer, 0);
        glEnable(GL_FRAMEBUFFER_SRGB);
    } else if (width > 0 && height > 0) {
        applyPendingClear(backBuffer);
        if (plain && makePresentProgram()) {
            drawToWindow(backBuffer, width, height);
        } else {
            blitToWindow(backBuffer, width, height);
        }
    }
    if (EGLint(syncInterval) != swapInterval_) {
        eglSwapInterval(display_, EGLint(syncInterval));
        swapInterval_ = EGLint(syncInterval);
    }
    const bool swapped = eglSwapBuffers(display_, window_) == EGL_TRUE;
    checkError("present");
    return swapped;
}

bool GlBackend::makePresentProgram() {
    if (presentTried_) return presentProgram_ != 0;
    presentTried_ = true;
    // A rectangle over the whole window that copies the back buffer texel for
    // texel (stretched with linear filtering where the sizes differ): the
    // shape and the plain texture read let a software rasteriser take its
    // fast path for copies. With the upper-left origin the rectangle's top is
    // at y = -1, where the back buffer's row 0 belongs.
    static const char* kVertex = R"(#version 330 core
out vec2 texel;
void main() {
    vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
    texel = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
})";
    static const char* kFragment = R"(#version 330 core
uniform sampler2D frame;
in vec2 texel;
out vec4 color;
void main() { color = texture(frame, texel); })";
    GLuint stages[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const char* sources[2] = {kVertex, kFragment};
    GLuint program = glCreateProgram();
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        glShaderSource(stages[i], 1, &sources[i], nullptr);
        glCompileShader(stages[i]);
        GLint compiled = GL_FALSE;
        glGetShaderiv(stages[i], GL_COMPILE_STATUS, &compiled);
        ok = ok && compiled == GL_TRUE;
        glAttachShader(program, stages[i]);
    }
    if (ok) {
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ok = linked == GL_TRUE;
    }
    for (GLuint stage : stages) glDeleteShader(stage);
    if (!ok) {
        glDeleteProgram(program);
        return false;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "frame"), 0);
    glGenSamplers(2, presentSamplers_);
    for (int i = 0; i < 2; ++i) {
        const GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
        glSamplerParameteri(presentSamplers_[i], GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(presentSamplers_[i], GL_TEXTURE_MAG_FILTER, filter);
        glSamplerParameteri(presentSamplers_[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(presentSamplers_[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    presentProgram_ = program;
    return true;
}

// Every draw of the context sets the state it draws with; this one leaves
// the vertex arrays off (its triangle reads none), which the next draw's
// vertex input then turns on again.
void GlBackend::drawToWindow(Texture2D& backBuffer, EGLint width, EGLint height) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glUseProgram(presentProgram_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, backBuffer.glName_);
    const auto& level = backBuffer.levels_[0];
    const bool same = uint32_t(width) == level.width && uint32_t(height) == level.height;
    glBindSampler(0, presentSamplers_[same ? 0 : 1]);
    for (uint32_t i = 0; i < ShaderContainer::kMaxAttributes; ++i)
        if (enabledAttribs_ & (1u << i)) glDisableVertexAttribArray(i);
    enabledAttribs_ = 0;
    glViewport(0, 0, width, height);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (GLenum cap : {GL_SCISSOR_TEST, GL_CULL_FACE, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SAMPLE_MASK,
                       GL_SAMPLE_ALPHA_TO_COVERAGE, GL_FRAMEBUFFER_SRGB})
        glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glEnable(GL_FRAMEBUFFER_SRGB);
}

void GlBackend::blitToWindow(Texture2D& backBuffer, EGLint width, EGLint height) {
    // Row 0 of the back buffer is its top row; the window's is its bottom.
    const auto& level = backBuffer.levels_[0];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, singleColorFbo(backBuffer, 0));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glDisable(GL_SCISSOR_TEST);
    // The window may take sRGB writes; the frame's bytes go to it unchanged.
    glDisable(GL_FRAMEBUFFER_SRGB);
    const bool same = uint32_t(width) == level.width && uint32_t(height) == level.height;
    glBlitFramebuffer(0, 0, GLint(level.width), GLint(level.height), 0, height, width, 0, GL_COLOR_BUFFER_BIT,
                      same ? GL_NEAREST : GL_LINEAR);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void GlBackend::drainTrash() {
    std::vector<Discarded> items;
    {
        std::lock_guard lock(trashMutex_);
        items.swap(trash_);
    }
    for (const Discarded& d : items) {
        switch (d.kind) {
        case Trash::Texture:
            forgetFbos(d.serial);
            glDeleteTextures(1, &d.name);
            break;
        case Trash::Renderbuffer:
            forgetFbos(d.serial);
            glDeleteRenderbuffers(1, &d.name);
            break;
        case Trash::Buffer: glDeleteBuffers(1, &d.name); break;
        case Trash::Sampler: glDeleteSamplers(1, &d.name); break;
        case Trash::Shader:
            forgetPrograms(d.serial);
            if (d.name) glDeleteShader(d.name);
            break;
        }
    }
}

// Objects may be dropped on any thread, but only the thread that holds the
// context deletes their GL names (and the framebuffers and programs made with
// them); dropping an object never takes the context. Elsewhere they wait for
// the holder's next call.
void GlBackend::discard(Trash kind, GLuint name, uint64_t serial) {
    if (!name && !serial) return;
    {
        std::lock_guard lock(trashMutex_);
        trash_.push_back({kind, name, serial});
    }
    if (owner_.load() == std::this_thread::get_id()) makeCurrent();
}

void GlBackend::checkError(const char* where) {
    GLenum e = glGetError();
    if (e == GL_NO_ERROR) return;
    std::string text = std::string("OpenGL error during ") + where;
    LogLayerError(text.c_str());
    while (glGetError() != GL_NO_ERROR) {
    }
}

std::u16string GlBackend::rendererName() { return renderer_; }

uint32_t GlBackend::maxTextureSize() {
    // Asked once: the answer does not change for the context's life.
    if (maxTextureSize_ == 0 && makeCurrent()) {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        if (size > 0) maxTextureSize_ = uint32_t(size);
    }
    return maxTextureSize_;
}

uint32_t GlBackend::multisampleQuality(Format format, uint32_t count) {
    if (count == 1) return 1;
    auto* info = FindFormat(format);
    if (!info || !makeCurrent()) return 0;
    // Depth targets are made as DEPTH32F_STENCIL8 whatever depth format is asked about.
    GLenum internal = info->depth ? GL_DEPTH32F_STENCIL8 : info->glInternal;
    auto key = std::make_pair(uint32_t(internal), count);
    if (auto it = msQuality_.find(key); it != msQuality_.end()) return it->second;
    GLenum target = info->depth ? GL_RENDERBUFFER : GL_TEXTURE_2D_MULTISAMPLE;
    GLint n = 0;
    glGetInternalformativ(target, internal, GL_NUM_SAMPLE_COUNTS, 1, &n);
    std::vector<GLint> counts(size_t(std::max(n, 0)));
    if (n > 0) glGetInternalformativ(target, internal, GL_SAMPLES, n, counts.data());
    uint32_t q = std::find(counts.begin(), counts.end(), GLint(count)) != counts.end() ? 1 : 0;
    msQuality_[key] = q;
    return q;
}

// ---------------------------------------------------------------------------
// Resources.

HResult GlBackend::createTexture(Texture2D& tex, const SubresourceData* init) {
    if (!makeCurrent()) return kFail;
    auto* info = FindFormat(tex.desc_.Format);
    auto& d = tex.desc_;
    while (glGetError() != GL_NO_ERROR) {
    }
    if (info->depth) {
        // Depth-stencil targets are never sampled: a renderbuffer. Its
        // storage comes with its first use: a software rasteriser allocates
        // and zeroes it whole, and many targets (a 2D program's, a 3D
        // renderer's that draws nothing) are never drawn with depth.
        tex.renderbuffer_ = true;
        tex.storagePending_ = true;
        glGenRenderbuffers(1, &tex.glName_);
    } else if (d.SampleDesc.Count > 1) {
        glGenTextures(1, &tex.glName_);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, tex.glName_);
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, GLsizei(d.SampleDesc.Count), info->glInternal,
                                GLsizei(d.Width), GLsizei(d.Height), GL_TRUE);
    } else {
        glGenTextures(1, &tex.glName_);
        glBindTexture(GL_TEXTURE_2D, tex.glName_);
        std::vector<uint8_t> packed;
        for (uint32_t l = 0; l < d.MipLevels; ++l) {
            auto& lv = tex.levels_[l];
            const void* data = nullptr;
            if (init) {
                data = init[l].pSysMem;
                uint32_t pitch = init[l].SysMemPitch;
                if (pitch % info->bytes != 0) {
                    // Rows the unpack state cannot describe: repack them tightly.
                    uint32_t row = lv.width * info->bytes;
                    packed.resize(size_t(row) * lv.height);
                    for (uint32_t y = 0; y < lv.height; ++y)
                        std::memcpy(packed.data() + size_t(y) * row, static_cast<const uint8_t*>(data) + size_t(y) * pitch, row);
                    data = packed.data();
                    pitch = row;
                }
                glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / info->bytes));
            }
            if (WindowOrderable(tex) && tex.backBuffer_ && !init) {
                tex.windowOrder_ = true;
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(lv.width), GLsizei(lv.height), 0, GL_BGRA,
                             GL_UNSIGNED_BYTE, nullptr);
                continue;
            }
            glTexImage2D(GL_TEXTURE_2D, GLint(l), GLint(info->glInternal), GLsizei(lv.width), GLsizei(lv.height), 0,
                         info->glFormat, info->glType, data);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Without the mip range a texture with fewer levels than the full chain is incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(d.MipLevels - 1));
        tex.srvBase_ = 0;
        tex.srvMax_ = d.MipLevels - 1;
        if (d.Format == Format::A8_Unorm) {
            const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
    }
    GLenum e = glGetError();
    if (e != GL_NO_ERROR) {
        destroyTexture(tex);
        return e == GL_OUT_OF_MEMORY ? kOutOfMemory : kInvalidArg;
    }
    return kOk;
}

void GlBackend::destroyTexture(Texture2D& tex) {
    if (!tex.glName_) return;
    discard(tex.renderbuffer_ ? Trash::Renderbuffer : Trash::Texture, tex.glName_, tex.serial());
    tex.glName_ = 0;
}

void GlBackend::forgetFbos(uint64_t serial) {
    // Framebuffers that used a texture go with it: its GL name may be reused.
    std::vector<GLuint> names;
    for (auto it = fbos_.begin(); it != fbos_.end();) {
        if (it->first.uses(serial)) {
            names.push_back(it->second.name);
            it = fbos_.erase(it);
        } else {
            ++it;
        }
    }
    if (!names.empty()) glDeleteFramebuffers(GLsizei(names.size()), names.data());
}

HResult GlBackend::createBuffer(Buffer& buf, const void* init) {
    if (!makeCurrent()) return kFail;
    while (glGetError() != GL_NO_ERROR) {
    }
    auto& d = buf.desc_;
    if (d.BindFlags & BindFlag::ConstantBuffer) {
        buf.shadow_.assign(d.ByteWidth, 0);
        if (init) std::memcpy(buf.shadow_.data(), init, d.ByteWidth);
    }
    glGenBuffers(1, &buf.glName_);
    // A dynamic buffer made without contents (a ring the CPU fills frame by
    // frame) gets its storage when it is first written or drawn from: a
    // software rasteriser allocates and clears the whole of it at once, and a
    // renderer this run never uses would otherwise hold its rings resident.
    if (d.Usage == Usage::Dynamic && !init && !(d.BindFlags & BindFlag::ConstantBuffer)) {
        buf.storagePending_ = true;
        return glGetError() == GL_NO_ERROR ? kOk : (destroyBuffer(buf), kFail);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, buf.glName_);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(d.ByteWidth), init,
                 d.Usage == Usage::Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    GLenum e = glGetError();
    if (e != GL_NO_ERROR) {
        destroyBuffer(buf);
        return e == GL_OUT_OF_MEMORY ? kOutOfMemory : kInvalidArg;
    }
    return kOk;
}

bool GlBackend::ensureStorage(Texture2D& tex) {
    if (!tex.storagePending_) return true;
    while (glGetError() != GL_NO_ERROR) {
    }
    const auto& d = tex.desc_;
    const GLenum internal = FindFormat(d.Format)->glInternal;
    glBindRenderbuffer(GL_RENDERBUFFER, tex.glName_);
    if (d.SampleDesc.Count > 1)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(d.SampleDesc.Count), internal, GLsizei(d.Width),
                                         GLsizei(d.Height));
    else
        glRenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(d.Width), GLsizei(d.Height));
    if (glGetError() != GL_NO_ERROR) return false;
    tex.storagePending_ = false;
    return true;
}

bool GlBackend::ensureStorage(Buffer& buf) {
    if (!buf.storagePending_) return true;
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, buf.glName_);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(buf.desc_.ByteWidth), nullptr, GL_DYNAMIC_DRAW);
    if (glGetError() != GL_NO_ERROR) return false;
    buf.storagePending_ = false;
    return true;
}

void GlBackend::destroyBuffer(Buffer& buf) {
    discard(Trash::Buffer, buf.glName_);
    buf.glName_ = 0;
}

void* GlBackend::mapBuffer(Buffer& buf, MapType type) {
    // Constant buffers are written into their CPU copy and sent whole at unmap.
    if (buf.desc_.BindFlags & BindFlag::ConstantBuffer) return buf.shadow_.data();
    if (!makeCurrent() || !ensureStorage(buf)) return nullptr;
    glBindBuffer(GL_COPY_WRITE_BUFFER, buf.glName_);
    GLbitfield access = GL_MAP_WRITE_BIT;
    // Discard: the driver gives fresh storage; no-overwrite: the caller promises not to touch data in use.
    access |= type == MapType::WriteNoOverwrite ? GL_MAP_UNSYNCHRONIZED_BIT : GL_MAP_INVALIDATE_BUFFER_BIT;
    return glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(buf.desc_.ByteWidth), access);
}

void GlBackend::unmapBuffer(Buffer& buf) {
    if (!makeCurrent()) return;
    glBindBuffer(GL_COPY_WRITE_BUFFER, buf.glName_);
    if (buf.desc_.BindFlags & BindFlag::ConstantBuffer)
        glBufferSubData(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(buf.shadow_.size()), buf.shadow_.data());
    else
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
}

void GlBackend::updateBuffer(Buffer& buf, uint32_t offset, uint32_t size, const void* data) {
    if (!makeCurrent()) return;
    if (!buf.shadow_.empty()) std::memcpy(buf.shadow_.data() + offset, data, size);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buf.glName_);
    glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(size), data);
}

void GlBackend::writeTexture(Texture2D& tex, uint32_t level, const Box& box, const uint8_t* data, uint32_t pitch) {
    if (!makeCurrent() || tex.renderbuffer_ || tex.multisample_) return;
    applyPendingClear(tex);
    auto* info = FindFormat(tex.desc_.Format);
    uint32_t w = box.right - box.left, h = box.bottom - box.top;
    std::vector<uint8_t> packed;
    if (pitch % info->bytes != 0) {
        uint32_t row = w * info->bytes;
        packed.resize(size_t(row) * h);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(packed.data() + size_t(y) * row, data + size_t(y) * pitch, row);
        data = packed.data();
        pitch = row;
    }
    glBindTexture(GL_TEXTURE_2D, tex.glName_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / info->bytes));
    glTexSubImage2D(GL_TEXTURE_2D, GLint(level), GLint(box.left), GLint(box.top), GLsizei(w), GLsizei(h),
                    info->glFormat, info->glType, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    checkError("texture upload");
}

bool GlBackend::takeWindowOrder(Texture2D& tex) {
    if (!WindowOrderable(tex)) return false;
    const GLsizei width = GLsizei(tex.levels_[0].width), height = GLsizei(tex.levels_[0].height);
    // The contents move over through memory: the driver reorders the bytes
    // without a shader of its own, which a software rasteriser would compile
    // on the first frame.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    readTexture(tex, 0, Box{0, 0, 0, uint32_t(width), uint32_t(height), 1}, pixels.data(), uint32_t(width) * 4);
    GLuint fresh = 0;
    glGenTextures(1, &fresh);
    glBindTexture(GL_TEXTURE_2D, fresh);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Framebuffers made with the old texture go with it.
    forgetFbos(tex.serial());
    glDeleteTextures(1, &tex.glName_);
    tex.glName_ = fresh;
    tex.windowOrder_ = true;
    tex.srvBase_ = tex.srvMax_ = 0;
    return true;
}

GLuint GlBackend::singleColorFbo(Texture2D& tex, uint32_t mip) {
    FboKey key;
    key.color[0] = tex.serial();
    key.colorMip[0] = mip;
    auto it = fbos_.find(key);
    if (it != fbos_.end()) return it->second.name;
    Fbo f;
    glGenFramebuffers(1, &f.name);
    glBindFramebuffer(GL_FRAMEBUFFER, f.name);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                           tex.multisample_ ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, tex.glName_, GLint(mip));
    f.complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    fbos_[key] = f;
    return f.name;
}

void GlBackend::readTexture(Texture2D& tex, uint32_t level, const Box& box, uint8_t* data, uint32_t pitch) {
    if (!makeCurrent() || tex.renderbuffer_ || tex.multisample_) return;
    applyPendingClear(tex);
    auto* info = FindFormat(tex.desc_.Format);
    uint32_t w = box.right - box.left, h = box.bottom - box.top;
    GLuint fbo = singleColorFbo(tex, level);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Rows come top row first (upper-left origin), as the CPU copy wants them.
    bool tight = pitch % info->bytes == 0;
    std::vector<uint8_t> packed;
    if (tight) {
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch / info->bytes));
        glReadPixels(GLint(box.left), GLint(box.top), GLsizei(w), GLsizei(h), info->glFormat, info->glType, data);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
        uint32_t row = w * info->bytes;
        packed.resize(size_t(row) * h);
        glReadPixels(GLint(box.left), GLint(box.top), GLsizei(w), GLsizei(h), info->glFormat, info->glType, packed.data());
        for (uint32_t y = 0; y < h; ++y) std::memcpy(data + size_t(y) * pitch, packed.data() + size_t(y) * row, row);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    checkError("texture readback");
}

void GlBackend::copyTexture(Texture2D& dst, uint32_t dstLevel, uint32_t x, uint32_t y, Texture2D& src,
                            uint32_t srcLevel, const Box& box) {
    if (!makeCurrent()) return;
    const bool wholeLevel = box.left == 0 && box.top == 0 && x == 0 && y == 0 &&
                            box.right == src.levels_[srcLevel].width && box.bottom == src.levels_[srcLevel].height &&
                            box.right == dst.levels_[dstLevel].width && box.bottom == dst.levels_[dstLevel].height;
    // A clear that waits in the level about to be overwritten whole is not
    // needed; one that waits in the level copied whole is the copy.
    if (wholeLevel && OnlyColourClearWaits(dst, dstLevel)) dst.pendingClear_ = {};
    if (wholeLevel && OnlyColourClearWaits(src, srcLevel) && src.desc_.Format == dst.desc_.Format) {
        applyPendingClear(dst);
        dst.pendingClear_ = src.pendingClear_;
        dst.pendingClear_.mip = dstLevel;
        return;
    }
    applyPendingClear(src);
    applyPendingClear(dst);
    if (dst.windowOrder_ != src.windowOrder_) {
        // A frame copied whole into the back buffer takes its byte order, so
        // that this copy and the ones of later frames stay plain copies.
        const bool whole = wholeLevel && srcLevel == 0 && dstLevel == 0;
        if (!(dst.backBuffer_ && whole && takeWindowOrder(src))) {
            // The bytes are in other orders: the driver converts them.
            // Both named first: making a framebuffer binds it for reading too.
            const GLuint from = singleColorFbo(src, srcLevel), to = singleColorFbo(dst, dstLevel);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(GLint(box.left), GLint(box.top), GLint(box.right), GLint(box.bottom), GLint(x), GLint(y),
                              GLint(x + box.right - box.left), GLint(y + box.bottom - box.top), GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            checkError("texture copy");
            return;
        }
    }
    if (!ensureStorage(src) || !ensureStorage(dst)) return;
    auto target = [](Texture2D& t) {
        return t.renderbuffer_ ? GL_RENDERBUFFER : t.multisample_ ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    };
    glCopyImageSubData(src.glName_, target(src), GLint(srcLevel), GLint(box.left), GLint(box.top), 0, dst.glName_,
                       target(dst), GLint(dstLevel), GLint(x), GLint(y), 0, GLsizei(box.right - box.left),
                       GLsizei(box.bottom - box.top), 1);
    checkError("texture copy");
}

HResult GlBackend::createSampler(SamplerState& s) {
    if (!makeCurrent()) return kFail;
    auto& d = s.desc_;
    glGenSamplers(1, &s.glName_);
    GLuint n = s.glName_;
    uint32_t f = uint32_t(d.Filter);
    bool anisotropic = f == uint32_t(Filter::Anisotropic);
    bool minLinear = anisotropic || (f & 0x10), magLinear = anisotropic || (f & 0x04), mipLinear = anisotropic || (f & 0x01);
    GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                 : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(n, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameteri(n, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(n, GL_TEXTURE_WRAP_S, GLint(AddressMode(d.AddressU)));
    glSamplerParameteri(n, GL_TEXTURE_WRAP_T, GLint(AddressMode(d.AddressV)));
    glSamplerParameteri(n, GL_TEXTURE_WRAP_R, GLint(AddressMode(d.AddressW)));
    glSamplerParameterf(n, GL_TEXTURE_MIN_LOD, d.MinLOD);
    glSamplerParameterf(n, GL_TEXTURE_MAX_LOD, d.MaxLOD);
    glSamplerParameterf(n, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
    glSamplerParameterfv(n, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
    // The anisotropy value is only used by the anisotropic filter.
    if (anisotropy_)
        glSamplerParameterf(n, kMaxAnisotropy, anisotropic ? float(std::clamp(d.MaxAnisotropy, 1u, 16u)) : 1.0f);
    checkError("sampler creation");
    return kOk;
}

void GlBackend::destroySampler(SamplerState& s) {
    discard(Trash::Sampler, s.glName_);
    s.glName_ = 0;
}

HResult GlBackend::createShader(Shader& s, ShaderStage stage) {
    if (!makeCurrent()) return kFail;
    GLuint n = glCreateShader(stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* src = s.container_.source.c_str();
    GLint len = GLint(s.container_.source.size());
    glShaderSource(n, 1, &src, &len);
    glCompileShader(n);
    GLint ok = GL_FALSE;
    glGetShaderiv(n, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(n, sizeof log - 1, nullptr, log);
        std::string text = std::string("shader does not compile: ") + log;
        LogLayerError(text.c_str());
        glDeleteShader(n);
        return kInvalidArg;
    }
    s.glName_ = n;
    return kOk;
}

void GlBackend::destroyShader(Shader& s) {
    discard(Trash::Shader, s.glName_, s.serial());
    s.glName_ = 0;
}

void GlBackend::forgetPrograms(uint64_t serial) {
    // Programs made with a shader go with it.
    for (auto it = programs_.begin(); it != programs_.end();) {
        if (it->first.first == serial || it->first.second == serial) {
            if (it->second.name) glDeleteProgram(it->second.name);
            it = programs_.erase(it);
        } else {
            ++it;
        }
    }
}

const Program& GlBackend::programFor(Shader* vs, Shader* ps) {
    auto key = std::make_pair(vs->serial(), ps ? ps->serial() : 0);
    auto it = programs_.find(key);
    if (it != programs_.end()) return it->second;
    Program p;
    GLuint n = glCreateProgram();
    glAttachShader(n, vs->glName_);
    if (ps) glAttachShader(n, ps->glName_);
    glLinkProgram(n);
    GLint ok = GL_FALSE;
    glGetProgramiv(n, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(n, sizeof log - 1, nullptr, log);
        std::string text = std::string("shaders do not link: ") + log;
        LogLayerError(text.c_str());
        glDeleteProgram(n);
        p.failed = true;
        return programs_[key] = p;
    }
    glUseProgram(n);
    bool blocksFit = true;
    auto bindBlocks = [&](const ShaderContainer& c, uint32_t base) {
        for (auto& cb : c.constantBuffers) {
            GLuint index = glGetUniformBlockIndex(n, cb.name.c_str());
            if (index == GL_INVALID_INDEX) continue;
            // The source's block must fit in the size the container declares: that is what gets bound.
            GLint size = 0;
            glGetActiveUniformBlockiv(n, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            if (uint32_t(size) > cb.size) {
                std::string text = "constant buffer " + cb.name + " is larger in the source than declared";
                LogLayerError(text.c_str());
                blocksFit = false;
            }
            glUniformBlockBinding(n, index, base + cb.slot);
        }
    };
    auto bindTextures = [&](const ShaderContainer& c, uint32_t base) {
        for (auto& t : c.textures) {
            GLint loc = glGetUniformLocation(n, t.name.c_str());
            if (loc >= 0) glUniform1i(loc, GLint(base + t.slot));
        }
    };
    bindBlocks(vs->container_, 0);
    bindTextures(vs->container_, kVsUnitBase);
    if (ps) {
        bindBlocks(ps->container_, kPsBlockBase);
        bindTextures(ps->container_, 0);
    }
    if (!blocksFit) {
        glDeleteProgram(n);
        p.failed = true;
        return programs_[key] = p;
    }
    p.name = n;
    checkError("program link");
    return programs_[key] = p;
}

// ---------------------------------------------------------------------------
// Clears.

// Clears wait for the pass that next draws into their texture and are done
// in it: on a software rasteriser a clear of its own is a pass of its own,
// every thread woken for a target no one has drawn yet.
void GlBackend::clearRenderTarget(RenderTargetView& view, const float color[4]) {
    if (!makeCurrent()) return;
    Texture2D& tex = *view.texture();
    auto& pending = tex.pendingClear_;
    if (pending.colour && pending.mip != view.desc_.MipSlice) applyPendingClear(tex);
    pending.colour = true;
    pending.mip = view.desc_.MipSlice;
    std::copy(color, color + 4, pending.rgba);
}

void GlBackend::clearDepthStencil(DepthStencilView& view, uint32_t flags, float depth, uint8_t stencil) {
    if (!makeCurrent()) return;
    Texture2D& tex = *view.texture();
    auto& pending = tex.pendingClear_;
    if (flags & ClearFlag::Depth) {
        pending.depth = true;
        pending.depthValue = depth;
    }
    if ((flags & ClearFlag::Stencil) && tex.desc_.Format != Format::D32_Float) {
        pending.stencil = true;
        pending.stencilValue = stencil;
    }
}

void GlBackend::clearBound(const Texture2D& tex, GLint drawBuffer) {
    const auto& pending = tex.pendingClear_;
    // Clears ignore the scissor and the write masks.
    glDisable(GL_SCISSOR_TEST);
    if (pending.colour) {
        glColorMaski(GLuint(drawBuffer), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        float c[4] = {pending.rgba[0], pending.rgba[1], pending.rgba[2], pending.rgba[3]};
        if (tex.desc_.Format == Format::A8_Unorm) c[0] = pending.rgba[3];  // stored in red
        if (tex.desc_.Format == Format::R32_Uint || tex.desc_.Format == Format::R16_Uint) {
            GLuint u[4] = {GLuint(std::max(0.0f, c[0])), 0, 0, 0};
            glClearBufferuiv(GL_COLOR, drawBuffer, u);
        } else {
            glClearBufferfv(GL_COLOR, drawBuffer, c);
        }
    }
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    if (pending.depth && pending.stencil) {
        glClearBufferfi(GL_DEPTH_STENCIL, 0, pending.depthValue, GLint(pending.stencilValue));
    } else if (pending.depth) {
        glClearBufferfv(GL_DEPTH, 0, &pending.depthValue);
    } else if (pending.stencil) {
        GLint v = pending.stencilValue;
        glClearBufferiv(GL_STENCIL, 0, &v);
    }
    checkError("clear");
}

void GlBackend::applyPendingClear(Texture2D& tex) {
    auto& pending = tex.pendingClear_;
    if (!pending.any()) return;
    GLuint fbo = 0;
    if (pending.colour) {
        fbo = singleColorFbo(tex, pending.mip);
    } else {
        FboKey key;
        key.depth = tex.serial();
        bool complete = false;
        fbo = fboFor(key, nullptr, &tex, &complete);
        if (!complete) fbo = 0;
    }
    if (fbo != 0) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        if (pending.colour) glDrawBuffer(GL_COLOR_ATTACHMENT0);
        clearBound(tex, 0);
    }
    pending = {};
}

GLuint GlBackend::fboFor(const FboKey& key, RenderTargetView* const* rtvs, Texture2D* depth, bool* complete) {
    auto it = fbos_.find(key);
    if (it != fbos_.end()) {
        *complete = it->second.complete;
        return it->second.name;
    }
    if (depth && !ensureStorage(*depth)) {
        *complete = false;
        return 0;
    }
    Fbo f;
    glGenFramebuffers(1, &f.name);
    glBindFramebuffer(GL_FRAMEBUFFER, f.name);
    GLenum buffers[kRenderTargetSlots];
    GLsizei count = 0;
    for (uint32_t i = 0; i < kRenderTargetSlots; ++i) {
        RenderTargetView* v = rtvs ? rtvs[i] : nullptr;
        buffers[i] = GL_NONE;
        if (!v) continue;
        Texture2D& t = *v->texture();
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i,
                               t.multisample_ ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D, t.glName_,
                               GLint(v->desc_.MipSlice));
        buffers[i] = GL_COLOR_ATTACHMENT0 + i;
        count = GLsizei(i + 1);
    }
    if (count) glDrawBuffers(count, buffers);
    else glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    if (depth) {
        Texture2D& t = *depth;
        GLenum attachment = t.desc_.Format == Format::D32_Float ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, t.glName_);
    }
    f.complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    fbos_[key] = f;
    *complete = f.complete;
    return f.name;
}

// ---------------------------------------------------------------------------
// Draws.

void GlBackend::bindStageTextures(const ShaderContainer& c, const StageBindings& b, uint32_t unitBase,
                                  const PipelineState& state) {
    for (auto& t : c.textures) {
        GLuint unit = unitBase + t.slot;
        ShaderResourceView* srv = b.resources[t.slot].get();
        Texture2D* tex = srv ? srv->texture() : nullptr;
        bool wantMS = t.kind == 1;
        if (tex) {
            // A texture that is also an output of this draw reads as empty, and so does one of the wrong kind.
            bool aliased = state.depthStencil && state.depthStencil->texture() == tex;
            for (auto& rtv : state.renderTargets)
                if (rtv && rtv->texture() == tex) aliased = true;
            if (aliased || tex->multisample_ != wantMS || !tex->glName_) tex = nullptr;
        }
        glActiveTexture(GL_TEXTURE0 + unit);
        GLenum target = wantMS ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
        if (!tex) {
            glBindTexture(target, wantMS ? dummy2DMS_ : dummy2D_);
        } else {
            glBindTexture(target, tex->glName_);
            if (!wantMS) {
                uint32_t base = srv->desc_.MostDetailedMip, max = base + srv->desc_.MipLevels - 1;
                if (tex->srvBase_ != base || tex->srvMax_ != max) {
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, GLint(base));
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(max));
                    tex->srvBase_ = base;
                    tex->srvMax_ = max;
                }
            }
        }
        GLuint sampler = 0;
        if (!wantMS && t.sampler != ShaderTexture::kNoSampler) {
            SamplerState* s = b.samplers[t.sampler].get();
            sampler = s ? s->glName_ : defaultSampler_;
        }
        glBindSampler(unit, sampler);
    }
}

void GlBackend::setupVertexInput(const PipelineState& state, const DrawCall& call) {
    uint32_t wanted = 0;
    if (InputLayout* layout = state.layout.get()) {
        for (auto& e : layout->elements_) {
            auto& vb = state.vertexBuffers[e.slot];
            if (!vb.buffer || vb.buffer->desc_.Usage == Usage::Staging) continue;
            AttribFormat f = VertexAttrib(e.format);
            size_t offset = size_t(vb.offset) + e.offset;
            if (e.perInstance) {
                uint32_t step = e.stepRate ? e.stepRate : 1;
                offset += size_t(call.baseInstance / step) * vb.stride;
            }
            glBindBuffer(GL_ARRAY_BUFFER, vb.buffer->glName_);
            auto* ptr = reinterpret_cast<const void*>(offset);
            if (f.integer) glVertexAttribIPointer(e.location, f.size, f.type, GLsizei(vb.stride), ptr);
            else glVertexAttribPointer(e.location, f.size, f.type, f.normalized, GLsizei(vb.stride), ptr);
            glVertexAttribDivisor(e.location, e.perInstance ? std::max(e.stepRate, 1u) : 0);
            wanted |= 1u << e.location;
        }
    }
    for (uint32_t i = 0; i < ShaderContainer::kMaxAttributes; ++i) {
        bool on = wanted & (1u << i), was = enabledAttribs_ & (1u << i);
        if (on && !was) glEnableVertexAttribArray(i);
        if (!on && was) glDisableVertexAttribArray(i);
    }
    enabledAttribs_ = wanted;
    // The element buffer is vertex-array state: the one vertex array stays bound for every draw.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, state.indexBuffer ? state.indexBuffer->glName_ : 0);
}

bool GlBackend::draw(const PipelineState& state, const DrawCall& call) {
    if (!makeCurrent()) return false;
    if (!state.vs || !state.vs->glName_) return false;
    bool modeOk = false;
    GLenum mode = TopologyMode(state.topology, &modeOk);
    if (!modeOk) return false;
    if (call.kind != DrawCall::Kind::Arrays && !state.indexBuffer) return false;
    if (state.indexBuffer && !ensureStorage(*state.indexBuffer)) return false;
    for (const auto& vb : state.vertexBuffers)
        if (vb.buffer && !ensureStorage(*vb.buffer)) return false;

    // Targets.
    FboKey key;
    RenderTargetView* rtvs[kRenderTargetSlots] = {};
    bool any = false;
    for (uint32_t i = 0; i < kRenderTargetSlots; ++i) {
        rtvs[i] = state.renderTargets[i].get();
        if (rtvs[i]) {
            key.color[i] = rtvs[i]->texture()->serial();
            key.colorMip[i] = rtvs[i]->desc_.MipSlice;
            any = true;
        }
    }
    // A depth-stencil target the draw neither tests nor writes stays out of its
    // framebuffer (the picture is the same): a software rasteriser takes its
    // fast paths only for colour alone, and a waiting clear of the target
    // waits on for a draw that uses it.
    const DepthStencilDesc* dsDesc = state.depthStencilState ? &state.depthStencilState->desc_ : nullptr;
    const bool usesDepth = !any || !dsDesc || dsDesc->DepthEnable || dsDesc->StencilEnable;
    if (state.depthStencil && usesDepth) {
        key.depth = state.depthStencil->texture()->serial();
        any = true;
    }
    if (!any) return true;  // nothing to draw into: nothing happens
    bool complete = false;
    Texture2D* depth = state.depthStencil && usesDepth ? state.depthStencil->texture() : nullptr;
    GLuint fbo = fboFor(key, rtvs, depth, &complete);
    if (!complete) return false;
    if (state.viewportCount == 0) return true;  // an empty viewport draws nothing

    const Program& program = programFor(state.vs.get(), state.ps.get());
    if (program.failed) return false;

    // Textures read by the draw, and targets cleared at another level, are
    // cleared first; the targets' own clears are done in this pass.
    for (const StageBindings* stage : {&state.vsBind, &state.psBind})
        for (const auto& srv : stage->resources)
            if (srv && srv->texture()->pendingClear_.any()) applyPendingClear(*srv->texture());
    for (RenderTargetView* rtv : rtvs)
        if (rtv && rtv->texture()->pendingClear_.colour && rtv->texture()->pendingClear_.mip != rtv->desc_.MipSlice)
            applyPendingClear(*rtv->texture());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    for (uint32_t i = 0; i < kRenderTargetSlots; ++i) {
        if (rtvs[i] && rtvs[i]->texture()->pendingClear_.any()) {
            clearBound(*rtvs[i]->texture(), GLint(i));
            rtvs[i]->texture()->pendingClear_ = {};
        }
    }
    if (depth && depth->pendingClear_.any()) {
        clearBound(*depth, 0);
        depth->pendingClear_ = {};
    }
    glUseProgram(program.name);

    // Viewport and depth range.
    const Viewport& vp = state.viewport;
    if (viewportFloat_) glViewportIndexedf(0, vp.TopLeftX, vp.TopLeftY, vp.Width, vp.Height);
    else glViewport(GLint(vp.TopLeftX), GLint(vp.TopLeftY), GLsizei(vp.Width), GLsizei(vp.Height));
    glDepthRange(vp.MinDepth, vp.MaxDepth);

    // Rasterizer.
    static const RasterizerDesc kDefaultRaster;
    const RasterizerDesc& rs = state.rasterizer ? state.rasterizer->desc_ : kDefaultRaster;
    glPolygonMode(GL_FRONT_AND_BACK, rs.FillMode == FillMode::Wireframe ? GL_LINE : GL_FILL);
    if (rs.CullMode == CullMode::None) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(rs.CullMode == CullMode::Front ? GL_FRONT : GL_BACK);
    }
    // With the upper-left origin, clockwise on screen is clockwise in GL's window space.
    glFrontFace(rs.FrontCounterClockwise ? GL_CCW : GL_CW);
    if (rs.DepthBias != 0 || rs.SlopeScaledDepthBias != 0) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glPolygonOffset(rs.SlopeScaledDepthBias, float(rs.DepthBias));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
    }
    if (rs.DepthClipEnable) glDisable(GL_DEPTH_CLAMP);
    else glEnable(GL_DEPTH_CLAMP);
    if (rs.ScissorEnable) {
        glEnable(GL_SCISSOR_TEST);
        const Rect& r = state.scissor;
        if (state.scissorCount && r.right > r.left && r.bottom > r.top)
            glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        else
            glScissor(0, 0, 0, 0);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    // Multisampling stays on for triangles; the flag only changes lines.
    bool lines = mode == GL_LINES || mode == GL_LINE_STRIP;
    if (lines && rs.AntialiasedLineEnable) glEnable(GL_LINE_SMOOTH);
    else glDisable(GL_LINE_SMOOTH);

    // Blend and colour writes.
    static const BlendDesc kDefaultBlend;
    const BlendDesc& bd = state.blend ? state.blend->desc_ : kDefaultBlend;
    const RenderTargetBlendDesc& rt = bd.RenderTarget[0];
    if (rt.BlendEnable) {
        glEnable(GL_BLEND);
        glBlendFuncSeparate(BlendFactor(rt.SrcBlend), BlendFactor(rt.DestBlend), BlendFactor(rt.SrcBlendAlpha),
                            BlendFactor(rt.DestBlendAlpha));
        glBlendEquationSeparate(BlendEquation(rt.BlendOp), BlendEquation(rt.BlendOpAlpha));
        glBlendColor(state.blendFactor[0], state.blendFactor[1], state.blendFactor[2], state.blendFactor[3]);
    } else {
        glDisable(GL_BLEND);
    }
    uint8_t mask = rt.RenderTargetWriteMask;
    // A pixel shader without colour outputs (or none at all) writes no colour.
    if (!state.ps || state.ps->container_.colorOutputs == 0) mask = 0;
    glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
    if (bd.AlphaToCoverageEnable) glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    if (state.sampleMask != 0xFFFFFFFFu) {
        glEnable(GL_SAMPLE_MASK);
        glSampleMaski(0, state.sampleMask);
    } else {
        glDisable(GL_SAMPLE_MASK);
    }

    // Depth and stencil.
    static const DepthStencilDesc kDefaultDepth;
    const DepthStencilDesc& ds = state.depthStencilState ? state.depthStencilState->desc_ : kDefaultDepth;
    if (ds.DepthEnable) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(ds.DepthFunc));
        glDepthMask(ds.DepthWriteMask == DepthWriteMask::All ? GL_TRUE : GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);  // also stops depth writes, as in Direct3D
        glDepthMask(GL_FALSE);
    }
    if (ds.StencilEnable) {
        glEnable(GL_STENCIL_TEST);
        GLint ref = GLint(state.stencilRef & 0xFF);
        glStencilFuncSeparate(GL_FRONT, CompareFunc(ds.FrontFace.StencilFunc), ref, ds.StencilReadMask);
        glStencilFuncSeparate(GL_BACK, CompareFunc(ds.BackFace.StencilFunc), ref, ds.StencilReadMask);
        glStencilOpSeparate(GL_FRONT, StencilOpGl(ds.FrontFace.StencilFailOp), StencilOpGl(ds.FrontFace.StencilDepthFailOp),
                            StencilOpGl(ds.FrontFace.StencilPassOp));
        glStencilOpSeparate(GL_BACK, StencilOpGl(ds.BackFace.StencilFailOp), StencilOpGl(ds.BackFace.StencilDepthFailOp),
                            StencilOpGl(ds.BackFace.StencilPassOp));
        glStencilMask(ds.StencilWriteMask);
    } else {
        glDisable(GL_STENCIL_TEST);
    }

    // Constant buffers: VS b slots at bindings 0..13, PS b slots at 16..29; empty slots read zeros.
    auto bindBlocks = [&](const ShaderContainer& c, const StageBindings& b, uint32_t base) {
        for (auto& cb : c.constantBuffers) {
            Buffer* buf = b.constantBuffers[cb.slot].get();
            if (buf && (buf->desc_.BindFlags & BindFlag::ConstantBuffer))
                glBindBufferRange(GL_UNIFORM_BUFFER, base + cb.slot, buf->glName_, 0, GLsizeiptr(buf->desc_.ByteWidth));
            else
                glBindBufferRange(GL_UNIFORM_BUFFER, base + cb.slot, zeroUbo_, 0, GLsizeiptr(cb.size));
        }
    };
    bindBlocks(state.vs->container_, state.vsBind, 0);
    bindStageTextures(state.vs->container_, state.vsBind, kVsUnitBase, state);
    if (state.ps) {
        bindBlocks(state.ps->container_, state.psBind, kPsBlockBase);
        bindStageTextures(state.ps->container_, state.psBind, 0, state);
    }

    setupVertexInput(state, call);

    switch (call.kind) {
    case DrawCall::Kind::Arrays:
        glDrawArrays(mode, GLint(call.start), GLsizei(call.count));
        break;
    case DrawCall::Kind::Indexed:
    case DrawCall::Kind::IndexedInstanced: {
        bool wide = state.indexFormat == Format::R32_Uint;
        size_t offset = size_t(state.indexOffset) + size_t(call.start) * (wide ? 4 : 2);
        auto* ptr = reinterpret_cast<const void*>(offset);
        GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        if (call.kind == DrawCall::Kind::Indexed)
            glDrawElementsBaseVertex(mode, GLsizei(call.count), type, ptr, call.baseVertex);
        else
            glDrawElementsInstancedBaseVertex(mode, GLsizei(call.count), type, ptr, GLsizei(call.instances),
                                              call.baseVertex);
        break;
    }
    }
    checkError("draw");
    return true;
}

void GlBackend::flush() {
    if (makeCurrent()) glFlush();
}

void GlBackend::flushFrame(Texture2D& backBuffer) {
    if (!makeCurrent()) return;
    applyPendingClear(backBuffer);
    glFlush();
}

}  // namespace

void UseX11Display(bool on) { g_x11.store(on); }

std::unique_ptr<Backend> MakeGlBackend(DriverType driverType, HResult* result) {
    auto backend = std::make_unique<GlBackend>();
    HResult r = backend->init(driverType);
    if (result) *result = r;
    if (Failed(r)) return nullptr;
    return backend;
}

}  // namespace pex::gpu::detail
