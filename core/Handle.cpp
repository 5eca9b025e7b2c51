#include "core/Handle.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace pex::HandleRelease {

namespace {

struct Queued {
    int32_t slot;
    uint32_t id;
    Function release;
};

struct State {
    std::mutex mutex;
    std::vector<Queued> queue;
    bool live[kComponentCount] = {};
    std::atomic<std::thread::id> owner{};
};

// Never destroyed: handles may be dropped during static destruction.
State& TheState() {
    static State* state = new State();
    return *state;
}

// Gives the owner role up when the thread that holds it ends, so that a later
// thread with the same id is not taken for it.
struct OwnerRole {
    ~OwnerRole() {
        std::thread::id me = std::this_thread::get_id();
        TheState().owner.compare_exchange_strong(me, std::thread::id{});
    }
};

void BecomeOwner() {
    thread_local OwnerRole role;
    TheState().owner.store(std::this_thread::get_id());
}

}  // namespace

void Submit(int32_t ownerSlot, uint32_t id, Function release) noexcept {
    State& s = TheState();
    const bool onOwner = s.owner.load() == std::this_thread::get_id();
    {
        std::lock_guard lock(s.mutex);
        if (ownerSlot < 0 || ownerSlot >= kComponentCount || !s.live[ownerSlot]) return;
        if (!onOwner) {
            s.queue.push_back({ownerSlot, id, release});
            return;
        }
    }
    // Only the owner thread closes slots, so the slot stays live meanwhile.
    release(id);
}

void ClaimOwnerThread() {
    if (!IsOwnerThread()) BecomeOwner();
}

void LeaveOwnerThread() {
    std::thread::id me = std::this_thread::get_id();
    TheState().owner.compare_exchange_strong(me, std::thread::id{});
}

bool IsOwnerThread() { return TheState().owner.load() == std::this_thread::get_id(); }

size_t RunQueued() {
    if (!IsOwnerThread()) return 0;
    State& s = TheState();
    std::vector<Queued> batch;
    {
        std::lock_guard lock(s.mutex);
        batch.swap(s.queue);
    }
    // Releases queued meanwhile wait for the next run.
    for (const Queued& q : batch) q.release(q.id);
    return batch.size();
}

size_t QueuedCount() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
}

void OpenEngine(const bool (&liveSlots)[kComponentCount]) {
    State& s = TheState();
    {
        std::lock_guard lock(s.mutex);
        s.queue.clear();
        for (int32_t i = 0; i < kComponentCount; ++i) s.live[i] = liveSlots[i];
    }
    BecomeOwner();
}

void CloseSlot(int32_t slot) {
    if (slot < 0 || slot >= kComponentCount) return;
    ClaimOwnerThread();
    State& s = TheState();
    // A release may drop further handles of the same owner: repeat until none
    // waits, then close under the same lock so that none slips in between.
    for (;;) {
        std::vector<Queued> mine;
        {
            std::lock_guard lock(s.mutex);
            for (auto it = s.queue.begin(); it != s.queue.end();) {
                if (it->slot == slot) {
                    mine.push_back(*it);
                    it = s.queue.erase(it);
                } else {
                    ++it;
                }
            }
            if (mine.empty()) {
                s.live[slot] = false;
                return;
            }
        }
        for (const Queued& q : mine) q.release(q.id);
    }
}

void CloseEngine() {
    State& s = TheState();
    {
        std::lock_guard lock(s.mutex);
        s.queue.clear();
        for (bool& live : s.live) live = false;
    }
    LeaveOwnerThread();
}

}  // namespace pex::HandleRelease
