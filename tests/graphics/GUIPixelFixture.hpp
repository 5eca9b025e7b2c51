#pragma once
// GUI windows in pixels: the frame's overlay step (the GUI pass after the
// application's drawing) through the real 2D renderer, fonts and graphics
// component on the headless OpenGL device, read back from the 2D scene.
// Include after platform/gpu/GpuTestUtil.hpp (see the pixel tests).

#include <gtest/gtest.h>

#include <vector>

#include "FontPixelFixture.hpp"
#include "graphics/GUI.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderState.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Texture.hpp"

namespace pex::test {

class GUIPixelTest : public FontPixelTest {
protected:
    void SetUp() override {
        FontPixelTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PexilEngine::GetGUI()->init());
        PexilEngine::GetGraphics()->clear();
    }

    // The overlay step of a frame, as the system runs it after the
    // application's drawing, then the replay; gives the 2D scene.
    static std::vector<uint8_t> overlayFrame() {
        const RenderState2D saved = CaptureRenderState2D();
        ApplyRenderState2D(GetRenderState2DPreset(0));
        PexilEngine::GetRenderer2D()->beginOverlay();
        PexilEngine::GetGUI()->update();
        PexilEngine::GetGUI()->draw();
        ApplyRenderState2D(saved);
        IPexilGraphics* graphics = PexilEngine::GetGraphics();
        PexilEngine::GetRenderer2D()->flush();
        return gpu::ReadBack(graphics->getDevice()->device(), graphics->getDevice()->context(),
                             PexilEngine::GetTexture()->getTexture2D(graphics->getRenderTarget()->scene2D().id()));
    }
};

}  // namespace pex::test
