#pragma once
// A graphics engine on the headless OpenGL device (Mesa llvmpipe) with the
// embedded faces installed, for pixel tests of text and of what draws text.
// Include after platform/gpu/GpuTestUtil.hpp (see the pixel tests).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "GraphicsTestUtil.hpp"
#include "core/EngineResource.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Font.hpp"
#include "graphics/Graphics.hpp"

namespace pex::test {

class FontPixelTest : public GraphicsEngineTest {
protected:
    void SetUp() override {
        GraphicsEngineTest::SetUp();
        ASSERT_TRUE(startGraphics(gpu::BackendKind::OpenGL)) << "no headless OpenGL device";
        IPexilGraphics* graphics = PexilEngine::GetGraphics();
        ASSERT_EQ(graphics->getMultisample()->sampleCount(), 1u);
        ASSERT_TRUE(startFonts());
    }
    void TearDown() override {
        GraphicsEngineTest::TearDown();
        EngineResourceSeam::ResetDirectory();
    }

    // The embedded faces are installed into a cache folder of the test's own.
    // The variable is set only meanwhile: the GL driver keeps its shader
    // cache under it too, past the folder's life.
    bool startFonts() {
        const char* old = std::getenv("XDG_CACHE_HOME");
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
        EngineResourceSeam::ResetDirectory();
        const bool started = PexilEngine::GetFont()->init();
        if (saved)
            setenv("XDG_CACHE_HOME", saved->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        return started;
    }

    TempDir cache_;
};

}  // namespace pex::test
