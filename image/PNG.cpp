// PNG through libpng.
//
// libpng reports errors by longjmp to the setjmp of the current call. The
// functions holding the setjmp (ReadImage, WriteImage) keep every C++ object
// in a state struct owned by their caller, and no callback libpng calls holds
// one either, so a longjmp never skips a destructor.

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/Codecs.hpp"
#include "image/LibraryCodecs.hpp"

namespace pex::pngIO {

namespace {

// Screen gamma for files that state their own gamma.
constexpr double ScreenGamma = 2.2;

// libpng requires that its error handler not return. The jump lands in the setjmp of ReadImage or
// WriteImage, which then returns false; the message is dropped.
[[noreturn]] void ErrorCallback(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Replaces libpng's default handler, which prints warnings to stderr.
void WarningCallback(png_structp, png_const_charp) {}

void ReadCallback(png_structp png, png_bytep data, size_t length) {
    auto* reader = static_cast<IReader*>(png_get_io_ptr(png));
    // libpng expects exactly `length` bytes, so a short read counts as an error; png_error does
    // not return.
    if (reader->read(data, int64_t(length)) != int64_t(length)) png_error(png, "unexpected end of data");
}

void WriteCallback(png_structp png, png_bytep data, size_t length) {
    auto* writer = static_cast<IWriter*>(png_get_io_ptr(png));
    if (!codecIO::WriteAll(*writer, data, length)) png_error(png, "write failed");
}

// Without a flush function of ours libpng would fflush() the io pointer.
void FlushCallback(png_structp) {}

// Declared in Decode, outside the frame that holds the setjmp, so both members are destroyed
// normally after an error.
struct ReadState {
    Image image;
    std::vector<png_bytep> rows;
};

bool ReadImage(png_structp png, png_infop info, IReader& reader, ReadState& state) {
    // Must come before any libpng call that can fail. An error returns here a second time with a
    // nonzero value.
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_read_fn(png, &reader, ReadCallback);
    png_read_info(png, info);

    const png_byte colorType = png_get_color_type(png, info);
    const png_byte bitDepth = png_get_bit_depth(png, info);
    // These requests bring every colour type to 8-bit RGBA. A 4-bit palette file, for example, is
    // unpacked to one index per byte, then expanded to RGB, or to RGBA when it has a tRNS chunk.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if (bitDepth < 8) png_set_packing(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte after RGB; pixels that already have alpha are left as they are.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    double fileGamma = 0;
    // Without a gAMA chunk the samples stay unchanged. A file gamma of 0.45455 times 2.2 is about
    // 1, which also changes next to nothing.
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, ScreenGamma, fileGamma);
    png_set_interlace_handling(png);
    // Applies the requests to `info`, so the channel count and row size read below describe the
    // output, not the file. Transformations must be requested before this call.
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Checked before the image is allocated, since the sides come straight from the file.
    if (!codecIO::UsableSides(width, height)) return false;
    const size_t channels = png_get_channels(png, info);
    // The transformations above always give 8-bit RGBA; anything else would
    // not fit the image's rows.
    if (channels != 4 || png_get_rowbytes(png, info) != size_t(width) * channels) return false;

    state.image = Image(width, height);
    if (state.image.isEmpty()) return false;
    auto* pixels = reinterpret_cast<png_bytep>(state.image.data());
    state.rows.resize(height);
    // The row pointers lead into the image's own storage, so libpng decodes in place and no copy
    // follows.
    for (size_t i = 0; i < height; ++i) state.rows[i] = pixels + size_t(width) * channels * i;

    png_read_image(png, state.rows.data());
    // Reads on to the end chunk, so data that breaks off after the pixels still fails the decode.
    png_read_end(png, nullptr);
    return true;
}

// On failure, what was already written stays with the writer; nothing is rolled back.
bool WriteImage(png_structp png, png_infop info, const Image& image, IWriter& writer, int32_t filterFlags) {
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_write_fn(png, &writer, WriteCallback, FlushCallback);
    // 8-bit RGBA matches the image's four bytes per pixel, so rows go out without conversion.
    png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filterFlags);
    png_write_info(png, info);
    const auto* pixels = reinterpret_cast<png_const_bytep>(image.data());
    for (size_t y = 0; y < image.height(); ++y) png_write_row(png, pixels + size_t(image.width()) * 4 * y);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

Image Decode(IReader& reader) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    ReadState state;
    const bool ok = ReadImage(png, info, reader, state);
    // Reached after success and after a libpng error alike, because ReadImage turns the jump into
    // a return value.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return {};
    // A member is not moved implicitly on return, so without std::move the pixels would be copied.
    return std::move(state.image);
}

bool Encode(const Image& image, IWriter& writer, int32_t filterFlags) {
    if (image.isEmpty() || !writer.isOpened()) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const bool ok = WriteImage(png, info, image, writer, filterFlags);
    png_destroy_write_struct(&png, &info);
    return ok;
}

}  // namespace pex::pngIO
