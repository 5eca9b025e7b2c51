/*
 * Shows the newest video frame in the window's back buffer, or in NullPresenter just takes and
 * counts frames. GpuVideoPresenter takes a frame from the display, VideoQuad copies it into a
 * texture of the same size and draws that over the display's rectangle, and the graphics component
 * then presents. The quad borrows the shared immediate context, so it saves the pipeline state
 * first and puts it back afterwards. Shaders and state objects are made at the first draw that
 * needs them and then reused.
 */
#include "audio/VideoPresenter.hpp"

#include <string>

#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/SwapChain.hpp"
#include "platform/gpu/ShaderContainer.hpp"

namespace pex {

namespace media = platform::media;

void NullPresenter::presentLatest(media::VideoDisplayControl* display) {
    int32_t width = 0, height = 0;
    if (display && display->TakeLatestFrame(&serial_, &pixels_, &width, &height)) ++frames_;
}

namespace {

// A quad over the viewport from the vertex index (a strip of four); uv (0, 0)
// is the picture's top-left corner.
constexpr const char* kQuadVS = R"(#version 330 core
//@stage vertex
//@input SV_VertexID 0 uint 1
out vec2 v_TEXCOORD0;
void main() {
    vec2 uv = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    gl_Position = vec4(uv * vec2(2.0, -2.0) + vec2(-1.0, 1.0), 0.0, 1.0);
    v_TEXCOORD0 = uv;
}
)";

// Alpha is fixed at 1, so the alpha bytes of a frame have no effect.
constexpr const char* kQuadPS = R"(#version 330 core
//@stage pixel
//@texture picture 0 0 2d
//@outputs 1
in vec2 v_TEXCOORD0;
uniform sampler2D picture;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = vec4(texture(picture, v_TEXCOORD0).rgb, 1.0); }
)";

// An empty result means the source was not accepted; makePipeline tests for that.
std::vector<uint8_t> Compile(const char* source) {
    const auto container = gpu::ShaderFromAnnotatedSource(source);
    return container ? gpu::WriteShaderContainer(*container) : std::vector<uint8_t>{};
}

// Puts back what the quad changed.
void Restore(gpu::DeviceContext* ctx, const gpu::PipelineState& s) {
    ctx->IASetPrimitiveTopology(s.topology);
    ctx->IASetInputLayout(s.layout.get());
    ctx->VSSetShader(s.vs.get());
    ctx->PSSetShader(s.ps.get());
    // Slot 0 is enough here because draw changes no other resource or sampler slot.
    gpu::ShaderResourceView* srv = s.psBind.resources[0].get();
    ctx->PSSetShaderResources(0, 1, &srv);
    gpu::SamplerState* sampler = s.psBind.samplers[0].get();
    ctx->PSSetSamplers(0, 1, &sampler);
    // draw binds a single target and no depth buffer, so the whole set of slots is put back with
    // the depth view.
    gpu::RenderTargetView* targets[gpu::kRenderTargetSlots];
    for (uint32_t i = 0; i < gpu::kRenderTargetSlots; ++i) targets[i] = s.renderTargets[i].get();
    ctx->OMSetRenderTargets(gpu::kRenderTargetSlots, targets, s.depthStencil.get());
    ctx->OMSetBlendState(s.blend.get(), s.blendFactor, s.sampleMask);
    ctx->OMSetDepthStencilState(s.depthStencilState.get(), s.stencilRef);
    ctx->RSSetState(s.rasterizer.get());
    ctx->RSSetViewports(s.viewportCount, &s.viewport);
    ctx->RSSetScissorRects(s.scissorCount, &s.scissor);
}

}  // namespace

bool VideoQuad::makePipeline(gpu::Device* device) {
    // vs_ stands for the whole pipeline. That is why a failure in a later step resets it below:
    // otherwise the next call would report success with objects missing.
    if (vs_) return true;
    const std::vector<uint8_t> vs = Compile(kQuadVS), ps = Compile(kQuadPS);
    gpu::SamplerDesc sampler;
    gpu::BlendDesc blend;
    gpu::RasterizerDesc rasterizer;
    rasterizer.CullMode = gpu::CullMode::None;
    gpu::DepthStencilDesc depth;
    depth.DepthEnable = false;
    depth.DepthWriteMask = gpu::DepthWriteMask::Zero;
    if (vs.empty() || ps.empty() ||
        gpu::Failed(device->CreateVertexShader(vs.data(), vs.size(), nullptr, vs_.out())) ||
        gpu::Failed(device->CreatePixelShader(ps.data(), ps.size(), nullptr, ps_.out())) ||
        gpu::Failed(device->CreateSamplerState(&sampler, sampler_.out())) ||
        gpu::Failed(device->CreateBlendState(&blend, blend_.out())) ||
        gpu::Failed(device->CreateRasterizerState(&rasterizer, rasterizer_.out())) ||
        gpu::Failed(device->CreateDepthStencilState(&depth, depth_.out()))) {
        vs_.reset();
        return false;
    }
    return true;
}

bool VideoQuad::upload(gpu::Device* device, const uint8_t* rgba, int32_t width, int32_t height) {
    if (!device || !rgba || width <= 0 || height <= 0) return false;
    // Frames of an unchanged size reuse the texture. If creation fails both references are
    // dropped, so draw refuses to run and the next upload tries again.
    if (!texture_ || width != width_ || height != height_) {
        srv_.reset();
        texture_.reset();
        gpu::Texture2DDesc desc;
        desc.Width = uint32_t(width);
        desc.Height = uint32_t(height);
        desc.Format = gpu::Format::R8G8B8A8_Unorm;
        desc.BindFlags = gpu::BindFlag::ShaderResource;
        if (gpu::Failed(device->CreateTexture2D(&desc, nullptr, texture_.out())) ||
            gpu::Failed(device->CreateShaderResourceView(texture_.get(), nullptr, srv_.out()))) {
            srv_.reset();
            texture_.reset();
            return false;
        }
        width_ = width;
        height_ = height;
    }
    gpu::Ref<gpu::DeviceContext> ctx;
    device->GetImmediateContext(ctx.out());
    // Rows are tightly packed at four bytes a pixel, so a frame 640 wide has a pitch of 2560
    // bytes; rgba must hold width * height * 4 bytes.
    ctx->UpdateSubresource(texture_.get(), 0, nullptr, rgba, uint32_t(width) * 4, 0);
    return true;
}

bool VideoQuad::draw(gpu::Device* device, gpu::Texture2D* target, const Rect& region) {
    // These refusals, like the one for the target view, come before the context is touched, so a
    // false return leaves nothing to restore.
    if (!device || !target || !srv_ || region.w <= 0 || region.h <= 0 || !makePipeline(device)) return false;
    gpu::Ref<gpu::RenderTargetView> rtv;
    if (gpu::Failed(device->CreateRenderTargetView(target, nullptr, rtv.out()))) return false;
    gpu::Ref<gpu::DeviceContext> ctx;
    device->GetImmediateContext(ctx.out());
    // Must be taken before the first Set call, or Restore would put back the quad's own settings.
    const gpu::PipelineState saved = ctx->state();

    gpu::RenderTargetView* view = rtv.get();
    ctx->OMSetRenderTargets(1, &view, nullptr);
    const gpu::Viewport viewport{float(region.x), float(region.y), float(region.w), float(region.h), 0.0f, 1.0f};
    ctx->RSSetViewports(1, &viewport);
    ctx->RSSetScissorRects(0, nullptr);
    ctx->RSSetState(rasterizer_.get());
    ctx->OMSetBlendState(blend_.get(), nullptr, 0xFFFFFFFFu);
    ctx->OMSetDepthStencilState(depth_.get(), 0);
    ctx->IASetPrimitiveTopology(gpu::PrimitiveTopology::TriangleStrip);
    // No layout or vertex buffer is needed, as the vertex shader works from the index alone.
    ctx->IASetInputLayout(nullptr);
    ctx->VSSetShader(vs_.get());
    ctx->PSSetShader(ps_.get());
    gpu::ShaderResourceView* srv = srv_.get();
    ctx->PSSetShaderResources(0, 1, &srv);
    gpu::SamplerState* sampler = sampler_.get();
    ctx->PSSetSamplers(0, 1, &sampler);
    // Indices 0 to 3 give uv (0,0), (1,0), (0,1), (1,1), which land at (-1,1), (1,1), (-1,-1),
    // (1,-1): the corners of the viewport, with y turned over so the picture stands upright.
    ctx->Draw(4, 0);

    Restore(ctx.get(), saved);
    return true;
}

void GpuVideoPresenter::presentLatest(media::VideoDisplayControl* display) {
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    D3D11Device* device = graphics ? graphics->getDevice() : nullptr;
    D3D11SwapChain* swapChain = graphics ? graphics->getSwapChain() : nullptr;
    if (!device || !device->device() || !swapChain || !swapChain->swapChain()) return;
    if (display) {
        int32_t width = 0, height = 0;
        // Without a new frame the texture keeps the last picture, which is drawn again below.
        if (display->TakeLatestFrame(&serial_, &pixels_, &width, &height))
            quad_.upload(device->device(), pixels_.data(), width, height);
        media::VideoRect r;
        gpu::Ref<gpu::Texture2D> backBuffer;
        if (quad_.hasPicture() && media::Succeeded(display->GetVideoPosition(&r)) &&
            gpu::Succeeded(swapChain->swapChain()->GetBuffer(0, backBuffer.out())))
            quad_.draw(device->device(), backBuffer.get(), {r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    // A failing present is logged by the swap chain; the frame loop goes on.
    graphics->present();
}

}  // namespace pex
