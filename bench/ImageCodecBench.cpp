// Encode and decode throughput of the image codecs: each format through the
// engine (its codec bridge, or the GDI+ component for GIF and TIFF, writing to
// and reading from memory) against the library called directly on the same
// image, with the engine's settings, in the same run. The counter MPix is
// megapixels per second; compare each Engine row with its Library row (the
// goal is within 5 %).
//
// The image is 1024 x 768, photo-like: smooth colour gradients, a few shapes
// and mild noise, opaque. GIF encoding has no outside library (the engine's
// own encoder); its Library row calls that encoder directly, without the
// GDI+ component around it.

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/ByteArray.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Codecs.hpp"
#include "image/GDIPlus.hpp"
#include "image/GIF.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 1024, kHeight = 768;

// The picture is painted once, on the first call, and kept for the whole run. The fixed seed makes
// it the same in every run; the noise follows scan order, so swapping the loops would change the
// pixels and the encoded sizes.
const Image& Photo() {
    static const Image image = [] {
        Image img(kWidth, kHeight);
        uint32_t state = 99;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // A linear congruential step that relies on unsigned 32-bit wraparound. The top
                // four bits, 0 to 15, become noise of -8 to 7, and one value is shared by the
                // three channels of a pixel.
                state = state * 1664525u + 1013904223u;
                const int noise = int(state >> 28) - 8;
                const double fx = x / double(kWidth), fy = y / double(kHeight);
                double r = 200 * fx + 30, g = 160 * fy + 40, b = 120 + 80 * std::sin(fx * 6 + fy * 3);
                const double dx = x - 600.0, dy = y - 380.0;
                // A disc of radius 150 around (600, 380). Its green falls from about 245 at the
                // top to 155 at the bottom. It lies wholly right of x = 450, so it never meets the
                // rectangle below, which ends before x = 300.
                if (dx * dx + dy * dy < 150.0 * 150.0) r = 230, g = 200 - 0.3 * dy, b = 60;
                if (x > 100 && x < 300 && y > 450 && y < 700) r = 40, g = 60 + 0.2 * x, b = 90;
                auto clip = [noise](double v) { return uint8_t(std::clamp(int(v) + noise, 0, 255)); };
                img(x, y) = Color(clip(r), clip(g), clip(b), 255);
            }
        return img;
    }();
    return image;
}

// Views the photo as packed R, G, B, A bytes with rows of kWidth * 4 = 4096 bytes. The library
// encoders depend on Color having exactly that layout. The pointer stays valid because Photo()
// keeps its image in a static.
const uint8_t* Rgba() { return reinterpret_cast<const uint8_t*>(Photo().data()); }

// Created and initialised on first use, then shared by the GIF and TIFF calls. It is never
// deleted, so its destructor does not run among the static destructors at exit.
CGDIPlus& Gdi() {
    static CGDIPlus* gdi = [] {
        auto* g = new CGDIPlus();
        g->init();
        return g;
    }();
    return *gdi;
}

// ---- the engine ------------------------------------------------------------

// The size written: the engine's bytes stay in its writer.
size_t EngineEncode(ImageFormat format) {
    MemoryWriter out;
    const Image& image = Photo();
    // These settings must match those of the library functions below, or the two rows compare
    // different work: 0xF8 is the value of PNG_ALL_FILTERS, and 90, 10.0 and 95.0f recur in
    // JpegEncode, Jp2Encode and WebpEncode. A format without a case writes nothing, so the size of
    // 0 is reported as a failure.
    switch (format) {
        case ImageFormat::PNG: pngIO::Encode(image, out, 0xF8); break;
        case ImageFormat::JPEG: jpegIO::Encode(image, out, 90); break;
        case ImageFormat::JPEG2000: jp2IO::Encode(image, out, 10.0); break;
        case ImageFormat::WebP: webpIO::Encode(image, out, 95.0f, 1); break;
        case ImageFormat::TIFF: Gdi().encodeTIFF(out, image); break;
        case ImageFormat::GIF: Gdi().encodeGIF(out, image); break;
        default: break;
    }
    return size_t(out.size());
}

size_t EngineDecode(ImageFormat format, const Bytes& bytes) {
    ByteArray in(bytes.data(), int64_t(bytes.size()));
    // Only GIF is decoded through the GDI+ component; TIFF goes through imageImpl::Decode like the
    // rest, although EngineEncode writes it with Gdi().
    const Image image = format == ImageFormat::GIF ? Gdi().decode(in) : imageImpl::Decode(in, format);
    return image.pixels().size();
}

// ---- the libraries, called directly ---------------------------------------

void PngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// A read position over bytes owned by someone else, shared by PngRead and GifInput. Both keep pos
// <= size, so size - pos never wraps; the bytes must outlive the decoder that reads them.
struct Cursor {
    const uint8_t* data;
    size_t size, pos;
};

void PngRead(png_structp png, png_bytep data, png_size_t size) {
    auto* in = static_cast<Cursor*>(png_get_io_ptr(png));
    // libpng's read callback has no return value, so a short read can only be reported by
    // png_error. That call does not return: it jumps back to the setjmp in PngDecode.
    if (in->size - in->pos < size) png_error(png, "short");
    std::memcpy(data, in->data + in->pos, size);
    in->pos += size;
}

Bytes PngEncode() {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a fatal error by jumping back here with a
    // nonzero value, which skips the block and goes on to the cleanup.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, PngWrite, nullptr);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Lets libpng choose among all five row filters for each row, which costs time and changes
        // the output size, so it has to agree with the mask EngineEncode passes.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_write_info(png, info);
        for (uint32_t y = 0; y < kHeight; ++y) png_write_row(png, Rgba() + size_t(y) * kWidth * 4);
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

size_t PngDecode(const Bytes& bytes) {
    Bytes pixels;
    Cursor in{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &in, PngRead);
        png_read_info(png, info);
        png_read_update_info(png, info);
        const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        // Four bytes per pixel holds because PngEncode writes 8-bit RGBA and no transformation is
        // requested here. A file of another colour type or depth would have rows of a different
        // length.
        pixels.resize(size_t(w) * h * 4);
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w * 4;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels.size() / 4;
}

Bytes JpegEncode() {
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Bytes out;
    // A null buffer with no flags lets TurboJPEG allocate the output itself, which is why it goes
    // back through tjFree. The pitch of 0 means tightly packed rows, and RGBX skips the alpha
    // byte. On failure `out` stays empty, which Encode reports.
    if (tjCompress2(tj, Rgba(), kWidth, 0, kHeight, TJPF_RGBX, &buffer, &size, TJSAMP_420, 90, 0) == 0)
        out.assign(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(tj);
    return out;
}

size_t JpegDecode(const Bytes& bytes) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    Bytes pixels;
    // The header is read first because the pixel buffer must be sized before decompression: 1024 x
    // 768 x 4 = 3,145,728 bytes for the photo. If the header cannot be read, the result is 0
    // pixels.
    if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &space) == 0) {
        pixels.resize(size_t(w) * h * 4);
        tjDecompress2(tj, bytes.data(), bytes.size(), pixels.data(), w, 0, h, TJPF_RGBX, 0);
    }
    tjDestroy(tj);
    return pixels.size() / 4;
}

// OpenJPEG has no memory stream of its own: the smallest pair of callbacks.
struct OpjBuffer {
    Bytes bytes;
    size_t pos = 0;
};
OPJ_SIZE_T OpjRead(void* dst, OPJ_SIZE_T n, void* user) {
    auto* b = static_cast<OpjBuffer*>(user);
    // OpenJPEG recognises the end of the data by -1, not by 0. A partial read near the end returns
    // the smaller count first, and the following call gives -1.
    if (b->pos >= b->bytes.size()) return OPJ_SIZE_T(-1);
    n = std::min<OPJ_SIZE_T>(n, b->bytes.size() - b->pos);
    std::memcpy(dst, b->bytes.data() + b->pos, n);
    b->pos += n;
    return n;
}
OPJ_SIZE_T OpjWrite(void* src, OPJ_SIZE_T n, void* user) {
    auto* b = static_cast<OpjBuffer*>(user);
    // Grows only when the write passes the end, because the JP2 encoder seeks back to fill in
    // lengths. With 100 bytes held, writing 10 at position 40 replaces bytes 40 to 49 and keeps
    // the size; at position 100 it grows to 110.
    if (b->bytes.size() < b->pos + n) b->bytes.resize(b->pos + n);
    std::memcpy(b->bytes.data() + b->pos, src, n);
    b->pos += n;
    return n;
}
OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
    auto* b = static_cast<OpjBuffer*>(user);
    // The offset is relative and signed, so the sum is made in 64-bit signed arithmetic and a
    // negative n moves back. A position past the end is handled by the callbacks: OpjRead reports
    // the end, and OpjWrite fills the gap with zeros.
    b->pos = size_t(int64_t(b->pos) + n);
    return n;
}
OPJ_BOOL OpjSeek(OPJ_OFF_T pos, void* user) {
    static_cast<OpjBuffer*>(user)->pos = size_t(pos);
    return OPJ_TRUE;
}

Bytes Jp2Encode() {
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // Selects allocation by rate, so the single layer's rate of 10 below is a compression ratio:
    // 3,145,728 raw bytes aim at roughly 314,573. The multiple component transform then works on
    // the first three components and leaves alpha alone.
    parameters.cp_disto_alloc = 1;
    parameters.tcp_rates[0] = 10.0f;
    parameters.tcp_mct = 1;
    opj_image_cmptparm_t params[4] = {};
    for (auto& p : params) p.dx = p.dy = 1, p.w = kWidth, p.h = kHeight, p.prec = 8;
    opj_image_t* image = opj_image_create(4, params, OPJ_CLRSPC_SRGB);
    // opj_image_create sizes the components but not the image area, so the right and bottom edges
    // are set by hand; the encoder takes the image size from them.
    image->x1 = kWidth;
    image->y1 = kHeight;
    image->comps[3].alpha = 1;
    const uint8_t* px = Rgba();
    // OpenJPEG wants one plane of integers per component, so the interleaved bytes are split up:
    // pixel i's green, px[i * 4 + 1], goes to comps[1].data[i].
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
        for (int c = 0; c < 4; ++c) image->comps[c].data[i] = px[i * 4 + size_t(c)];
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    OpjBuffer out;
    opj_setup_encoder(codec, &parameters, image);
    opj_stream_set_write_function(stream, OpjWrite);
    opj_stream_set_skip_function(stream, OpjSkip);
    opj_stream_set_seek_function(stream, OpjSeek);
    // The null third argument is the function that would free the user data: `out` stays owned by
    // this function and must outlive the stream.
    opj_stream_set_user_data(stream, &out, nullptr);
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? out.bytes : Bytes{};
}

size_t Jp2Decode(const Bytes& bytes) {
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    // The buffer holds its own copy of the file, so `bytes` is not touched by the callbacks.
    OpjBuffer in{bytes, 0};
    opj_stream_set_read_function(stream, OpjRead);
    opj_stream_set_skip_function(stream, OpjSkip);
    opj_stream_set_seek_function(stream, OpjSeek);
    opj_stream_set_user_data(stream, &in, nullptr);
    // None of the callbacks can tell OpenJPEG how long the data is, so the length is given
    // separately.
    opj_stream_set_user_data_length(stream, bytes.size());
    opj_setup_decoder(codec, &parameters);
    opj_image_t* image = nullptr;
    Bytes pixels;
    // The order is fixed: the header creates `image`, decoding fills its planes, and ending reads
    // what remains of the file. Any failing step leaves `pixels` empty, so the result is 0. The
    // component check protects the loop, which reads planes 0 to 2.
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
        opj_end_decompress(codec, stream) && image->numcomps >= 3) {
        pixels.resize(size_t(image->comps[0].w) * image->comps[0].h * 4);
        for (size_t i = 0; i < pixels.size() / 4; ++i) {
            for (int c = 0; c < 3; ++c) pixels[i * 4 + size_t(c)] = uint8_t(image->comps[c].data[i]);
            // A fourth plane is ignored and alpha is written as opaque, which loses nothing for
            // the opaque photo.
            pixels[i * 4 + 3] = 255;
        }
    }
    // The image can exist even when a later step failed, and is still null when the header did, so
    // it is released outside the success branch.
    if (image) opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return pixels.size() / 4;
}

int WebpWrite(const uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* out = static_cast<Bytes*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    // The encoder delivers the file in several pieces and goes on only while this returns nonzero.
    return 1;
}

Bytes WebpEncode() {
    WebPConfig config;
    WebPPicture picture;
    // The preset fills in the whole configuration, so thread_level has to be set after it.
    // Likewise WebPPictureInit resets the picture and must come before its fields are set.
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 95.0f);
    config.thread_level = 1;
    WebPPictureInit(&picture);
    picture.width = kWidth;
    picture.height = kHeight;
    Bytes out;
    picture.writer = WebpWrite;
    picture.custom_ptr = &out;
    // The import takes the dimensions from the picture and allocates its planes, so width and
    // height are set first and WebPPictureFree has to follow.
    WebPPictureImportRGBA(&picture, Rgba(), kWidth * 4);
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    return out;
}

size_t WebpDecode(const Bytes& bytes) {
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    config.output.colorspace = MODE_RGBA;
    config.options.use_threads = 1;
    size_t pixels = 0;
    // No output buffer was supplied, so the decoder allocates one, released below by
    // WebPFreeDecBuffer. Anything but VP8_STATUS_OK leaves the count at 0.
    if (WebPDecode(bytes.data(), bytes.size(), &config) == VP8_STATUS_OK)
        pixels = size_t(config.output.width) * config.output.height;
    WebPFreeDecBuffer(&config.output);
    return pixels;
}

// LibTIFF on memory, like the engine's own client functions.
struct TiffMemory {
    Bytes bytes;
    uint64_t pos = 0;
};
tmsize_t TiffRead(thandle_t h, void* dst, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // A seek may leave pos past the end, where a plain subtraction would wrap to a huge number.
    // With 100 bytes, a read of 8 at position 96 gives 4, and at position 120 gives 0.
    const uint64_t left = m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0;
    n = tmsize_t(std::min<uint64_t>(uint64_t(n), left));
    std::memcpy(dst, m->bytes.data() + m->pos, size_t(n));
    m->pos += uint64_t(n);
    return n;
}
tmsize_t TiffWrite(thandle_t h, void* src, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // LibTIFF goes back to patch offsets it wrote earlier, so a write inside the data replaces
    // bytes, and only one past the end enlarges the vector.
    if (m->bytes.size() < m->pos + uint64_t(n)) m->bytes.resize(size_t(m->pos + uint64_t(n)));
    std::memcpy(m->bytes.data() + m->pos, src, size_t(n));
    m->pos += uint64_t(n);
    return n;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    // toff_t is unsigned, so a negative offset arrives as a huge value, and the wrapping sum still
    // comes out right: position 10 plus the wrapped form of -4 is 6.
    m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->bytes.size() + off;
    return m->pos;
}
// Nothing to close, since the memory belongs to the caller of TiffOpen.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
// Returning 0 says that the file cannot be mapped, so LibTIFF uses the read callback. The "m" in
// both open modes asks for no mapping as well.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

TIFF* TiffOpen(TiffMemory& m, const char* mode) {
    // The handle is the address of `m`, which must therefore stay in place until TIFFClose.
    return TIFFClientOpen("memory", mode, &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                          TiffUnmap);
}

Bytes TiffEncode() {
    TiffMemory m;
    TIFF* tif = TiffOpen(m, "wm");
    // RGB accounts for three of the four samples; this declares the fourth as alpha that is not
    // premultiplied into the colours.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The suggested strip height depends on the row size and the compression, so it is asked for
    // only after those tags are set.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    for (uint32_t y = 0; y < kHeight; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(Rgba() + size_t(y) * kWidth * 4), y, 0);
    // Closing writes out the last strip and the directory. Before this call, m.bytes is not a
    // complete TIFF file.
    TIFFClose(tif);
    return m.bytes;
}

size_t TiffDecode(const Bytes& bytes) {
    TiffMemory m{bytes, 0};
    TIFF* tif = TiffOpen(m, "rm");
    if (!tif) return 0;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    Bytes pixels(size_t(w) * h * 4);
    // Rows are read in ascending order, as LZW strips unpack sequentially. Each row needs w * 4
    // bytes, which fits the four 8-bit samples TiffEncode writes.
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif, pixels.data() + size_t(y) * w * 4, y, 0);
    TIFFClose(tif);
    return pixels.size() / 4;
}

Bytes GifEncode() {
    MemoryWriter out;
    GIFWriterState state;
    // The writer must be set before BeginFile, and the bytes are taken only after EndFile has
    // finished the file.
    state.writer = &out;
    gifIO::BeginFile(state, kWidth, kHeight, false);
    gifIO::AddFrame(state, Rgba(), kWidth, kHeight, 0, 1, 8, false);
    gifIO::EndFile(state);
    return out.retrieve().bytes();
}

int GifInput(GifFileType* gif, GifByteType* dst, int n) {
    auto* in = static_cast<Cursor*>(gif->UserData);
    // Near the end this returns fewer bytes than asked, down to 0, which giflib treats as a failed
    // read.
    n = int(std::min<size_t>(size_t(n), in->size - in->pos));
    std::memcpy(dst, in->data + in->pos, size_t(n));
    in->pos += size_t(n);
    return n;
}

// The first frame on its screen, as RGBA.
size_t GifDecode(const Bytes& bytes) {
    Cursor in{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, GifInput, &error);
    if (!gif) return 0;
    Bytes pixels;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& frame = gif->SavedImages[0];
        // A colour table of the frame's own takes precedence over the one shared by the whole
        // file.
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        GraphicsControlBlock gcb;
        // Without a graphics control extension, giflib sets TransparentColor to -1, which no
        // palette index equals, so no pixel is skipped as transparent.
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        // The screen starts as transparent black. Pixels the frame does not cover, or that the
        // loop skips, keep that value.
        pixels.assign(size_t(gif->SWidth) * gif->SHeight * 4, 0);
        const GifImageDesc& d = frame.ImageDesc;
        for (int y = 0; y < d.Height && d.Top + y < gif->SHeight; ++y)
            for (int x = 0; x < d.Width && d.Left + x < gif->SWidth; ++x) {
                const int c = frame.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
                if (c == gcb.TransparentColor || !map || c >= map->ColorCount) continue;
                // The source index uses the frame's width, the target the screen's. On a screen
                // 1024 wide, pixel (2, 1) of a frame at left 10, top 5 lands at (6 * 1024 + 12) *
                // 4 = byte 24,624.
                uint8_t* p = pixels.data() + (size_t(d.Top + y) * size_t(gif->SWidth) + size_t(d.Left + x)) * 4;
                p[0] = map->Colors[c].Red, p[1] = map->Colors[c].Green, p[2] = map->Colors[c].Blue, p[3] = 255;
            }
    }
    DGifCloseFile(gif, &error);
    return pixels.size() / 4;
}

// ---- the benchmarks --------------------------------------------------------

struct Codec {
    const char* name;
    ImageFormat format;
    Bytes (*encode)();
    size_t (*decode)(const Bytes&);
};

// The registered lambdas keep references to these entries, so the table needs static storage. It
// also stands before kRegistered, whose initialiser walks it.
const Codec kCodecs[] = {
    {"PNG", ImageFormat::PNG, PngEncode, PngDecode},        {"JPEG", ImageFormat::JPEG, JpegEncode, JpegDecode},
    {"JPEG2000", ImageFormat::JPEG2000, Jp2Encode, Jp2Decode}, {"WebP", ImageFormat::WebP, WebpEncode, WebpDecode},
    {"TIFF", ImageFormat::TIFF, TiffEncode, TiffDecode},    {"GIF", ImageFormat::GIF, GifEncode, GifDecode},
};

// Megapixels per second, and the size of the file written or read.
void Report(benchmark::State& state, size_t bytes) {
    const double pixels = double(kWidth) * kHeight;
    // The value is for one iteration; the flag multiplies it by the iteration count and divides by
    // the time. One image is 0.786432 megapixels, so 10 ms per iteration shows as about 78.6.
    state.counters["MPix"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
}

void Encode(benchmark::State& state, const Codec& codec, bool engine) {
    // Paints the photo before the timed loop, which would otherwise include that work in its first
    // iteration.
    Photo();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = engine ? EngineEncode(codec.format) : codec.encode().size();
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes == 0) state.SkipWithError("encoding failed");
    Report(state, bytes);
}

void Decode(benchmark::State& state, const Codec& codec, bool engine) {
    // Both sides read the same file, made by the library (the engine's own
    // encoder for GIF).
    const Bytes file = codec.encode();
    size_t pixels = 0;
    for (auto _ : state) {
        pixels = engine ? EngineDecode(codec.format, file) : codec.decode(file);
        benchmark::DoNotOptimize(pixels);
    }
    // The check is made on the last iteration's count, which must be exactly 786,432.
    if (pixels != size_t(kWidth) * kHeight) state.SkipWithError("decoding failed");
    Report(state, file.size());
}

// Runs during static initialisation, so the benchmarks are registered before main. Six codecs, two
// sides and two directions give 24 rows, with names such as Codec/PNG/Encode/Library.
[[maybe_unused]] const bool kRegistered = [] {
    for (const Codec& codec : kCodecs) {
        for (bool engine : {false, true}) {
            const std::string side = engine ? "Engine" : "Library";
            // `engine` is captured by value because the loop variable is gone when the benchmark
            // runs. Wall time is used since a codec may work on other threads, as WebP is allowed
            // to, and the calling thread's CPU time would miss that.
            benchmark::RegisterBenchmark(("Codec/" + std::string(codec.name) + "/Encode/" + side).c_str(),
                                         [&codec, engine](benchmark::State& s) { Encode(s, codec, engine); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("Codec/" + std::string(codec.name) + "/Decode/" + side).c_str(),
                                         [&codec, engine](benchmark::State& s) { Decode(s, codec, engine); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
}  // namespace pex
