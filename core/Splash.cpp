#include "core/Splash.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

#include "core/FileSystem.hpp"
#include "core/Logger.hpp"

namespace pex {

namespace {

constexpr const char16_t* kSplashPath = u"/101";
constexpr auto kTurn = std::chrono::milliseconds(10);

std::mutex g_factoryMutex;
SplashSeam::WindowFactory g_factory;

std::unique_ptr<platform::SplashWindow> MakeWindow() {
    {
        std::lock_guard lock(g_factoryMutex);
        if (g_factory) return g_factory();
    }
    return platform::CreateSplashWindow();
}

// Draws with the constant alpha, then handles one waiting event.
void Apply(platform::SplashWindow& window, int32_t alpha) {
    window.setAlpha(uint8_t(alpha));
    window.pumpOne();
}

void SplashThread(std::atomic<bool>* stop, std::mutex* wakeMutex, std::condition_variable* wake) {
    if (!FileSystem::Exists(kSplashPath)) {
        stop->exchange(true);
        return;
    }
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    {
        const Image image{FilePath(kSplashPath)};
        if (image.isEmpty()) {
            Logger::WriteLiteral(LogLevel::fail, u"スプラッシュ画像のロードに失敗しました。");
            return;
        }
        width = int32_t(image.width());
        height = int32_t(image.height());
        pixels = PremultipliedBGRA(image);
    }

    std::unique_ptr<platform::SplashWindow> window = MakeWindow();
    const platform::SplashOpenResult opened =
        window ? window->open(width, height, std::move(pixels)) : platform::SplashOpenResult::Failed;
    if (opened == platform::SplashOpenResult::NoDisplay) {
        // Nowhere to show it (a run without a display): skipped like a
        // missing picture.
        stop->exchange(true);
        return;
    }
    if (opened != platform::SplashOpenResult::Ok) {
        Logger::WriteLiteral(LogLevel::error, u"スプラッシュウィンドウクラスの登録に失敗しました。");
        return;
    }

    int32_t alpha = kSplashFirstAlpha;
    Apply(*window, alpha);
    window->show();
    while (!stop->load()) {
        if (alpha < 255) {
            alpha = NextSplashAlpha(alpha);
            Apply(*window, alpha);
        }
        if (!window->pumpOne()) break;
        // The first frame waits for the splash to go: a stop ends the wait.
        std::unique_lock lock(*wakeMutex);
        wake->wait_for(lock, kTurn, [stop] { return stop->load(); });
    }
}

}  // namespace

IPexilSplash* IPexilSplash::Create() { return new CSplash(); }

int32_t NextSplashAlpha(int32_t alpha) { return alpha < 255 ? std::min(alpha + 20, 255) : alpha; }

std::vector<uint8_t> PremultipliedBGRA(const Image& image) {
    std::vector<uint8_t> out(image.pixels().size() * 4);
    uint8_t* p = out.data();
    for (const Color& c : image.pixels()) {
        *p++ = uint8_t(c.b * c.a / 255);
        *p++ = uint8_t(c.g * c.a / 255);
        *p++ = uint8_t(c.r * c.a / 255);
        *p++ = c.a;
    }
    return out;
}

CSplash::~CSplash() { stop(); }

void CSplash::start() {
    if (thread_.joinable()) return;
    try {
        thread_ = std::thread(SplashThread, &stop_, &wakeMutex_, &wake_);
    } catch (const std::system_error&) {
        // No thread, no splash; start-up goes on.
    }
}

void CSplash::close() { stop(); }

void CSplash::stop() {
    {
        std::lock_guard lock(wakeMutex_);
        stop_.exchange(true);
    }
    wake_.notify_all();
    // Only a started thread is joined: with the splash switched off there is
    // none, and the first frame and the shut-down still call close.
    if (thread_.joinable()) thread_.join();
}

namespace SplashSeam {
void SetWindowFactory(WindowFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}
}  // namespace SplashSeam

}  // namespace pex
