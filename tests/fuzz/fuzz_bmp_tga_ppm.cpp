// Feeds arbitrary bytes to the BMP, TGA and PPM readers; what they decode is
// written back and must read back the same.

#include <cstdint>
#include <cstdlib>

#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Codecs.hpp"
#include "FuzzCommon.hpp"

namespace {

using namespace pex;

void Check(const Image& image) {
    // An image counts as empty only with both sides zero; a decoder that fails after setting one
    // side aborts here.
    if (image.isEmpty()) {
        if (image.width() != 0 || image.height() != 0) std::abort();
        return;
    }
    if (image.width() > MaxImageSide || image.height() > MaxImageSide ||
        image.pixels().size() != size_t(image.width()) * image.height())
        std::abort();
}

template <class Decode, class Encode>
void RoundTrip(const Image& image, Decode decode, Encode encode, bool opaque) {
    // At most 4096 pixels are written back, which bounds the cost: 64 x 64 goes through, 65 x 64
    // (4160) does not.
    if (image.isEmpty() || image.pixels().size() > 4096) return;
    MemoryWriter writer;
    if (!encode(image, writer)) std::abort();
    ByteArray written = writer.retrieve();
    Image expected = image;
    // With opaque set, alpha must come back as 255 whatever was decoded first; without it, as for
    // TGA, alpha has to survive unchanged.
    if (opaque)
        for (Color& c : expected.pixels()) c.a = 255;
    if (!(decode(written) == expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteArray bmp(data, int64_t(size));
    const Image fromBMP = bmpIO::Decode(bmp);
    Check(fromBMP);
    RoundTrip(fromBMP, bmpIO::Decode, bmpIO::Encode, true);

    // A new reader over the same input, so this decoder starts at the first byte however far the
    // previous one read.
    ByteArray tga(data, int64_t(size));
    const Image fromTGA = tgaIO::Decode(tga);
    Check(fromTGA);
    RoundTrip(fromTGA, tgaIO::Decode, tgaIO::Encode, false);

    ByteArray ppm(data, int64_t(size));
    const Image fromPPM = ppmIO::Decode(ppm);
    Check(fromPPM);
    RoundTrip(fromPPM, ppmIO::Decode, ppmIO::Encode, true);
    return 0;
}
