/*
 * Creates, updates, clears, binds and saves GPU textures that callers name by numeric id. A create
 * call builds a record of D3D11 objects in a make step, then store puts the finished record in the
 * handle table or answers 0. Getters fall back on the record of id 0 when an id is unknown, while
 * clears, writes and saving do not. Writes go to a staging copy that is mapped, changed, unmapped
 * and then copied to the texture the GPU reads. init has to run first, because it supplies the
 * device, the context and the record of id 0.
 */
#include "graphics/TextureD3D11.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Format.hpp"
#include "core/Grid.hpp"
#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/SwapChain.hpp"
#include "image/DDS.hpp"
#include "image/Image.hpp"

namespace pex {

namespace {

// The closing line that store logs for a missing or unfinished record, after whatever message the
// failing step wrote itself.
constexpr const char16_t* kCreateFailed = u"CTextureD3D11: Texture の作成に失敗しました。";

void Fail(const char16_t* text) { Logger::WriteLiteral(LogLevel::fail, text); }

// A result code as the log shows it: lowercase hexadecimal, no prefix, no leading zeros.
String HexCode(gpu::HResult r) {
    // Failure codes are negative as signed numbers. The unsigned copy shifts in zeros from the
    // top, so the loop below reaches 0 and ends.
    uint32_t v = uint32_t(r);
    char16_t digits[8];
    int n = 0;
    // The body runs once even for 0, which therefore prints as "0" and not as an empty text. Eight
    // digits are enough for 32 bits.
    do {
        digits[n++] = u"0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    // The digits were collected lowest first, so they are appended from the back: 0x1A stores 'a',
    // '1' and reads "1a".
    String text;
    while (n > 0) text += digits[--n];
    return text;
}

// A plain cast: TextureFormat holds the same numbers as gpu::Format, and getFormat and fill rely
// on that when they cast back.
gpu::Format AsFormat(TextureFormat format) { return gpu::Format(format); }

// Takes the pointer by reference and nulls it, so releasing the same field twice drops only one
// reference.
template <class T>
void ReleaseObject(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Rows of `count` bytes from src (pitch srcPitch) to dst (pitch dstPitch); one
// block copy when the pitches match the row.
void CopyRows(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t srcPitch, size_t count, uint32_t rows) {
    // The block copy reads and writes the full pitch of every row, so it needs count to equal both
    // pitches. Otherwise the gap between count and the pitch is left alone on both sides, and the
    // last source row needs only count bytes.
    if (dstPitch == srcPitch && count == dstPitch) {
        std::memcpy(dst, src, count * rows);
        return;
    }
    for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, count);
}

// A rectangle clipped to width x height: [x0, x1) x [y0, y1); false when nothing is left.
struct Clip {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The sums are made in 64 bits, so a position near the int32 limit plus a size cannot wrap. With
// width 8, x = -3 and w = 10 give x0 = 0 and x1 = min(8, 7) = 7. A zero or negative w or h leaves
// nothing, and *out is then not written.
bool ClipRect(const Rect& r, uint32_t width, uint32_t height, Clip* out) {
    int64_t x0 = std::max<int64_t>(0, r.x), y0 = std::max<int64_t>(0, r.y);
    int64_t x1 = std::min<int64_t>(width, int64_t(r.x) + r.w), y1 = std::min<int64_t>(height, int64_t(r.y) + r.h);
    if (x0 >= int64_t(width) || y0 >= int64_t(height) || x1 <= x0 || y1 <= y0) return false;
    *out = {uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1)};
    return true;
}

// This list has to match the cases of the switch in saveDDS. A format accepted here without a case
// there would go through the whole readback and then end in false with no message.
bool Saveable(TextureFormat f) {
    switch (f) {
    case 2: case 10: case 16: case 28: case 29: case 34: case 41: case 54: return true;
    default: return false;
    }
}

// A single-level render or depth target of `size` (negative sides count as 0).
gpu::Texture2DDesc TargetDesc(const Size& size, TextureFormat format, const gpu::SampleDesc& samples,
                              uint32_t bindFlags) {
    gpu::Texture2DDesc d{};
    d.Width = uint32_t(std::max(0, size.x));
    d.Height = uint32_t(std::max(0, size.y));
    d.MipLevels = 1;
    d.Format = AsFormat(format);
    d.SampleDesc = samples;
    d.Usage = gpu::Usage::Default;
    d.BindFlags = bindFlags;
    return d;
}

// Raw pixels for createFromData and createDynamic: none at all is an empty
// texture, a size without pixels is refused.
bool HasSource(const void* data, size_t dataSize) {
    // Only a null pointer with a non-zero size is refused here. A real pointer with too few bytes
    // is caught later, in MakeFromPixels.
    if (!data && dataSize > 0) {
        Fail(u"CTextureD3D11: 空の src から Texture を作成することはできません。");
        return false;
    }
    return true;
}

// A single-level texture from raw pixels (or uninitialised without them):
// immutable, or when `dynamic` a default-usage texture with a staging copy that
// starts as the texture does, so whole-texture copies after region writes keep
// the rest of the contents. Null (after the step's failure message, if any)
// when the pixels are short or a step fails.
std::shared_ptr<TextureData11> MakeFromPixels(gpu::Device* device, uint32_t width, uint32_t height, const void* data,
                                              size_t dataSize, uint32_t rowPitch, TextureFormat format, bool dynamic) {
    // The product is made in 64 bits, so a large height and pitch cannot wrap to a small number.
    // For 4 rows of pitch 16, at least 64 bytes are needed. This exit logs nothing itself; store
    // adds the closing line.
    if (data && dataSize < uint64_t(height) * rowPitch) return nullptr;
    auto record = std::make_shared<TextureData11>();
    auto& d = record->desc;
    d.Width = width;
    d.Height = height;
    d.MipLevels = 1;
    d.Format = AsFormat(format);
    d.Usage = dynamic ? gpu::Usage::Default : gpu::Usage::Immutable;
    d.BindFlags = gpu::BindFlag::ShaderResource;
    gpu::SubresourceData init{data, rowPitch, 0};
    // A null pointer here, not a descriptor holding null data, is how D3D11 is told that there are
    // no starting pixels.
    const gpu::SubresourceData* initial = data ? &init : nullptr;
    if (!dynamic) {
        if (!device || gpu::Failed(device->CreateTexture2D(&d, initial, &record->texture))) {
            Fail(u"failed: CreateTexture2D");
            return nullptr;
        }
    } else {
        if (!device) return nullptr;
        // An early return here or below drops the last reference to the record, and its destructor
        // releases the objects made so far.
        if (gpu::HResult r = device->CreateTexture2D(&d, initial, &record->texture); gpu::Failed(r)) {
            Logger::Write(LogLevel::fail, String(u"fail: CreateTexture2D D3D11_USAGE_DEFAULT. Error code: ") + HexCode(r));
            return nullptr;
        }
        // Copying the descriptor keeps size, format and level count equal, which CopyResource in
        // fill and fillSolid depends on. A staging resource cannot be bound to the pipeline, so
        // the bind flags must be 0.
        gpu::Texture2DDesc sd = d;
        sd.Usage = gpu::Usage::Staging;
        sd.BindFlags = 0;
        sd.CPUAccessFlags = gpu::CpuAccess::Write;
        if (gpu::HResult r = device->CreateTexture2D(&sd, initial, &record->staging); gpu::Failed(r)) {
            Logger::Write(LogLevel::fail, String(u"fail: CreateTexture2D D3D11_USAGE_STAGING. Error code: ") + HexCode(r));
            return nullptr;
        }
    }
    record->srvDesc = {d.Format, gpu::SrvDimension::Texture2D, 0, 1};
    if (gpu::Failed(device->CreateShaderResourceView(record->texture, &record->srvDesc, &record->srv))) {
        Fail(u"failed: CreateShaderResourceView");
        return nullptr;
    }
    // Set only after the last object exists, because store refuses a record without this mark.
    record->initialised = true;
    return record;
}

// What both font writers need of the atlas: a dynamic texture (one with a
// staging copy) in the format they write; `wrongFormat` is the writer's
// message for any other format.
bool IsFontAtlas(const TextureData11* data, gpu::Format format, const char16_t* wrongFormat) {
    // The callers pass the result of find directly, so data is null for an unknown id and gets the
    // same message as a texture without a staging copy.
    if (!data || !data->staging) {
        Fail(u"failed: CTextureD3D11::mapFont() Texture usage が Dyanmic ではありません。");
        return false;
    }
    if (data->desc.Format != format) {
        Fail(wrongFormat);
        return false;
    }
    return true;
}

// Copies mapped rows into a tightly packed grid, dropping the padding the driver may add to each
// row. T must be exactly as wide as one pixel of the mapped format, because sizeof(T) sets the
// number of bytes read per row.
template <class T>
Grid<T> ReadGrid(const gpu::MappedSubresource& m, uint32_t width, uint32_t height) {
    Grid<T> grid(width, height);
    CopyRows(reinterpret_cast<uint8_t*>(grid.data()), uint32_t(width * sizeof(T)), static_cast<const uint8_t*>(m.pData),
             m.RowPitch, width * sizeof(T), height);
    return grid;
}

}  // namespace

// Counts levels until either side reaches 1, not both. 256 x 64 goes through 128 x 32, 64 x 16, 32
// x 8, 16 x 4 and 8 x 2 to 4 x 1 and gives 7; a texture with a side of 1 gives 1.
uint32_t MipCount(uint32_t width, uint32_t height) {
    uint32_t n = 1;
    while (width > 1 && height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++n;
    }
    return n;
}

// The new object has no device or context yet, so creation fails until init has succeeded.
IPexilTexture* IPexilTexture::Create() { return new CTextureD3D11(); }

// ---------------------------------------------------------------------------
// Records.

void TextureData11::release() {
    // Each pointer is nulled as it is released, so a second call, such as the destructor's after
    // releaseResources, finds nothing left to release.
    ReleaseObject(srv);
    ReleaseObject(dsv);
    ReleaseObject(rtv);
    ReleaseObject(staging);
    ReleaseObject(texture);
    desc = {};
    rtvDesc = {};
    dsvDesc = {};
    srvDesc = {};
    initialised = false;
}

// The old objects are released first, then the pointers are taken over without changing their
// reference counts. Since exchange leaves null behind, the closing other.release() only resets
// fields. The two records must be different ones: moving a record onto itself would empty it.
void TextureData11::moveFrom(TextureData11& other) {
    release();
    texture = std::exchange(other.texture, nullptr);
    staging = std::exchange(other.staging, nullptr);
    rtv = std::exchange(other.rtv, nullptr);
    dsv = std::exchange(other.dsv, nullptr);
    srv = std::exchange(other.srv, nullptr);
    desc = other.desc;
    rtvDesc = other.rtvDesc;
    dsvDesc = other.dsvDesc;
    srvDesc = other.srvDesc;
    initialised = other.initialised;
    other.release();
}

// ---------------------------------------------------------------------------
// Start-up and the table.

CTextureD3D11::~CTextureD3D11() { textures_.clear(); }

bool CTextureD3D11::init() {
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    // A missing graphics component or device is passed on as null, so the overload below does the
    // failing and the logging.
    return init(device ? device->device() : nullptr, device ? device->context() : nullptr);
}

// Keeps plain pointers and takes no reference of its own, so the device and the context must stay
// alive as long as this component uses them.
bool CTextureD3D11::init(gpu::Device* device, gpu::DeviceContext* context) {
    device_ = device;
    context_ = context;
    std::shared_ptr<TextureData11> null;
    if (device_ && context_) {
        Image yellow(16, 16, Color(255, 255, 0, 255));
        null = makeFromImages(&yellow, 1, TextureDesc::Unmipped, false);
    }
    if (!null) {
        Fail(u"CTextureD3D11: Null Texture(Yellow) の作成に失敗しました。");
        return false;
    }
    // From here on findOrNull can answer for unknown ids. The record is handed over directly and
    // not through store, because it belongs to id 0 and not to a newly given id.
    textures_.setNullData(std::move(null));
    return true;
}

// All public create methods end here once their input is accepted. The 0 returned on failure is
// also the id of the null texture, so a caller that ignores the failure and binds the result gets
// the yellow texture.
uint32_t CTextureD3D11::store(std::shared_ptr<TextureData11> data) {
    if (!data || !data->initialised) {
        Fail(kCreateFailed);
        return 0;
    }
    return textures_.add(std::move(data));
}

// Returns a shared pointer by value, so a record in use stays alive until the calling method ends,
// even if its id is erased meanwhile.
std::shared_ptr<TextureData11> CTextureD3D11::find(uint32_t id) const { return textures_.get(id); }

// Falls back only when there is no record at all. A record emptied by releaseResources is still
// found, so the getters then return its null pointers and not those of the null texture.
std::shared_ptr<TextureData11> CTextureD3D11::findOrNull(uint32_t id) const {
    if (auto data = textures_.get(id)) return data;
    return textures_.get(0);
}

// Id 0 is ignored, which lets callers pass the result of a failed create. Erasing drops the
// table's reference; the D3D11 objects go with the last holder of the record.
void CTextureD3D11::release(uint32_t id) {
    if (id == 0) return;
    textures_.erase(id);
    if (IPexilProfiler* profiler = PexilEngine::GetProfiler()) profiler->onAssetReleased();
}

// ---------------------------------------------------------------------------
// Creation by kind.

std::shared_ptr<TextureData11> CTextureD3D11::makeBackBuffer(gpu::SwapChain* swapChain) {
    auto data = std::make_shared<TextureData11>();
    // GetBuffer adds a reference that the record now owns. DXGI refuses to resize a swap chain
    // while its buffers are referenced, so releaseResources has to come before a resize and
    // recreateFromBackBuffer after it.
    if (!device_ || !swapChain || gpu::Failed(swapChain->GetBuffer(0, &data->texture))) {
        Fail(u"スワップチェーンからのバックバッファ取得に失敗しました。");
        return nullptr;
    }
    // The swap chain decided the size and format, so the descriptors are read back from the
    // objects. The null view descriptors below likewise take everything from the buffer.
    data->texture->GetDesc(&data->desc);
    if (gpu::Failed(device_->CreateRenderTargetView(data->texture, nullptr, &data->rtv))) {
        Fail(u"レンダリングターゲットビューの作成に失敗しました。");
        return nullptr;
    }
    data->rtv->GetDesc(&data->rtvDesc);
    if (gpu::Failed(device_->CreateShaderResourceView(data->texture, nullptr, &data->srv))) {
        Fail(u"シェーダリソースビューの作成に失敗しました。");
        return nullptr;
    }
    data->srv->GetDesc(&data->srvDesc);
    data->initialised = true;
    return data;
}

std::shared_ptr<TextureData11> CTextureD3D11::makeRenderTexture(const Size& size, TextureFormat format,
                                                                const gpu::SampleDesc& samples) {
    auto data = std::make_shared<TextureData11>();
    // Both bind flags are needed, since the texture is drawn to through the rtv and later sampled
    // through the srv.
    data->desc = TargetDesc(size, format, samples, gpu::BindFlag::RenderTarget | gpu::BindFlag::ShaderResource);
    auto& d = data->desc;
    if (!device_ || gpu::Failed(device_->CreateTexture2D(&d, nullptr, &data->texture))) {
        Fail(u"レンダーテクスチャの作成に失敗しました。");
        return nullptr;
    }
    // D3D11 wants the multisample view dimension for multisampled textures and the plain one
    // otherwise. Both views follow the same choice.
    const bool single = samples.Count == 1;
    data->rtvDesc.Format = d.Format;
    data->rtvDesc.ViewDimension = single ? gpu::RtvDimension::Texture2D : gpu::RtvDimension::Texture2DMS;
    if (gpu::Failed(device_->CreateRenderTargetView(data->texture, &data->rtvDesc, &data->rtv))) {
        Fail(u"レンダリングターゲットビューの作成に失敗しました。");
        return nullptr;
    }
    data->srvDesc.Format = d.Format;
    data->srvDesc.ViewDimension = single ? gpu::SrvDimension::Texture2D : gpu::SrvDimension::Texture2DMS;
    data->srvDesc.MostDetailedMip = 0;
    data->srvDesc.MipLevels = 1;
    if (gpu::Failed(device_->CreateShaderResourceView(data->texture, &data->srvDesc, &data->srv))) {
        Fail(u"failed: CreateShaderResourceView");
        return nullptr;
    }
    data->initialised = true;
    return data;
}

std::shared_ptr<TextureData11> CTextureD3D11::makeDepthStencil(const Size& size, TextureFormat format,
                                                               const gpu::SampleDesc& samples) {
    auto data = std::make_shared<TextureData11>();
    // Bound as depth-stencil only, so the record has no srv or rtv, and getSRV and getRTV return
    // null for its id.
    data->desc = TargetDesc(size, format, samples, gpu::BindFlag::DepthStencil);
    auto& d = data->desc;
    if (!device_ || gpu::Failed(device_->CreateTexture2D(&d, nullptr, &data->texture))) {
        Fail(u"深度ステンシルテクスチャの作成に失敗しました。");
        return nullptr;
    }
    data->dsvDesc.Format = d.Format;
    data->dsvDesc.ViewDimension = samples.Count < 2 ? gpu::DsvDimension::Texture2D : gpu::DsvDimension::Texture2DMS;
    if (gpu::Failed(device_->CreateDepthStencilView(data->texture, &data->dsvDesc, &data->dsv))) {
        Fail(u"深度ステンシルビューの作成に失敗しました。");
        return nullptr;
    }
    data->initialised = true;
    return data;
}

// Expects at least one image, none of them empty; the public methods and init see to that. The
// result is always four bytes per pixel and immutable, so it has no staging copy and the fill
// methods refuse it.
std::shared_ptr<TextureData11> CTextureD3D11::makeFromImages(const Image* images, uint32_t count, TextureDesc desc,
                                                             bool fromList) {
    const Image& top = images[0];
    const bool srgb = desc == TextureDesc::UnmippedSRGB || desc == TextureDesc::MippedSRGB;
    const bool mipped = desc == TextureDesc::Mipped || desc == TextureDesc::MippedSRGB;
    uint32_t levels = mipped ? MipCount(top.width(), top.height()) : 1;
    // A short list shortens the chain and surplus images are ignored: 3 images for a 256 x 256 top
    // give 3 levels, not 8 or more. With an unmipped desc only the first image is used.
    if (fromList) levels = std::min(levels, count);

    // Level data: the list as given (each level checked against the size it
    // must have, so a short image is never read past its end), or halvings of
    // the one image.
    Array<Image> halvings;
    // These entries only point at pixels owned by the images or by halvings, so both must stay
    // alive and unchanged until CreateTexture2D returns.
    Array<gpu::SubresourceData> init(levels);
    if (fromList) {
        for (uint32_t i = 0; i < levels; ++i) {
            // Sides are halved with rounding down, as D3D11 sizes its levels: a 10 x 4 top needs 5
            // x 2 at level 1 and 2 x 1 at level 2.
            const uint32_t w = std::max(1u, top.width() >> i), h = std::max(1u, top.height() >> i);
            if (images[i].width() != w || images[i].height() != h) {
                Logger::Write(LogLevel::fail, Format(u"CTextureD3D11: ミップレベル ", i, u" の Image は ", w, u" x ",
                                                     h, u" ではありません。"));
                return nullptr;
            }
            init[i] = {images[i].data(), images[i].width() * 4, 0};
        }
    } else {
        halvings.reserve(levels);
        // Each level is made from the one before it, the first from the top image itself. So
        // halvings[i - 1] holds level i, and the pixel pointers are taken in a second loop, once
        // the array has stopped growing.
        for (uint32_t i = 1; i < levels; ++i) halvings.push_back(DownsampleHalf(i == 1 ? top : halvings.back()));
        init[0] = {top.data(), top.width() * 4, 0};
        for (uint32_t i = 1; i < levels; ++i) init[i] = {halvings[i - 1].data(), halvings[i - 1].width() * 4, 0};
    }

    auto data = std::make_shared<TextureData11>();
    auto& d = data->desc;
    d.Width = top.width();
    d.Height = top.height();
    d.MipLevels = levels;
    // The sRGB choice changes only how the GPU reads the texture; the bytes of the images are
    // passed on unchanged.
    d.Format = srgb ? gpu::Format::R8G8B8A8_Unorm_SRGB : gpu::Format::R8G8B8A8_Unorm;
    d.Usage = gpu::Usage::Immutable;
    d.BindFlags = gpu::BindFlag::ShaderResource;
    if (!device_ || gpu::Failed(device_->CreateTexture2D(&d, init.data(), &data->texture))) {
        Fail(levels > 1 ? u"failed: mipped CreateTexture2D"
                        : (fromList ? u"fail: CreateTexture2D" : u"failed: CreateTexture2D"));
        return nullptr;
    }
    data->srvDesc.Format = d.Format;
    data->srvDesc.ViewDimension = gpu::SrvDimension::Texture2D;
    data->srvDesc.MostDetailedMip = 0;
    data->srvDesc.MipLevels = levels;
    if (gpu::Failed(device_->CreateShaderResourceView(data->texture, &data->srvDesc, &data->srv))) {
        Fail(u"failed: CreateShaderResourceView");
        return nullptr;
    }
    data->initialised = true;
    return data;
}

uint32_t CTextureD3D11::createFromBackBuffer() {
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    D3D11SwapChain* swapChain = graphics ? graphics->getSwapChain() : nullptr;
    return createFromBackBuffer(swapChain ? swapChain->swapChain() : nullptr);
}

uint32_t CTextureD3D11::createFromBackBuffer(gpu::SwapChain* swapChain) { return store(makeBackBuffer(swapChain)); }

uint32_t CTextureD3D11::createRenderTexture(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) {
    return store(makeRenderTexture(size, format, samples));
}

uint32_t CTextureD3D11::createDepthStencil(const Size& size, TextureFormat format, const gpu::SampleDesc& samples) {
    return store(makeDepthStencil(size, format, samples));
}

uint32_t CTextureD3D11::createFromData(uint32_t width, uint32_t height, const void* data, size_t dataSize,
                                       uint32_t rowPitch, TextureFormat format) {
    // HasSource has already logged its reason, so this returns 0 directly and the closing line of
    // store is not added.
    if (!HasSource(data, dataSize)) return 0;
    return store(MakeFromPixels(device_, width, height, data, dataSize, rowPitch, format, false));
}

uint32_t CTextureD3D11::createFromImageWithMips(const Array<Image>& images, TextureDesc desc) {
    if (images.empty()) {
        Fail(u"CTextureD3D11: 空の Image から Texture を作成することはできません。");
        return 0;
    }
    // One empty image refuses the whole list, even one beyond the levels that would be used.
    // Passing null to store logs the general failure line and gives 0.
    for (const Image& image : images)
        if (image.isEmpty()) return store(nullptr);
    return store(makeFromImages(images.data(), uint32_t(images.size()), desc, true));
}

uint32_t CTextureD3D11::createFromImage(const Image& image, TextureDesc desc) {
    if (image.isEmpty()) {
        Fail(u"CTextureD3D11: 空の Image から Texture を作成することはできません。");
        return 0;
    }
    return store(makeFromImages(&image, 1, desc, false));
}

// The only create method whose records have a staging copy, so fill, fillSolid, the region fills
// and the font writers accept only ids made here.
uint32_t CTextureD3D11::createDynamic(uint32_t width, uint32_t height, const void* data, size_t dataSize,
                                      uint32_t rowPitch, TextureFormat format) {
    if (!HasSource(data, dataSize)) return 0;
    return store(MakeFromPixels(device_, width, height, data, dataSize, rowPitch, format, true));
}

// ---------------------------------------------------------------------------
// Release and rebuild in place.

void CTextureD3D11::releaseResources(uint32_t id) {
    if (id == 0) return;  // the null texture stays
    // Only the contents go. The id and its record stay in the table, ready for one of the recreate
    // methods to fill again.
    if (auto data = find(id)) data->release();
}

// Refills the existing record so that the id held by callers stays valid. When the new objects
// could not be made, the old ones are released as well, so the id never keeps contents of an
// outdated size.
bool CTextureD3D11::recreate(uint32_t id, std::shared_ptr<TextureData11> fresh) {
    if (id == 0) return false;
    auto data = find(id);
    if (!data) return false;
    if (!fresh) {
        data->release();
        return false;
    }
    data->moveFrom(*fresh);
    return true;
}

bool CTextureD3D11::recreateFromBackBuffer(uint32_t id) {
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    D3D11SwapChain* swapChain = graphics ? graphics->getSwapChain() : nullptr;
    return recreateFromBackBuffer(id, swapChain ? swapChain->swapChain() : nullptr);
}

bool CTextureD3D11::recreateFromBackBuffer(uint32_t id, gpu::SwapChain* swapChain) {
    // Checked before anything is made, so a dead id costs no GPU objects and logs no creation
    // failure.
    if (id == 0 || !find(id)) return false;
    return recreate(id, makeBackBuffer(swapChain));
}

bool CTextureD3D11::recreateRenderTexture(uint32_t id, const Size& size, TextureFormat format,
                                          const gpu::SampleDesc& samples) {
    if (id == 0 || !find(id)) return false;
    // The new objects are made before recreate releases the old ones, so both sets exist for a
    // moment.
    return recreate(id, makeRenderTexture(size, format, samples));
}

bool CTextureD3D11::recreateDepthStencil(uint32_t id, const Size& size, TextureFormat format,
                                         const gpu::SampleDesc& samples) {
    if (id == 0 || !find(id)) return false;
    return recreate(id, makeDepthStencil(size, format, samples));
}

// ---------------------------------------------------------------------------
// Getters and binds.

Size CTextureD3D11::getSize(uint32_t id) {
    // An unknown id reports the 16 x 16 size of the null texture, so a non-zero size does not
    // prove that the id is live.
    auto data = findOrNull(id);
    return data ? Size{int32_t(data->desc.Width), int32_t(data->desc.Height)} : Size{};
}

bool CTextureD3D11::hasMipmaps(uint32_t id) {
    auto data = findOrNull(id);
    return data && data->desc.MipLevels > 1;
}

TextureFormat CTextureD3D11::getFormat(uint32_t id) {
    auto data = findOrNull(id);
    return data ? TextureFormat(data->desc.Format) : 0;
}

// This and the view getters lend the pointer without adding a reference. It is good only until the
// record is released or recreated, and callers must not release it.
gpu::Texture2D* CTextureD3D11::getTexture2D(uint32_t id) {
    auto data = findOrNull(id);
    return data ? data->texture : nullptr;
}

// The null texture has only a shader view, so an unknown id gives null here and from getDSV.
gpu::RenderTargetView* CTextureD3D11::getRTV(uint32_t id) {
    auto data = findOrNull(id);
    return data ? data->rtv : nullptr;
}

gpu::DepthStencilView* CTextureD3D11::getDSV(uint32_t id) {
    auto data = findOrNull(id);
    return data ? data->dsv : nullptr;
}

gpu::ShaderResourceView* CTextureD3D11::getSRV(uint32_t id) {
    auto data = findOrNull(id);
    return data ? data->srv : nullptr;
}

// Returns the address of the field inside the record, not a copy. recreate refills that same
// record, so the address then leads to the new view, but it must not be used once the id's record
// is gone. kNone gives callers something to read when there is no record.
gpu::ShaderResourceView* const* CTextureD3D11::getSRVAddress(uint32_t id) {
    static gpu::ShaderResourceView* const kNone = nullptr;
    auto data = findOrNull(id);
    return data ? &data->srv : &kNone;
}

void CTextureD3D11::setPS(uint32_t slot, uint32_t id) {
    if (!context_) return;
    // The call takes an array of views, so a local variable serves as an array of one. A null view
    // empties the slot, while an unknown id binds the yellow texture.
    gpu::ShaderResourceView* srv = getSRV(id);
    context_->PSSetShaderResources(slot, 1, &srv);
}

void CTextureD3D11::setVS(uint32_t slot, uint32_t id) {
    if (!context_) return;
    gpu::ShaderResourceView* srv = getSRV(id);
    context_->VSSetShaderResources(slot, 1, &srv);
}

// ---------------------------------------------------------------------------
// Clears.

void CTextureD3D11::clearRenderTarget(uint32_t id, const ColorF& color) {
    auto data = find(id);
    if (!data || !data->rtv || !context_) return;
    // The GPU encodes colors written through an sRGB target, so the color is adjusted before the
    // clear. Other formats receive it as given.
    const ColorF c = gpu::IsSrgbFormat(data->desc.Format) ? color.gammaCorrected(1.0 / 2.2) : color;
    const float rgba[4] = {float(c.r), float(c.g), float(c.b), float(c.a)};
    context_->ClearRenderTargetView(data->rtv, rgba);
}

void CTextureD3D11::clearDepthStencil(uint32_t id, const Optional<float>& depth, const Optional<uint8_t>& stencil) {
    // Only the parts given a value are cleared. With depth 1.0 and no stencil, just the depth flag
    // is set, and the 0 passed for stencil below is ignored by D3D11.
    uint32_t flags = (depth.has_value() ? gpu::ClearFlag::Depth : 0) | (stencil.has_value() ? gpu::ClearFlag::Stencil : 0);
    if (flags == 0) return;
    auto data = find(id);
    if (!data || !data->dsv || !context_) return;
    context_->ClearDepthStencilView(data->dsv, flags, depth.value_or(0.0f), stencil.value_or(0));
}

// ---------------------------------------------------------------------------
// Dynamic texture writes.

bool CTextureD3D11::mapStaging(const TextureData11& data, bool wait, uint32_t needed, gpu::MappedSubresource* mapped) {
    // After true the staging copy is mapped and the caller must unmap it, directly or through
    // commitBox. After false nothing is left mapped.
    if (!data.staging || !context_) return false;
    // Without wait, Map fails at once while the GPU still uses the staging copy, and the write is
    // reported as false instead of stalling the caller.
    const uint32_t flags = wait ? 0 : gpu::MapFlag::DoNotWait;
    if (gpu::Failed(context_->Map(data.staging, 0, gpu::MapType::Write, flags, mapped))) return false;
    const uint32_t rowBytes = data.desc.Width * gpu::BytesPerPixel(data.desc.Format);
    // The driver chooses the row pitch, so it is checked before anything is written. A 100 pixel
    // row of 4 byte pixels needs 400 bytes; a needed value of 0 asks for no more than that.
    if (mapped->RowPitch < std::max(needed, rowBytes)) {
        context_->Unmap(data.staging, 0);
        return false;
    }
    return true;
}

// Unmapping must come first, since D3D11 cannot copy from a mapped resource. The right and bottom
// edges are exclusive, and the depth range 0 to 1 is the single slice of a 2D texture. The box
// lands at the same place it came from.
void CTextureD3D11::commitBox(const TextureData11& data, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    context_->Unmap(data.staging, 0);
    gpu::Box box{x0, y0, 0, x1, y1, 1};
    context_->CopySubresourceRegion(data.texture, 0, x0, y0, 0, data.staging, 0, &box);
}

bool CTextureD3D11::fill(uint32_t id, const void* src, size_t dataSize, uint32_t rowPitch, TextureFormat format,
                         bool wait) {
    auto data = find(id);
    if (!data || !data->staging || !src || format != TextureFormat(data->desc.Format)) return false;
    const uint32_t height = data->desc.Height;
    const uint32_t rowBytes = data->desc.Width * gpu::BytesPerPixel(data->desc.Format);
    // The source must hold every row at its full pitch, and each pitch must cover a row of the
    // texture. For 4 x 4 pixels of 4 bytes at pitch 20, that is at least 80 bytes.
    if (dataSize < uint64_t(rowPitch) * height || rowPitch < rowBytes) return false;
    // Rows of the caller's pitch must fit the mapped rows: data for a wider
    // texture is refused here.
    gpu::MappedSubresource m;
    if (!mapStaging(*data, wait, rowPitch, &m)) return false;
    // With equal pitches the count is the whole pitch, which lets CopyRows use a single block
    // copy, padding included. Otherwise only the pixel bytes of each row are copied.
    CopyRows(static_cast<uint8_t*>(m.pData), m.RowPitch, static_cast<const uint8_t*>(src), rowPitch,
             m.RowPitch == rowPitch ? rowPitch : rowBytes, height);
    context_->Unmap(data->staging, 0);
    context_->CopyResource(data->texture, data->staging);
    return true;
}

bool CTextureD3D11::fillSolid(uint32_t id, const void* pixel, uint32_t pixelSize, bool wait) {
    auto data = find(id);
    // A pixel of another size than the format's would write past the rows.
    if (!data || !data->staging || !pixel || pixelSize != gpu::BytesPerPixel(data->desc.Format)) return false;
    gpu::MappedSubresource m;
    if (!mapStaging(*data, wait, 0, &m)) return false;
    // Steps by the mapped pitch, not by width times pixelSize, because the mapped rows may be
    // padded. memcpy lets one loop serve every pixel size without alignment demands.
    for (uint32_t y = 0; y < data->desc.Height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch;
        for (uint32_t x = 0; x < data->desc.Width; ++x) std::memcpy(row + size_t(x) * pixelSize, pixel, pixelSize);
    }
    context_->Unmap(data->staging, 0);
    context_->CopyResource(data->texture, data->staging);
    return true;
}

bool CTextureD3D11::fillRegion(uint32_t id, const void* src, size_t dataSize, uint32_t pixelSize, uint32_t rowPitch,
                               const Rect& rect, bool wait) {
    auto data = find(id);
    // A zero pitch is refused because the size check below divides by it.
    if (!data || !data->staging || !src || pixelSize != gpu::BytesPerPixel(data->desc.Format) || rowPitch == 0)
        return false;
    // The data is a whole image of the texture's size.
    if (rowPitch / pixelSize != data->desc.Width || dataSize / rowPitch != data->desc.Height) return false;
    Clip c;
    // A rectangle wholly outside the texture counts as done: nothing is mapped and the answer is
    // true.
    if (!ClipRect(rect, data->desc.Width, data->desc.Height, &c)) return true;
    gpu::MappedSubresource m;
    if (!mapStaging(*data, wait, 0, &m)) return false;
    // The source is a full image, so the same column and row offsets apply on both sides. With 8
    // pixel rows of 4 bytes and a rectangle at (2, 1) of 3 x 2, the source starts at byte 32 + 8 =
    // 40 and two rows of 12 bytes are copied.
    const size_t offset = size_t(c.x0) * pixelSize;
    CopyRows(static_cast<uint8_t*>(m.pData) + size_t(c.y0) * m.RowPitch + offset, m.RowPitch,
             static_cast<const uint8_t*>(src) + size_t(c.y0) * rowPitch + offset, rowPitch,
             size_t(c.x1 - c.x0) * pixelSize, c.y1 - c.y0);
    commitBox(*data, c.x0, c.y0, c.x1, c.y1);
    return true;
}

bool CTextureD3D11::fillRegionSolid(uint32_t id, const void* pixel, uint32_t pixelSize, const Rect& rect, bool wait) {
    auto data = find(id);
    if (!data || !data->staging || !pixel || pixelSize != gpu::BytesPerPixel(data->desc.Format)) return false;
    Clip c;
    if (!ClipRect(rect, data->desc.Width, data->desc.Height, &c)) return true;
    gpu::MappedSubresource m;
    if (!mapStaging(*data, wait, 0, &m)) return false;
    // Only pixels inside the clipped box change in the staging copy, and only that box is copied
    // on, so the rest of the texture stays as it was.
    for (uint32_t y = c.y0; y < c.y1; ++y) {
        uint8_t* row = static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch;
        for (uint32_t x = c.x0; x < c.x1; ++x) std::memcpy(row + size_t(x) * pixelSize, pixel, pixelSize);
    }
    commitBox(*data, c.x0, c.y0, c.x1, c.y1);
    return true;
}

// ---------------------------------------------------------------------------
// Font atlases. The glyph rectangle is clipped to the atlas: a glyph wider
// than the atlas, or reaching past its right or bottom edge, writes only the
// part inside.

bool CTextureD3D11::mapFont(const Texture& texture, const Rect& rect, const uint8_t* bits, uint32_t stride,
                            uint32_t glyphFormat) {
    auto data = find(texture.id());
    if (!IsFontAtlas(data.get(), gpu::Format::A8_Unorm,
                     u"failed: CTextureD3D11::mapFont() TextureFormat が A8_Unorm ではありません。"))
        return false;
    if (!bits) return false;
    Clip c;
    if (!ClipRect(rect, data->desc.Width, data->desc.Height, &c)) return true;
    gpu::MappedSubresource m;
    // Always waits for the GPU, so a busy staging copy delays the glyph and does not lose it.
    if (!mapStaging(*data, true, 0, &m)) return false;
    // The coverage value that means fully opaque for each gray format. Values are scaled to 0-255
    // below: 8 of 16 becomes 8 * 255 / 16 = 127, and anything above the largest is held at 255.
    const uint32_t largest = glyphFormat == GlyphFormat::Gray4 ? 16 : glyphFormat == GlyphFormat::Gray2 ? 4 : 64;
    for (uint32_t y = c.y0; y < c.y1; ++y) {
        // The glyph row is counted from the unclipped rectangle, so a glyph starting above the
        // atlas loses its top rows: with rect.y = -2, atlas row 0 reads glyph row 2. The
        // subtraction is signed because rect.y may be negative.
        const uint8_t* src = bits + size_t(int64_t(y) - rect.y) * stride;
        uint8_t* dst = static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch;
        for (uint32_t x = c.x0; x < c.x1; ++x) {
            const uint32_t gx = uint32_t(int64_t(x) - rect.x);
            uint8_t value;
            // Bitmap glyphs hold one bit per pixel, the leftmost in the highest bit: gx = 10 reads
            // byte 1 shifted right by 5. The other formats hold one byte per pixel.
            if (glyphFormat == GlyphFormat::Bitmap)
                value = (src[gx / 8] >> (7 - gx % 8)) & 1 ? 255 : 0;
            else
                value = uint8_t(std::min<uint32_t>(255, uint32_t(src[gx]) * 255 / largest));
            dst[x] = value;
        }
    }
    commitBox(*data, c.x0, c.y0, c.x1, c.y1);
    return true;
}

bool CTextureD3D11::mapOutlineFont(const Texture& texture, const Rect& rect, const Image& image) {
    auto data = find(texture.id());
    if (!IsFontAtlas(data.get(), gpu::Format::R8G8B8A8_Unorm,
                     u"failed: CTextureD3D11::mapOutlineFont() TextureFormat が R8G8B8A8_Unorm ではありません。"))
        return false;
    // Clipped to the atlas and to the image.
    Clip c;
    if (!ClipRect(rect, data->desc.Width, data->desc.Height, &c)) return true;
    c.x1 = uint32_t(std::min<int64_t>(c.x1, int64_t(rect.x) + image.width()));
    c.y1 = uint32_t(std::min<int64_t>(c.y1, int64_t(rect.y) + image.height()));
    if (c.x1 <= c.x0 || c.y1 <= c.y0) return true;
    gpu::MappedSubresource m;
    if (!mapStaging(*data, true, 0, &m)) return false;
    for (uint32_t y = c.y0; y < c.y1; ++y) {
        // Atlas positions are turned back into image positions through the unclipped rectangle:
        // with rect.x = -3 the copy starts at atlas column 0 and image column 3. Pixels are four
        // bytes on both sides, so each row is a single copy.
        const uint32_t iy = uint32_t(int64_t(y) - rect.y), ix = uint32_t(int64_t(c.x0) - rect.x);
        std::memcpy(static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch + size_t(c.x0) * 4, &image(ix, iy),
                    size_t(c.x1 - c.x0) * 4);
    }
    commitBox(*data, c.x0, c.y0, c.x1, c.y1);
    return true;
}

// ---------------------------------------------------------------------------
// Export.

bool CTextureD3D11::saveDDS(uint32_t id, const FilePath& path) {
    auto data = find(id);
    if (!data || !data->texture || path.empty() || !device_ || !context_) return false;
    const TextureFormat format = TextureFormat(data->desc.Format);
    // Refused before any GPU object is made. The formats accepted here are the ones the switch
    // below can write.
    if (!Saveable(format)) {
        Fail(u"TextureData11::saveDDS() : 保存に対応していないフォーマットです。");
        return false;
    }
    // A multisampled texture cannot be copied into a one-sample staging
    // texture; saving it would write whatever the staging memory held.
    if (data->desc.SampleDesc.Count > 1) {
        Fail(u"TextureData11::saveDDS() : マルチサンプルのテクスチャは保存できません。");
        return false;
    }
    const uint32_t width = data->desc.Width, height = data->desc.Height;
    // The texture itself cannot be read by the CPU, so its top level is copied to a temporary
    // staging texture of the same size and format.
    gpu::Texture2DDesc sd;
    sd.Width = width;
    sd.Height = height;
    sd.MipLevels = 1;
    sd.Format = data->desc.Format;
    sd.Usage = gpu::Usage::Staging;
    sd.CPUAccessFlags = gpu::CpuAccess::Read;
    // Ref releases the staging texture on every way out, but it does not unmap it; each path after
    // a successful Map has to do that.
    gpu::Ref<gpu::Texture2D> staging;
    if (gpu::Failed(device_->CreateTexture2D(&sd, nullptr, staging.out()))) {
        Fail(u"TextureData11::saveDDS() : device->CreateTexture2D() failed.");
        return false;
    }
    // Level 0 only: a whole-resource copy would be refused for a mipmapped texture.
    context_->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, data->texture, 0, nullptr);
    gpu::MappedSubresource m;
    // No flags are passed, so Map blocks until the GPU has finished the copy queued just above.
    if (gpu::Failed(context_->Map(staging.get(), 0, gpu::MapType::Read, 0, &m))) {
        Fail(u"TextureData11::saveDDS() : context->Map) failed.");
        return false;
    }
    bool saved = false;
    switch (format) {
    case 28:
    case 29: {
        Image image(width, height);
        if (image.isEmpty()) {  // larger than an image can be
            context_->Unmap(staging.get(), 0);
            return false;
        }
        // The image owns its own pixels after this copy, so the staging texture can be unmapped
        // before the file is written.
        CopyRows(reinterpret_cast<uint8_t*>(image.data()), width * 4, static_cast<const uint8_t*>(m.pData), m.RowPitch,
                 size_t(width) * 4, height);
        context_->Unmap(staging.get(), 0);
        return image.saveDDS(path, DDSEncoding::RGBA8);
    }
    // Each element type has to match the pixel size of its format, because ReadGrid derives the
    // row length from it. These cases share the Unmap after the switch.
    case 2: saved = ddsIO::SaveRGBA32F(ReadGrid<FloatRGBA>(m, width, height), path); break;
    case 10: saved = ddsIO::SaveRGBA16F(ReadGrid<HalfRGBA>(m, width, height), path); break;
    case 16: saved = ddsIO::SaveRG32F(ReadGrid<FloatRG>(m, width, height), path); break;
    case 34: saved = ddsIO::SaveRG16F(ReadGrid<HalfRG>(m, width, height), path); break;
    case 41: saved = ddsIO::SaveR32F(ReadGrid<float>(m, width, height), path); break;
    case 54: saved = ddsIO::SaveR16F(ReadGrid<uint16_t>(m, width, height), path); break;
    default: break;
    }
    context_->Unmap(staging.get(), 0);
    return saved;
}

}  // namespace pex
