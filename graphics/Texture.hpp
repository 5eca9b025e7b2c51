#pragma once
// Textures: the texture component's interface (engine slot 32) and the texture
// handles the rest of the engine and the application hold.
//
// Every texture lives in the texture component under a uint32 id. A handle
// (`Texture` and its subclasses) shares one PexilHandle block holding the id;
// the last copy gives the id back. Id 0 is the null texture, a 16 x 16 opaque
// yellow texture, so a texture that failed to load still draws visibly.

#include <cstdint>
#include <memory>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Handle.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "platform/gpu/GpuTypes.hpp"

namespace pex {

class Image;
class Texture;
struct VertexList2D;

namespace gpu {
class Texture2D;
class RenderTargetView;
class DepthStencilView;
class ShaderResourceView;
}  // namespace gpu

// Numbered as the layer's (DXGI) formats.
using TextureFormat = uint32_t;

namespace TextureFormats {
inline constexpr TextureFormat R32G32B32A32_Float = 2;
inline constexpr TextureFormat R16G16B16A16_Float = 10;
inline constexpr TextureFormat R32G32_Float = 16;
inline constexpr TextureFormat D32_Float_S8X24_Uint = 20;
inline constexpr TextureFormat R8G8B8A8_Unorm = 28;
inline constexpr TextureFormat R8G8B8A8_Unorm_SRGB = 29;
inline constexpr TextureFormat R16G16_Float = 34;
inline constexpr TextureFormat R32_Float = 41;
inline constexpr TextureFormat R16_Float = 54;
inline constexpr TextureFormat A8_Unorm = 65;
}  // namespace TextureFormats

// How a texture is made from images.
enum class TextureDesc : int32_t {
    Unmipped = 0,      // R8G8B8A8_Unorm, one level
    UnmippedSRGB = 1,  // R8G8B8A8_Unorm_SRGB, one level
    Mipped = 2,        // R8G8B8A8_Unorm, full chain
    MippedSRGB = 3,    // R8G8B8A8_Unorm_SRGB, full chain
};

// Glyph bitmap formats of the font rasteriser (mapFont).
namespace GlyphFormat {
inline constexpr uint32_t Bitmap = 1;  // one bit a pixel, most significant bit first
inline constexpr uint32_t Gray2 = 4;   // levels 0 to 4, one byte a pixel
inline constexpr uint32_t Gray4 = 5;   // levels 0 to 16
inline constexpr uint32_t Gray8 = 6;   // levels 0 to 64
}  // namespace GlyphFormat

// Levels of a mip chain made by halving both sides until either reaches 1:
// 256 x 16 gives 5 (256 x 16 ... 16 x 1).
uint32_t MipCount(uint32_t width, uint32_t height);

class IPexilTexture : public IPexilComponent {
public:
    static IPexilTexture* Create();

    virtual bool init() = 0;
    virtual uint32_t createFromBackBuffer() = 0;
    virtual uint32_t createRenderTexture(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) = 0;
    virtual uint32_t createDepthStencil(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) = 0;
    virtual uint32_t createFromData(uint32_t width, uint32_t height, const void* data, size_t dataSize,
                                    uint32_t rowPitch, TextureFormat format) = 0;
    // Image i becomes mip level i.
    virtual uint32_t createFromImageWithMips(const Array<Image>& images, TextureDesc desc) = 0;
    // The mipmapped descs make the levels by halving.
    virtual uint32_t createFromImage(const Image& image, TextureDesc desc) = 0;
    // A texture the CPU rewrites through a staging copy (data may be null).
    virtual uint32_t createDynamic(uint32_t width, uint32_t height, const void* data, size_t dataSize,
                                   uint32_t rowPitch, TextureFormat format) = 0;
    // Id 0 is ignored.
    virtual void release(uint32_t id) = 0;

    virtual Size getSize(uint32_t id) = 0;
    virtual bool hasMipmaps(uint32_t id) = 0;
    virtual TextureFormat getFormat(uint32_t id) = 0;

    // sRGB targets take the colour linearised (pow 2.2).
    virtual void clearRenderTarget(uint32_t id, const ColorF& color) = 0;
    // With neither value nothing happens.
    virtual void clearDepthStencil(uint32_t id, const Optional<float>& depth, const Optional<uint8_t>& stencil) = 0;

    // Frees the record's objects and keeps the id; the recreate operations
    // then rebuild the record in place.
    virtual void releaseResources(uint32_t id) = 0;
    virtual bool recreateFromBackBuffer(uint32_t id) = 0;
    virtual bool recreateRenderTexture(uint32_t id, const Size& size, TextureFormat format,
                                       const gpu::SampleDesc& samples) = 0;
    virtual bool recreateDepthStencil(uint32_t id, const Size& size, TextureFormat format,
                                      const gpu::SampleDesc& samples) = 0;

    // The record's objects, no reference added.
    virtual gpu::Texture2D* getTexture2D(uint32_t id) = 0;
    virtual gpu::RenderTargetView* getRTV(uint32_t id) = 0;
    virtual gpu::DepthStencilView* getDSV(uint32_t id) = 0;
    virtual gpu::ShaderResourceView* getSRV(uint32_t id) = 0;
    // Address of the record's view, for array binds; valid while the record lives.
    virtual gpu::ShaderResourceView* const* getSRVAddress(uint32_t id) = 0;
    virtual void setPS(uint32_t slot, uint32_t id) = 0;
    virtual void setVS(uint32_t slot, uint32_t id) = 0;

    // Writes into a dynamic texture through its staging copy. `wait` false
    // gives up (false) when the staging copy is still in use.
    virtual bool fill(uint32_t id, const void* data, size_t dataSize, uint32_t rowPitch, TextureFormat format,
                      bool wait) = 0;
    virtual bool fillSolid(uint32_t id, const void* pixel, uint32_t pixelSize, bool wait) = 0;
    virtual bool fillRegion(uint32_t id, const void* data, size_t dataSize, uint32_t pixelSize, uint32_t rowPitch,
                            const Rect& rect, bool wait) = 0;
    virtual bool fillRegionSolid(uint32_t id, const void* pixel, uint32_t pixelSize, const Rect& rect, bool wait) = 0;

    // One glyph into a font atlas (A8_Unorm, or R8G8B8A8_Unorm for outline
    // fonts). Row r of the glyph starts at bits + r x stride.
    virtual bool mapFont(const Texture& texture, const Rect& rect, const uint8_t* bits, uint32_t stride,
                         uint32_t glyphFormat) = 0;
    virtual bool mapOutlineFont(const Texture& texture, const Rect& rect, const Image& image) = 0;

    virtual bool saveDDS(uint32_t id, const FilePath& path) = 0;
};

// Four floats: left and top, then right and bottom (texture coordinates or
// pixel edges).
struct FloatRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    constexpr bool operator==(const FloatRect&) const = default;
};

class TextureRect;

// A texture handle. Copies share the texture; the last one releases it.
class Texture {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 32;
        static void Release(uint32_t id);
    };

    // The null texture (id 0).
    Texture();
    // Image i becomes level i; the null texture when creation fails.
    Texture(const Array<Image>& levels, TextureDesc desc);
    virtual ~Texture();
    Texture(const Texture&) = default;
    Texture& operator=(const Texture&) = default;

    uint32_t id() const { return handle_->id(); }
    bool isEmpty() const { return id() == 0; }

    // Asked of the texture component each time.
    int32_t width() const;
    int32_t height() const;
    Size size() const;
    TextureFormat format() const;

    // Part of the texture: uv = (x / width, y / height, (x + w) / width, (y + h) / height).
    TextureRect region(double x, double y, double w, double h) const;
    TextureRect region(const RectF& rect) const;
    // The texture repeated over w x h pixels (with a wrapping sampler).
    TextureRect map(double w, double h) const;
    TextureRect map(const Vec2& size) const;
    // The whole texture stretched to the size.
    TextureRect resize(const Vec2& size) const;

protected:
    // Takes ownership of a fresh id (0 for the null texture).
    explicit Texture(uint32_t id);
    // Shares another texture's handle.
    void adopt(const Texture& other) { handle_ = other.handle_; }

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

class RenderTexture : public Texture {
public:
    RenderTexture() = default;
    RenderTexture(const Size& size, TextureFormat format, const gpu::SampleDesc& samples);

    void releaseResources();
    void clear(const ColorF& color);
    bool recreate(const Size& size, TextureFormat format, const gpu::SampleDesc& samples);

protected:
    explicit RenderTexture(uint32_t id) : Texture(id) {}
};

// A render texture over the swap chain's back buffer.
class SwapChainTexture : public RenderTexture {
public:
    SwapChainTexture();
    // The null texture; rebuilt over the back buffer by the render targets.
    struct Null {};
    explicit SwapChainTexture(Null) {}
};

class DepthStencilTexture : public Texture {
public:
    DepthStencilTexture() = default;
    DepthStencilTexture(const Size& size, TextureFormat format, const gpu::SampleDesc& samples);

    bool recreate(const Size& size, TextureFormat format, const gpu::SampleDesc& samples);
};

class DynamicTexture : public Texture {
public:
    DynamicTexture() = default;
    // No contents yet.
    DynamicTexture(uint32_t width, uint32_t height, TextureFormat format);

    // Writes the image (RGBA8). A null texture is first made at the image's
    // size in R8G8B8A8_Unorm; an existing one of another size or format is
    // not remade, and the fill fails.
    bool fill(const Image& image);
};

// A texture with a uv rectangle and a size, ready to be drawn.
class TextureRect {
public:
    TextureRect() = default;
    TextureRect(const Texture& texture, const FloatRect& uv, const Vec2& size)
        : texture(texture), uv(uv), size(size) {}

    // Draws the rectangle from position to position + size; returns
    // (position.x, position.y, size.x, size.y).
    RectF draw(const Vec2& position, const Color& color) const;
    TextureRect scale(double sx, double sy) const;
    TextureRect scale(const Vec2& s) const { return scale(s.x, s.y); }

    Texture texture;
    FloatRect uv;
    Vec2 size;
};

// Draws a vertex-and-index list with the texture (2D renderer).
void DrawTexturedVertices(const VertexList2D& list, const Texture& texture);

}  // namespace pex
