#pragma once
// The engine's own uncompressed archive format, PXAF (little-endian):
//
//   header, 24 bytes:  "PXAF", uint32 version (0), uint32 member count, 12 reserved
//   per member:        uint32 reserved, uint32 name length (UTF-16 units, <= 4096),
//                      uint64 size, uint64 offset from the start of the archive,
//                      then the name in UTF-16LE without terminator
//   member data, uncompressed, where the offsets point.
//
// FileArchive reads the index into a hash map; load() hands out an
// ArchivedFileReader over one member's byte range of the shared archive stream.

#include <cstdint>
#include <memory>

#include "core/IReader.hpp"
#include "core/String.hpp"

namespace pex {

// One member of an archive: an IReader over a byte range of the archive's
// stream. Every member reader of one archive reads through the same stream and
// moves its position; each sets the stream before it reads. Without a stream
// every operation gives 0 or false.
class ArchivedFileReader : public IReader {
public:
    ArchivedFileReader() = default;  // empty: not open
    // The range is clamped to the stream: an offset beyond its end becomes the
    // end, and a size reaching past the end is cut there.
    ArchivedFileReader(std::shared_ptr<IReader> archive, uint64_t offset, uint64_t size);

    bool isOpened() const override;
    int64_t size() const override;
    int64_t getPos() const override;
    bool setPos(int64_t pos) override;
    int64_t skip(int64_t offset) override;
    // Reads at pos within the member; the member's own position does not move.
    int64_t read(void* dst, int64_t pos, int64_t size) override;
    int64_t read(void* dst, int64_t size) override;
    bool supportsLookahead() const override;
    int64_t lookahead(void* dst, int64_t pos, int64_t size) const override;
    int64_t lookahead(void* dst, int64_t size) const override;

private:
    std::shared_ptr<IReader> archive_;
    int64_t base_ = 0;
    int64_t size_ = 0;
    int64_t pos_ = 0;
};

class CFileArchive;

// A handle: copies share one open archive.
class FileArchive {
public:
    FileArchive();  // not open
    explicit FileArchive(const FilePath& path);
    explicit FileArchive(std::shared_ptr<IReader> reader);

    bool open(const FilePath& path);
    // Reads the header and the index from the stream, which the archive keeps.
    bool open(std::shared_ptr<IReader> reader);
    void close();
    bool isOpened() const;

    // The member's reader; an empty reader when the archive is not open or
    // (logged) holds no such member. The name is matched in lower case.
    ArchivedFileReader load(const FilePath& name) const;
    // The member names, sorted; empty when the archive is not open.
    Array<FilePath> names() const;

private:
    std::shared_ptr<CFileArchive> p_;
};

}  // namespace pex
