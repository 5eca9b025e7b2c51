/*
 * Keeps written bytes in an array that grows on demand, with a position that setPos may move
 * anywhere from 0 to the end. Writing at the end appends, and writing earlier overwrites in place.
 */
#include "core/MemoryWriter.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

namespace pex {

class CMemoryWriter {
public:
    Array<uint8_t> bytes;
    int64_t pos = 0;
};

MemoryWriter::MemoryWriter() : p_(std::make_shared<CMemoryWriter>()) {}

ByteArray MemoryWriter::retrieve() {
    Array<uint8_t> bytes = std::move(p_->bytes);
    p_->bytes = Array<uint8_t>();
    // Reset along with the array, since the position must not lie beyond the data. Copies of this
    // writer see the emptied state too.
    p_->pos = 0;
    return ByteArray(std::move(bytes));
}

bool MemoryWriter::isOpened() const { return true; }

int64_t MemoryWriter::size() const { return int64_t(p_->bytes.size()); }

int64_t MemoryWriter::getPos() const { return p_->pos; }

bool MemoryWriter::setPos(int64_t pos) {
    if (pos < 0 || pos > size()) return false;
    p_->pos = pos;
    return true;
}

uint32_t MemoryWriter::write(const void* data, uint32_t size) {
    if (size == 0 || !data) return 0;
    auto& bytes = p_->bytes;
    const auto* src = static_cast<const uint8_t*>(data);
    try {
        if (p_->pos == int64_t(bytes.size())) {
            bytes.insert(bytes.end(), src, src + size);
        } else {
            // An overwrite inside the data keeps whatever lies behind it.
            const size_t end = size_t(p_->pos) + size;
            // Ten bytes with the position at 8 and 5 to write give end = 13, so the array grows by
            // 3.
            if (end > bytes.size()) bytes.resize(end);
            std::memmove(bytes.data() + p_->pos, src, size);
        }
    } catch (const std::bad_alloc&) {
        // The position has not moved yet, so a failed allocation reports 0 bytes written.
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    p_->pos += size;
    return size;
}

}  // namespace pex
