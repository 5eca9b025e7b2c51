#include "platform/window/InstanceLock.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pex::platform {

namespace {

// "Pexil:" and the key; a key too long for the address is replaced by its hash.
std::string AbstractName(const std::string& key) {
    std::string name = "Pexil:" + key;
    if (name.size() < sizeof(sockaddr_un{}.sun_path) - 1) return name;
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string("Pexil:#") + hex;
}

}  // namespace

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::acquire(const std::string& key) {
    release();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const std::string name = AbstractName(key);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract namespace: the first byte of the path is NUL.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        close(fd);
        return err != EADDRINUSE;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace pex::platform
