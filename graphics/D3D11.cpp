/*
 * Builds the device and everything that depends on it, then drives each frame from the queued 3D
 * and 2D commands to the swap chain. init creates the parts in dependency order and the destructor
 * releases them in reverse. render draws deferred, forward and 2D content in that order and
 * resolves the result, and present shows it. Every frame operation first calls holdFrameThread,
 * because the context stays current on the calling thread and has to be given back when that
 * thread ends. The record used for this is shared with the thread and guarded by its mutex.
 */
#include "graphics/D3D11.hpp"

#include "core/Logger.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/InputLayout.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Shader.hpp"
#include "graphics/FullScreenTriangle.hpp"
#include "graphics/PostEffect.hpp"
#include "graphics/StateCache.hpp"
#include "graphics/SwapChain.hpp"
#include "graphics/Texture.hpp"
#include "platform/window/WindowThread.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"
#include "render3d/Model.hpp"
#include "render3d/Primitive.hpp"

namespace pex {

namespace {

// Gives the context back when the thread that holds it ends.
struct FrameThreadRelease {
    // Shared ownership keeps the record and its mutex alive when the thread ends after the CD3D11
    // object is gone.
    std::shared_ptr<CD3D11::FrameThread> frameThread;
    ~FrameThreadRelease() {
        if (!frameThread) return;
        std::lock_guard lock(frameThread->mutex);
        // The device is null once CD3D11 has been destroyed, and then there is nothing to give
        // back. Holding the lock through the call keeps the destructor from releasing the device
        // in the middle of it.
        if (frameThread->device != nullptr) frameThread->device->ReleaseCurrentThread();
    }
};

bool Fail(const char16_t* message) {
    Logger::WriteLiteral(LogLevel::fail, message);
    return false;
}

}  // namespace

IPexilGraphics* IPexilGraphics::Create() { return new CD3D11(); }

CD3D11::CD3D11() : frameThread_(std::make_shared<FrameThread>()) {}

CD3D11::~CD3D11() {
    {
        // Cleared before anything is released, so a thread that ends from now on finds null
        // instead of a device being destroyed.
        std::lock_guard lock(frameThread_->mutex);
        frameThread_->device = nullptr;
    }
    // The reverse of the order in init: the device goes last because the other objects were made
    // with it.
    samplerStates_.reset();
    depthStencilStates_.reset();
    rasterizerStates_.reset();
    blendStates_.reset();
    renderTarget_.reset();
    swapChain_.reset();
    multisample_.reset();
    device_.reset();
}

bool CD3D11::init() {
    device_ = std::make_unique<D3D11Device>();
    if (!device_->init()) return false;
    {
        std::lock_guard lock(frameThread_->mutex);
        frameThread_->device = device_->device();
    }

    multisample_ = std::make_unique<D3D11Multisample>();
    // Finds the device through the engine's graphics component, so device_ must already be set and
    // initialised here.
    multisample_->init();

    swapChain_ = std::make_unique<D3D11SwapChain>();
    if (!swapChain_->create(Size{640, 480}, true)) return false;

    if (!PexilEngine::GetTexture()->init()) return false;

    renderTarget_ = std::make_unique<D3D11RenderTarget>();
    // Takes its size from the swap chain, which therefore has to exist first.
    if (!renderTarget_->init(swapChain_->size())) return false;

    gpu::Device* device = device_->device();
    gpu::DeviceContext* context = device_->context();
    blendStates_ = std::make_unique<D3D11BlendState>();
    blendStates_->init(device, context);
    rasterizerStates_ = std::make_unique<D3D11RasterizerState>();
    rasterizerStates_->init(device, context);
    depthStencilStates_ = std::make_unique<D3D11DepthStencilState>();
    depthStencilStates_->init(device, context);
    samplerStates_ = std::make_unique<D3D11SamplerState>();
    samplerStates_->init(device, context);

    if (!PexilEngine::GetShader()->init()) return Fail(u"Shader マネージャーの初期化に失敗しました。");
    if (!PexilEngine::GetInputLayout()->init()) return Fail(u"InputLayout マネージャーの初期化に失敗しました。");
    if (!PexilEngine::GetRenderer2D()->init()) return Fail(u"2D Renderer の初期化に失敗しました。");
    PexilEngine::GetFullScreenTriangle()->init();
    if (!PexilEngine::GetMesh()->init()) return Fail(u"Mesh マネージャーの初期化に失敗しました。");
    if (!PexilEngine::GetPrimitive()->init()) return Fail(u"Primitive マネージャーの初期化に失敗しました。");
    if (!PexilEngine::GetDeferredRenderer()->init()) {
        return Fail(u"DeferredRenderer マネージャーの初期化に失敗しました。");
    }
    if (!PexilEngine::GetForwardRenderer()->init()) {
        return Fail(u"ForwardRenderer マネージャーの初期化に失敗しました。");
    }
    if (!PexilEngine::GetModel()->init()) return Fail(u"Model マネージャーの初期化に失敗しました。");

    context->IASetPrimitiveTopology(gpu::PrimitiveTopology::TriangleList);
    return true;
}

// Registers the calling thread for the release at its end. Repeated calls are cheap: after the
// first one on a thread, only a pointer comparison is left.
void CD3D11::holdFrameThread() {
    // The window thread destroys the device itself; only another thread needs
    // to give the context back when it ends.
    if (platform::IsWindowThread()) return;
    // One object per thread, destroyed when the thread exits; that destructor is what hands the
    // context back.
    thread_local FrameThreadRelease release;
    if (release.frameThread != frameThread_) release.frameThread = frameThread_;
}

bool CD3D11::render() {
    holdFrameThread();
    IDeferredRenderer* deferred = PexilEngine::GetDeferredRenderer();
    IForwardRenderer* forward = PexilEngine::GetForwardRenderer();
    IPexilRenderer2D* renderer2D = PexilEngine::GetRenderer2D();
    IPexilFullScreenTriangle* triangle = PexilEngine::GetFullScreenTriangle();

    // All three are asked before anything is drawn.
    const bool deferredEmpty = deferred->isEmpty();
    const bool forwardEmpty = forward->isEmpty();
    const bool empty2D = renderer2D->isEmpty();

    if (!deferredEmpty) {
        deferred->flush();
        deferred->accumulateLights();
        deferred->finalize();
    } else {
        deferred->resetCommands();
    }
    if (!forwardEmpty) {
        forward->flush();
    } else {
        forward->resetCommands();
    }
    // Needed when either 3D renderer had something to draw; a frame with only 2D content skips it.
    if (!deferredEmpty || !forwardEmpty) triangle->compose3D();

    if (!empty2D) {
        renderer2D->flush();
    } else {
        renderer2D->resetCommands();
    }

    // A post effect reads the finished picture, so the picture is resolved into a separate target
    // first and drawn from there. Without a shader it goes straight to the back buffer.
    if (PexilEngine::GetPostEffect()->hasShader()) {
        triangle->resolveToPostEffectTarget();
        triangle->drawPostEffect();
    } else {
        triangle->resolveToBackBuffer();
    }
    return true;
}

// Merges the 2D content queued so far into the 3D scene, so that what is drawn later can go over
// it.
bool CD3D11::render2D() {
    holdFrameThread();
    IPexilRenderer2D* renderer2D = PexilEngine::GetRenderer2D();
    if (!renderer2D->isEmpty()) {
        renderer2D->flush();
        PexilEngine::GetFullScreenTriangle()->resolveTo3DScene();
        // Comes after the resolve, which still needs the content. Without it, the merged 2D
        // content would still be in the target when render flushes the next 2D commands.
        if (renderTarget_) renderTarget_->clear2D();
    } else {
        renderer2D->resetCommands();
    }
    return true;
}

bool CD3D11::present() {
    holdFrameThread();
    return swapChain_ && swapChain_->present();
}

void CD3D11::clear() {
    holdFrameThread();
    if (renderTarget_) renderTarget_->clear();
}

bool CD3D11::resizeBuffers(const Size& size) {
    holdFrameThread();
    if (!renderTarget_ || !swapChain_) return false;
    if (size == renderTarget_->getSize()) return true;
    // The context still holds the targets of the last frame as outputs and
    // inputs; the swap chain refuses to resize while its back buffer is bound.
    if (gpu::DeviceContext* context = device_ ? device_->context() : nullptr) {
        // Eight null views empty slots 0 to 7 of the pixel and the vertex stage.
        gpu::ShaderResourceView* const none[8] = {};
        context->OMSetRenderTargets(0, nullptr, nullptr);
        context->PSSetShaderResources(0, 8, none);
        context->VSSetShaderResources(0, 8, none);
    }
    renderTarget_->releaseTargets();
    if (!swapChain_->resizeTarget(size) || !renderTarget_->resize(size)) {
        // The old targets are gone: forget their size so that the next
        // resize, whatever its size, builds them again.
        renderTarget_->forgetSize();
        return false;
    }
    // Reached only when the swap chain and the targets both have the new size. After a failure the
    // 3D renderers keep their old size until a later resize succeeds.
    PexilEngine::GetDeferredRenderer()->resize(size);
    PexilEngine::GetForwardRenderer()->resize(size);
    return true;
}

}  // namespace pex
