// JPEG through libjpeg-turbo's TurboJPEG interface, which reports errors by
// its return values (it keeps libjpeg's longjmp inside the library).

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "image/Codecs.hpp"
#include "image/LibraryCodecs.hpp"

namespace pex::jpegIO {

Image Decode(IReader& reader) {
    Array<uint8_t> bytes;
    codecIO::ReadRemaining(reader, bytes);
    if (bytes.empty()) return {};

    tjhandle decompressor = tjInitDecompress();
    if (!decompressor) return {};
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0 ||
        !codecIO::UsableSides(width, height)) {
        tjDestroy(decompressor);
        return {};
    }
    Image image{uint32_t(width), uint32_t(height)};
    if (!image.isEmpty()) {
        // A damaged stream still leaves what the library decoded, as a viewer
        // shows a truncated JPEG. RGBA sets every fourth byte to 255. A
        // progressive file with an absurd number of scans stops early instead
        // of taking minutes.
        tjDecompress2(decompressor, bytes.data(), static_cast<unsigned long>(bytes.size()),
                      reinterpret_cast<unsigned char*>(image.data()), width, width * 4, height, TJPF_RGBA,
                      TJFLAG_LIMITSCANS);
    }
    tjDestroy(decompressor);
    return image;
}

bool Encode(const Image& image, IWriter& writer, int32_t quality) {
    quality = std::clamp(quality, 0, 100);
    if (image.isEmpty() || !writer.isOpened()) return false;
    const int width = int(image.width());
    const int height = int(image.height());
    const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
    if (capacity == static_cast<unsigned long>(-1) || capacity > static_cast<unsigned long>(INT_MAX)) return false;
    unsigned char* buffer = tjAlloc(int(capacity));
    if (!buffer) return false;
    tjhandle compressor = tjInitCompress();
    if (!compressor) {
        tjFree(buffer);
        return false;
    }
    unsigned long size = capacity;
    const int result = tjCompress2(compressor, reinterpret_cast<const unsigned char*>(image.data()), width, width * 4,
                                   height, TJPF_RGBX, &buffer, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
    tjDestroy(compressor);
    const bool ok = result == 0 && size > 0 && size <= UINT32_MAX &&
                    writer.write(buffer, uint32_t(size)) == uint32_t(size);
    tjFree(buffer);
    return ok;
}

}  // namespace pex::jpegIO
