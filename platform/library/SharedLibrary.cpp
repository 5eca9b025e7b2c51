#include "platform/library/SharedLibrary.hpp"

#include <dlfcn.h>

#include <cstring>
#include <utility>

namespace pex::platform::library {

SharedLibrary::~SharedLibrary() { close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool SharedLibrary::open(const char* name) {
    close();
    if (!name || !*name || std::strchr(name, '/')) return false;
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

void SharedLibrary::close() {
    if (handle_) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace pex::platform::library
