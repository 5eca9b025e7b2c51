// Truevision TGA, uncompressed 24 and 32-bit true colour.

#include <algorithm>

#include "image/Codecs.hpp"

namespace pex::tgaIO {

namespace {

constexpr uint32_t HeaderSize = 18;
constexpr const char16_t* Name = u"tgaIO::Decode()";

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

Image Decode(IReader& reader) {
    uint8_t h[HeaderSize] = {};
    if (reader.read(h, HeaderSize) != HeaderSize) {
        imageImpl::LogFileCut(Name);
        return {};
    }
    const uint32_t depth = h[16];
    if (depth == 8 || depth == 16) return {};
    if (h[0] != 0) reader.skip(h[0]);  // image ID
    const uint32_t w = U16(h + 12), hh = U16(h + 14);
    // The sides are checked before anything is allocated or read.
    if (w == 0 || hh == 0 || w > MaxImageSide || hh > MaxImageSide) return {};
    // All the pixels are read at once: the file must hold them. Depths that
    // are not decoded still declare their data (at least a bit a pixel).
    const uint64_t dataBytes = uint64_t(w) * hh * std::max(depth, 1u) / 8;
    if (!imageImpl::PixelDataFits(reader, dataBytes, w, hh, Name)) return {};
    Image image(w, hh);
    if (depth != 24 && depth != 32) return image;

    const uint32_t pixelBytes = depth / 8;
    const size_t rowBytes = size_t(w) * pixelBytes;
    Array<uint8_t> data(rowBytes * hh);
    if (reader.read(data.data(), int64_t(data.size())) != int64_t(data.size())) {
        imageImpl::LogFileCut(Name);
        return {};
    }
    const bool topDown = (h[17] & 0x20) != 0;
    for (uint32_t stored = 0; stored < hh; ++stored) {
        const uint8_t* src = data.data() + stored * rowBytes;
        Color* dst = &image(0, topDown ? stored : hh - 1 - stored);
        for (uint32_t x = 0; x < w; ++x, src += pixelBytes)
            dst[x] = Color(src[2], src[1], src[0], pixelBytes == 4 ? src[3] : 255);
    }
    return image;
}

bool Encode(const Image& image, IWriter& writer) {
    if (!writer.isOpened()) return false;
    const uint32_t w = image.width(), h = image.height();
    uint8_t header[HeaderSize] = {};
    header[2] = 2;  // uncompressed true colour
    header[12] = uint8_t(w);
    header[13] = uint8_t(w >> 8);
    header[14] = uint8_t(h);
    header[15] = uint8_t(h >> 8);
    header[16] = 32;
    header[17] = 0x20;  // top-left origin
    if (writer.write(header, HeaderSize) != HeaderSize) return false;

    Array<Color> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        const Color* src = &image(0, y);
        for (uint32_t x = 0; x < w; ++x) row[x] = Color(src[x].b, src[x].g, src[x].r, src[x].a);
        if (writer.write(row.data(), w * 4) != w * 4) return false;
    }
    return true;
}

}  // namespace pex::tgaIO
