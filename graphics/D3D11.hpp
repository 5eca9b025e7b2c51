#pragma once
// CD3D11, the graphics component (engine slot 31).

#include <memory>
#include <mutex>

#include "graphics/Graphics.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

class CD3D11 final : public IPexilGraphics {
public:
    CD3D11();
    ~CD3D11() override;

    bool init() override;
    D3D11Device* getDevice() override { return device_.get(); }
    D3D11Multisample* getMultisample() override { return multisample_.get(); }
    D3D11SwapChain* getSwapChain() override { return swapChain_.get(); }
    D3D11RenderTarget* getRenderTarget() override { return renderTarget_.get(); }
    D3D11BlendState* getBlendState() override { return blendStates_.get(); }
    D3D11RasterizerState* getRasterizerState() override { return rasterizerStates_.get(); }
    D3D11DepthStencilState* getDepthStencilState() override { return depthStencilStates_.get(); }
    D3D11SamplerState* getSamplerState() override { return samplerStates_.get(); }
    bool present() override;
    void clear() override;
    bool resizeBuffers(const Size& size) override;
    bool render() override;
    bool render2D() override;

    // The device's context stays current on the thread that drives the
    // frames; this gives it back when that thread ends, so the window thread
    // can take it to destroy the device.
    struct FrameThread {
        std::mutex mutex;
        gpu::Device* device = nullptr;
    };

private:
    void holdFrameThread();

    std::unique_ptr<D3D11Device> device_;
    std::unique_ptr<D3D11Multisample> multisample_;
    std::unique_ptr<D3D11SwapChain> swapChain_;
    std::unique_ptr<D3D11RenderTarget> renderTarget_;
    std::unique_ptr<D3D11BlendState> blendStates_;
    std::unique_ptr<D3D11RasterizerState> rasterizerStates_;
    std::unique_ptr<D3D11DepthStencilState> depthStencilStates_;
    std::unique_ptr<D3D11SamplerState> samplerStates_;
    std::shared_ptr<FrameThread> frameThread_;
};

}  // namespace pex
