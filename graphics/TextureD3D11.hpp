#pragma once
// The texture component: every texture of the engine, kept by id in the
// "Texture" handle table, with id 0 the yellow null texture.

#include <cstdint>
#include <memory>

#include "core/Handle.hpp"
#include "graphics/Texture.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

// The objects behind one id. A record is stored only when every object of its
// kind was made.
struct TextureData11 {
    TextureData11() = default;
    ~TextureData11() { release(); }
    TextureData11(const TextureData11&) = delete;
    TextureData11& operator=(const TextureData11&) = delete;
    // Takes the other's objects; the other is left empty.
    void moveFrom(TextureData11& other);
    // Releases srv, dsv, rtv, staging and texture, in that order, and resets every field.
    void release();

    gpu::Texture2D* texture = nullptr;
    gpu::Texture2D* staging = nullptr;  // dynamic textures only
    gpu::RenderTargetView* rtv = nullptr;
    gpu::DepthStencilView* dsv = nullptr;
    gpu::ShaderResourceView* srv = nullptr;
    gpu::Texture2DDesc desc;
    gpu::RenderTargetViewDesc rtvDesc;
    gpu::DepthStencilViewDesc dsvDesc;
    gpu::ShaderResourceViewDesc srvDesc;
    bool initialised = false;
};

class CTextureD3D11 final : public IPexilTexture {
public:
    CTextureD3D11() = default;
    ~CTextureD3D11() override;

    // Takes the device from the graphics component.
    bool init() override;
    // The same with a given device (tests and tools).
    bool init(gpu::Device* device, gpu::DeviceContext* context);
    // The device textures are made on (null before init).
    gpu::Device* device() const { return device_; }

    uint32_t createFromBackBuffer() override;
    // The same from a given swap chain.
    uint32_t createFromBackBuffer(gpu::SwapChain* swapChain);
    uint32_t createRenderTexture(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) override;
    uint32_t createDepthStencil(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) override;
    uint32_t createFromData(uint32_t width, uint32_t height, const void* data, size_t dataSize, uint32_t rowPitch,
                            TextureFormat format) override;
    uint32_t createFromImageWithMips(const Array<Image>& images, TextureDesc desc) override;
    uint32_t createFromImage(const Image& image, TextureDesc desc) override;
    uint32_t createDynamic(uint32_t width, uint32_t height, const void* data, size_t dataSize, uint32_t rowPitch,
                           TextureFormat format) override;
    void release(uint32_t id) override;

    Size getSize(uint32_t id) override;
    bool hasMipmaps(uint32_t id) override;
    TextureFormat getFormat(uint32_t id) override;

    void clearRenderTarget(uint32_t id, const ColorF& color) override;
    void clearDepthStencil(uint32_t id, const Optional<float>& depth, const Optional<uint8_t>& stencil) override;

    void releaseResources(uint32_t id) override;
    bool recreateFromBackBuffer(uint32_t id) override;
    bool recreateFromBackBuffer(uint32_t id, gpu::SwapChain* swapChain);
    bool recreateRenderTexture(uint32_t id, const Size& size, TextureFormat format,
                               const gpu::SampleDesc& samples) override;
    bool recreateDepthStencil(uint32_t id, const Size& size, TextureFormat format,
                              const gpu::SampleDesc& samples) override;

    gpu::Texture2D* getTexture2D(uint32_t id) override;
    gpu::RenderTargetView* getRTV(uint32_t id) override;
    gpu::DepthStencilView* getDSV(uint32_t id) override;
    gpu::ShaderResourceView* getSRV(uint32_t id) override;
    gpu::ShaderResourceView* const* getSRVAddress(uint32_t id) override;
    void setPS(uint32_t slot, uint32_t id) override;
    void setVS(uint32_t slot, uint32_t id) override;

    bool fill(uint32_t id, const void* data, size_t dataSize, uint32_t rowPitch, TextureFormat format,
              bool wait) override;
    bool fillSolid(uint32_t id, const void* pixel, uint32_t pixelSize, bool wait) override;
    bool fillRegion(uint32_t id, const void* data, size_t dataSize, uint32_t pixelSize, uint32_t rowPitch,
                    const Rect& rect, bool wait) override;
    bool fillRegionSolid(uint32_t id, const void* pixel, uint32_t pixelSize, const Rect& rect, bool wait) override;

    bool mapFont(const Texture& texture, const Rect& rect, const uint8_t* bits, uint32_t stride,
                 uint32_t glyphFormat) override;
    bool mapOutlineFont(const Texture& texture, const Rect& rect, const Image& image) override;

    bool saveDDS(uint32_t id, const FilePath& path) override;

    // The table, for tests.
    const HandleManager<TextureData11>& table() const { return textures_; }

private:
    // Records of each kind; null after the step's failure message.
    std::shared_ptr<TextureData11> makeBackBuffer(gpu::SwapChain* swapChain);
    std::shared_ptr<TextureData11> makeRenderTexture(const Size& size, TextureFormat format,
                                                     const gpu::SampleDesc& samples);
    std::shared_ptr<TextureData11> makeDepthStencil(const Size& size, TextureFormat format,
                                                    const gpu::SampleDesc& samples);
    std::shared_ptr<TextureData11> makeFromImages(const Image* images, uint32_t count, TextureDesc desc,
                                                  bool fromList);
    // Stores a record; 0 (after the closing failure line) when there is none.
    uint32_t store(std::shared_ptr<TextureData11> data);
    bool recreate(uint32_t id, std::shared_ptr<TextureData11> fresh);

    // The record of a live id (never id 0's for another id).
    std::shared_ptr<TextureData11> find(uint32_t id) const;
    // The record of the id, or the null texture's when the id is unknown.
    std::shared_ptr<TextureData11> findOrNull(uint32_t id) const;

    // Maps a dynamic texture's staging copy for writing; false when it has none,
    // the map fails, or the mapped rows are shorter than `needed` bytes or a
    // row of the texture.
    bool mapStaging(const TextureData11& data, bool wait, uint32_t needed, gpu::MappedSubresource* mapped);
    // Unmaps and copies the box (x0, y0)-(x1, y1) to the texture.
    void commitBox(const TextureData11& data, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    HandleManager<TextureData11> textures_{u"Texture"};
};

}  // namespace pex
