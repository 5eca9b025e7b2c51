#pragma once
// Shared pieces of the fuzz targets. Each target includes this once.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Logger.hpp"

namespace pex::fuzz {

// The input as a file of its own, removed when the object goes.
class ScratchFile {
public:
    ScratchFile(const uint8_t* data, size_t size) {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexil-fuzz-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ok_ = done == size;
        ::close(fd);
    }
    ~ScratchFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

}  // namespace pex::fuzz

// Log lines of the engine go nowhere while fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pex::SetLogSink([](int32_t, const pex::String&) {});
    return 0;
}
