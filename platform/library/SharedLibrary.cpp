/*
 * Owns one dlopen handle and closes it on destruction, on reopening or when another is moved in.
 * Both open methods drop the old library first, refuse names that are not plain, and meet in
 * openPath, which sets the handle and the error text together.
 */
#include "platform/library/SharedLibrary.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace pex::platform::library {

SharedLibrary::~SharedLibrary() { close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

namespace {

bool PlainName(const char* name) { return name && *name && !std::strchr(name, '/'); }

}  // namespace

bool SharedLibrary::open(const char* name) {
    close();
    if (!PlainName(name)) {
        error_ = "not a plain library name";
        return false;
    }
    return openPath(name);
}

bool SharedLibrary::openBesideProgram(const char* fileName) {
    close();
    if (!PlainName(fileName)) {
        error_ = "not a plain file name";
        return false;
    }
    const std::string directory = ProgramDirectory();
    if (directory.empty()) {
        error_ = "the program's folder is unknown (/proc/self/exe cannot be read)";
        return false;
    }
    return openPath(directory + '/' + fileName);
}

bool SharedLibrary::openPath(const std::string& path) {
    // Clears an older message, so that the text read after a failure belongs to this dlopen.
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) {
        error_.clear();
    } else {
        const char* why = dlerror();
        error_ = why ? why : "cannot be loaded";
    }
    return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

void SharedLibrary::close() {
    // The handle is nulled before dlclose runs, so a second close does nothing.
    if (handle_) dlclose(std::exchange(handle_, nullptr));
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path without saying so and adds no terminating zero; a completely
    // filled buffer therefore counts as failure.
    if (length <= 0 || size_t(length) >= sizeof path) return {};
    std::string directory(path, size_t(length));
    const size_t slash = directory.rfind('/');
    if (slash == std::string::npos) return {};
    directory.resize(slash);
    // A program at "/app" leaves an empty string here; "/" is returned instead, since empty means
    // failure.
    return directory.empty() ? "/" : directory;
}

}  // namespace pex::platform::library
