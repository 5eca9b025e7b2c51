/*
 * Checks what a present does besides showing the frame: saving screenshots, feeding video and GIF
 * recordings, and going on or stopping after a failure. The fixture starts the engine with pads,
 * clock and sleep replaced, so file names and times are known beforehand. A test then typically
 * prepares the back buffer or injects a failing call, sends keys or a request, presents, and reads
 * the capture flag, the log or the written file. Requests and key presses take effect at the next
 * present, so that order matters. Two tests check the swap chain's description and the choice of a
 * display mode instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <vector>

#include "FileSizeLimit.hpp"
#include "NoPads.hpp"
#include "GraphicsTestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "core/Clock.hpp"
#include "core/DateTime.hpp"
#include "core/FileSystem.hpp"
#include "core/Input.hpp"
#include "core/Window.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "graphics/SwapChain.hpp"
#include "graphics/Texture.hpp"
#include "image/Image.hpp"
#include "platform/window/Gamepad.hpp"
#include "platform/window/InputState.hpp"
#include "platform/media/VideoReadBack.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;

// Virtual-key codes, the numbering that InputState takes in setKeys() and setKey().
constexpr uint8_t kPrintScreen = 0x2C;
constexpr uint8_t kCtrl = 0x11;
// A date no other test writes screenshots for.
// Tests run as parallel processes that share one Screenshot folder: each
// process takes a shot time (and so a file name) of its own.
const DateTime kShotTime{2031, 2, 3, 4, int32_t(::getpid() / 1000 % 60), 6, int32_t(::getpid() % 1000)};

// The swap chain with the graphics component started. `backend` Null for
// logic, OpenGL (headless) for pixels; the adapter is chosen by index so the
// 2D scene has one sample on any device.
class SwapChainTest : public test::GraphicsEngineTest {
protected:
    // The replacements and the ini file come before makeEngine() and init(), so that they are in
    // place for whatever the start-up reads. The input component is started before graphics, and
    // keys() relies on it. The three pointers are fetched last, as they exist only once graphics
    // has started.
    void start(gpu::BackendKind backend) {
        gpu::RuntimeSeam::SetBackend(backend);
        platform::SetPadBackend(&pads_);
        platform::InputState::Get().reset();
        platform::InputState::Get().setFocused(true);
        ClockSeam::SetLocalTime([] { return kShotTime; });
        // Records the wait instead of sleeping, so a test can check its length without losing the
        // time. The lambda holds this, so TearDown() must take it out again before the fixture
        // goes.
        SwapChainSeam::SetSleep([this](int32_t ms) { sleeps_.push_back(ms); });
        writeIni("[D3D11]\nuAdapterIndex=0\n");
        makeEngine();
        PexilEngine::GetInput()->init();
        ASSERT_TRUE(PexilEngine::GetGraphics()->init());
        device_ = PexilEngine::GetGraphics()->getDevice();
        swapChain_ = PexilEngine::GetGraphics()->getSwapChain();
        targets_ = PexilEngine::GetGraphics()->getRenderTarget();
    }
    // The engine goes first, while the clock, sleep and pad replacements are still there for its
    // shutdown, and so that a file it still writes is finished before it is deleted. Many tests
    // write no shot or video; with the error code, remove() does not throw on a missing file.
    void TearDown() override {
        engine_.reset();
        SwapChainSeam::SetSleep(nullptr);
        ClockSeam::Reset();
        platform::SetPadBackend(nullptr);
        platform::InputState::Get().reset();
        std::error_code ec;
        fs::remove(shotPath(), ec);
        fs::remove(videoPath(), ec);
        GraphicsEngineTest::TearDown();
    }

    // One input frame with exactly these keys held.
    void keys(std::initializer_list<uint8_t> held) {
        // setKeys() gives the whole set of held keys, so a key left out counts as released. A key
        // present in two calls in a row is held, not pressed again; to press it anew, a call
        // without it must come between.
        platform::InputState::Get().setKeys(held);
        PexilEngine::GetInput()->update();
    }
    // Fills the back buffer with a colour (what the final resolve would draw).
    void fillBackBuffer(const float rgba[4]) {
        // The view is looked up by id on each call, so the helper still works after the buffers
        // were resized. ASSERT_NE only leaves this helper: the calling test goes on.
        gpu::RenderTargetView* view = PexilEngine::GetTexture()->getRTV(targets_->backBuffer().id());
        ASSERT_NE(view, nullptr);
        device_->context()->ClearRenderTargetView(view, rgba);
    }
    // The path a shot gets when none is given, built from the fixed time. In process 12345 the
    // minute is 12 and the milliseconds are 345, so the name is 20310203-041206-345.png.
    static fs::path shotPath() {
        return fs::path(FileSystem::ToNative(FileSystem::InitialPath())) / "Screenshot" /
               CharacterSet::ToUTF8(kShotTime.format(u"yyyyMMdd-HHmmss-SSS") + u".png");
    }

    static fs::path videoPath() { return fs::path(shotPath()).replace_extension(".mp4"); }

    test::NoPads pads_;
    std::vector<int32_t> sleeps_;
    // These three belong to the engine and dangle once engine_ is reset.
    D3D11Device* device_ = nullptr;
    D3D11SwapChain* swapChain_ = nullptr;
    D3D11RenderTarget* targets_ = nullptr;
};

TEST_F(SwapChainTest, CreatesTheWindowedDescriptionAndListsTheModes) {
    start(gpu::BackendKind::Null);
    const gpu::SwapChainDesc& desc = swapChain_->desc();
    EXPECT_EQ(desc.BufferDesc.Width, 640u);
    EXPECT_EQ(desc.BufferDesc.Height, 480u);
    EXPECT_EQ(desc.BufferDesc.RefreshRate.Numerator, 0u);
    EXPECT_EQ(desc.BufferDesc.RefreshRate.Denominator, 1u);
    EXPECT_EQ(desc.BufferDesc.Format, gpu::Format::R8G8B8A8_Unorm);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    EXPECT_EQ(desc.BufferUsage, 0x30u);
    EXPECT_EQ(desc.BufferCount, 1u);
    EXPECT_EQ(desc.OutputWindow, nullptr);  // no window: headless
    EXPECT_TRUE(desc.Windowed);
    EXPECT_EQ(desc.SwapEffect, 0u);
    EXPECT_EQ(desc.Flags, 2u);
    EXPECT_EQ(swapChain_->displayModes().size(), 1u);
    // The line is written while start() runs, so the log must already be collecting by then.
    EXPECT_TRUE(log_.contains(LogLevel::info, u"使用するグラフィックスアダプター: Null Device"));
}

TEST_F(SwapChainTest, DisplayModeClosestToSixtyHertzWins) {
    // The refresh rate is a fraction: 59940 over 1000 is 59.94 Hz.
    auto mode = [](uint32_t w, uint32_t h, uint32_t num, uint32_t den, uint32_t scaling) {
        gpu::ModeDesc m;
        m.Width = w;
        m.Height = h;
        m.RefreshRate = {num, den};
        m.Format = gpu::Format::R8G8B8A8_Unorm;
        m.Scaling = scaling;
        return m;
    };
    const std::vector<gpu::ModeDesc> modes = {
        mode(800, 600, 60, 1, 2),     // wrong size
        mode(640, 480, 75, 1, 2),     // 15 off
        mode(640, 480, 60, 1, 1),     // centred: 0.0002
        mode(640, 480, 60, 1, 0),     // unspecified: 0.0001
        mode(640, 480, 59940, 1000, 2),  // 0.06 off
    };
    // Modes of another size are out. The rest are ranked by their distance from 60 Hz plus a tiny
    // amount for the scaling, so scaling decides only between nearly equal rates: 0.0001 beats
    // 0.0002, and both beat the 0.06 of 59.94 Hz. The result points into the list that was passed,
    // which must outlive it.
    EXPECT_EQ(ChooseDisplayMode(modes, {640, 480}), &modes[3]);
    const std::vector<gpu::ModeDesc> ties = {mode(640, 480, 60, 1, 2), mode(640, 480, 60, 1, 2)};
    // On a tie the earlier mode stays, so a later one has to be strictly closer to replace it.
    EXPECT_EQ(ChooseDisplayMode(ties, {640, 480}), &ties[0]);
    EXPECT_EQ(ChooseDisplayMode(modes, {1024, 768}), nullptr);
}

TEST_F(SwapChainTest, FailedPresentEndsTheFrameLoop) {
    start(gpu::BackendKind::Null);
    // The injected result hits one Present call only, which is why the second present below
    // succeeds.
    device_->device()->InjectResult(gpu::Call::Present, 1, gpu::kDeviceRemoved);
    EXPECT_FALSE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(log_.contains(LogLevel::error, u"D3D11SwapChain::present() : m_swapChain->Present() Failed"));
    EXPECT_TRUE(PexilEngine::GetGraphics()->present());
}

TEST_F(SwapChainTest, OccludedPresentSleepsAndGoesOn) {
    start(gpu::BackendKind::Null);
    // Occluded is a status, not a failure: present() still returns true, but waits 13 ms so that a
    // hidden window does not spin the loop.
    device_->device()->InjectResult(gpu::Call::Present, 1, gpu::kOccluded);
    swapChain_->requestScreenshot(String());
    EXPECT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_EQ(sleeps_, std::vector<int32_t>{13});
    EXPECT_TRUE(swapChain_->isCaptured());  // captures go on as usual
    EXPECT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_EQ(sleeps_.size(), 1u);
    EXPECT_FALSE(swapChain_->isCaptured());  // nothing requested: nothing captured
}

TEST_F(SwapChainTest, FailedCaptureIsLoggedAndTheProgramGoesOn) {
    start(gpu::BackendKind::Null);
    struct Case {
        gpu::Call call;
        const char16_t* line;
    };
    // The two steps of a capture that can fail here: creating the texture to copy into, and
    // mapping it to read the pixels. Each has its own log line.
    const Case cases[] = {
        {gpu::Call::CreateTexture2D, u"Core11SwapChain::captureScreen() : m_device->CreateTexture2D() failed."},
        {gpu::Call::Map, u"Core11SwapChain::captureScreen() : m_context->Map) failed."},
    };
    for (const Case& c : cases) {
        // Without this, the second case would also see the line of the first.
        log_.clear();
        device_->device()->InjectResult(c.call, 1, gpu::kOutOfMemory);
        ScreenCapture::SaveCurrentFrame();
        EXPECT_TRUE(PexilEngine::GetGraphics()->present());
        EXPECT_TRUE(log_.contains(LogLevel::fail, c.line));
        EXPECT_FALSE(swapChain_->isCaptured());
        EXPECT_FALSE(fs::exists(shotPath()));
        // The request was dropped with the failed frame.
        EXPECT_TRUE(PexilEngine::GetGraphics()->present());
        EXPECT_FALSE(swapChain_->isCaptured());
    }
    // The next request captures again.
    swapChain_->requestScreenshot(String());
    // The failures leave no lasting state behind: a new request works as before.
    EXPECT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(swapChain_->isCaptured());
}

// A screenshot that cannot be saved (a full disk, a file size limit, a folder
// that cannot be made) is said with its path and leaves nothing behind; the
// frames go on.
TEST_F(SwapChainTest, AScreenshotThatCannotBeSavedIsLoggedWithItsPath) {
    start(gpu::BackendKind::Null);
    const fs::path shots = dir_.path() / "shots";
    fs::create_directories(shots / "limited");
    // Writing through this link to /dev/full fails as on a full disk, although opening it
    // succeeds.
    fs::create_symlink("/dev/full", shots / "full.png");
    // A plain file named file stands where the second path needs a folder. The temporary stream is
    // closed at the end of the statement, so the x is on disk before the loop.
    std::ofstream(shots / "file") << "x";
    const String folder = dir_ / u"shots/";
    const String paths[] = {folder + u"full.png", folder + u"file/shot.png", folder + u"limited/shot.png"};
    for (const String& path : paths) {
        SCOPED_TRACE(CharacterSet::ToUTF8(path));
        log_.clear();
        {
            // The limit lives only in this block, so it covers the save and is gone before the
            // checks. It stays empty for the other two paths.
            std::optional<test::FileSizeLimit> limit;
            if (path.endsWith(u"limited/shot.png")) limit.emplace(64);
            ScreenCapture::SaveCurrentFrame(path);
            EXPECT_TRUE(PexilEngine::GetGraphics()->present());
        }
        // The pixels were read back; only the saving failed.
        EXPECT_TRUE(swapChain_->isCaptured());
        EXPECT_TRUE(log_.contains(LogLevel::fail, u"Core11SwapChain::present() : スクリーンショット \"" + path +
                                                      u"\" の保存に失敗しました。"));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(shots)) left.push_back(e.path().lexically_relative(shots).string());
    std::sort(left.begin(), left.end());
    // full.png is the link itself, which must survive. limited is empty, so the partly written
    // shot was removed. The names are sorted because a directory iterator promises no order.
    EXPECT_EQ(left, (std::vector<std::string>{"file", "full.png", "limited"}));

    // A screenshot that is saved says nothing.
    log_.clear();
    // The same path as in the third case, now without the limit, so the earlier failure came from
    // the limit and not from the folder.
    ScreenCapture::SaveCurrentFrame(folder + u"limited/shot.png");
    EXPECT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(fs::is_regular_file(shots / "limited" / "shot.png"));
    for (const auto& line : log_.lines()) EXPECT_NE(line.level, int32_t(LogLevel::fail)) << CharacterSet::ToUTF8(line.text);
}

TEST_F(SwapChainTest, PrintScreenSavesThePresentedFrameAsPng) {
    start(gpu::BackendKind::OpenGL);
    // As bytes these are 0.25 * 255 = 63.75, so 64, then 127.5, so 128, and 191.25, so 191.
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    fillBackBuffer(colour);
    // A mark in the top-left corner shows the rows are top first.
    const gpu::Box box{0, 0, 0, 2, 1, 1};
    // Two red pixels, 8 bytes in one row, for the box from (0, 0) to (2, 1). If the rows were
    // saved bottom first, they would turn up in the last row.
    const uint8_t red[8] = {255, 0, 0, 255, 255, 0, 0, 255};
    gpu::Texture2D* backBuffer = PexilEngine::GetTexture()->getTexture2D(targets_->backBuffer().id());
    device_->context()->UpdateSubresource(backBuffer, 0, &box, red, 8, 0);

    keys({kPrintScreen});
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    ASSERT_TRUE(fs::exists(shotPath()));
    EXPECT_TRUE(std::regex_match(shotPath().filename().string(), std::regex(R"(\d{8}-\d{6}-\d{3}\.png)")));
    const Image shot(CharacterSet::FromUTF8(shotPath().string()));
    ASSERT_EQ(shot.size(), (Size{640, 480}));
    EXPECT_EQ(shot.data()[0], Color(255, 0, 0, 255));
    EXPECT_EQ(shot.data()[1], Color(255, 0, 0, 255));
    EXPECT_EQ(shot.data()[2], Color(64, 128, 191, 255));
    EXPECT_EQ(shot.data()[640 * 479 + 639], Color(64, 128, 191, 255));
    // The shot has to go, or the check after the second present would find this one.
    fs::remove(shotPath());

    // Held down, the key saves no second shot.
    keys({kPrintScreen});
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_FALSE(swapChain_->isCaptured());
    EXPECT_FALSE(fs::exists(shotPath()));
}

TEST_F(SwapChainTest, CtrlPrintScreenRecordsEachPresentUntilPressedAgain) {
    start(gpu::BackendKind::OpenGL);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    fillBackBuffer(colour);
    const Size client = Window::Size();
    // The video keeps even sides, so a side of 1 would shrink to 0.
    ASSERT_GE(client.x, 2);
    ASSERT_GE(client.y, 2);

    keys({kCtrl, kPrintScreen});
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(swapChain_->isRecording());
    EXPECT_FALSE(fs::exists(shotPath())) << "no screenshot with Ctrl held";
    EXPECT_FALSE(swapChain_->beginRecording(u"x.mp4", client)) << "one recording at a time";
    for (int i = 0; i < 3; ++i) {
        // Lets PrintScreen go while Ctrl stays down. Without that, the chord below would count as
        // held and would not stop the recording.
        keys({kCtrl});
        ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    }
    keys({kCtrl, kPrintScreen});
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_FALSE(swapChain_->isRecording());
    EXPECT_FALSE(swapChain_->isCaptured()) << "the stopping frame is not recorded";

    // One frame per present while recording, at the window's client size
    // (H.264 keeps even sides), scaled from the back buffer.
    std::vector<Image> frames;
    const test::VideoReadBack video =
        test::ReadVideo(videoPath().string(), [&](const Image& frame) { frames.push_back(frame); });
    ASSERT_TRUE(video.opened);
    EXPECT_EQ(video.codec, "h264");
    EXPECT_NEAR(video.framesPerSecond, 60.0, 0.01);
    // Clears the lowest bit, which rounds down to an even number: 641 becomes 640.
    EXPECT_EQ(video.width, client.x & ~1);
    EXPECT_EQ(video.height, client.y & ~1);
    // The present that starts the recording gives a frame, the loop gives three and the stopping
    // one none: 1 + 3 = 4.
    ASSERT_EQ(frames.size(), 4u);
    for (const Image& frame : frames) {
        const Color c = frame(uint32_t(frame.width() / 2), uint32_t(frame.height() / 2));
        // H.264 and its colour conversion lose precision, so the centre pixel only has to be
        // close.
        EXPECT_NEAR(c.r, 64, 6);
        EXPECT_NEAR(c.g, 128, 6);
        EXPECT_NEAR(c.b, 191, 6);
    }

    // No client area, no recording.
    EXPECT_FALSE(swapChain_->beginRecording(u"x.mp4", {0, 0}));
    EXPECT_FALSE(swapChain_->beginRecording(u"x.mp4", {640, 0}));
    EXPECT_FALSE(swapChain_->isRecording());
}

// Keys that come and go between two frames, as a quick chord does: Ctrl and
// PrintScreen down together start and stop a recording and save no shot;
// PrintScreen alone saves one.
TEST_F(SwapChainTest, QuickChordsBetweenFramesRecordAndQuickPrintScreenSavesAShot) {
    start(gpu::BackendKind::OpenGL);
    platform::InputState& in = platform::InputState::Get();
    // Passes on all events in order before a single update(), so one frame sees them together. A
    // failed ASSERT_TRUE leaves the lambda, not the test.
    const auto frameAfter = [&](std::initializer_list<std::pair<uint8_t, bool>> events) {
        for (const auto& [vk, down] : events) in.setKey(vk, down);
        PexilEngine::GetInput()->update();
        ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    };

    // Both keys are up again when update() runs, so the held state alone would miss the chord; the
    // presses in between have to be remembered.
    frameAfter({{kCtrl, true}, {kPrintScreen, true}, {kPrintScreen, false}, {kCtrl, false}});
    EXPECT_TRUE(swapChain_->isRecording());
    // A frame without events must not count the remembered chord twice, which would stop the
    // recording.
    frameAfter({});
    EXPECT_TRUE(swapChain_->isRecording());
    // Ctrl goes down in one frame; PrintScreen comes and goes, and Ctrl is
    // let go, before the next.
    frameAfter({{kCtrl, true}});
    frameAfter({{kPrintScreen, true}, {kPrintScreen, false}, {kCtrl, false}});
    EXPECT_FALSE(swapChain_->isRecording());
    EXPECT_TRUE(fs::exists(videoPath()));
    // One more frame, so that a shot saved late would show up in the check below.
    frameAfter({});
    EXPECT_FALSE(fs::exists(shotPath())) << "no shot with Ctrl down";

    frameAfter({{kPrintScreen, true}, {kPrintScreen, false}});
    EXPECT_TRUE(fs::exists(shotPath()));
    EXPECT_FALSE(swapChain_->isRecording());
}

// A frame that cannot be written (here: past a file size limit, as on a full
// disk) ends the recording with one line; later presents convert nothing.
TEST_F(SwapChainTest, ARecordingThatCannotBeWrittenEndsAtTheFirstFailedFrame) {
    start(gpu::BackendKind::OpenGL);
    gpu::Texture2D* backBuffer = PexilEngine::GetTexture()->getTexture2D(targets_->backBuffer().id());
    gpu::Texture2DDesc desc;
    backBuffer->GetDesc(&desc);
    // The recording is opened before the limit is set, so it is a frame that fails and not the
    // opening.
    ASSERT_TRUE(swapChain_->beginRecording(CharacterSet::FromUTF8(videoPath().string()), Window::Size()));
    // Noise does not compress, so the muxer's buffer soon reaches the file.
    std::vector<uint8_t> noise(size_t(desc.Width) * desc.Height * 4);
    // The fixed seed gives the same noise in each run.
    std::minstd_rand random(7);
    const test::FileSizeLimit limit(16 * 1024);
    // The bound of 240 frames ends the loop if the recording does not stop by itself; the check
    // after it then fails instead of the test hanging.
    for (int i = 0; i < 240 && swapChain_->isRecording(); ++i) {
        for (uint8_t& b : noise) b = uint8_t(random());
        device_->context()->UpdateSubresource(backBuffer, 0, nullptr, noise.data(), desc.Width * 4, 0);
        ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    }
    EXPECT_FALSE(swapChain_->isRecording());
    const auto line = u"Core11SwapChain::present() : m_videoWriter.writeFrame() failed.";
    EXPECT_TRUE(log_.contains(LogLevel::fail, line));
    // Empties the log so that the last check sees only what the next present adds.
    log_.clear();
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_FALSE(swapChain_->isCaptured()) << "nothing is captured once the recording ended";
    EXPECT_FALSE(log_.contains(LogLevel::fail, line));
}

// The GIF hook: while the swap chain's GIF writer is open, a present at least
// 60 ms after the last GIF frame adds one, resized to the writer's size, with
// the time since the last one (in hundredths) plus 0 or 1 as its delay; the
// swap chain's release ends the file.
TEST_F(SwapChainTest, AnOpenGifRecordingTakesAFrameEverySixtyMilliseconds) {
    uint64_t nowMs = 1000;
    // With 1000 ticks a second one tick is a millisecond, and time moves only when nowMs is
    // changed. The lambda refers to a local variable, so the engine and this counter must both be
    // gone before the test returns, as happens after the last present.
    ClockSeam::SetCounter([&nowMs] { return nowMs; }, 1000);
    start(gpu::BackendKind::OpenGL);
    const float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    fillBackBuffer(colour);
    const String path = dir_ / u"rec.gif";
    // The writer's size differs from the 640 by 480 back buffer, so the frames have to be scaled.
    ASSERT_TRUE(swapChain_->gifWriter().open(path, {64, 48}));

    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(swapChain_->isCaptured()) << "the first present takes a frame";
    nowMs += 59;
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_FALSE(swapChain_->isCaptured()) << "too soon";
    // 59 + 61 = 120 ms after the first frame. The present refused at 59 ms does not restart the
    // interval, or the second delay would come out near 6 instead of 12.
    nowMs += 61;
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(swapChain_->isCaptured());
    engine_.reset();  // the swap chain's release finishes the file
    ClockSeam::Reset();

    std::ifstream in(std::string(dir_.path() / "rec.gif"), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 13u);
    // The GIF trailer byte; it is there only if the file was finished properly.
    EXPECT_EQ(bytes.back(), 0x3B);
    // Width and height are stored low byte first, right after the 6-byte signature. The shift
    // binds tighter than the bitwise or, so no parentheses are needed.
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 64);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 48);
    std::vector<int> delays;
    // Starts after the signature and the screen descriptor, 6 + 7 = 13 bytes. The bound keeps i +
    // 5, the high byte of the delay, inside the data.
    for (size_t i = 13; i + 5 < bytes.size(); ++i)
        if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9 && bytes[i + 2] == 4)  // graphic control extension
            delays.push_back(bytes[i + 4] | bytes[i + 5] << 8);
    ASSERT_EQ(delays.size(), 2u);
    // The first frame has no earlier one to measure from and carries the 60 ms interval: 6
    // hundredths plus 0 or 1. The second carries the 120 ms that passed.
    EXPECT_TRUE(delays[0] == 6 || delays[0] == 7) << delays[0];
    EXPECT_TRUE(delays[1] == 12 || delays[1] == 13) << delays[1];
    std::vector<Image> frames;
    test::ReadVideo(std::string(dir_.path() / "rec.gif"), [&](const Image& frame) { frames.push_back(frame); });
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0].size(), (Size{64, 48}));
    EXPECT_EQ(frames[0](32, 24), Color(255, 0, 0, 255));
}

TEST_F(SwapChainTest, OnlyTheFirstRequestBeforeAPresentCounts) {
    start(gpu::BackendKind::OpenGL);
    const float colour[4] = {1, 1, 1, 1};
    fillBackBuffer(colour);
    const fs::path first = dir_.path() / "first.png";
    const fs::path second = dir_.path() / "second.png";
    ScreenCapture::SaveCurrentFrame(CharacterSet::FromUTF8(first.string()));
    // The second request is dropped, not queued: a single file is written.
    ScreenCapture::SaveCurrentFrame(CharacterSet::FromUTF8(second.string()));
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));

    // An empty path captures but saves nothing.
    swapChain_->requestScreenshot(String());
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    EXPECT_TRUE(swapChain_->isCaptured());
    // The image stays readable through capturedImage() after the present, without any file.
    EXPECT_EQ(swapChain_->capturedImage().data()[0], Color(255, 255, 255, 255));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);  // Engine/ and first.png
}

TEST_F(SwapChainTest, PaddedStagingRowsAreCopiedRowByRow) {
    start(gpu::BackendKind::OpenGL);
    // Each mapped row is now 640 * 4 + 12 = 2572 bytes long instead of 2560. Copying the image as
    // one block would shift each row by 3 pixels against the row before.
    device_->device()->SetStagingPitchPadding(12);
    const float colour[4] = {0, 0, 1, 1};
    fillBackBuffer(colour);
    // One pixel at (639, 1), the end of the second row, where a wrong row length is sure to show.
    const gpu::Box box{639, 1, 0, 640, 2, 1};
    const uint8_t green[4] = {0, 255, 0, 255};
    device_->context()->UpdateSubresource(PexilEngine::GetTexture()->getTexture2D(targets_->backBuffer().id()), 0,
                                          &box, green, 4, 0);
    swapChain_->requestScreenshot(String());
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    const Image& image = swapChain_->capturedImage();
    ASSERT_EQ(image.size(), (Size{640, 480}));
    // The green pixel must be exactly here, with blue to its left and at the start of the next
    // row.
    EXPECT_EQ(image.data()[640 + 639], Color(0, 255, 0, 255));
    EXPECT_EQ(image.data()[640 + 638], Color(0, 0, 255, 255));
    EXPECT_EQ(image.data()[2 * 640], Color(0, 0, 255, 255));
    EXPECT_EQ(image.data()[640 * 480 - 1], Color(0, 0, 255, 255));
}

TEST_F(SwapChainTest, CaptureFollowsTheBackBufferAfterAResize) {
    start(gpu::BackendKind::OpenGL);
    ASSERT_TRUE(PexilEngine::GetGraphics()->resizeBuffers({320, 200}));
    const float colour[4] = {1, 0, 0, 1};
    // Filled after the resize, because the new buffers do not hold what was drawn into the old
    // ones.
    fillBackBuffer(colour);
    swapChain_->requestScreenshot(String());
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    ASSERT_EQ(swapChain_->capturedImage().size(), (Size{320, 200}));
    // The last pixel shows that the copy reaches the end of the smaller image.
    EXPECT_EQ(swapChain_->capturedImage().data()[320 * 200 - 1], Color(255, 0, 0, 255));
}

TEST_F(SwapChainTest, CaptureTakesTheBackBuffersSizeWhenTheTargetsDiffer) {
    start(gpu::BackendKind::OpenGL);
    // The render targets at another size than the swap chain's buffers.
    ASSERT_TRUE(targets_->resize({320, 200}));
    ASSERT_EQ(targets_->getSize(), (Size{320, 200}));
    // The texture itself is asked for its size, which proves the set-up: getSize() gives 320 by
    // 200 while the back buffer is still 640 by 480.
    gpu::Texture2DDesc back;
    PexilEngine::GetTexture()->getTexture2D(targets_->backBuffer().id())->GetDesc(&back);
    ASSERT_EQ(Size(int32_t(back.Width), int32_t(back.Height)), (Size{640, 480}));
    const float colour[4] = {0, 1, 0, 1};
    fillBackBuffer(colour);
    swapChain_->requestScreenshot(String());
    ASSERT_TRUE(PexilEngine::GetGraphics()->present());
    const Image& image = swapChain_->capturedImage();
    // A capture sized by getSize() would give 320 by 200 here and lose most of the frame.
    ASSERT_EQ(image.size(), (Size{640, 480}));
    EXPECT_EQ(image.data()[0], Color(0, 255, 0, 255));
    EXPECT_EQ(image.data()[640 * 480 - 1], Color(0, 255, 0, 255));
}

}  // namespace
}  // namespace pex
