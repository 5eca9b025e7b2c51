// Feeds arbitrary bytes to the image decoders: once with detection, once per
// format given explicitly, and once as a file on disk.

#include <cstdint>
#include <cstdlib>

#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "image/Codecs.hpp"
#include "image/Image.hpp"
#include "FuzzCommon.hpp"

namespace {

void Check(const pex::Image& img) {
    using namespace pex;
    if (img.pixels().size() != size_t(img.width()) * img.height()) std::abort();
    if (img.width() > MaxImageSide || img.height() > MaxImageSide) std::abort();
    if (img.isEmpty() != (img.width() == 0 || img.height() == 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pex;

    {
        ByteArray bytes(data, int64_t(size));
        Check(Image(bytes, ImageFormat::Unknown));
    }
    for (int32_t f = int32_t(ImageFormat::DDS); f <= int32_t(ImageFormat::PPM); ++f) {
        ByteArray bytes(data, int64_t(size));
        Check(Image(bytes, ImageFormat(f)));
    }

    const fuzz::ScratchFile file(data, size);
    if (file.ok()) Check(Image(CharacterSet::FromUTF8(file.path())));
    return 0;
}
