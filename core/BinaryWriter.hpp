#pragma once
// Writes a file through a 64 KiB buffer. A handle: copies share one file.
// Mode 1 appends; any other mode truncates. A failed write-out of the buffer
// is remembered, and close() reports it.

#include <cstdint>
#include <memory>

#include "core/IWriter.hpp"
#include "core/String.hpp"

namespace pex {

class CBinaryWriter;

class BinaryWriter : public IWriter {
public:
    BinaryWriter();  // closed
    BinaryWriter(const FilePath& path, int32_t mode = 0);

    bool open(const FilePath& path, int32_t mode = 0);
    // Writes out the buffer and closes the file; false when any write since
    // open failed or the close itself failed.
    bool close();
    const FilePath& path() const;

    bool isOpened() const override;
    int64_t size() const override;
    int64_t getPos() const override;
    bool setPos(int64_t pos) override;
    uint32_t write(const void* data, uint32_t size) override;

private:
    std::shared_ptr<CBinaryWriter> p_;
};

}  // namespace pex
