#pragma once
// Handles and handle tables.
//
// An application object that stands for data owned by a component (a font, a
// texture, a shader, ...) is a shared pointer to a PexilHandle block holding
// the data's id. When the last copy goes, the id goes back to the owning
// component, but only while the engine and that component still exist.
//
// The component keeps the data in a HandleManager: a table from id to shared
// data with an id counter. Handles may be dropped on any thread, so the table
// is guarded.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/Engine.hpp"
#include "core/Logger.hpp"
#include "core/String.hpp"

namespace pex {

// Kind: a tag type with `static constexpr int32_t kOwnerSlot` and
// `static void Release(uint32_t id)` (the owner's release operation).
template <class Kind>
class PexilHandle {
public:
    explicit PexilHandle(uint32_t id = 0) noexcept : id_(id) {}
    ~PexilHandle() {
        if (PexilEngine::IsAlive(Kind::kOwnerSlot)) Kind::Release(id_);
    }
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
