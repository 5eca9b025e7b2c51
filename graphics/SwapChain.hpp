#pragma once
// The swap chain of the main window: creation, present, resize, and the two
// capture features served after each present (PrintScreen saves a PNG
// screenshot, Ctrl+PrintScreen starts and stops a screen recording).

#include <cstdint>
#include <functional>
#include <vector>

#include "audio/AnimatedGIFWriter.hpp"
#include "audio/VideoWriter.hpp"
#include "core/Geometry.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"
#include "image/Image.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

class D3D11SwapChain {
public:
    D3D11SwapChain() = default;
    ~D3D11SwapChain();
    D3D11SwapChain(const D3D11SwapChain&) = delete;
    D3D11SwapChain& operator=(const D3D11SwapChain&) = delete;

    bool create(const Size& size, bool windowed);
    bool present();
    bool resizeTarget(const Size& size);
    // Copies the presented back buffer into the captured image.
    bool captureScreen();
    // Kept only when no request is pending; an empty path captures but saves nothing.
    void requestScreenshot(const Optional<String>& path);
    bool beginRecording(const String& path, const Size& size);
    void endRecording();
    void release();

    gpu::SwapChain* swapChain() const { return m_swapChain.get(); }
    const gpu::SwapChainDesc& desc() const { return desc_; }
    Size size() const { return {int32_t(desc_.BufferDesc.Width), int32_t(desc_.BufferDesc.Height)}; }
    const std::vector<gpu::ModeDesc>& displayModes() const { return displayModes_; }
    const Image& capturedImage() const { return captureImage_; }
    bool isCaptured() const { return captured_; }
    bool isRecording() const { return videoWriter_.isOpened(); }
    void setScreenshotKeyEnabled(bool enabled) { screenshotKeyEnabled_ = enabled; }
    void setRecordingKeyEnabled(bool enabled) { recordingKeyEnabled_ = enabled; }
    // The GIF recording: a handle sharing the swap chain's writer. While it is
    // open, each present at least 60 ms after the last GIF frame adds one.
    AnimatedGIFWriter gifWriter() const { return gifWriter_; }

private:
    gpu::Device* m_device = nullptr;
    gpu::DeviceContext* m_context = nullptr;
    gpu::Ref<gpu::Output> output_;
    std::vector<gpu::ModeDesc> displayModes_;
    gpu::Ref<gpu::SwapChain> m_swapChain;
    gpu::SwapChainDesc desc_{};
    uint8_t syncInterval_ = 1;
    Optional<String> screenshotRequest_;
    uint32_t captureWidth_ = 0, captureHeight_ = 0;
    gpu::Ref<gpu::Texture2D> captureTexture_;
    Image captureImage_;
    bool captured_ = false;
    bool screenshotKeyEnabled_ = true;
    bool recordingKeyEnabled_ = true;
    AnimatedGIFWriter gifWriter_;
    struct Stopwatch {
        int32_t startMs = 0;
        int32_t accumulatedMs = 0;
        bool running = false;
        bool paused = true;
    } gifStopwatch_;
    Image gifFrameImage_;
    VideoWriter videoWriter_;
    Image videoFrameImage_;
};

// The full-screen display mode for `size`: among the modes of exactly that
// size, the one closest to 60 Hz, stretched before unspecified before
// centred; the first of equal modes wins. Null when no mode has that size.
const gpu::ModeDesc* ChooseDisplayMode(const std::vector<gpu::ModeDesc>& modes, const Size& size);

// Screenshots and recordings for application code. An empty path means
// "<initial path>/Screenshot/yyyyMMdd-HHmmss-SSS" with ".png" or ".mp4".
namespace ScreenCapture {
void SaveCurrentFrame(const String& path);
void SaveCurrentFrame();
bool BeginRecording(const String& path, const Size& size);
bool BeginRecording(const Size& size);
void EndRecording();
// The default file name for the extension (".png", ".mp4").
String DefaultPath(const char16_t* extension);
}  // namespace ScreenCapture

// Test seam: the sleep of an occluded present (milliseconds). Null restores it.
namespace SwapChainSeam {
void SetSleep(std::function<void(int32_t milliseconds)> sleep);
}

}  // namespace pex
