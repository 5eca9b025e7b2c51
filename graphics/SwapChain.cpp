/*
 * Creates the swap chain for the engine's window, presents frames, and feeds screenshots, GIF
 * frames and video from the presented image. ScreenCapture functions only leave a request or open
 * and close the video writer; the copying and saving happens in present, after the frame has been
 * shown. There captureScreen reads the back buffer once into captureImage_, and whichever outputs
 * are due share that image. create has to succeed before present or resizeTarget can do anything,
 * and release closes the writers and leaves full screen before dropping the chain.
 */
#include "graphics/SwapChain.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "core/Clock.hpp"
#include "core/DateTime.hpp"
#include "core/FileSystem.hpp"
#include "core/Key.hpp"
#include "core/Logger.hpp"
#include "core/Random.hpp"
#include "core/Window.hpp"
#include "graphics/D3D11Device.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/RenderTargets.hpp"
#include "platform/window/NativeWindow.hpp"
#include "platform/window/PresentTarget.hpp"

namespace pex {

namespace {

constexpr uint32_t kBufferUsage = 0x30;  // shader input and render-target output
// ResizeBuffers takes the chain's flags anew, so this value is passed there as well as at
// creation.
constexpr uint32_t kAllowModeSwitch = 2;
constexpr uint32_t kNoWindowChanges = 3;  // no message watching, no Alt+Enter
constexpr int32_t kOccludedSleepMs = 13;
constexpr int32_t kVideoCodecH264 = 7;
// The shortest gap between GIF frames, which caps a GIF at about 16 frames a second.
constexpr int32_t kGifFrameMs = 60;
constexpr Key kPrintScreen{0, 0, 0x2C};
constexpr Key kControl{0, 0, 0x11};

// Guards g_sleep, which SetSleep may replace while SleepMs reads it.
std::mutex g_seamMutex;
std::function<void(int32_t)> g_sleep;

// The function is copied under the lock and called outside it, so a long sleep does not block
// SetSleep, and a replacement may itself call SetSleep without deadlock.
void SleepMs(int32_t ms) {
    std::function<void(int32_t)> sleep;
    {
        std::lock_guard lock(g_seamMutex);
        sleep = g_sleep;
    }
    if (sleep) {
        sleep(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Stops at the terminator or at the end of the array, whichever comes first; the length test has
// to come first so that a completely filled array is not read past its end.
String DescriptionText(const gpu::AdapterDesc& desc) {
    size_t length = 0;
    while (length < std::size(desc.Description) && desc.Description[length] != u'\0') ++length;
    return String(desc.Description, length);
}

// The captured frame at a writer's size: itself, or resized into `scratch`.
const Image& FrameOfSize(const Image& captured, Image& scratch, const Size& size) {
    // The result refers to captured or to scratch, never to a new image, so it holds only until
    // one of them is changed.
    if (captured.size() == size) return captured;
    ResizeImage(captured, scratch, size, Interpolation::Nearest);
    return scratch;
}

// Null while the engine or its graphics component does not exist, which turns the ScreenCapture
// calls into no-ops.
D3D11SwapChain* SwapChainOfEngine() {
    if (g_engine == nullptr || PexilEngine::GetGraphics() == nullptr) return nullptr;
    return PexilEngine::GetGraphics()->getSwapChain();
}

}  // namespace

namespace SwapChainSeam {
// An empty function brings back the real sleep.
void SetSleep(std::function<void(int32_t)> sleep) {
    std::lock_guard lock(g_seamMutex);
    g_sleep = std::move(sleep);
}
}  // namespace SwapChainSeam

// Picks the mode of exactly this size whose refresh rate is nearest 60 Hz, or null when no size
// matches. The result points into modes, so it is good only while that vector is unchanged.
const gpu::ModeDesc* ChooseDisplayMode(const std::vector<gpu::ModeDesc>& modes, const Size& size) {
    const gpu::ModeDesc* best = nullptr;
    double bestScore = 9999.9;
    for (const gpu::ModeDesc& mode : modes) {
        if (int64_t(mode.Width) != size.x || int64_t(mode.Height) != size.y) continue;
        const double rate =
            mode.RefreshRate.Denominator != 0 ? double(mode.RefreshRate.Numerator) / mode.RefreshRate.Denominator : 0.0;
        // The penalty only separates modes of practically equal rate. At 60/1 Hz, scaling 2 scores
        // 0, scaling 0 scores 0.0001 and scaling 1 scores 0.0002, while 60000/1001 Hz scores about
        // 0.06 and loses to all three. On an exact tie the earlier mode stays, because the
        // comparison is strict.
        double penalty = 0.0;
        if (mode.Scaling == 0) penalty = 0.0001;
        if (mode.Scaling == 1) penalty = 0.0002;
        const double score = std::fabs(60.0 - rate) + penalty;
        if (score < bestScore) {
            bestScore = score;
            best = &mode;
        }
    }
    return best;
}

D3D11SwapChain::~D3D11SwapChain() { release(); }

// The graphics component must already exist, as its device is fetched without a null test. A
// missing window is tolerated: the handle is then null and the cursor is not confined.
bool D3D11SwapChain::create(const Size& size, bool windowed) {
    void* window = g_engine != nullptr && PexilEngine::GetWindow() != nullptr ? PexilEngine::GetWindow()->getHandle()
                                                                              : nullptr;
    D3D11Device* device = PexilEngine::GetGraphics()->getDevice();
    if (device == nullptr) return false;
    m_device = device->device();
    m_context = device->context();

    // From the device the code climbs to its adapter and from there to the factory, because DXGI
    // wants the chain made by the factory that the device came from.
    gpu::Ref<gpu::DxgiDevice> dxgiDevice;
    if (m_device == nullptr || gpu::Failed(m_device->QueryInterface(dxgiDevice.out()))) {
        Logger::WriteLiteral(LogLevel::fail, u"DXGI の作成に失敗しました。");
        return false;
    }
    gpu::Ref<gpu::Adapter> adapter;
    if (gpu::Failed(dxgiDevice->GetAdapter(adapter.out())) || !adapter) {
        Logger::WriteLiteral(LogLevel::fail, u"DXGI アダプターの取得に失敗しました。");
        return false;
    }
    gpu::AdapterDesc adapterDesc;
    // The description serves only the log, so failing to read it does not stop creation.
    if (gpu::Succeeded(adapter->GetDesc(&adapterDesc))) {
        Logger::Write(LogLevel::info, String(u"使用するグラフィックスアダプター: ") + DescriptionText(adapterDesc));
    }

    output_.reset();
    if (gpu::Failed(adapter->EnumOutputs(0, output_.out())) || !output_) {
        // Not fatal: the mode list matters only when full screen is asked for.
        Logger::WriteLiteral(LogLevel::fail, u"failed: EnumOutputs");
    } else {
        uint32_t count = 0;
        // The first call, with a null array, yields the count; the second fills the array. The
        // second call may report fewer modes, hence the resize after it.
        if (gpu::Succeeded(output_->GetDisplayModeList(gpu::Format::R8G8B8A8_Unorm, 0, &count, nullptr))) {
            displayModes_.resize(count);
            if (gpu::Failed(
                    output_->GetDisplayModeList(gpu::Format::R8G8B8A8_Unorm, 0, &count, displayModes_.data()))) {
                return false;
            }
            displayModes_.resize(count);
        }
    }

    gpu::Ref<gpu::Factory> factory;
    if (gpu::Failed(adapter->GetParent(factory.out())) || !factory) {
        Logger::WriteLiteral(LogLevel::fail, u"DXGI ファクトリーの取得に失敗しました。");
        return false;
    }

    desc_ = gpu::SwapChainDesc{};
    desc_.BufferDesc.Width = uint32_t(size.x);
    desc_.BufferDesc.Height = uint32_t(size.y);
    desc_.BufferDesc.RefreshRate = {0, 1};
    desc_.BufferDesc.Format = gpu::Format::R8G8B8A8_Unorm;
    desc_.BufferDesc.ScanlineOrdering = 0;
    desc_.BufferDesc.Scaling = 0;
    desc_.SampleDesc = {1, 0};
    desc_.BufferUsage = kBufferUsage;
    desc_.BufferCount = 1;
    desc_.OutputWindow = platform::PresentTargetForWindow(window);
    // Created windowed even for full screen; the switch is made below through SetFullscreenState,
    // once the chain exists.
    desc_.Windowed = true;
    desc_.SwapEffect = 0;
    desc_.Flags = kAllowModeSwitch;

    if (!windowed) {
        if (const gpu::ModeDesc* mode = ChooseDisplayMode(displayModes_, size)) {
            // Replaces the whole buffer description, including refresh rate and scaling. Without a
            // matching mode the plain description above stays in use.
            desc_.BufferDesc = *mode;
        }
    }

    m_swapChain.reset();
    if (gpu::Failed(factory->CreateSwapChain(m_device, &desc_, m_swapChain.out())) || !m_swapChain) {
        Logger::WriteLiteral(LogLevel::fail, u"スワップチェーンの作成に失敗しました。");
        return false;
    }

    if (!windowed) {
        // Full screen keeps the cursor inside the screen.
        if (window != nullptr) platform::ConfineCursor(0, 0, size.x, size.y);
        m_swapChain->SetFullscreenState(true, nullptr);
        // The switch may change the chain, so the buffer count and format are read back and handed
        // to ResizeBuffers, and desc_ takes them over for later resizeTarget calls.
        gpu::SwapChainDesc current;
        if (gpu::Failed(m_swapChain->GetDesc(&current))) {
            Logger::WriteLiteral(LogLevel::fail, u"failed : m_swapChain->GetDesc()");
            return false;
        }
        if (gpu::Failed(m_swapChain->ResizeBuffers(current.BufferCount, uint32_t(size.x), uint32_t(size.y),
                                                   current.BufferDesc.Format, kAllowModeSwitch))) {
            Logger::WriteLiteral(LogLevel::fail, u"failed : m_swapChain->ResizeBuffers()");
            return false;
        }
        desc_ = current;
    }

    if (gpu::Failed(factory->MakeWindowAssociation(desc_.OutputWindow, kNoWindowChanges))) {
        Logger::WriteLiteral(LogLevel::fail, u"failed: MakeWindowAssociation");
        return false;
    }
    return true;
}

// False means there is no chain or Present itself failed; trouble with capturing or saving still
// returns true.
bool D3D11SwapChain::present() {
    if (!m_swapChain) return false;
    const gpu::HResult result = m_swapChain->Present(syncInterval_, 0);
    if (gpu::Failed(result)) {
        Logger::WriteLiteral(LogLevel::error, u"D3D11SwapChain::present() : m_swapChain->Present() Failed");
        return false;
    }
    // Occluded is a success code, so it gets past the test above. The short sleep keeps the frame
    // loop from spinning while nothing is visible.
    if (result == gpu::kOccluded) SleepMs(kOccludedSleepMs);
    // captureImage_ now shows an older frame; captureScreen sets the flag again after a new copy.
    captured_ = false;

    // Print Screen alone asks for a screenshot, with Control it toggles recording, so one press
    // never does both. Both checks stand before the capture below, so a request or recording
    // started here already gets this frame.
    if (screenshotKeyEnabled_ && kPrintScreen.down() && !kControl.pressed()) {
        ScreenCapture::SaveCurrentFrame();
    }
    if (recordingKeyEnabled_ && kControl.pressed() && kPrintScreen.down()) {
        if (videoWriter_.isOpened()) {
            ScreenCapture::EndRecording();
        } else {
            ScreenCapture::BeginRecording(Window::Size());
        }
    }

    // Milliseconds since the last GIF frame.
    int32_t gifElapsed = kGifFrameMs;
    // A stopped stopwatch leaves the elapsed time at 60 ms, so the first frame of a GIF is due at
    // once. The subtraction is unsigned to survive the tick counter wrapping: from 0xFFFFFFF0 to
    // 0x00000010 gives 32 ms.
    if (gifStopwatch_.running) {
        gifElapsed = gifStopwatch_.paused ? gifStopwatch_.accumulatedMs
                                          : int32_t(TickMilliseconds() - uint32_t(gifStopwatch_.startMs)) +
                                                gifStopwatch_.accumulatedMs;
    }
    const bool gifFrameDue = gifWriter_.isOpened() && gifElapsed >= kGifFrameMs;

    // Reading the back buffer is costly, so frames that nobody wants leave here.
    if (!screenshotRequest_ && !gifFrameDue && !videoWriter_.isOpened()) return true;

    // A frame that cannot be captured is logged by captureScreen and skipped:
    // a screenshot or a recording never ends the program.
    if (captureScreen()) {
        // A screenshot that cannot be saved (a read-only folder, a full disk)
        // is said once and costs nothing more: the frame goes on.
        if (screenshotRequest_ && !screenshotRequest_->empty() && !captureImage_.save(*screenshotRequest_)) {
            Logger::Write(LogLevel::fail, u"Core11SwapChain::present() : スクリーンショット \"" + *screenshotRequest_ +
                                              u"\" の保存に失敗しました。");
        }
        if (gifFrameDue) {
            // Restarted before writing, so that the time spent encoding counts towards the next
            // frame's delay.
            gifStopwatch_ = {int32_t(TickMilliseconds()), 0, true, false};
            // GIF delays are in hundredths of a second and the division drops up to 9 ms. Adding 0
            // or 1 at random roughly evens that out over many frames: 67 ms becomes 6 or 7.
            const int32_t jitter = std::uniform_int_distribution<int32_t>(0, 1)(GetDefaultRNG());
            gifWriter_.writeFrame(FrameOfSize(captureImage_, gifFrameImage_, gifWriter_.size()),
                                  gifElapsed / 10 + jitter);
        }
        // A frame that cannot be written (a full disk) ends the recording, so
        // that the file is closed with what it holds and no later frame is
        // converted for nothing.
        if (videoWriter_.isOpened() &&
            !videoWriter_.writeFrame(FrameOfSize(captureImage_, videoFrameImage_, videoWriter_.size()))) {
            Logger::WriteLiteral(LogLevel::fail, u"Core11SwapChain::present() : m_videoWriter.writeFrame() failed.");
            videoWriter_.close();
        }
    }
    // Dropped whether or not the capture or save worked, so each request gets a single attempt.
    screenshotRequest_.reset();
    return true;
}

// The CPU cannot map the back buffer, so its pixels go through a staging texture: copied on the
// GPU, mapped, then copied row by row or at once into captureImage_. Returns false without setting
// captured_ if any step fails.
bool D3D11SwapChain::captureScreen() {
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    D3D11RenderTarget* targets = graphics != nullptr ? graphics->getRenderTarget() : nullptr;
    IPexilTexture* textures = PexilEngine::GetTexture();
    if (targets == nullptr || textures == nullptr || m_device == nullptr || m_context == nullptr) return false;
    gpu::Texture2D* backBuffer = textures->getTexture2D(targets->backBuffer().id());
    if (backBuffer == nullptr) return false;

    // The staging copy follows the back buffer itself, so that the copy
    // always matches it.
    gpu::Texture2DDesc backDesc;
    backBuffer->GetDesc(&backDesc);
    const uint32_t width = backDesc.Width;
    const uint32_t height = backDesc.Height;
    // The staging texture is kept between frames and remade only when the back buffer changes
    // size, since CopyResource needs equal dimensions.
    if (width != captureWidth_ || height != captureHeight_ || !captureTexture_) {
        captureTexture_.reset();
        gpu::Texture2DDesc desc;
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = gpu::Format::R8G8B8A8_Unorm;
        desc.SampleDesc = {1, 0};
        desc.Usage = gpu::Usage::Staging;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = gpu::CpuAccess::Read;
        desc.MiscFlags = 0;
        if (gpu::Failed(m_device->CreateTexture2D(&desc, nullptr, captureTexture_.out())) || !captureTexture_) {
            captureTexture_.reset();
            // Zero sizes go with the missing texture, so the next capture tries to make it again.
            captureWidth_ = captureHeight_ = 0;
            Logger::WriteLiteral(LogLevel::fail,
                                 u"Core11SwapChain::captureScreen() : m_device->CreateTexture2D() failed.");
            return false;
        }
        captureWidth_ = width;
        captureHeight_ = height;
    }

    m_context->CopyResource(captureTexture_.get(), backBuffer);
    captureImage_.resize(width, height);

    gpu::MappedSubresource mapped;
    // Without flags, a read Map waits until the GPU has finished the copy.
    if (gpu::Failed(m_context->Map(captureTexture_.get(), 0, gpu::MapType::Read, 0, &mapped)) ||
        mapped.pData == nullptr) {
        Logger::WriteLiteral(LogLevel::fail, u"Core11SwapChain::captureScreen() : m_context->Map) failed.");
        return false;
    }
    const size_t rowBytes = size_t(width) * 4;
    auto* dst = reinterpret_cast<uint8_t*>(captureImage_.data());
    const auto* src = static_cast<const uint8_t*>(mapped.pData);
    // Drivers may pad rows. At width 1366 a row is 5464 bytes; if RowPitch is 5632, one block copy
    // would shift each row after the first, so rows are copied singly.
    if (mapped.RowPitch == rowBytes) {
        std::memcpy(dst, src, rowBytes * height);
    } else {
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(dst + rowBytes * y, src + size_t(mapped.RowPitch) * y, rowBytes);
        }
    }
    // Must happen before the next CopyResource into this texture.
    m_context->Unmap(captureTexture_.get(), 0);
    captured_ = true;
    return true;
}

// Adjusts the window or display mode first, then the buffers. DXGI refuses ResizeBuffers while
// references to the old back buffer remain, so callers have to release theirs beforehand.
bool D3D11SwapChain::resizeTarget(const Size& size) {
    if (!m_swapChain) return false;
    desc_.BufferDesc.Width = uint32_t(size.x);
    desc_.BufferDesc.Height = uint32_t(size.y);
    if (gpu::Failed(m_swapChain->ResizeTarget(&desc_.BufferDesc))) {
        Logger::WriteLiteral(LogLevel::fail,
                             u"Core11SwapChain::resizeTarget() : m_swapChain->ResizeTarget() failed.");
        return false;
    }
    if (gpu::Failed(m_swapChain->ResizeBuffers(desc_.BufferCount, uint32_t(size.x), uint32_t(size.y),
                                               desc_.BufferDesc.Format, kAllowModeSwitch))) {
        Logger::WriteLiteral(LogLevel::fail,
                             u"Core11SwapChain::resizeTarget() : m_swapChain->ResizeBuffers() failed.");
        return false;
    }
    return true;
}

// The first request before a capture wins and later ones are ignored. An empty optional requests
// nothing, whereas an empty path still causes a capture but saves no file.
void D3D11SwapChain::requestScreenshot(const Optional<String>& path) {
    if (!screenshotRequest_) screenshotRequest_ = path;
}

// A recording in progress is left as it is and the call returns false. The size need not match the
// screen: present scales each frame to the writer's size.
bool D3D11SwapChain::beginRecording(const String& path, const Size& size) {
    if (videoWriter_.isOpened() || size.x < 1 || size.y < 1) return false;
    return videoWriter_.open(path, size, kVideoCodecH264, VideoFrameRate{1, 60});
}

void D3D11SwapChain::endRecording() {
    if (videoWriter_.isOpened()) videoWriter_.close();
}

// May be called repeatedly, as the destructor does after an explicit release: every step tests or
// resets its member.
void D3D11SwapChain::release() {
    if (gifWriter_.isOpened()) {
        gifWriter_.close();
        // Stopped again, so that a later GIF gets its first frame immediately.
        gifStopwatch_ = Stopwatch();
    }
    if (videoWriter_.isOpened()) videoWriter_.close();
    // DXGI does not allow a chain to be released while full screen, so this has to precede the
    // reset below.
    if (m_swapChain) m_swapChain->SetFullscreenState(false, nullptr);
    videoFrameImage_ = Image();
    videoWriter_ = VideoWriter();
    gifFrameImage_ = Image();
    gifWriter_ = AnimatedGIFWriter();
    captureImage_ = Image();
    captureTexture_.reset();
    captureWidth_ = captureHeight_ = 0;
    screenshotRequest_.reset();
    m_swapChain.reset();
    displayModes_.clear();
    output_.reset();
}

namespace ScreenCapture {

// The name is the local pattern of date, time and milliseconds, so two captures within the same
// millisecond would share a path.
String DefaultPath(const char16_t* extension) {
    return FileSystem::InitialPath() + u"/Screenshot/" + DateTime::Now().format(u"yyyyMMdd-HHmmss-SSS") + extension;
}

// Only queues the request; the file is written by a later step of present. A default name is
// therefore stamped with the time of the request, not of the save.
void SaveCurrentFrame(const String& path) {
    if (D3D11SwapChain* swapChain = SwapChainOfEngine()) {
        swapChain->requestScreenshot(path.empty() ? DefaultPath(u".png") : path);
    }
}

void SaveCurrentFrame() { SaveCurrentFrame(String()); }

// False when there is no swap chain, a recording is already open, the size is below 1 in either
// direction, or the writer cannot open the file.
bool BeginRecording(const String& path, const Size& size) {
    D3D11SwapChain* swapChain = SwapChainOfEngine();
    if (swapChain == nullptr) return false;
    return swapChain->beginRecording(path.empty() ? DefaultPath(u".mp4") : path, size);
}

bool BeginRecording(const Size& size) { return BeginRecording(String(), size); }

void EndRecording() {
    if (D3D11SwapChain* swapChain = SwapChainOfEngine()) swapChain->endRecording();
}

}  // namespace ScreenCapture

}  // namespace pex
