#pragma once
// The drag-and-drop component (engine slot 21): collects the files dropped
// onto the main window. Drops arrive on the window thread (the window
// procedure calls onDropFiles); the application takes the paths on the main
// thread. The list and the drop position are shared under one mutex.

#include <atomic>
#include <mutex>

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"

namespace pex {

namespace platform {
struct DropFiles;
}

class IPexilDragdrop : public IPexilComponent {
public:
    static IPexilDragdrop* Create();
    // Start-up: remembers the main window.
    virtual bool init() = 0;
    virtual bool isAccepted() = 0;
    // Off discards the paths not yet taken; the window stops taking drops.
    virtual void setAccept(bool accept) = 0;
    virtual bool hasItems() = 0;
    // The paths dropped since the last call, oldest first; the list is left empty.
    virtual Array<FilePath> takeFilePaths() = 0;
    // Where the last drop happened, in client coordinates.
    virtual Point getDropPos() = 0;
    // Window thread: files were dropped on the main window.
    virtual void onDropFiles(const platform::DropFiles* drop) = 0;
    virtual void clear() = 0;
};

class CDragdrop final : public IPexilDragdrop {
public:
    bool init() override;
    bool isAccepted() override;
    void setAccept(bool accept) override;
    bool hasItems() override;
    Array<FilePath> takeFilePaths() override;
    Point getDropPos() override;
    void onDropFiles(const platform::DropFiles* drop) override;
    void clear() override;

private:
    void* window_ = nullptr;
    std::mutex mutex_;
    Array<FilePath> filePaths_;
    Point dropPos_;
    std::atomic<bool> accept_{true};
};

}  // namespace pex
