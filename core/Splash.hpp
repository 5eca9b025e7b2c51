#pragma once
// The splash component (engine slot 4): shows the embedded splash picture
// (resource 101) in a borderless window with per-pixel alpha in the middle of
// the screen while the engine starts. The window lives on a thread of its own
// and fades in until close() is called at the first frame.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Engine.hpp"
#include "image/Image.hpp"
#include "platform/splash/SplashWindow.hpp"

namespace pex {

class IPexilSplash : public IPexilComponent {
public:
    static IPexilSplash* Create();
    // Starts the splash thread.
    virtual void start() = 0;
    // Ends the splash and waits until its window is gone; returns at once
    // when no splash runs.
    virtual void close() = 0;
};

class CSplash final : public IPexilSplash {
public:
    ~CSplash() override;
    void start() override;
    void close() override;

private:
    void stop();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Wakes the splash thread from its wait between turns when it is stopped.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};

// The constant alpha the window first shows with, and the next one of the
// fade (20 more each turn, up to 255).
inline constexpr int32_t kSplashFirstAlpha = 15;
int32_t NextSplashAlpha(int32_t alpha);

// The image's pixels premultiplied by their alpha (each channel c x a / 255,
// truncated), in blue, green, red, alpha byte order.
std::vector<uint8_t> PremultipliedBGRA(const Image& image);

// Test seam: where the splash thread gets its window (null restores the
// desktop's).
namespace SplashSeam {
using WindowFactory = std::function<std::unique_ptr<platform::SplashWindow>()>;
void SetWindowFactory(WindowFactory factory);
}  // namespace SplashSeam

}  // namespace pex
