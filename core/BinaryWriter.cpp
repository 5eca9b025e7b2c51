#include "core/BinaryWriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr size_t kWriteChunk = size_t(1) << 30;

// write(2) may stop short (a signal, a full disk): go on until everything is
// written or an error stops it. Returns the count written.
uint64_t WriteFully(int fd, const uint8_t* data, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(std::min<uint64_t>(size - done, kWriteChunk)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint64_t(n);
    }
    return done;
}

}  // namespace

class CBinaryWriter {
public:
    int fd = -1;
    String path;
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t buffered = 0;
    bool opened = false;
    // Set by any write that fell short since open; close() reports it.
    bool failed = false;

    ~CBinaryWriter() { close(); }

    bool open(const FilePath& p, int32_t mode) {
        close();
        int handle = -1;
        // Resource paths name no file, and a NUL would cut the path short.
        if (!p.empty() && !IsResourcePath(p.view()) && p.find(u'\0') == String::npos) {
            const FilePath parent = FileSystem::ParentPath(p);
            if (!parent.empty() && !FileSystem::Exists(parent)) FileSystem::CreateDirectories(parent);
            // Mode 1 keeps the contents and starts at the end. Not O_APPEND:
            // that would send every write to the end, even after setPos().
            // Non-blocking only for the open itself: a named pipe without a
            // reader then fails at once instead of holding the caller.
            const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (mode == 1 ? 0 : O_TRUNC);
            handle = ::open(FileSystem::ToNative(p).c_str(), flags, 0666);
            if (handle >= 0 && fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK) != 0) {
                ::close(handle);
                handle = -1;
            }
            if (handle >= 0 && mode == 1 && lseek(handle, 0, SEEK_END) < 0) {
                struct stat st {};
                // Devices and pipes cannot seek; that is fine for them.
                if (fstat(handle, &st) != 0 || S_ISREG(st.st_mode)) {
                    ::close(handle);
                    handle = -1;
                }
            }
        }
        if (handle < 0) {
            Logger::WriteMessage(LogLevel::fail, 20, p);
            return false;
        }
        fd = handle;
        path = p;
        opened = true;
        failed = false;
        return true;
    }

    bool flush() {
        if (buffered == 0) return true;
        const uint32_t n = buffered;
        buffered = 0;
        if (WriteFully(fd, buffer.get(), n) != n) failed = true;
        return !failed;
    }

    bool close() {
        if (!opened) return false;
        bool ok = flush();
        buffer.reset();
        if (::close(fd) != 0) ok = false;
        ok = ok && !failed;
        fd = -1;
        path.clear();
        opened = false;
        failed = false;
        return ok;
    }

    uint32_t write(const void* data, uint32_t n) {
        if (!opened || !data || n == 0) return 0;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (n > 0xFFFF) {
            flush();
            const uint64_t written = WriteFully(fd, bytes, n);
            if (written != n) failed = true;
            return uint32_t(written);
        }
        if (buffered + n > kBufferSize && buffered > 0) flush();
        if (!buffer) {
            buffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
            if (!buffer) {
                failed = true;
                return 0;
            }
        }
        std::memcpy(buffer.get() + buffered, bytes, n);
        buffered += n;
        return n;
    }

    int64_t size() {
        if (!opened) return 0;
        flush();
        // Measured on the open file, so the answer holds even when the path
        // was renamed or the working directory changed meanwhile.
        struct stat st {};
        return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
    }
};

BinaryWriter::BinaryWriter() : p_(std::make_shared<CBinaryWriter>()) {}

BinaryWriter::BinaryWriter(const FilePath& path, int32_t mode) : p_(std::make_shared<CBinaryWriter>()) {
    p_->open(path, mode);
}

bool BinaryWriter::open(const FilePath& path, int32_t mode) { return p_->open(path, mode); }

bool BinaryWriter::close() { return p_->close(); }

const FilePath& BinaryWriter::path() const { return p_->path; }

bool BinaryWriter::isOpened() const { return p_->opened; }

int64_t BinaryWriter::size() const { return p_->size(); }

int64_t BinaryWriter::getPos() const {
    if (!p_->opened) return 0;
    p_->flush();
    const off_t pos = lseek(p_->fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : int64_t(pos);
}

bool BinaryWriter::setPos(int64_t pos) {
    if (!p_->opened) return false;
    p_->flush();
    if (pos < 0 || pos > p_->size()) return false;
    return lseek(p_->fd, off_t(pos), SEEK_SET) == off_t(pos);
}

uint32_t BinaryWriter::write(const void* data, uint32_t size) { return p_->write(data, size); }

}  // namespace pex
