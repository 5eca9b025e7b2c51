/*
 * Reads the index of a PXAF archive into a hash map and hands out readers that are limited to one
 * member's bytes. Opening checks the header and then walks the records in stream order; loading
 * looks a name up and pairs the shared stream with that member's offset and size. Each reader
 * keeps its own position and passes absolute stream positions down, so readers of one archive do
 * not depend on where another left the stream. The public handle turns exceptions from opening,
 * loading and listing into false or empty results.
 */
#include "core/FileArchive.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/BinaryReader.hpp"
#include "core/Logger.hpp"

namespace pex {

namespace {

constexpr uint32_t HeaderSize = 24;
constexpr uint32_t RecordSize = 24;
constexpr uint32_t MaxNameLength = 4096;

// Builds the value byte by byte, so the result does not depend on the host's byte order: 10 27 00
// 00 (hex) gives 10000. Each byte is widened before its shift, since a shift by 24 in a signed int
// could overflow.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t ReadU64(const uint8_t* p) { return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32; }

// The count a read of `size` bytes at `pos` may deliver from a range of
// `total` bytes; 0 when pos lies outside it.
int64_t Available(int64_t pos, int64_t size, int64_t total) {
    if (pos < 0 || pos > total || size <= 0) return 0;
    // The subtraction cannot overflow after the test above. With pos 90, size 20 and total 100 the
    // result is 10; at pos 100 it is 0.
    return std::min(size, total - pos);
}

}  // namespace

// ---------------------------------------------------------------------------
// ArchivedFileReader

ArchivedFileReader::ArchivedFileReader(std::shared_ptr<IReader> archive, uint64_t offset, uint64_t size)
    : archive_(std::move(archive)) {
    if (!archive_) return;
    // Unsigned arithmetic throughout: stored values of 2^63 and more must not
    // turn into negative offsets or counts.
    const uint64_t streamSize = uint64_t(std::max<int64_t>(archive_->size(), 0));
    // In a stream of 1000 bytes, offset 900 with size 300 gives base 900 and size 100, while
    // offset 2^63 gives base 1000 and size 0. Since base never exceeds the stream size, the
    // subtraction below cannot wrap.
    const uint64_t base = std::min(offset, streamSize);
    base_ = int64_t(base);
    size_ = int64_t(std::min(size, streamSize - base));
}

bool ArchivedFileReader::isOpened() const { return archive_ && archive_->isOpened(); }

int64_t ArchivedFileReader::size() const { return archive_ ? size_ : 0; }

int64_t ArchivedFileReader::getPos() const { return archive_ ? pos_ : 0; }

bool ArchivedFileReader::setPos(int64_t pos) {
    // The end itself is a valid position; a read there gives 0.
    if (!archive_ || pos < 0 || pos > size_) return false;
    pos_ = pos;
    return true;
}

// Moves by offset, stops at either end of the member and returns the new position. The tests
// compare offset with the room left instead of adding first, so a huge offset cannot overflow:
// from position 10 of 100, -50 gives 0 and the largest int64 gives 100.
int64_t ArchivedFileReader::skip(int64_t offset) {
    if (!archive_) return 0;
    if (offset < -pos_)
        pos_ = 0;
    else if (offset > size_ - pos_)
        pos_ = size_;
    else
        pos_ += offset;
    return pos_;
}

int64_t ArchivedFileReader::read(void* dst, int64_t size) {
    if (!archive_) return 0;
    const int64_t count = Available(pos_, size, size_);
    if (count == 0) return 0;
    const int64_t got = archive_->read(dst, base_ + pos_, count);
    // A short read advances by what was delivered; an error, reported as a negative count, leaves
    // the position alone and is returned as 0.
    if (got > 0) pos_ += std::min(got, count);
    return std::max<int64_t>(got, 0);
}

int64_t ArchivedFileReader::read(void* dst, int64_t pos, int64_t size) {
    if (!archive_) return 0;
    const int64_t count = Available(pos, size, size_);
    if (count == 0) return 0;
    return std::max<int64_t>(archive_->read(dst, base_ + pos, count), 0);
}

bool ArchivedFileReader::supportsLookahead() const { return archive_ && archive_->supportsLookahead(); }

int64_t ArchivedFileReader::lookahead(void* dst, int64_t pos, int64_t size) const {
    if (!archive_) return 0;
    const int64_t count = Available(pos, size, size_);
    if (count == 0) return 0;
    return std::max<int64_t>(archive_->lookahead(dst, base_ + pos, count), 0);
}

int64_t ArchivedFileReader::lookahead(void* dst, int64_t size) const { return lookahead(dst, pos_, size); }

// ---------------------------------------------------------------------------
// FileArchive

class CFileArchive {
public:
    struct Member {
        uint64_t size;
        uint64_t offset;
    };

    bool open(std::shared_ptr<IReader> reader) {
        // The old index is dropped before the new stream is tested, so a failed open never leaves
        // the previous archive usable.
        close();
        if (!reader || !reader->isOpened()) return false;
        stream_ = std::move(reader);
        stream_->setPos(0);

        uint8_t header[HeaderSize];
        if (stream_->read(header, HeaderSize) != HeaderSize) return fail(33);
        if (header[0] != 'P' || header[1] != 'X' || header[2] != 'A' || header[3] != 'F') return fail(34);
        if (ReadU32(header + 4) != 0) return fail(35);
        const uint32_t count = ReadU32(header + 8);

        // The count is not trusted for reservations: a short stream ends the
        // loop at the first record it cannot supply.
        Array<uint8_t> nameBytes;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t record[RecordSize];
            if (stream_->read(record, RecordSize) != RecordSize) return fail(36);
            const uint32_t length = ReadU32(record + 4);
            // The length is checked before the buffer grows, which limits one name to 8192 bytes.
            if (length > MaxNameLength) return fail(37);
            nameBytes.resize(size_t(length) * 2);
            if (length > 0 && stream_->read(nameBytes.data(), int64_t(nameBytes.size())) != int64_t(nameBytes.size()))
                return fail(37);
            String name(length, u'\0');
            // The low byte comes first: 42 30 (hex) becomes the unit 0x3042.
            for (uint32_t k = 0; k < length; ++k) name[k] = char16_t(nameBytes[2 * k] | nameBytes[2 * k + 1] << 8);
            // emplace() keeps the first record when a name occurs twice. Names are stored as they
            // stand, while load() searches for the lower-case form, so the archive must hold its
            // names in lower case.
            members_.emplace(std::move(name), Member{ReadU64(record + 8), ReadU64(record + 16)});
        }
        // Set only once the whole index has been read; load() and names() test it, so a partly
        // filled map is not used.
        opened_ = true;
        return true;
    }

    void close() {
        stream_.reset();
        members_.clear();
        opened_ = false;
    }

    bool isOpened() const { return opened_; }

    ArchivedFileReader load(const FilePath& name) const {
        if (!opened_) return ArchivedFileReader();
        const auto it = members_.find(name.lowercased());
        if (it == members_.end()) {
            Logger::WriteMessage(LogLevel::fail, 38, name);
            return ArchivedFileReader();
        }
        // The reader shares ownership of the stream and so keeps working after the archive is
        // closed. Its constructor clamps the stored range.
        return ArchivedFileReader(stream_, it->second.offset, it->second.size);
    }

    Array<FilePath> names() const {
        Array<FilePath> result;
        if (!opened_) return result;
        result.reserve(members_.size());
        for (const auto& m : members_) result.push_back(m.first);
        // The hash map has no defined order, so sorting makes the result repeatable.
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    // Logs catalogue line `line`; the archive stays unusable.
    bool fail(uint32_t line) {
        Logger::WriteMessage(LogLevel::fail, line);
        opened_ = false;
        return false;
    }

    std::shared_ptr<IReader> stream_;
    std::unordered_map<String, Member> members_;
    bool opened_ = false;
};

FileArchive::FileArchive() : p_(std::make_shared<CFileArchive>()) {}

// Delegating creates the shared state before open() uses it. The result is dropped here, so
// callers ask isOpened().
FileArchive::FileArchive(const FilePath& path) : FileArchive() { open(path); }

FileArchive::FileArchive(std::shared_ptr<IReader> reader) : FileArchive() { open(std::move(reader)); }

bool FileArchive::open(const FilePath& path) {
    try {
        return p_->open(std::make_shared<BinaryReader>(path));
    } catch (...) {
        p_->close();
        return false;
    }
}

bool FileArchive::open(std::shared_ptr<IReader> reader) {
    try {
        return p_->open(std::move(reader));
    } catch (...) {
        // An exception may come in the middle of the index; closing drops the stream and the
        // members read so far.
        p_->close();
        return false;
    }
}

void FileArchive::close() { p_->close(); }

bool FileArchive::isOpened() const { return p_->isOpened(); }

ArchivedFileReader FileArchive::load(const FilePath& name) const {
    try {
        return p_->load(name);
    } catch (...) {
        return ArchivedFileReader();
    }
}

Array<FilePath> FileArchive::names() const {
    try {
        return p_->names();
    } catch (...) {
        return {};
    }
}

}  // namespace pex
