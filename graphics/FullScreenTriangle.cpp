/*
 * Runs the passes that cover a whole render target with one triangle: resolving the 2D scene, post
 * effects, light accumulation, finalising and composing the 3D scene. A pass binds its targets
 * first, then sets states, samplers and the shaders it owns, and draws; two of the resolves may
 * finish with a plain copy instead. The states live in objects shared with the rest of the engine,
 * so each pass sets what it needs and relies on no earlier pass. init has to find the device
 * context beforehand, or nothing is drawn or copied.
 */
#include "graphics/FullScreenTriangle.hpp"

#include "core/Profiler.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/PostEffect.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Shader.hpp"
#include "graphics/StateCache.hpp"
#include "graphics/Texture.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"

namespace pex {

IPexilFullScreenTriangle* IPexilFullScreenTriangle::Create() { return new CFullScreenTriangle(); }

namespace {

D3D11RenderTarget& Targets() { return *PexilEngine::GetGraphics()->getRenderTarget(); }
D3D11SamplerState& Samplers() { return *PexilEngine::GetGraphics()->getSamplerState(); }
IPexilShader& Shaders() { return *PexilEngine::GetShader(); }

// The deferred passes sample point-wise while the light buffer is kept at
// 100 percent, and filter when it is scaled.
SamplerState LightSampler() {
    // At 100 percent texels and pixels line up, so a point read is exact; at other scales they do
    // not.
    return Targets().getLightBufferPercent() == 100 ? SamplerStatePreset::PointClamp
                                                    : SamplerStatePreset::LinearClamp;
}

}  // namespace

// compose3D uploads with the same sizeof, which keeps buffer and data equal in size.
CFullScreenTriangle::CFullScreenTriangle() { screenInfoBuffer_.setSize(sizeof(screenInfoData_)); }

bool CFullScreenTriangle::init() {
    D3D11Device* device = PexilEngine::GetGraphics()->getDevice();
    context_ = device ? device->context() : nullptr;
    return context_ != nullptr;
}

// Relies on the variants having consecutive numbers: first for one sample, first + 1 for two,
// first + 2 for four or more.
uint32_t CFullScreenTriangle::ResolveShader(uint32_t first, uint32_t sampleCount) {
    return first + (sampleCount >= 4 ? 2 : sampleCount == 2 ? 1 : 0);
}

uint32_t CFullScreenTriangle::ComposeShader(int32_t antiAliasing) {
    return antiAliasing == 0 ? kComposePS : antiAliasing == 1 ? kComposeFastPS : kComposeBestPS;
}

// Without a multisample object the scene counts as one-sample, which also permits the copy in
// copyScene.
uint32_t CFullScreenTriangle::sampleCount() const {
    D3D11Multisample* multisample = PexilEngine::GetGraphics()->getMultisample();
    return multisample ? multisample->sampleCount() : 1;
}

// Opaque makes the result replace the target's contents, and without culling the triangle's
// winding does not matter.
void CFullScreenTriangle::setStates() {
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    graphics->getBlendState()->set(BlendStatePreset::Opaque);
    graphics->getRasterizerState()->set(RasterizerStatePreset::SolidCullNone);
    graphics->getDepthStencilState()->set(GetDepthStencilPreset(0));
}

// Supplies no vertex data, so the bound vertex shader has to place the three corners itself.
void CFullScreenTriangle::draw() {
    if (!context_) return;
    context_->IASetVertexBuffers(0, 0, nullptr, nullptr, nullptr);
    PexilEngine::GetInputLayout()->set(layout_);
    context_->Draw(3, 0);
    PexilEngine::GetProfiler()->addFullScreenDrawCalls(1);
}

void CFullScreenTriangle::resolve(uint32_t firstShader) {
    setStates();
    Samplers().setPS(0, SamplerStatePreset::PointClamp);
    Samplers().setPS(1, SamplerStatePreset::PointClamp);
    Shaders().setEngineVS(kFullScreenVS);
    Shaders().setEnginePS(ResolveShader(firstShader, sampleCount()));
    draw();
}

// A one-sample scene resolves to a target of its own size and format as a
// copy: the one-sample resolve shader passes each texel through unchanged.
bool CFullScreenTriangle::copyScene(const Texture& target) {
    if (!context_ || sampleCount() != 1) return false;
    IPexilTexture* textures = PexilEngine::GetTexture();
    gpu::Texture2D* dst = textures->getTexture2D(target.id());
    gpu::Texture2D* src = textures->getTexture2D(Targets().scene2D().id());
    if (!dst || !src) return false;
    gpu::Texture2DDesc d, s;
    dst->GetDesc(&d);
    src->GetDesc(&s);
    // CopyResource needs matching textures. A 1280 x 720 scene and a 1920 x 1080 target return
    // false here, and the caller resolves with a shader.
    if (d.Width != s.Width || d.Height != s.Height || d.Format != s.Format || d.MipLevels != s.MipLevels ||
        d.SampleDesc.Count != s.SampleDesc.Count)
        return false;
    context_->CopyResource(dst, src);
    return true;
}

void CFullScreenTriangle::resolveToBackBuffer() {
    // Binding comes before the choice, so the back buffer is requested as target on both routes.
    Targets().bindBackBuffer();
    if (!copyScene(Targets().backBuffer())) resolve(kResolvePS);
}

void CFullScreenTriangle::resolveToPostEffectTarget() {
    Targets().bindPostEffectTarget();
    if (!copyScene(Targets().postEffect())) resolve(kResolvePS);
}

void CFullScreenTriangle::resolveTo3DScene() {
    Targets().bindScene2DTo3D();
    // Uses a shader family of its own and never tries the copy.
    resolve(kResolve3DPS);
}

void CFullScreenTriangle::drawPostEffect() {
    Targets().bindPostEffect();
    setStates();
    Samplers().setPS(0, SamplerStatePreset::PointClamp);
    Samplers().setPS(1, SamplerStatePreset::PointClamp);
    Shaders().setEngineVS(kFullScreenVS);
    // Comes after the defaults above, so whatever the effect sets takes precedence, and before the
    // draw that uses it.
    PexilEngine::GetPostEffect()->apply();
    draw();
}

// Sets no shaders: the caller must have set both. The viewport is put back afterwards because
// later passes expect the full one.
void CFullScreenTriangle::drawLightAccumulation() {
    D3D11RenderTarget& targets = Targets();
    targets.bindLightAccumulation();
    targets.setLightBufferViewport();
    setStates();
    const SamplerState sampler = LightSampler();
    Samplers().setPS(0, sampler);
    Samplers().setPS(1, sampler);
    draw();
    targets.restoreViewport();
}

// Sets only the vertex shader; the pixel shader must already be in place.
void CFullScreenTriangle::drawFinalize() {
    Targets().bindFinalize();
    setStates();
    const SamplerState sampler = LightSampler();
    Samplers().setPS(0, sampler);
    Samplers().setPS(1, sampler);
    Shaders().setEngineVS(kFullScreenVS);
    draw();
}

void CFullScreenTriangle::compose3D() {
    D3D11RenderTarget& targets = Targets();
    targets.bindCompose3D();
    setStates();
    // Read anew on every call: a change during the frame applies to this frame.
    const int32_t antiAliasing = PexilEngine::GetDeferredRenderer()->getAntiAliasing();
    Samplers().setPS(0, antiAliasing == 0 ? SamplerStatePreset::PointClamp : SamplerStatePreset::LinearClamp);
    Shaders().setEngineVS(kFullScreenVS);
    Shaders().setEnginePS(ComposeShader(antiAliasing));
    if (antiAliasing != 0) {
        Shaders().setConstantBuffer(ShaderStage::Pixel, 0, screenInfoBuffer_);
        const Size size = targets.getSize();
        // The size of one texel in texture coordinates: 1920 x 1080 gives about 0.00052 and
        // 0.00093. It must be uploaded before the draw.
        screenInfoData_[0] = 1.0f / float(size.x);
        screenInfoData_[1] = 1.0f / float(size.y);
        screenInfoData_[2] = 0.0f;
        screenInfoData_[3] = 0.0f;
        screenInfoBuffer_.update(screenInfoData_, sizeof(screenInfoData_));
    }
    draw();
}

}  // namespace pex
