#pragma once
// Libraries a layer loads together, by their system names, the first time it
// needs them rather than with the program, and keeps for the life of the
// process; and the once-per-process load around them.

#include <atomic>
#include <mutex>
#include <span>
#include <vector>

#include "platform/library/SharedLibrary.hpp"

namespace pex::platform::library {

class LibrarySet {
public:
    // Opens the libraries in the order given; false when one cannot be loaded.
    bool open(std::span<const char* const> names);
    // The address of the symbol in the first of the libraries that exports it;
    // null when none does.
    void* symbol(const char* name) const;
    // Sets `function` to the symbol; false when no library exports it.
    template <typename F>
    bool find(const char* name, F& function) const {
        void* found = symbol(name);
        if (found) function = reinterpret_cast<F>(found);
        return found != nullptr;
    }

private:
    std::vector<SharedLibrary> libraries_;
};

// Runs a load once per process and keeps its result. While failing for a
// test, it reports false without trying, as when a library is missing.
class LoadOnce {
public:
    template <typename Load>
    bool operator()(Load&& load) {
        if (fails_) return false;
        std::call_once(once_, [&] { loaded_ = load(); });
        return loaded_;
    }
    void setFailsForTesting(bool fails) { fails_ = fails; }

private:
    std::once_flag once_;
    bool loaded_ = false;
    std::atomic<bool> fails_{false};
};

}  // namespace pex::platform::library
