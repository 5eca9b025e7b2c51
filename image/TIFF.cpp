// TIFF decoding through LibTIFF over the engine's readers. (TIFF encoding
// belongs to the GDI+ component.)
//
// LibTIFF's messages go to handlers given to each handle, so nothing is
// printed and no process-wide handler is touched.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "image/Codecs.hpp"
#include "image/LibraryCodecs.hpp"

namespace pex::tiffIO {

namespace {

// What the client functions see: the reader and the size recorded at open.
struct Stream {
    IReader* reader = nullptr;
    int64_t size = 0;
};

tmsize_t ReadCallback(thandle_t handle, void* buffer, tmsize_t count) {
    auto* stream = static_cast<Stream*>(handle);
    if (!stream->reader || count < 0) return -1;
    const int64_t left = std::max<int64_t>(0, stream->size - stream->reader->getPos());
    return tmsize_t(stream->reader->read(buffer, std::min<int64_t>(count, left)));
}

tmsize_t WriteCallback(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekCallback(thandle_t handle, toff_t offset, int whence) {
    auto* stream = static_cast<Stream*>(handle);
    if (!stream->reader) return toff_t(-1);
    int64_t base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = stream->reader->getPos(); break;
        case SEEK_END: base = stream->size; break;
        default: return toff_t(-1);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, int64_t(offset), &target) || target < 0 || !stream->reader->setPos(target))
        return toff_t(-1);
    return toff_t(target);
}

int CloseCallback(thandle_t handle) {
    auto* stream = static_cast<Stream*>(handle);
    if (!stream->reader) return -1;
    stream->reader = nullptr;
    stream->size = 0;
    return 0;
}

toff_t SizeCallback(thandle_t handle) { return toff_t(static_cast<Stream*>(handle)->size); }

int MapCallback(thandle_t, void**, toff_t*) { return 0; }

void UnmapCallback(thandle_t, void*, toff_t) {}

int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* OpenReader(Stream& stream, IReader& reader) {
    stream.reader = &reader;
    stream.size = reader.size();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, QuietHandler, nullptr);
    TIFF* tiff = TIFFClientOpenExt("IReader", "r", &stream, ReadCallback, WriteCallback, SeekCallback, CloseCallback,
                                   SizeCallback, MapCallback, UnmapCallback, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

void Close(TIFF*& tiff) {
    if (tiff) TIFFClose(tiff);
    tiff = nullptr;
}

// Samples are taken as 8-bit whatever the file's bit depth. A row buffer
// holds at least the bytes taken from it, so shallower samples (whose
// scanlines are shorter) read zeros past the scanline and never beyond it.
Array<uint8_t> RowBuffer(TIFF* tiff, uint64_t bytesTaken) {
    const uint64_t scanline = TIFFScanlineSize64(tiff);
    // A scanline of more than 64 bits a sample would only be a damaged file.
    if (scanline == 0 || scanline > bytesTaken * 8) return {};
    return Array<uint8_t>(size_t(std::max(scanline, bytesTaken)), 0);
}

void ReadContiguous(TIFF* tiff, Image& image, uint32_t samples) {
    const uint32_t width = image.width();
    if (samples == 4 && TIFFScanlineSize64(tiff) == uint64_t(width) * 4) {
        // 8-bit RGBA rows are laid out as the image's: read straight in.
        for (uint32_t y = 0; y < image.height(); ++y)
            if (TIFFReadScanline(tiff, image.data() + size_t(y) * width, y, 0) < 0) return;
        return;
    }
    Array<uint8_t> row = RowBuffer(tiff, uint64_t(width) * samples);
    if (row.empty()) return;
    for (uint32_t y = 0; y < image.height(); ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) return;
        Color* dst = image.data() + size_t(y) * width;
        const uint8_t* src = row.data();
        for (uint32_t x = 0; x < width; ++x, src += samples)
            dst[x] = Color(src[0], src[1], src[2], samples == 4 ? src[3] : 255);
    }
}

// Plane by plane: reading the three planes of each row in turn would make
// LibTIFF decode a compressed strip from its start again for every row.
void ReadSeparate(TIFF* tiff, Image& image) {
    const uint32_t width = image.width();
    Array<uint8_t> row = RowBuffer(tiff, width);
    if (row.empty()) return;
    for (Color& c : image.pixels()) c.a = 255;
    uint8_t Color::*const members[3] = {&Color::r, &Color::g, &Color::b};
    for (uint16_t plane = 0; plane < 3; ++plane) {
        for (uint32_t y = 0; y < image.height(); ++y) {
            if (TIFFReadScanline(tiff, row.data(), y, plane) < 0) return;
            Color* dst = image.data() + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x) dst[x].*members[plane] = row[x];
        }
    }
}

}  // namespace

Image Decode(IReader& reader) {
    Stream stream;
    TIFF* tiff = OpenReader(stream, reader);
    if (!tiff) return {};
    uint32_t width = 0, height = 0;
    uint16_t planar = 0, samples = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    Image image;
    if (codecIO::UsableSides(width, height)) {
        image = Image(width, height);
        if (!image.isEmpty()) {
            if (planar == PLANARCONFIG_CONTIG && (samples == 3 || samples == 4))
                ReadContiguous(tiff, image, samples);
            else if (planar == PLANARCONFIG_SEPARATE && samples == 3)
                ReadSeparate(tiff, image);
        }
    }
    Close(tiff);
    return image;
}

}  // namespace pex::tiffIO
