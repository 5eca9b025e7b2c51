#pragma once
// A virtual X server of a test's own (Xvfb on a free display), a small window
// manager for it, and a few looks at the server from a connection of the
// test's own. Xlib stays inside XServer.cpp: its macros clash with our names.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pex::test {

// Xvfb, 1280 x 800 at 24 bits, on the first free display; ended with the object.
class VirtualX {
public:
    VirtualX();
    ~VirtualX();
    VirtualX(const VirtualX&) = delete;
    VirtualX& operator=(const VirtualX&) = delete;

    // False when Xvfb is not installed or did not start.
    bool ok() const { return !display_.empty(); }
    // ":N".
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct FrameExtents {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
};

// A window manager that draws nothing but tells each window the frame it
// would draw (_NET_FRAME_EXTENTS, also when asked before the window is shown)
// and places windows as a manager that puts them in such a frame does: a
// requested position is the frame's, the window lies inside it.
class FakeWindowManager {
public:
    FakeWindowManager(const std::string& display, FrameExtents frame);
    ~FakeWindowManager();
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;

    // False when it could not become the display's window manager.
    bool ok() const { return ok_; }
    // How many times a window asked for its frame before being shown.
    int32_t frameRequests() const { return requests_.load(); }

private:
    void run(std::string display);

    FrameExtents frame_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    bool ok_ = false;
    std::atomic<int32_t> requests_{0};
};

struct TopLevel {
    uint64_t id = 0;
    int32_t x = 0, y = 0;  // the window's own top-left on the screen
    int32_t width = 0, height = 0;
    bool viewable = false;
};

// Takes the display's clipboard on a connection of its own and never answers
// anyone who asks for it (an owner that hangs).
class SilentSelectionOwner {
public:
    explicit SilentSelectionOwner(const std::string& display);
    ~SilentSelectionOwner();
    SilentSelectionOwner(const SilentSelectionOwner&) = delete;
    SilentSelectionOwner& operator=(const SilentSelectionOwner&) = delete;
    bool ok() const { return owns_; }

private:
    void* display_ = nullptr;
    bool owns_ = false;
};

// Sends the clipboard's owner a request for `target` in the name of a window
// that does not exist (as a requestor that went away before the answer);
// false when nobody owns the clipboard.
bool AskForSelectionFromNoWindow(const std::string& display, const char* target);

// The first top-level window of the given size on the display.
std::optional<TopLevel> FindTopLevel(const std::string& display, int32_t width, int32_t height);
// What the server shows of a window: 0xRRGGBB a pixel, rows top first; empty
// when the window cannot be read. Call it while a FakeWindowManager lives:
// its error handler keeps a failed read from ending the process.
std::vector<uint32_t> WindowPixels(const std::string& display, uint64_t window, int32_t width, int32_t height);
// Moves the pointer to a point of the screen, as the mouse would.
bool WarpPointer(const std::string& display, int32_t x, int32_t y);

}  // namespace pex::test
