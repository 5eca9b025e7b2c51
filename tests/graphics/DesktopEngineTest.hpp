#pragma once
// The engine on an X server of the test's own, with a small window manager:
// the engine's window and graphics as a desktop session has them, and what
// the server shows of the window.

#include <optional>

#include "TestUtil.hpp"
#include "XServer.hpp"
#include "core/Engine.hpp"
#include "core/Window.hpp"
#include "graphics/GraphicsTestUtil.hpp"
#include "platform/window/MessagePump.hpp"

namespace pex::test {

class DesktopEngineTest : public GraphicsEngineTest {
protected:
    void SetUp() override {
        GraphicsEngineTest::SetUp();
        platform::ResetMessagePump();
        if (!Server().ok()) GTEST_SKIP() << "Xvfb is not installed";
        manager_.emplace(Server().display(), FrameExtents{4, 4, 24, 4});
        ASSERT_TRUE(manager_->ok());
        display_.emplace("DISPLAY", Server().display().c_str());
        driver_.emplace("SDL_VIDEODRIVER", "x11");
    }
    void TearDown() override {
        GraphicsEngineTest::TearDown();
        platform::SetWindowProcedure(nullptr);
        platform::ResetMessagePump();
        driver_.reset();
        display_.reset();
        manager_.reset();
    }

    // One server for the whole process: the GPU layer keeps its connection to
    // the X server for the process, and would draw through it into a server
    // that is gone if a later test started another.
    static VirtualX& Server() {
        static VirtualX server;
        return server;
    }

    // The engine's window shown and its graphics started on the first
    // adapter; the window as the server has it, nothing when either failed.
    std::optional<TopLevel> startOnDesktop(int32_t width = 640, int32_t height = 480) {
        writeIni("[D3D11]\nuAdapterIndex=0\n");
        makeEngine();
        if (!PexilEngine::GetWindow()->init()) return std::nullopt;
        PexilEngine::GetWindow()->show();
        if (!PexilEngine::GetGraphics()->init()) return std::nullopt;
        return FindTopLevel(Server().display(), width, height);
    }

    std::optional<FakeWindowManager> manager_;
    std::optional<ScopedEnv> display_, driver_;
};

}  // namespace pex::test
