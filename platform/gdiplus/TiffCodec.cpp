/*
 * Lets LibTIFF work on memory: the callbacks move a position in a TiffMemoryIO that either reads a
 * fixed block or grows an output array. TiffDocument opens the file once and then selects a
 * directory for each page call, so pageSize() and decode() share LibTIFF's current directory.
 * decode() copies plain 8-bit RGB(A) rows directly and sends other layouts through LibTIFF's RGBA
 * reader, whose premultiplied colours it then turns back. EncodeTiff writes a single page and
 * leaves the output empty on failure.
 */
#include "platform/gdiplus/TiffCodec.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "image/Image.hpp"

namespace pex::platform::gdiplus {

namespace {

// No single LibTIFF allocation beyond this (a strip or a directory of a
// hostile file); our own page buffers are bounded by the caller.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 29;

// A nonzero result tells LibTIFF the message is dealt with, so it does not go on to the
// process-wide handler.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Returns fewer bytes near the end and 0 past it or when the io is for writing; LibTIFF checks the
// count itself.
tmsize_t ReadProc(thandle_t h, void* dst, tmsize_t size) {
    auto* io = static_cast<TiffMemoryIO*>(h);
    if (!io->data || size <= 0 || io->pos >= io->size) return 0;
    const size_t n = std::min<uint64_t>(uint64_t(size), io->size - io->pos);
    std::memcpy(dst, io->data + io->pos, n);
    io->pos += n;
    return tmsize_t(n);
}

// Overwrites or extends, since LibTIFF seeks back to fill in offsets: with 100 bytes held and
// position 90, writing 20 replaces 10 and grows the array to 110. A gap left by seeking past the
// end is filled with zeros.
tmsize_t WriteProc(thandle_t h, void* src, tmsize_t size) {
    auto* io = static_cast<TiffMemoryIO*>(h);
    if (!io->out || size < 0) return -1;
    const uint64_t end = io->pos + uint64_t(size);
    if (end > uint64_t(std::numeric_limits<uint32_t>::max())) return -1;  // TIFF offsets are 32-bit
    if (end > io->out->size()) io->out->resize(size_t(end), 0);
    if (size > 0) std::memcpy(io->out->data() + io->pos, src, size_t(size));
    io->pos = end;
    return size;
}

uint64_t CurrentSize(const TiffMemoryIO* io) { return io->out ? io->out->size() : io->size; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* io = static_cast<TiffMemoryIO*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = io->pos;
    else if (whence == SEEK_END)
        base = CurrentSize(io);
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // toff_t is unsigned, so a step back arrives wrapped and the cast makes it negative again:
    // from the end of 100 bytes, -8 gives 92. A target past the end is allowed.
    const int64_t target = int64_t(base) + int64_t(offset);
    if (target < 0) return toff_t(-1);
    io->pos = uint64_t(target);
    return io->pos;
}

// Nothing to close: the bytes and the output array belong to whoever filled the io.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return CurrentSize(static_cast<TiffMemoryIO*>(h)); }
// Zero says that no mapping is offered, so LibTIFF reads through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// LibTIFF keeps the address of io, which must outlive the handle. The options are only needed
// during the open and are freed whether or not it succeeds.
TIFF* OpenClient(TiffMemoryIO& io, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &io, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                  UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

Color Argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return ArgbPixel(a << 24 | r << 16 | g << 8 | b); }

// LibTIFF's RGBA reader hands out premultiplied colour; the layer's pixels are straight.
uint32_t Unpremultiply(uint32_t c, uint32_t a) { return a == 0 ? c : std::min<uint32_t>(255, (c * 255 + a / 2) / a); }

}  // namespace

// The two byte orders of classic TIFF. The signatures contain a zero byte, hence memcmp with a
// length.
bool IsTiff(const uint8_t* data, size_t size) {
    return size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0);
}

// Any failure leaves tif_ null and pages_ at 0, which makes pageSize() and decode() return false.
// The io points into bytes_, which the document holds for as long as the handle is open.
TiffDocument::TiffDocument(SharedBytes bytes) : bytes_(std::move(bytes)) {
    if (!bytes_ || !IsTiff(bytes_->data(), bytes_->size())) return;
    io_ = TiffMemoryIO{bytes_->data(), bytes_->size(), nullptr, 0};
    tif_ = OpenClient(io_, "rm");
    if (!tif_) return;
    pages_ = TIFFNumberOfDirectories(tif_);
    if (pages_ == 0 || !TIFFSetDirectory(tif_, 0)) {
        TIFFClose(tif_);
        tif_ = nullptr;
        pages_ = 0;
    }
}

TiffDocument::~TiffDocument() {
    if (tif_) TIFFClose(tif_);
}

// Also selects the page's directory, which decode() relies on for its own tag reads. When a size
// tag cannot be read, both results stay 0.
bool TiffDocument::pageSize(uint32_t index, uint32_t& width, uint32_t& height) {
    width = height = 0;
    if (!tif_ || index >= pages_ || !TIFFSetDirectory(tif_, tdir_t(index))) return false;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h)) return false;
    width = w;
    height = h;
    return w > 0 && h > 0;
}

bool TiffDocument::decode(uint32_t index, Array<Color>& argb) {
    uint32_t w = 0, h = 0;
    if (!pageSize(index, w, h)) return false;
    // Tags may be absent, so these start from defaults. A missing photometric tag leaves 0, which
    // is not RGB, and sends the page to the RGBA reader.
    uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // Associated alpha means premultiplied colour, so such pages must not take the direct copy
    // below.
    const bool associated = extraCount >= 1 && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;

    argb.assign(size_t(w) * h, Color());
    const bool plain = !TIFFIsTiled(tif_) && bps == 8 && planar == PLANARCONFIG_CONTIG &&
                       photometric == PHOTOMETRIC_RGB && (spp == 3 || (spp == 4 && !associated));
    // The loop reads w * spp bytes from each line, so the buffer must hold at least that: 300 for
    // 100 RGB pixels.
    if (plain && TIFFScanlineSize64(tif_) >= uint64_t(w) * spp) {
        // 8-bit RGB(A) rows are taken as they are: alpha stays exact.
        Array<uint8_t> line(size_t(TIFFScanlineSize64(tif_)));
        // Rows are read in rising order, as compressed strips need.
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif_, line.data(), y, 0) < 0) return false;
            Color* dst = argb.data() + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = line.data() + size_t(x) * spp;
                dst[x] = Argb(p[0], p[1], p[2], spp == 4 ? p[3] : 255);
            }
        }
        return true;
    }

    // Everything else through LibTIFF's RGBA reader.
    // LibTIFF fills 32-bit values: a Color has their size, the array's
    // storage their alignment, and each is read back by its bytes below.
    if (!TIFFReadRGBAImageOriented(tif_, w, h, reinterpret_cast<uint32_t*>(argb.data()), ORIENTATION_TOPLEFT, 1))
        return false;
    // LibTIFF packs red into the lowest byte, so the channels are put in ARGB order as well as
    // unpremultiplied. A red of 64 with alpha 128 becomes (64 * 255 + 64) / 128 = 128.
    for (Color& c : argb) {
        const uint32_t v = std::bit_cast<uint32_t>(c);
        const uint32_t a = TIFFGetA(v);
        c = Argb(Unpremultiply(TIFFGetR(v), a), Unpremultiply(TIFFGetG(v), a), Unpremultiply(TIFFGetB(v), a), a);
    }
    return true;
}

bool EncodeTiff(const uint8_t* argbRows, uint32_t width, uint32_t height, int32_t stride, Array<uint8_t>& out) {
    out.clear();
    // Compared in 64 bits, so a large width cannot overflow. Negative strides, meaning bottom-up
    // rows, are refused too.
    if (!argbRows || width == 0 || height == 0 || stride < int64_t(width) * 4) return false;
    TiffMemoryIO io{nullptr, 0, &out, 0};
    // Room for the pixels as they are, which LZW rarely exceeds: the output
    // seldom moves while it grows (pages are only touched when written).
    out.reserve(size_t(width) * height * 4 + 4096);
    TIFF* tif = OpenClient(io, "wm");
    if (!tif) return false;
    // Marks the fourth sample as straight alpha; readers must not take the colours as
    // premultiplied.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Comes after the other tags because LibTIFF works out the default strip height from the row
    // size they define.
    ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    Array<Color> line(width);
    for (uint32_t y = 0; ok && y < height; ++y) {
        // Bytes blue, green, red, alpha become red, green, blue, alpha.
        SwapRedBlue(reinterpret_cast<const Color*>(argbRows + size_t(y) * size_t(stride)), line.data(), width);
        ok = TIFFWriteScanline(tif, line.data(), y, 0) >= 0;
    }
    // Flushed explicitly because TIFFClose returns no result, and a failed last write would go
    // unnoticed.
    ok = ok && TIFFFlush(tif) == 1;
    // Closed before out is cleared or handed back, as closing may still write through the io.
    TIFFClose(tif);
    if (!ok) out.clear();
    return ok;
}

}  // namespace pex::platform::gdiplus
