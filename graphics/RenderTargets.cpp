/*
 * Owns the textures a frame passes through and switches the GPU from one pass to the next. init or
 * resize leads to rebuild, which makes or remakes the back buffer and the 2D pair and only
 * refreshes those 3D targets that already exist. Each named bind then goes through bind, which
 * makes missing 3D targets, carries out their pending clears, and hands the views to bindViews.
 * Two bit masks, pendingClears_ and failed3D_, indexed by Target3D, carry the lazy work between
 * calls. clear must come before the binds of a frame, because it only marks the 3D targets.
 */
#include "graphics/RenderTargets.hpp"

#include <algorithm>
#include <cmath>

#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"

namespace pex {

namespace {

constexpr gpu::SampleDesc kSingleSample{1, 0};
// More slots than one bind fills, so that inputs left in the higher slots by earlier drawing are
// emptied too.
constexpr uint32_t kNulledResourceSlots = 8;

IPexilTexture* Textures() { return PexilEngine::GetTexture(); }

// scene2D_ and depth2D_ are both made with this description. Direct3D 11 requires a render target
// and a depth buffer bound together to have the same sample count and quality.
gpu::SampleDesc MultisampleDesc() {
    const D3D11Multisample* multisample = PexilEngine::GetGraphics()->getMultisample();
    return multisample != nullptr ? multisample->sampleDesc() : kSingleSample;
}

gpu::Viewport FullViewport(const Size& size) {
    gpu::Viewport viewport;
    viewport.TopLeftX = 0;
    viewport.TopLeftY = 0;
    viewport.Width = float(size.x);
    viewport.Height = float(size.y);
    viewport.MinDepth = 0;
    viewport.MaxDepth = 1;
    return viewport;
}

}  // namespace

Size D3D11RenderTarget::LightBufferSize(const Size& size, uint32_t percent) {
    // The percentage is a share of the area, hence the square root for each side. 50 percent of
    // 1920 x 1080 gives a scale of about 0.7071 and a size of 1357 x 763; 0 percent gives 4 x 4.
    const double scale = std::sqrt(percent / 100.0);
    return {std::max(4, int32_t(size.x * scale)), std::max(4, int32_t(size.y * scale))};
}

Size D3D11RenderTarget::getLightBufferSize() const { return LightBufferSize(size_, lightBufferPercent_); }

bool D3D11RenderTarget::init(const Size& size) {
    // Without a device nothing is stored, so context_ stays null and the viewport and bind
    // functions do nothing.
    D3D11Device* device = PexilEngine::GetGraphics()->getDevice();
    if (device == nullptr) return false;
    device_ = device->device();
    context_ = device->context();
    return rebuild(true, size);
}

bool D3D11RenderTarget::resize(const Size& size) { return rebuild(false, size); }

namespace {

// On the first build a target gets its id; afterwards the id is rebuilt in
// place.
bool MakeColour(RenderTexture& target, bool create, const Size& size, TextureFormat format,
                const gpu::SampleDesc& samples) {
    if (create) {
        target = RenderTexture(size, format, samples);
        return !target.isEmpty();
    }
    return target.recreate(size, format, samples);
}

bool MakeDepthStencil(DepthStencilTexture& target, bool create, const Size& size, const gpu::SampleDesc& samples) {
    if (create) {
        target = DepthStencilTexture(size, TextureFormats::D32_Float_S8X24_Uint, samples);
        return !target.isEmpty();
    }
    return target.recreate(size, TextureFormats::D32_Float_S8X24_Uint, samples);
}

}  // namespace

bool D3D11RenderTarget::rebuild(bool first, const Size& size) {
    // Set before anything is built, because build3D and getLightBufferSize read size_ rather than
    // take a parameter.
    size_ = size;
    // Rebuilt targets start from their new contents, as they always did.
    pendingClears_ = 0;
    // A target that could not be made at the old size gets another try at its next bind.
    failed3D_ = 0;
    const gpu::SampleDesc samples = MultisampleDesc();
    IPexilTexture* textures = Textures();

    if (first) {
        backBuffer_ = SwapChainTexture();
        if (backBuffer_.isEmpty()) return false;
    } else if (textures == nullptr || !textures->recreateFromBackBuffer(backBuffer_.id())) {
        return false;
    }
    if (!MakeColour(scene2D_, first, size_, TextureFormats::R8G8B8A8_Unorm, samples)) return false;
    if (!MakeDepthStencil(depth2D_, first, size_, samples)) return false;
    // The 3D targets wait for their first bind; those already made follow
    // the new size.
    for (uint32_t index = 0; index < kTarget3DCount; ++index) {
        // With create false the handle keeps its id, so copies of it held elsewhere still name the
        // rebuilt texture.
        if (!target3D(index).isEmpty() && !build3D(index, false)) return false;
    }

    setViewport(Vec2{0, 0}, Vec2{double(size_.x), double(size_.y)});
    return true;
}

const Texture& D3D11RenderTarget::target3D(uint32_t index) const {
    switch (index) {
        case kAlbedo: return albedo_;
        case kDepth: return depth_;
        case kNormal: return normal_;
        case kLightAccumulation: return lightAccumulation_;
        case kScene3D: return scene3D_;
        // The default covers kDepth3D, and an index out of range would land here as well.
        default: return depth3D_;
    }
}

uint32_t D3D11RenderTarget::indexOf3D(const Texture* target) const {
    // The comparison is by address, so a copy of a handle is not recognised. A null pointer
    // matches nothing and gives kTarget3DCount, which lets bind pass a missing depth-stencil
    // through the same functions.
    for (uint32_t index = 0; index < kTarget3DCount; ++index)
        if (target == &target3D(index)) return index;
    return kTarget3DCount;
}

bool D3D11RenderTarget::build3D(uint32_t index, bool create) {
    // All six are single-sampled whatever the multisampling of the 2D pair. Only the light
    // accumulation has its own size; the others follow size_.
    switch (index) {
        case kAlbedo: return MakeColour(albedo_, create, size_, TextureFormats::R8G8B8A8_Unorm_SRGB, kSingleSample);
        case kDepth: return MakeColour(depth_, create, size_, TextureFormats::R32_Float, kSingleSample);
        case kNormal: return MakeColour(normal_, create, size_, TextureFormats::R16G16B16A16_Float, kSingleSample);
        case kLightAccumulation:
            return MakeColour(lightAccumulation_, create, getLightBufferSize(), TextureFormats::R16G16B16A16_Float,
                              kSingleSample);
        case kScene3D: return MakeColour(scene3D_, create, size_, TextureFormats::R8G8B8A8_Unorm_SRGB, kSingleSample);
        default: return MakeDepthStencil(depth3D_, create, size_, kSingleSample);
    }
}

void D3D11RenderTarget::makeOnFirstUse(std::initializer_list<const Texture*> targets) {
    // Nothing is made before init or after a failed resize left no size.
    if (device_ == nullptr || size_.x <= 0 || size_.y <= 0) return;
    for (const Texture* target : targets) {
        const uint32_t index = indexOf3D(target);
        // Skips targets outside the 3D set, those already made, and those marked as failed. For
        // kNormal, index 2, the failure bit is 4.
        if (index == kTarget3DCount || !target->isEmpty() || (failed3D_ & (1u << index)) != 0) continue;
        if (!build3D(index, true)) failed3D_ |= 1u << index;
    }
}

void D3D11RenderTarget::releaseTargets() {
    IPexilTexture* textures = Textures();
    if (textures == nullptr) return;
    // The const pointers leave the handles themselves untouched; only the resources behind their
    // ids go. postEffect_ is absent because bindPostEffectTarget checks its size against the back
    // buffer itself.
    for (const Texture* target : {static_cast<const Texture*>(&depth3D_), static_cast<const Texture*>(&scene3D_),
                                  static_cast<const Texture*>(&lightAccumulation_),
                                  static_cast<const Texture*>(&normal_), static_cast<const Texture*>(&depth_),
                                  static_cast<const Texture*>(&albedo_), static_cast<const Texture*>(&backBuffer_),
                                  static_cast<const Texture*>(&scene2D_), static_cast<const Texture*>(&depth2D_)}) {
        if (!target->isEmpty()) textures->releaseResources(target->id());
    }
}

// With six 3D targets the mask is (1 << 6) - 1 = 63, one bit for each of the indices 0 to 5.
void D3D11RenderTarget::clear() {
    // Each 3D target waits for its first bind, made or not yet.
    pendingClears_ = (1u << kTarget3DCount) - 1;
    clear2D();
}

void D3D11RenderTarget::clearTarget(const Texture* target) {
    IPexilTexture* textures = Textures();
    if (textures == nullptr) return;
    // Depth is reversed, so 0 is the farthest value and anything drawn with GREATER_EQUAL passes
    // against it.
    if (target == &depth3D_) {
        textures->clearDepthStencil(depth3D_.id(), 0.0f, uint8_t(0));
    } else if (target == &scene3D_) {
        // The alpha is the square root of the weighted brightness of the background colour; the
        // initial background gives about 0.28. The background's own alpha is not used here.
        const ColorF& b = background_;
        textures->clearRenderTarget(scene3D_.id(),
                                    ColorF(b.r, b.g, b.b, std::sqrt(0.299 * b.r + 0.587 * b.g + 0.114 * b.b)));
    } else {
        textures->clearRenderTarget(target->id(), ColorF(0, 0, 0, 0));
    }
}

void D3D11RenderTarget::clearPending(std::initializer_list<const Texture*> targets) {
    if (pendingClears_ == 0) return;
    for (const Texture* target : targets) {
        const uint32_t index = indexOf3D(target);
        // An empty target keeps its bit, so its clear is still due if it is made later.
        if (index == kTarget3DCount || target->isEmpty() || (pendingClears_ & (1u << index)) == 0) continue;
        // The bit is dropped with the first clear, so later passes of the frame that bind the same
        // target add to its contents instead of wiping them.
        pendingClears_ &= ~(1u << index);
        clearTarget(target);
    }
}

void D3D11RenderTarget::clear2D() {
    IPexilTexture* textures = Textures();
    if (textures == nullptr) return;
    textures->clearRenderTarget(scene2D_.id(), background_);
    textures->clearDepthStencil(depth2D_.id(), 0.0f, uint8_t(0));
}

void D3D11RenderTarget::setViewport(const Vec2& position, const Vec2& size) {
    viewport_.TopLeftX = float(position.x);
    viewport_.TopLeftY = float(position.y);
    viewport_.Width = float(size.x);
    viewport_.Height = float(size.y);
    viewport_.MinDepth = 0;
    viewport_.MaxDepth = 1;
    // The viewport is stored even when there is no context to set it on.
    restoreViewport();
}

void D3D11RenderTarget::restoreViewport() {
    if (context_ != nullptr) context_->RSSetViewports(1, &viewport_);
}

void D3D11RenderTarget::setLightBufferViewport() {
    if (context_ == nullptr) return;
    // viewport_ is left alone, so restoreViewport can bring back the previous one afterwards.
    const gpu::Viewport viewport = FullViewport(getLightBufferSize());
    context_->RSSetViewports(1, &viewport);
}

void D3D11RenderTarget::bindViews(gpu::RenderTargetView* const* views, uint32_t viewCount,
                                  gpu::DepthStencilView* depthStencil,
                                  std::initializer_list<const Texture*> resources, const Size& viewportSize) {
    if (context_ == nullptr) return;
    // Direct3D 11 does not let a texture be a shader input and an output at once. Emptying the
    // inputs first frees a texture that the previous pass sampled to become a target now.
    gpu::ShaderResourceView* const nulls[kNulledResourceSlots] = {};
    context_->VSSetShaderResources(0, kNulledResourceSlots, nulls);
    context_->PSSetShaderResources(0, kNulledResourceSlots, nulls);

    // All three target slots are set, with null in the unused ones, so a pass with one target also
    // detaches the other two of an earlier G-buffer pass.
    gpu::RenderTargetView* targets[3] = {};
    for (uint32_t i = 0; i < viewCount && i < 3; ++i) targets[i] = views[i];
    context_->OMSetRenderTargets(3, targets, depthStencil);

    if (resources.size() > 0) {
        IPexilTexture* textures = Textures();
        // Room for three resources, with no check in the loop; the binds below pass two at most.
        // They are set after the targets, since a texture still bound as output could not become
        // an input.
        gpu::ShaderResourceView* views2[3] = {};
        uint32_t count = 0;
        for (const Texture* resource : resources) {
            views2[count++] = textures != nullptr ? textures->getSRV(resource->id()) : nullptr;
        }
        context_->PSSetShaderResources(0, count, views2);
    }

    viewport_ = FullViewport(viewportSize);
    context_->RSSetViewports(1, &viewport_);
}

void D3D11RenderTarget::bind(std::initializer_list<const Texture*> targets, const Texture* depthStencil,
                             std::initializer_list<const Texture*> resources, const Texture& viewportOf) {
    // The order matters: a target must exist before it can be cleared, and both must be done
    // before its views and size are read. Inputs are included, so a pass that samples a target
    // nobody drew this frame reads cleared contents.
    makeOnFirstUse(targets);
    makeOnFirstUse({depthStencil});
    makeOnFirstUse(resources);
    clearPending(targets);
    clearPending({depthStencil});
    clearPending(resources);
    IPexilTexture* textures = Textures();
    gpu::RenderTargetView* views[3] = {};
    uint32_t count = 0;
    for (const Texture* target : targets) views[count++] = textures != nullptr ? textures->getRTV(target->id()) : nullptr;
    gpu::DepthStencilView* dsv =
        depthStencil != nullptr && textures != nullptr ? textures->getDSV(depthStencil->id()) : nullptr;
    bindViews(views, count, dsv, resources, viewportOf.size());
}

void D3D11RenderTarget::bindScene2D() { bind({&scene2D_}, &depth2D_, {}, scene2D_); }

void D3D11RenderTarget::bindTexture(gpu::RenderTargetView* view, const Size& size) {
    // No depth-stencil view is bound, so depth and stencil tests have no buffer to work on.
    bindViews(&view, 1, nullptr, {}, size);
}

// depth_ is a colour target that bindLightAccumulation samples later, while depth3D_ is the depth
// buffer for the test itself.
void D3D11RenderTarget::bindGBuffer() { bind({&albedo_, &depth_, &normal_}, &depth3D_, {}, scene2D_); }

void D3D11RenderTarget::bindLightAccumulation() {
    bind({&lightAccumulation_}, nullptr, {&depth_, &normal_}, lightAccumulation_);
}

void D3D11RenderTarget::bindFinalize() { bind({&scene3D_}, nullptr, {&albedo_, &lightAccumulation_}, scene3D_); }

// depth3D_ still holds what the G-buffer pass wrote if that ran earlier in the frame, so what is
// drawn now is tested against it.
void D3D11RenderTarget::bindScene3D() { bind({&scene3D_}, &depth3D_, {}, scene3D_); }

void D3D11RenderTarget::bindCompose3D() { bind({&scene2D_}, nullptr, {&scene3D_}, scene2D_); }

void D3D11RenderTarget::bindScene2DTo3D() { bind({&scene3D_}, nullptr, {&scene2D_}, scene3D_); }

void D3D11RenderTarget::bindBackBuffer() { bind({&backBuffer_}, nullptr, {&scene2D_}, backBuffer_); }

void D3D11RenderTarget::bindPostEffectTarget() {
    const Size backBufferSize = backBuffer_.size();
    if (postEffect_.isEmpty()) {
        postEffect_ = RenderTexture(backBufferSize, TextureFormats::R8G8B8A8_Unorm, kSingleSample);
    } else if (postEffect_.size() != backBufferSize) {
        // The old resources are released before the texture is remade under its existing id. This
        // is checked at each bind because rebuild does not touch postEffect_.
        postEffect_.releaseResources();
        postEffect_.recreate(backBufferSize, TextureFormats::R8G8B8A8_Unorm, kSingleSample);
    }
    bind({&postEffect_}, nullptr, {&scene2D_}, postEffect_);
}

void D3D11RenderTarget::bindPostEffect() { bind({&backBuffer_}, nullptr, {&postEffect_}, backBuffer_); }

}  // namespace pex
