/*
 * Forwards the texture handles' operations to the texture component, passing the id each handle
 * holds. Constructors ask the component for a new id and hand it to the protected Texture
 * constructor, which wraps it in a shared block; a failed creation yields id 0 and ends up on the
 * common null block. Sizes and formats are not cached here, so they follow a texture that is
 * rebuilt under the same id. Drawing goes to the 2D renderer instead.
 */
#include "graphics/Texture.hpp"

#include "core/Profiler.hpp"
#include "graphics/Renderer2D.hpp"
#include "image/Image.hpp"

namespace pex {

namespace {

IPexilTexture* Component() { return PexilEngine::GetTexture(); }

// uv from pixel edges over the texture's size, in double, stored as float.
FloatRect UV(double left, double top, double right, double bottom, const Size& size) {
    const double w = size.x, h = size.y;
    return {float(left / w), float(top / h), float(right / w), float(bottom / h)};
}

}  // namespace

void Texture::Handle::Release(uint32_t id) { Component()->release(id); }

namespace {

// Id 0 is never given back, so every null texture shares one handle block:
// an empty Optional<Texture> or a failed creation costs no allocation and
// leaves no release for the frame thread. The block is never freed.
const std::shared_ptr<PexilHandle<Texture::Handle>>& NullHandle() {
    // Built once, on first use. Since it outlives static destruction, a texture in a static object
    // can still let go of it at exit.
    static const auto* const handle =
        new std::shared_ptr<PexilHandle<Texture::Handle>>(MakeHandle<Texture::Handle>(0));
    return *handle;
}

}  // namespace

Texture::Texture() : handle_(NullHandle()) {}

// A non-zero id must be fresh: wrapping the same id twice would make two blocks and release it
// twice.
Texture::Texture(uint32_t id) : handle_(id == 0 ? NullHandle() : MakeHandle<Handle>(id)) {}

Texture::Texture(const Array<Image>& levels, TextureDesc desc)
    : Texture(Component()->createFromImageWithMips(levels, desc)) {}

Texture::~Texture() = default;

int32_t Texture::width() const { return Component()->getSize(id()).x; }
int32_t Texture::height() const { return Component()->getSize(id()).y; }
Size Texture::size() const { return Component()->getSize(id()); }
TextureFormat Texture::format() const { return Component()->getFormat(id()); }

// In a 256 x 128 texture, region(64, 32, 64, 32) gives uv 0.25, 0.25, 0.5, 0.5 and draws at 64 x
// 32. Nothing is clamped to the texture's edges.
TextureRect Texture::region(double x, double y, double w, double h) const {
    return TextureRect(*this, UV(x, y, x + w, y + h, size()), {w, h});
}

TextureRect Texture::region(const RectF& rect) const { return region(rect.x, rect.y, rect.w, rect.h); }

// The uv may pass 1: 512 x 256 over a 256 x 128 texture gives 2 and 2, two repeats each way.
TextureRect Texture::map(double w, double h) const { return TextureRect(*this, UV(0, 0, w, h, size()), {w, h}); }

TextureRect Texture::map(const Vec2& size) const { return map(size.x, size.y); }

TextureRect Texture::resize(const Vec2& size) const { return TextureRect(*this, {0, 0, 1, 1}, size); }

// ---------------------------------------------------------------------------

RenderTexture::RenderTexture(const Size& size, TextureFormat format, const gpu::SampleDesc& samples)
    : Texture(Component()->createRenderTexture(size, format, samples)) {}

void RenderTexture::releaseResources() { Component()->releaseResources(id()); }

void RenderTexture::clear(const ColorF& color) { Component()->clearRenderTarget(id(), color); }

// Keeps the id, so other copies of this handle see the rebuilt texture too.
bool RenderTexture::recreate(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) {
    return Component()->recreateRenderTexture(id(), size, format, samples);
}

SwapChainTexture::SwapChainTexture() : RenderTexture(Component()->createFromBackBuffer()) {}

DepthStencilTexture::DepthStencilTexture(const Size& size, TextureFormat format, const gpu::SampleDesc& samples)
    : Texture(Component()->createDepthStencil(size, format, samples)) {}

bool DepthStencilTexture::recreate(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) {
    return Component()->recreateDepthStencil(id(), size, format, samples);
}

DynamicTexture::DynamicTexture(uint32_t width, uint32_t height, TextureFormat format)
    : Texture(Component()->createDynamic(width, height, nullptr, 0, 0, format)) {
    // Counted even when creation failed, and also when fill makes the texture.
    PexilEngine::GetProfiler()->onAssetCreated();
}

bool DynamicTexture::fill(const Image& image) {
    // Sharing the temporary's handle keeps the new texture alive after the temporary goes. Copies
    // made earlier from this null texture stay null. The second check catches a failed creation.
    if (isEmpty()) adopt(DynamicTexture(image.width(), image.height(), TextureFormats::R8G8B8A8_Unorm));
    if (isEmpty()) return false;
    // Four bytes a pixel without padding: 640 wide gives 2560. The total is computed in size_t so
    // that large images do not overflow 32 bits. The final true waits for a staging copy in use
    // instead of giving up.
    const uint32_t pitch = image.width() * 4;
    return Component()->fill(id(), image.data(), size_t(pitch) * image.height(), pitch, format(), true);
}

// ---------------------------------------------------------------------------

RectF TextureRect::draw(const Vec2& position, const Color& color) const {
    // The far edges are added first and only then narrowed to float.
    const FloatRect edges{float(position.x), float(position.y), float(position.x + size.x),
                          float(position.y + size.y)};
    PexilEngine::GetRenderer2D()->addTexturedRect(texture, edges, uv, color);
    return {position.x, position.y, size.x, size.y};
}

// Changes the drawn size only; the uv, and so the part of the texture shown, stays the same.
TextureRect TextureRect::scale(double sx, double sy) const { return TextureRect(texture, uv, {size.x * sx, size.y * sy}); }

void DrawTexturedVertices(const VertexList2D& list, const Texture& texture) {
    PexilEngine::GetRenderer2D()->addTexturedVertices(Optional<Texture>(texture), list, none, none);
}

}  // namespace pex
