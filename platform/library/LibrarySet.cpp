/*
 * Opens a list of shared libraries in order, stopping at the first failure, and resolves a symbol
 * from whichever comes first, so that order settles duplicate names.
 */
#include "platform/library/LibrarySet.hpp"

namespace pex::platform::library {

bool LibrarySet::open(std::span<const char* const> names) {
    libraries_.clear();
    libraries_.reserve(names.size());
    for (const char* name : names) {
        libraries_.emplace_back();
        if (!libraries_.back().open(name)) return false;
    }
    return true;
}

void* LibrarySet::symbol(const char* name) const {
    for (const SharedLibrary& library : libraries_)
        if (void* found = library.symbol(name)) return found;
    return nullptr;
}

}  // namespace pex::platform::library
