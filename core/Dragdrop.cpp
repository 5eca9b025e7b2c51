/*
 * Gathers dropped file paths on one thread until another takes them. onDropFiles appends to a list
 * and records the position, and takeFilePaths empties that list in one step. The acceptance flag
 * is changed and, for drops, checked under the same mutex as the list, so no path can slip in
 * after acceptance is turned off.
 */
#include "core/Dragdrop.hpp"

#include "core/FileSystem.hpp"
#include "core/Window.hpp"
#include "platform/window/Clipboard.hpp"
#include "platform/window/InputState.hpp"
#include "platform/window/Messages.hpp"

namespace pex {

namespace {
constexpr int32_t kWindowSlot = 17;
}  // namespace

IPexilDragdrop* IPexilDragdrop::Create() { return new CDragdrop(); }

bool CDragdrop::init() {
    window_ = PexilEngine::IsAlive(kWindowSlot) ? PexilEngine::GetWindow()->getHandle() : nullptr;
    return true;
}

bool CDragdrop::isAccepted() { return accept_; }

void CDragdrop::setAccept(bool accept) {
    if (accept == accept_) return;
    {
        // Switching the flag and emptying the list under one lock means a concurrent drop is
        // either added before and discarded here, or sees the flag off and adds nothing.
        std::lock_guard lock(mutex_);
        accept_ = accept;
        if (!accept) filePaths_.clear();
    }
    platform::AcceptDroppedFiles(accept);
}

bool CDragdrop::hasItems() {
    std::lock_guard lock(mutex_);
    return !filePaths_.empty();
}

Array<FilePath> CDragdrop::takeFilePaths() {
    std::lock_guard lock(mutex_);
    Array<FilePath> taken = std::move(filePaths_);
    // A moved-from container has no guaranteed content, so it is emptied explicitly.
    filePaths_.clear();
    return taken;
}

Point CDragdrop::getDropPos() {
    std::lock_guard lock(mutex_);
    return dropPos_;
}

void CDragdrop::onDropFiles(const platform::DropFiles* drop) {
    if (!drop) return;
    Array<FilePath> paths;
    paths.reserve(drop->paths.size());
    for (const std::string& name : drop->paths) {
        const FilePath full = FileSystem::FullPath(FileSystem::FromNative(name));
        if (!full.empty()) paths.push_back(full);
    }
    // The layer reports no position with a drop: the cursor's last client
    // position stands in for it.
    const platform::InputState& input = platform::InputState::Get();
    const Point pos{input.mouseClientX(), input.mouseClientY()};

    // Paths are resolved before locking, so the other thread does not wait on file system work.
    std::lock_guard lock(mutex_);
    // A drop the window layer queued before acceptance was switched off.
    if (!accept_) return;
    // The position is replaced while the paths accumulate: after two untaken drops, it belongs to
    // the second.
    dropPos_ = pos;
    filePaths_.insert(filePaths_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
}

void CDragdrop::clear() {
    std::lock_guard lock(mutex_);
    filePaths_.clear();
}

}  // namespace pex
