/*
 * Keeps a block of bytes, a read position and an open flag in one shared state object, so moving
 * the position through one handle moves it for its copies too. Filling it, by taking over an array
 * or copying raw memory, rewinds to 0. Reads and skips leave the range work to MemoryStream and
 * store the resulting position; lookaheads make the same copy but leave the position alone. Saving
 * writes from the first byte, wherever the position is.
 */
#include "core/ByteArray.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/BinaryWriter.hpp"
#include "core/MemoryStream.hpp"

namespace pex {

class CByteArray {
public:
    Array<uint8_t> bytes;
    int64_t pos = 0;
    bool opened = false;

    // The old contents go first, so a failed call leaves the array empty and closed. Size 0 with a
    // non-null pointer succeeds and gives an open, empty array.
    bool assign(const void* data, int64_t size) {
        bytes.clear();
        pos = 0;
        opened = false;
        if (!data || size < 0) return false;
        try {
            const auto* p = static_cast<const uint8_t*>(data);
            bytes.assign(p, p + size);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        opened = true;
        return true;
    }

    int64_t size() const { return int64_t(bytes.size()); }
};

ByteArray::ByteArray() : p_(std::make_shared<CByteArray>()) {}

ByteArray::ByteArray(Array<uint8_t>&& bytes) : p_(std::make_shared<CByteArray>()) { create(std::move(bytes)); }

ByteArray::ByteArray(const void* data, int64_t size) : p_(std::make_shared<CByteArray>()) { create(data, size); }

bool ByteArray::create(Array<uint8_t>&& bytes) {
    p_->bytes = std::move(bytes);
    p_->pos = 0;
    p_->opened = true;
    return true;
}

bool ByteArray::create(const void* data, int64_t size) { return p_->assign(data, size); }

const uint8_t* ByteArray::data() const { return p_->bytes.data(); }

const Array<uint8_t>& ByteArray::bytes() const { return p_->bytes; }

bool ByteArray::save(const FilePath& path) const {
    BinaryWriter writer(path, 0);
    if (!writer.isOpened()) return false;
    // One write when the contents fit the writer's 32-bit count, else in parts.
    const uint8_t* p = p_->bytes.data();
    int64_t left = p_->size();
    int64_t written = 0;
    // 5 GiB goes out as 4294967295 bytes and then 1073741825. A short count ends the loop.
    while (left > 0) {
        const uint32_t part = uint32_t(std::min<int64_t>(left, 0xFFFFFFFFll));
        const uint32_t n = writer.write(p + written, part);
        written += n;
        left -= n;
        if (n != part) break;
    }
    // Bytes still in the writer's buffer can fail as late as this, so a full count alone does not
    // prove success.
    const bool closed = writer.close();
    return closed && written == p_->size();
}

bool ByteArray::isOpened() const { return p_->opened; }

int64_t ByteArray::size() const { return p_->size(); }

int64_t ByteArray::getPos() const { return p_->pos; }

bool ByteArray::setPos(int64_t pos) {
    // The end itself is a valid position.
    if (pos < 0 || pos > p_->size()) return false;
    p_->pos = pos;
    return true;
}

int64_t ByteArray::skip(int64_t offset) {
    p_->pos = MemoryStream::Skip(p_->size(), p_->pos, offset);
    return p_->pos;
}

int64_t ByteArray::read(void* dst, int64_t pos, int64_t size) {
    // A rejected call leaves the stored position as it was.
    if (!dst || pos < 0 || pos > p_->size()) return 0;
    const int64_t count = MemoryStream::Copy(p_->bytes.data(), p_->size(), pos, dst, size);
    p_->pos = pos + count;
    return count;
}

int64_t ByteArray::read(void* dst, int64_t size) {
    const int64_t count = MemoryStream::Copy(p_->bytes.data(), p_->size(), p_->pos, dst, size);
    p_->pos += count;
    return count;
}

bool ByteArray::supportsLookahead() const { return true; }

int64_t ByteArray::lookahead(void* dst, int64_t pos, int64_t size) const {
    return MemoryStream::Copy(p_->bytes.data(), p_->size(), pos, dst, size);
}

int64_t ByteArray::lookahead(void* dst, int64_t size) const {
    return MemoryStream::Copy(p_->bytes.data(), p_->size(), p_->pos, dst, size);
}

}  // namespace pex
