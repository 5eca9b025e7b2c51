#pragma once
// Layer internals shared by the front (Gpu*.cpp) and the two backends.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gpu/Gpu.hpp"

namespace pex::gpu::detail {

// What a backend does with the objects the front has checked.
class Backend {
public:
    virtual ~Backend() = default;
    virtual bool isNull() const = 0;

    virtual HResult createTexture(Texture2D& tex, const SubresourceData* init) = 0;
    virtual void destroyTexture(Texture2D& tex) = 0;
    virtual HResult createBuffer(Buffer& buf, const void* init) = 0;
    virtual void destroyBuffer(Buffer& buf) = 0;
    virtual HResult createSampler(SamplerState& s) = 0;
    virtual void destroySampler(SamplerState& s) = 0;
    virtual HResult createShader(Shader& s, ShaderStage stage) = 0;
    virtual void destroyShader(Shader& s) = 0;

    // Dynamic buffers: a pointer to write ByteWidth bytes.
    virtual void* mapBuffer(Buffer& buf, MapType type) = 0;
    virtual void unmapBuffer(Buffer& buf) = 0;
    virtual void updateBuffer(Buffer& buf, uint32_t offset, uint32_t size, const void* data) = 0;

    // GPU textures (not staging): CPU rows in and out; boxes are checked.
    virtual void writeTexture(Texture2D& tex, uint32_t level, const Box& box, const uint8_t* data, uint32_t pitch) = 0;
    virtual void readTexture(Texture2D& tex, uint32_t level, const Box& box, uint8_t* data, uint32_t pitch) = 0;
    virtual void copyTexture(Texture2D& dst, uint32_t dstLevel, uint32_t x, uint32_t y, Texture2D& src,
                             uint32_t srcLevel, const Box& box) = 0;

    virtual void clearRenderTarget(RenderTargetView& view, const float color[4]) = 0;
    virtual void clearDepthStencil(DepthStencilView& view, uint32_t flags, float depth, uint8_t stencil) = 0;
    // False when the draw could not be carried out.
    virtual bool draw(const PipelineState& state, const DrawCall& call) = 0;
    virtual void flush() = 0;
    // The end of a frame presented to no window: the back buffer gets what
    // still waits for it (a clear), as a present to a window would, and the
    // work is flushed.
    virtual void flushFrame(Texture2D&) { flush(); }

    // Quality levels for a sample count (0: unsupported).
    virtual uint32_t multisampleQuality(Format format, uint32_t count) = 0;
    // The largest width or height of a 2D texture.
    virtual uint32_t maxTextureSize() = 0;
    virtual std::u16string rendererName() = 0;

    // Context ownership (no-ops for the null backend).
    virtual void releaseCurrentThread() = 0;
    virtual bool isCurrentOnThisThread() const = 0;

    // Presenting straight to a window (X11 window id): false when this
    // backend cannot render into that window, and the swap chain copies its
    // frames to the present target instead.
    virtual bool attachWindow(uint64_t) { return false; }
    virtual void detachWindow() {}
    // Shows the back buffer in the attached window (scaled to its size) and
    // swaps with the given interval; false when the swap failed.
    virtual bool presentToWindow(Texture2D&, uint32_t) { return false; }
};

struct DeviceCore {
    std::unique_ptr<Backend> backend;
    std::array<std::atomic<uint64_t>, size_t(Call::Count)> counts{};

    std::mutex injectMutex;
    struct Injection {
        Call call;
        uint32_t remaining;
        HResult result;
    };
    std::vector<Injection> injections;
    std::atomic<uint32_t> stagingPadding{0};

    void count(Call c) { counts[size_t(c)].fetch_add(1, std::memory_order_relaxed); }
    // Counts the call and answers an injected result that falls due (kOk: none).
    HResult enter(Call c);
};

uint64_t NextSerial();

// GL enumerations and CPU pixel helpers shared by the backends.
struct FormatInfo {
    Format format;
    uint32_t bytes;        // CPU bytes per pixel
    uint32_t glInternal;   // sized internal format
    uint32_t glFormat;     // transfer format
    uint32_t glType;       // transfer type
    bool depth;
};
const FormatInfo* FindFormat(Format format) noexcept;

// Packs a clear colour into one pixel of `format` (colour formats only).
void PackColor(Format format, const float color[4], uint8_t* out);

std::unique_ptr<Backend> MakeNullBackend();
// Null when no GL context can be made (the caller reports the failure).
std::unique_ptr<Backend> MakeGlBackend(DriverType driverType, HResult* result);
// Hardware devices made from now on use the X11 display (when it can be had).
void UseX11Display(bool on);

// A connection of our own to the X server of $DISPLAY (an Xlib Display), null
// without one; and the visual id of an X window, 0 when it cannot be read.
void* OpenX11Connection();
void CloseX11Connection(void* connection);
uint64_t X11WindowVisual(uint64_t window);

// Log a layer fault once per text (programming errors of the caller).
void LogLayerError(const char* text);

}  // namespace pex::gpu::detail
