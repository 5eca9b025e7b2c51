// Handles dropped on other threads while the main thread draws frames: the
// releases wait for the frame thread, which carries them out at the start of
// its next frame, so the components' tables, the profiler's counts and the
// rendering context stay the frame thread's. Real 2D renderer, fonts, GUI and
// textures on the headless OpenGL device (Mesa llvmpipe).

// The layer's test helpers come first: they name the layer's classes
// unqualified, before the engine's classes of the same names are declared.
#include "platform/gpu/GpuTestUtil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "CountingProfiler.hpp"
#include "FontPixelFixture.hpp"
#include "core/Handle.hpp"
#include "core/System.hpp"
#include "core/Window.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Font.hpp"
#include "graphics/FontComponent.hpp"
#include "graphics/GUI.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/Texture.hpp"
#include "graphics/TextureD3D11.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

// A window that is always there, so that frames run without a display.
struct FrameWindow : CWindow {
    void show() override {}
    bool update() override { return true; }
};

using Dropped = std::variant<GUI, Texture, Font, DynamicTexture>;

// Handles on their way to the dropping threads. They travel in vectors, whose
// moves hand the elements over without copying them (a texture handle has no
// move of its own), so the poster keeps no copy behind.
class Mailbox {
public:
    void post(std::vector<Dropped>&& item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }
    // Blocks until an item comes or the box is closed (then false).
    bool take(std::vector<Dropped>& item) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<Dropped>> items_;
    bool closed_ = false;
};

class HandleThreads : public test::FontPixelTest {
protected:
    void SetUp() override {
        using F = EngineSeam::Factory;
        EngineSeam::SetFactory(17, F([]() -> IPexilComponent* { return new FrameWindow; }));
        // Counts the asset reports and never stops the run for churn (the test
        // makes and drops assets every frame). Its counts are plain, so a
        // release carried out off the frame thread shows under ThreadSanitizer.
        EngineSeam::SetFactory(23, test::CountingProfiler::Create);
        FontPixelTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PexilEngine::GetGUI()->init());
    }

    static size_t liveTextures() { return static_cast<CTextureD3D11*>(PexilEngine::GetTexture())->table().size(); }
    static size_t liveFonts() { return static_cast<CFont*>(PexilEngine::GetFont())->table().size(); }
    static size_t liveGUIs() { return static_cast<CGUI*>(PexilEngine::GetGUI())->table().size(); }
    static size_t failures(const test::LogCapture& log) {
        size_t n = 0;
        for (const auto& line : log.lines())
            if (line.level <= int32_t(LogLevel::fail)) ++n;
        return n;
    }
};

TEST_F(HandleThreads, WorkersDropHandlesWhileTheMainThreadDrawsFrames) {
    constexpr int kFrames = 300;
    constexpr int kWorkers = 3;
    const size_t textures0 = liveTextures(), fonts0 = liveFonts(), guis0 = liveGUIs();
    const int64_t created0 = test::CountingProfiler::created, released0 = test::CountingProfiler::released;

    Mailbox mailbox;
    std::atomic<int64_t> workerDrops{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            std::vector<Dropped> item;
            while (mailbox.take(item)) {
                // A few copies made and dropped first, then the worker's own.
                for (Dropped& h : item)
                    std::visit([](auto& x) { for (int i = 0; i < 3; ++i) [[maybe_unused]] auto copy = x; }, h);
                workerDrops.fetch_add(int64_t(item.size()));
                item.clear();
            }
        });
    }

    int failedFrames = 0;
    int64_t madeGUIs = 0, madeTextures = 0, handedOver = 0, queued = 0;
    std::vector<Dropped> keptOneFrame;  // by the main thread for one frame
    const Image image(8, 8, Color(200, 40, 40, 255));
    for (int frame = 0; frame < kFrames; ++frame) {
        // Made and drawn here; the main thread's own copies go at the end of
        // the block, so the workers get the only ones.
        std::vector<std::vector<Dropped>> handles;
        {
            GUIStyle style;
            style.fixedWidth = 120;
            GUI gui(style);
            gui.setTitle(u"窓");
            gui.setPosition({10 + frame % 200, 20});
            Texture texture({image}, TextureDesc(0));
            DynamicTexture dynamic;
            EXPECT_TRUE(dynamic.fill(image));
            // A font of its own each frame: its atlas is made when it first draws.
            Font font(10 + frame % 5, u"M+ 1p medium", FontStyle::Regular);
            font.draw(u"Ab字", {20, 200});
            texture.resize({16, 16}).draw({40, 40}, Color(255, 255, 255, 255));
            dynamic.resize({16, 16}).draw({60, 40}, Color(255, 255, 255, 255));
            ASSERT_FALSE(font.id() == 0 || dynamic.isEmpty() || texture.isEmpty() || gui.isEmpty());
            ++madeGUIs;
            ++madeTextures;
            for (Dropped h : {Dropped(gui), Dropped(texture), Dropped(font), Dropped(dynamic)})
                handles.emplace_back().push_back(h);
        }
        queued += int64_t(HandleRelease::QueuedCount());
        if (!System::Update()) ++failedFrames;

        // Drawn: the frame holds no copy any more. The workers drop them
        // while the next frame is made. In one frame of three the main thread
        // keeps a copy until the next frame, in another it drops a copy while
        // the workers drop theirs, so that either side may drop the last.
        std::vector<Dropped> previous = std::move(keptOneFrame), racing;
        keptOneFrame.clear();
        for (std::vector<Dropped>& h : handles) {
            if (frame % 3 == 0) keptOneFrame.push_back(h.front());
            if (frame % 3 == 1) racing.push_back(h.front());
            mailbox.post(std::move(h));
            ++handedOver;
        }
        racing.clear();
        previous.clear();
    }
    keptOneFrame.clear();
    mailbox.close();
    for (auto& w : workers) w.join();
    // The last drops wait for one more frame.
    queued += int64_t(HandleRelease::QueuedCount());
    if (!System::Update()) ++failedFrames;

    const int64_t released = test::CountingProfiler::released - released0;
    const int64_t created = test::CountingProfiler::created - created0;
    std::printf("[ figures  ] %d frames, %d worker threads, %lld handles handed over, %lld dropped by workers, "
                "%lld releases (%lld queued by them), %d failed frames, %zu failure lines\n",
                kFrames, kWorkers, static_cast<long long>(handedOver), static_cast<long long>(workerDrops.load()),
                static_cast<long long>(released), static_cast<long long>(queued), failedFrames, failures(log_));

    EXPECT_EQ(failedFrames, 0);
    EXPECT_EQ(failures(log_), 0u);
    EXPECT_EQ(HandleRelease::QueuedCount(), 0u);
    // Every object made went again, each release counted once: GUIs and
    // image textures are not counted at creation, fonts and dynamic textures
    // (the font atlases too) are.
    EXPECT_EQ(liveTextures(), textures0);
    EXPECT_EQ(liveFonts(), fonts0);
    EXPECT_EQ(liveGUIs(), guis0);
    EXPECT_EQ(released, madeGUIs + madeTextures + created);
    EXPECT_GE(created, 3 * kFrames) << "a font, its atlas and a dynamic texture per frame";

    // The frame thread still holds the context: the device answers.
    D3D11Device* device = PexilEngine::GetGraphics()->getDevice();
    EXPECT_TRUE(device->device()->IsCurrentOnThisThread());
    EXPECT_FALSE(Texture({image}, TextureDesc(0)).isEmpty());
}

// No thread holds the context between start-up and the first frame: a texture
// dropped then on another thread leaves it free for the frame thread.
TEST_F(HandleThreads, ATextureDroppedWhileNoThreadHoldsTheContext) {
    Texture texture({Image(4, 4, Color(1, 2, 3, 255))}, TextureDesc(0));
    ASSERT_FALSE(texture.isEmpty());
    const size_t live = liveTextures();
    PexilEngine::GetGraphics()->getDevice()->device()->ReleaseCurrentThread();
    HandleRelease::LeaveOwnerThread();
    std::thread([&] { texture = Texture(); }).join();
    EXPECT_EQ(liveTextures(), live) << "released off the frame thread";

    ASSERT_TRUE(System::Update());
    EXPECT_EQ(liveTextures(), live - 1);
    EXPECT_TRUE(PexilEngine::GetGraphics()->getDevice()->device()->IsCurrentOnThisThread());
    EXPECT_EQ(failures(log_), 0u);
    EXPECT_FALSE(Texture({Image(4, 4, Color(1, 2, 3, 255))}, TextureDesc(0)).isEmpty());
}

}  // namespace
}  // namespace pex
