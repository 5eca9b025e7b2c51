#pragma once
// The graphics component (engine slot 31): owner of the device, the multisample
// choice, the swap chain, the render targets and the four pipeline-state
// caches that every drawing component shares. Other components reach them
// through PexilEngine::GetGraphics().

#include "core/Engine.hpp"
#include "core/Geometry.hpp"

namespace pex {

class D3D11Device;
class D3D11Multisample;
class D3D11SwapChain;
class D3D11RenderTarget;
class D3D11BlendState;
class D3D11RasterizerState;
class D3D11DepthStencilState;
class D3D11SamplerState;

class IPexilGraphics : public IPexilComponent {
public:
    static IPexilGraphics* Create();

    // Start-up on the window thread: device, multisample choice, swap chain,
    // textures, render targets, state caches, then the other graphics components.
    virtual bool init() = 0;

    // The shared objects (null until init has made them).
    virtual D3D11Device* getDevice() = 0;
    virtual D3D11Multisample* getMultisample() = 0;
    virtual D3D11SwapChain* getSwapChain() = 0;
    virtual D3D11RenderTarget* getRenderTarget() = 0;
    virtual D3D11BlendState* getBlendState() = 0;
    virtual D3D11RasterizerState* getRasterizerState() = 0;
    virtual D3D11DepthStencilState* getDepthStencilState() = 0;
    virtual D3D11SamplerState* getSamplerState() = 0;

    // Shows the frame; false ends the frame loop.
    virtual bool present() = 0;
    // Clears every render target for the next frame.
    virtual void clear() = 0;
    // The main window's client area changed size; false ends the frame loop.
    virtual bool resizeBuffers(const Size& size) = 0;
    // Draws the frame recorded since the last one (3D, composition, 2D, resolve).
    virtual bool render() = 0;
    // Draws only the 2D work into the 3D scene target.
    virtual bool render2D() = 0;
};

}  // namespace pex
