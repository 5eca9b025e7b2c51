// Decodes arbitrary bytes with the library-backed codecs. The first byte picks
// the decoder (PNG, JPEG, JPEG 2000, WebP, TIFF), the rest is the file.
//
// The decoders accept sides up to 8192; a file claiming a large image costs
// a large allocation and a long decode, so inputs whose header claims more
// than a small picture are skipped here (the libraries read the headers).
// A decoded image must be whole and survive a PNG round trip unchanged.

#include <openjpeg.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Codecs.hpp"
#include "FuzzCommon.hpp"

namespace {

using namespace pex;

constexpr uint64_t MaxSide = 4096;
constexpr uint64_t MaxArea = uint64_t(1) << 20;

bool SmallSides(uint64_t width, uint64_t height) {
    return width <= MaxSide && height <= MaxSide && width * height <= MaxArea;
}

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool SmallPng(const uint8_t* data, size_t size) {
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 24 || std::memcmp(data, signature, 8) != 0) return true;  // refused at once
    return SmallSides(BigEndian32(data + 16), BigEndian32(data + 20));
}

bool SmallJpeg(const uint8_t* data, size_t size) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const bool small = tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height,
                                           &subsampling, &colorspace) != 0 ||
                       SmallSides(uint64_t(width), uint64_t(height));
    tjDestroy(handle);
    return small;
}

// Also bounds the tile count and the component data: many tiny tiles or many
// components make a small image slow to decode.
bool SmallJp2(const uint8_t* data, size_t size) {
    pex::fuzz::ScratchFile file(data, size);
    if (!file.ok()) return false;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_stream_t* stream = opj_stream_create_default_file_stream(file.path().c_str(), OPJ_TRUE);
    opj_image_t* image = nullptr;
    bool small = false;
    if (codec && stream && opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) && image) {
        uint64_t samples = 0;
        for (uint32_t c = 0; c < image->numcomps; ++c) samples += uint64_t(image->comps[c].w) * image->comps[c].h;
        small = SmallSides(image->x1, image->y1) && samples <= 4 * MaxArea;
        if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec)) {
            small = small && uint64_t(info->tw) * info->th <= 256;
            opj_destroy_cstr_info(&info);
        }
    }
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    return small;
}

bool SmallWebp(const uint8_t* data, size_t size) {
    int width = 0, height = 0;
    return !WebPGetInfo(data, size, &width, &height) || SmallSides(uint64_t(width), uint64_t(height));
}

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool SmallTiff(const uint8_t* data, size_t size) {
    pex::fuzz::ScratchFile file(data, size);
    if (!file.ok()) return false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tiff = TIFFOpenExt(file.path().c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tiff) return true;  // refused at once
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tiff);
    return SmallSides(width, height);
}

struct Decoder {
    Image (*decode)(IReader&);
    bool (*small)(const uint8_t*, size_t);
};

const Decoder Decoders[] = {
    {pngIO::Decode, SmallPng}, {jpegIO::Decode, SmallJpeg}, {jp2IO::Decode, SmallJp2},
    {webpIO::Decode, SmallWebp}, {tiffIO::Decode, SmallTiff},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Decoder& decoder = Decoders[data[0] % (sizeof(Decoders) / sizeof(Decoders[0]))];
    const uint8_t* bytes = data + 1;
    const size_t count = size - 1;
    if (!decoder.small(bytes, count)) return 0;

    ByteArray reader(bytes, int64_t(count));
    const Image image = decoder.decode(reader);
    if (image.isEmpty()) {
        if (image.width() != 0 || image.height() != 0) std::abort();
        return 0;
    }
    if (image.width() > MaxImageSide || image.height() > MaxImageSide ||
        image.pixels().size() != size_t(image.width()) * image.height())
        std::abort();

    MemoryWriter writer;
    if (!pngIO::Encode(image, writer, 0xF8)) std::abort();
    ByteArray encoded = writer.retrieve();
    if (!(pngIO::Decode(encoded) == image)) std::abort();
    return 0;
}
