#pragma once
// A graphics component that has nothing and does nothing, for tests that
// replace the engine's graphics slot and record only what they look at.

#include "graphics/Graphics.hpp"

namespace pex::test {

struct NullGraphics : IPexilGraphics {
    bool init() override { return true; }
    D3D11Device* getDevice() override { return nullptr; }
    D3D11Multisample* getMultisample() override { return nullptr; }
    D3D11SwapChain* getSwapChain() override { return nullptr; }
    D3D11RenderTarget* getRenderTarget() override { return nullptr; }
    D3D11BlendState* getBlendState() override { return nullptr; }
    D3D11RasterizerState* getRasterizerState() override { return nullptr; }
    D3D11DepthStencilState* getDepthStencilState() override { return nullptr; }
    D3D11SamplerState* getSamplerState() override { return nullptr; }
    bool present() override { return true; }
    void clear() override {}
    bool resizeBuffers(const Size&) override { return true; }
    bool render() override { return true; }
    bool render2D() override { return true; }
};

}  // namespace pex::test
