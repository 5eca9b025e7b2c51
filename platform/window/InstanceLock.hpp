#pragma once
// Tells whether another copy of the program runs: each copy holds an abstract
// UNIX socket named after a key (the executable's path). Abstract names leave
// no file behind and vanish with the process.

#include <string>

namespace pex::platform {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the name for `key`; false when another holder (another copy of the
    // program) has it. A failure of the socket itself counts as no other copy.
    bool acquire(const std::string& key);
    void release();

private:
    int fd_ = -1;
};

}  // namespace pex::platform
