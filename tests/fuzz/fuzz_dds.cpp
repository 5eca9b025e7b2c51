// Feeds arbitrary bytes to the DDS reader and writes back what it decodes.

#include <cstdint>
#include <cstdlib>

#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "image/DDS.hpp"
#include "FuzzCommon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;

    ByteArray reader(data, int64_t(size));
    const Image image = ddsIO::Decode(reader);
    if (image.isEmpty()) {
        if (image.width() != 0 || image.height() != 0) std::abort();
        return 0;
    }
    if (image.width() > MaxImageSide || image.height() > MaxImageSide ||
        image.pixels().size() != size_t(image.width()) * image.height())
        std::abort();
    // Small results go through the writer and back: an uncompressed file
    // reads back as the same image.
    if (image.pixels().size() <= 4096) {
        MemoryWriter writer;
        if (!ddsIO::Encode(image, writer, DDSEncoding::RGBA8)) std::abort();
        ByteArray written = writer.retrieve();
        if (!(ddsIO::Decode(written) == image)) std::abort();
    }
    return 0;
}
