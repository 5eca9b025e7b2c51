/*
 * Shows finished RGBA frames in the main window through SDL's window surface. A caller's present
 * copies the frame into a buffer under a mutex and posts a blit, which the window thread later
 * runs to draw it. Frames that arrive before that blit runs replace the waiting one, so a slow
 * window thread skips frames rather than queueing them. State is read from the window snapshot and
 * needs no trip to the window thread.
 */
#include "platform/window/PresentTarget.hpp"

#include <SDL.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/window/NativeWindow.hpp"
#include "platform/window/WindowThread.hpp"

// Last: it brings Xlib and its macros.
#include <SDL_syswm.h>

namespace pex::platform {

namespace {

class WindowPresentTarget final : public gpu::PresentTarget {
public:
    gpu::HResult state() override {
        const WindowSnapshot window = GetWindowSnapshot();
        if (!window.exists) return gpu::kFail;
        return window.minimized ? gpu::kOccluded : gpu::kOk;
    }

    // The X11 window of the main window (asked on the window thread), 0 under
    // any other video driver.
    uint64_t nativeWindow() override {
        uint64_t id = 0;
        auto ask = [&id] {
            auto* window = static_cast<SDL_Window*>(MainWindowHandle());
            SDL_SysWMinfo info;
            // SDL_GetWindowWMInfo fails unless the version is filled in first.
            SDL_VERSION(&info.version);
            if (window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
                id = uint64_t(info.info.x11.window);
        };
        if (IsWindowThread())
            ask();
        else
            RunOnWindowThread(ask);
        // The lambda writes to this local by reference, so the call above must not return before
        // it has run.
        return id;
    }

    gpu::HResult present(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t pitch) override {
        if (const gpu::HResult r = state(); r != gpu::kOk) return r;
        if (rgba == nullptr || width == 0 || height == 0 || pitch < width * 4) return gpu::kOk;

        bool post = false;
        {
            std::lock_guard lock(mutex_);
            const size_t rowBytes = size_t(width) * 4;
            pending_.resize(rowBytes * height);
            // Drops the row padding: with width 100 and pitch 512, row 2 is read at byte 1024 and
            // written at 800.
            for (uint32_t y = 0; y < height; ++y) {
                std::memcpy(pending_.data() + rowBytes * y, rgba + size_t(pitch) * y, rowBytes);
            }
            pendingWidth_ = width;
            pendingHeight_ = height;
            // One blit waits in the queue at most; it shows the newest frame.
            post = !blitQueued_;
            blitQueued_ = true;
        }
        if (post) PostToWindowThread([this] { blit(); });
        return gpu::kOk;
    }

private:
    // Window thread.
    void blit() {
        uint32_t width = 0, height = 0;
        {
            std::lock_guard lock(mutex_);
            // Swapping keeps the lock short and recycles both buffers; afterwards shown_ is used
            // by the window thread alone, so drawing needs no lock.
            shown_.swap(pending_);
            width = pendingWidth_;
            height = pendingHeight_;
            blitQueued_ = false;
        }
        auto* window = static_cast<SDL_Window*>(MainWindowHandle());
        if (window == nullptr || shown_.empty()) return;
        SDL_Surface* target = SDL_GetWindowSurface(window);
        if (target == nullptr) return;
        SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(shown_.data(), int(width), int(height), 32,
                                                                int(width * 4), SDL_PIXELFORMAT_RGBA32);
        if (frame == nullptr) return;
        // Copies the pixels as they are; blending by alpha would let the old window contents show
        // through.
        SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
        if (target->w == int(width) && target->h == int(height)) {
            SDL_BlitSurface(frame, nullptr, target, nullptr);
        } else {
            // The window changed size and the buffers follow with the next frame.
            SDL_BlitScaled(frame, nullptr, target, nullptr);
        }
        // Frees only the surface header, as the pixels belong to shown_.
        SDL_FreeSurface(frame);
        SDL_UpdateWindowSurface(window);
    }

    std::mutex mutex_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> shown_;
    uint32_t pendingWidth_ = 0, pendingHeight_ = 0;
    bool blitQueued_ = false;
};

// Posted blits keep a pointer to this object, so it has static lifetime.
WindowPresentTarget& MainTarget() {
    static WindowPresentTarget target;
    return target;
}

}  // namespace

gpu::PresentTarget* PresentTargetForWindow(void* windowHandle) {
    return windowHandle != nullptr ? &MainTarget() : nullptr;
}

}  // namespace pex::platform
