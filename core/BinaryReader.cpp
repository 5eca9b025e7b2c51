/*
 * Serves reads from either a file descriptor or the bytes of an embedded resource, chosen by the
 * path in open(). A resource keeps its position in resourcePos, while a file uses the offset of
 * its descriptor. The read calls move that position and the lookahead calls leave it alone.
 * Trouble while reading shows as a short count, zero or an empty array, so callers compare the
 * count with what they asked for.
 */
#include "core/BinaryReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/MemoryStream.hpp"
#include "core/Optional.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace {

// One read(2) delivers at most about 2 GiB, and may stop short on a signal:
// go on until the count is reached, the file ends or an error occurs.
constexpr int64_t kReadChunk = int64_t(1) << 30;

// A request of 2.5 GiB is split into reads of 1, 1 and 0.5 GiB. The count falls below size at the
// end of the file or on an error, and the two are not told apart.
int64_t ReadFully(int fd, void* dst, int64_t size) {
    if (!dst || size <= 0) return 0;
    auto* out = static_cast<uint8_t*>(dst);
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size_t(std::min(size - done, kReadChunk)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// pread() takes its own offset and leaves that of the descriptor untouched, which is what lets
// lookahead() be const. It needs a seekable file: on a pipe it fails and the result is 0.
int64_t ReadFullyAt(int fd, void* dst, int64_t pos, int64_t size) {
    if (!dst || size <= 0 || pos < 0) return 0;
    auto* out = static_cast<uint8_t*>(dst);
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size_t(std::min(size - done, kReadChunk)), off_t(pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

}  // namespace

class CBinaryReader {
public:
    int fd = -1;
    // Taken once in open(); a file that grows later keeps the old limit for setPos() and
    // readAll().
    int64_t size = 0;
    String path;
    Optional<String> resourcePath;
    // Points at the embedded bytes, which are not owned here; null for a file.
    const uint8_t* resource = nullptr;
    int64_t resourcePos = 0;
    bool opened = false;

    ~CBinaryReader() { close(); }

    bool isResource() const { return opened && resource != nullptr; }
    bool isFile() const { return opened && fd >= 0; }

    bool open(const FilePath& p) {
        // Closing first means a failed open() leaves the reader closed, not on its earlier source.
        close();
        if (IsResourcePath(p.view())) {
            const auto bytes = FindEmbeddedResource(p.view());
            if (!bytes) {
                Logger::WriteMessage(LogLevel::fail, 17, p);
                return false;
            }
            // An empty resource still needs a non-null base to count as one.
            static const uint8_t kEmpty = 0;
            resource = bytes->empty() ? &kEmpty : bytes->data();
            size = int64_t(bytes->size());
            path = p;
            resourcePath = p;
            resourcePos = 0;
            opened = true;
            return true;
        }
        // A NUL would end the C string early and open a different file.
        const bool clean = !p.empty() && p.find(u'\0') == String::npos;
        // Non-blocking only for the open itself: a named pipe without a
        // writer would otherwise hold the caller for good.
        const int handle = clean ? ::open(FileSystem::ToNative(p).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
        struct stat st {};
        // Opening a directory read-only succeeds, so it is refused here. O_NONBLOCK is cleared
        // because a read on an empty pipe would otherwise fail with EAGAIN, which ReadFully()
        // would take for the end.
        if (handle < 0 || fstat(handle, &st) != 0 || S_ISDIR(st.st_mode) ||
            fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK) != 0) {
            if (handle >= 0) ::close(handle);
            Logger::WriteMessage(LogLevel::fail, 14, p);
            return false;
        }
        fd = handle;
        // Zero for a pipe: readAll() yields nothing there, while read(dst, size) does not consult
        // this value and still delivers data.
        size = int64_t(st.st_size);
        path = p;
        opened = true;
        return true;
    }

    void close() {
        // Makes a second close(), or the destructor after one, do nothing.
        if (!opened) return;
        if (fd >= 0) ::close(fd);
        fd = -1;
        size = 0;
        path.clear();
        resourcePath.reset();
        resource = nullptr;
        resourcePos = 0;
        opened = false;
    }

    int64_t filePos() const {
        // Moving by 0 reports the offset without changing it; it fails on a pipe, which then
        // counts as position 0.
        const off_t pos = lseek(fd, 0, SEEK_CUR);
        return pos < 0 ? 0 : int64_t(pos);
    }
};

BinaryReader::BinaryReader() : p_(std::make_shared<CBinaryReader>()) {}

// The result of open() is dropped here, so callers check isOpened().
BinaryReader::BinaryReader(const FilePath& path) : p_(std::make_shared<CBinaryReader>()) { p_->open(path); }

bool BinaryReader::open(const FilePath& path) { return p_->open(path); }

void BinaryReader::close() { p_->close(); }

ByteArray BinaryReader::readAll() { return read(int64_t(0), size()); }

ByteArray BinaryReader::read(int64_t pos, int64_t size) {
    if (!setPos(pos)) return ByteArray();
    // Cut to what lies behind pos: with 100 bytes in all, pos 90 and size 20 give 10. A negative
    // size gives 0.
    const int64_t count = std::max<int64_t>(0, std::min(size, this->size() - pos));
    // A count too large to allocate ends in an empty array, not in an exception for the caller.
    try {
        Array<uint8_t> bytes(static_cast<size_t>(count));
        read(bytes.data(), count);
        return ByteArray(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return ByteArray();
    } catch (const std::length_error&) {
        return ByteArray();
    }
}

const FilePath& BinaryReader::path() const { return p_->path; }

bool BinaryReader::isOpened() const { return p_->opened; }

int64_t BinaryReader::size() const { return p_->size; }

int64_t BinaryReader::getPos() const {
    if (p_->isResource()) return p_->resourcePos;
    if (p_->isFile()) return p_->filePos();
    return 0;
}

bool BinaryReader::setPos(int64_t pos) {
    // pos equal to the size is valid and means the end.
    if (!p_->opened || pos < 0 || pos > p_->size) return false;
    if (p_->isResource()) {
        p_->resourcePos = pos;
        return true;
    }
    return lseek(p_->fd, off_t(pos), SEEK_SET) == off_t(pos);
}

int64_t BinaryReader::skip(int64_t offset) {
    if (p_->isResource()) {
        p_->resourcePos = MemoryStream::Skip(p_->size, p_->resourcePos, offset);
        return p_->resourcePos;
    }
    if (!p_->isFile()) return 0;
    // Past the end is allowed; before the start fails and the position stays.
    const off_t pos = lseek(p_->fd, off_t(offset), SEEK_CUR);
    // Returns the resulting position, not the distance moved: skip(-20) at position 10 fails in
    // lseek() and returns 10.
    return pos < 0 ? p_->filePos() : int64_t(pos);
}

int64_t BinaryReader::read(void* dst, int64_t pos, int64_t size) {
    if (p_->isResource()) {
        if (!dst || pos < 0 || pos > p_->size) return 0;
        const int64_t count = MemoryStream::Copy(p_->resource, p_->size, pos, dst, size);
        p_->resourcePos = pos + count;
        return count;
    }
    // dst is tested before the seek, so a null buffer leaves the position alone. Otherwise the
    // position moves to pos even when nothing can be read there.
    if (!p_->isFile() || !dst || lseek(p_->fd, off_t(pos), SEEK_SET) < 0) return 0;
    return ReadFully(p_->fd, dst, size);
}

int64_t BinaryReader::read(void* dst, int64_t size) {
    if (p_->isResource()) {
        const int64_t count = MemoryStream::Copy(p_->resource, p_->size, p_->resourcePos, dst, size);
        p_->resourcePos += count;
        return count;
    }
    if (!p_->isFile()) return 0;
    return ReadFully(p_->fd, dst, size);
}

bool BinaryReader::supportsLookahead() const { return true; }

int64_t BinaryReader::lookahead(void* dst, int64_t pos, int64_t size) const {
    if (p_->isResource()) return MemoryStream::Copy(p_->resource, p_->size, pos, dst, size);
    if (!p_->isFile()) return 0;
    return ReadFullyAt(p_->fd, dst, pos, size);
}

int64_t BinaryReader::lookahead(void* dst, int64_t size) const {
    if (p_->isResource()) return MemoryStream::Copy(p_->resource, p_->size, p_->resourcePos, dst, size);
    if (!p_->isFile()) return 0;
    // Starts at the current position, which stays put, so a following read() delivers the same
    // bytes again.
    return ReadFullyAt(p_->fd, dst, p_->filePos(), size);
}

}  // namespace pex
