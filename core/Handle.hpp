#pragma once
// Handles and handle tables.
//
// An application object that stands for data owned by a component (a font, a
// texture, a shader, ...) is a shared pointer to a PexilHandle block holding
// the data's id. When the last copy goes, the id goes back to the owning
// component, but only while the engine and that component still exist.
//
// Handles may be dropped on any thread, but components are used by one
// thread: the owner thread, the one that runs the frames. The last copy of a
// handle dropped there gives its id back at once; dropped on any other thread,
// the release waits in one queue that the owner thread carries out at a fixed
// point of every frame (and, at the end, before the owning component goes).
//
// The component keeps the data in a HandleManager: a table from id to shared
// data with an id counter, guarded so that lookups may come from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/Engine.hpp"
#include "core/Logger.hpp"
#include "core/String.hpp"

namespace pex {

namespace HandleRelease {

// The owner's release operation of one handle kind.
using Function = void (*)(uint32_t id);

// The last copy of a handle is gone: on the owner thread the owner's release
// runs now, elsewhere it is queued. Nothing happens when no engine is live or
// the owner's slot is already being torn down.
void Submit(int32_t ownerSlot, uint32_t id, Function release) noexcept;

// This thread becomes the owner thread (it stops being so when it ends).
void ClaimOwnerThread();
// When this thread is the owner, no thread is until another claims: releases
// on every thread are queued meanwhile.
void LeaveOwnerThread();
bool IsOwnerThread();

// On the owner thread: carries out the queued releases in the order they were
// made and returns their number. Elsewhere it does nothing and returns 0.
size_t RunQueued();
// How many releases wait.
size_t QueuedCount();

// For the engine object only. Open: the engine pointer is set; the calling
// thread becomes the owner and the slots given become live. Close: before the
// slot's component is destroyed, this thread (the owner from now on) carries
// out the queued releases of the slot; later ones for it do nothing.
void OpenEngine(const bool (&liveSlots)[kComponentCount]);
void CloseSlot(int32_t slot);
void CloseEngine();

}  // namespace HandleRelease

// Kind: a tag type with `static constexpr int32_t kOwnerSlot` and
// `static void Release(uint32_t id)` (the owner's release operation).
template <class Kind>
class PexilHandle {
public:
    explicit PexilHandle(uint32_t id = 0) noexcept : id_(id) {}
    ~PexilHandle() { HandleRelease::Submit(Kind::kOwnerSlot, id_, &Kind::Release); }
    PexilHandle(const PexilHandle&) = delete;
    PexilHandle& operator=(const PexilHandle&) = delete;

    uint32_t id() const noexcept { return id_; }

private:
    uint32_t id_;
};

// A new handle block for `id` (every null handle gets its own block too).
template <class Kind>
std::shared_ptr<PexilHandle<Kind>> MakeHandle(uint32_t id = 0) {
    return std::make_shared<PexilHandle<Kind>>(id);
}

template <class Data>
class HandleManager {
public:
    static constexpr size_t kDefaultCapacity = 0xCCCCCCC;

    explicit HandleManager(String name, size_t capacity = kDefaultCapacity)
        : name_(std::move(name)), capacity_(capacity) {
        reset();
    }
    ~HandleManager() { clear(); }
    HandleManager(const HandleManager&) = delete;
    HandleManager& operator=(const HandleManager&) = delete;

    // Stores data under a new id; 0 when the table is full.
    uint32_t add(std::shared_ptr<Data> data) {
        std::lock_guard lock(mutex_);
        ++lastId_;
        if (lastId_ == 0) wrapped_ = true;
        if (!wrapped_) {
            entries_[lastId_] = std::move(data);
            return lastId_;
        }
        if (entries_.size() >= capacity_) {
            Logger::WriteMessage(LogLevel::fail, 81, name_);
            return 0;
        }
        do {
            ++lastId_;
        } while (entries_.count(lastId_) != 0);
        entries_[lastId_] = std::move(data);
        return lastId_;
    }

    void setNullData(std::shared_ptr<Data> data) {
        std::lock_guard lock(mutex_);
        entries_[0] = std::move(data);
    }

    // The data under id, or empty; a missing id leaves no entry behind.
    std::shared_ptr<Data> get(uint32_t id) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : it->second;
    }

    void erase(uint32_t id) {
        std::shared_ptr<Data> dropped;  // freed outside the lock
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        dropped = std::move(it->second);
        entries_.erase(it);
    }

    void clear() {
        std::unordered_map<uint32_t, std::shared_ptr<Data>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
        reset();
    }

    size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    // Calls f(Data&) for every entry, in the table's order, under the lock.
    template <class F>
    void forEach(F&& f) {
        std::lock_guard lock(mutex_);
        for (auto& [id, data] : entries_)
            if (data) f(*data);
    }
    const String& name() const { return name_; }
    uint32_t lastId() const {
        std::lock_guard lock(mutex_);
        return lastId_;
    }
    // For tests: put the id counter at a given state.
    void setCounter(uint32_t lastId, bool wrapped) {
        std::lock_guard lock(mutex_);
        lastId_ = lastId;
        wrapped_ = wrapped;
    }

private:
    void reset() {
        entries_ = {};
        entries_.max_load_factor(1.0f);
        entries_.rehash(8);
    }

    String name_;
    size_t capacity_;
    uint32_t lastId_ = 0;
    bool wrapped_ = false;
    std::unordered_map<uint32_t, std::shared_ptr<Data>> entries_;
    mutable std::mutex mutex_;
};

}  // namespace pex
