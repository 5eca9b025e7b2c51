// The bridges to libpng, TurboJPEG, OpenJPEG, libwebp and LibTIFF. Fixtures
// are made here with the libraries themselves.

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/BinaryWriter.hpp"
#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Codecs.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- helpers ---------------------------------------------------------------

Size Sides(int32_t width, int32_t height) { return {width, height}; }

// Makes a smooth test picture: red grows with x, green with y and blue along the diagonal, each
// from 0 to 255 by integer division, so x = 18 in a width of 37 gives 18 * 255 / 36 = 127. The
// max(1u, ...) keeps a side of one pixel from dividing by zero. With alpha, the values lie in
// 40..239, so no pixel is fully transparent; the lossless WebP test depends on that.
Image Gradient(uint32_t width, uint32_t height, bool withAlpha) {
    Image image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image(x, y) = Color(uint8_t(x * 255 / std::max(1u, width - 1)), uint8_t(y * 255 / std::max(1u, height - 1)),
                                uint8_t((x + y) * 255 / std::max(1u, width + height - 2)), withAlpha ? uint8_t(40 + (x * 7 + y * 3) % 200) : 255);
    return image;
}

// Fills all four channels, alpha included, from a seeded generator, so one build gives the same
// picture on each run. The order in which the four arguments are evaluated is left to the
// compiler, so expectations must not name particular pixel values.
Image Noise(uint32_t width, uint32_t height, uint32_t seed) {
    Image image(width, height);
    std::mt19937 random(seed);
    for (Color& c : image.pixels()) c = Color(uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random()));
    return image;
}

// Runs one encoder into memory and returns what it wrote. An encoder that reports failure gives an
// empty vector, so callers check for emptiness before they rely on the bytes: two failed encodings
// would compare equal.
Bytes Encoded(const std::function<bool(IWriter&)>& encode) {
    MemoryWriter writer;
    if (!encode(writer)) return {};
    return ByteArray(writer.retrieve()).bytes();
}

template <typename Decoder>
Image DecodeBytes(Decoder decode, const Bytes& bytes) {
    // The reader needs a name because the decoders take an IReader by non-const reference, which a
    // temporary can't bind to.
    ByteArray reader(bytes.data(), int64_t(bytes.size()));
    return decode(reader);
}

// Reads in binary mode so that no byte is translated as a line end. A file that can't be opened
// gives an empty vector, which the fixture makers' callers see as a failed fixture.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Returns the largest difference in any channel of any pixel, 0 for equal pictures. It walks the
// pixels of a and indexes b with the same i, so the sizes must match; the tests assert that first.
// Pass false for withAlpha when the format doesn't bring alpha back.
int MaxChannelError(const Image& a, const Image& b, bool withAlpha) {
    int worst = 0;
    for (size_t i = 0; i < a.pixels().size(); ++i) {
        const Color p = a.pixels()[i], q = b.pixels()[i];
        worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                          withAlpha ? std::abs(p.a - q.a) : 0});
    }
    return worst;
}

// Takes the first `limit` bytes, then refuses everything.
class ShortWriter : public IWriter {
public:
    // The limit counts bytes over the writer's whole life, not for a single call.
    explicit ShortWriter(uint32_t limit) : limit_(limit) {}
    // Stays true after the limit is reached, so an encoder can learn of the failure only from the
    // count that write returns.
    bool isOpened() const override { return true; }
    int64_t size() const override { return taken_; }
    int64_t getPos() const override { return taken_; }
    // Seeking is refused, so the position and the size are one and the same number.
    bool setPos(int64_t) override { return false; }
    uint32_t write(const void*, uint32_t size) override {
        // The subtraction can't wrap, because taken_ grows by at most what is left and so never
        // passes limit_. With a limit of 10, two writes of 8 bytes return 8 and then 2, and later
        // ones return 0.
        const uint32_t n = std::min(size, limit_ - taken_);
        taken_ += n;
        return n;
    }

private:
    uint32_t limit_;
    uint32_t taken_ = 0;
};

// Every library encoder under one signature, with the engine's save defaults.
struct Codec {
    // Used in failure messages, since one test loops over several codecs.
    const char* name;
    Image (*decode)(IReader&);
    // A plain function pointer: the lambdas of the table convert to it because they capture
    // nothing, and each one fixes its codec's own settings inside.
    bool (*encode)(const Image&, IWriter&);
};

// Some of these settings are lossy, so a test that loops over the table may compare sizes with the
// source picture but not pixels. TIFF has no row here; the damage test adds its decoder by hand.
const Codec Codecs[] = {
    {"PNG", pngIO::Decode, [](const Image& i, IWriter& w) { return pngIO::Encode(i, w, 0xF8); }},
    {"JPEG", jpegIO::Decode, [](const Image& i, IWriter& w) { return jpegIO::Encode(i, w, 90); }},
    {"JP2", jp2IO::Decode, [](const Image& i, IWriter& w) { return jp2IO::Encode(i, w, 10.0); }},
    {"WebP", webpIO::Decode, [](const Image& i, IWriter& w) { return webpIO::Encode(i, w, 95.0f, 1); }},
};

// ---- PNG fixtures ------------------------------------------------------------

struct PngSpec {
    // The defaults describe one 8-bit RGBA pixel; a test changes just the fields it is about and
    // always supplies the rows.
    uint32_t width = 1, height = 1;
    int colorType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;
    std::vector<png_color> palette;
    // May be shorter than the palette: in PNG, entries without a value here are opaque.
    std::vector<png_byte> trnsAlpha;  // palette alpha
    double gamma = 0;                 // 0: no gAMA chunk
    // There must be one row for each line of the picture. libpng gets a bare pointer and reads
    // width * channels * bitDepth bits from it, rounded up to bytes: four 2-bit grey pixels need
    // one byte, two 16-bit ones need four.
    std::vector<Bytes> rows;          // packed rows as stored
};

// The write callback of libpng. The pointer that MakePng registers with png_set_write_fn comes
// back through png_get_io_ptr, and each piece is appended to that vector.
void AppendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Builds a PNG straight through libpng, so that colour types, depths and chunks can be chosen
// freely and the decoder is tested on files its own encoder didn't make. Any libpng error gives an
// empty vector.
Bytes MakePng(PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here instead of returning. Both png and info are set
    // before this point and not reassigned after it, so they are still valid for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    // The header comes first because libpng looks at its colour type and depth when the palette is
    // set.
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.trnsAlpha.empty()) png_set_tRNS(png, info, spec.trnsAlpha.data(), int(spec.trnsAlpha.size()), nullptr);
    if (spec.gamma > 0) png_set_gAMA(png, info, spec.gamma);
    // Writes the header and the chunks set so far, so the palette, its alpha and the gamma must be
    // in place by now. Rows may follow only after this call.
    png_write_info(png, info);
    for (Bytes& row : spec.rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- PNG ---------------------------------------------------------------------

TEST(PngCodecTest, RoundTripIsExactAndFiltersChangeOnlyTheSize) {
    const Image image = Gradient(37, 23, true);
    // In libpng's filter masks 0x08 permits just the plain filter, while 0xF8 permits all five and
    // lets the library choose for each row. Different sizes show that the setting has an effect;
    // equal pixels show that it is harmless.
    const Bytes none = Encoded([&](IWriter& w) { return pngIO::Encode(image, w, 0x08); });
    const Bytes all = Encoded([&](IWriter& w) { return pngIO::Encode(image, w, 0xF8); });
    ASSERT_FALSE(none.empty());
    ASSERT_FALSE(all.empty());
    EXPECT_NE(none.size(), all.size());
    EXPECT_EQ(DecodeBytes(pngIO::Decode, none), image);
    EXPECT_EQ(DecodeBytes(pngIO::Decode, all), image);
}

TEST(PngCodecTest, PaletteWithTransparencyKeepsItsAlpha) {
    PngSpec spec;
    spec.width = 3;
    spec.colorType = PNG_COLOR_TYPE_PALETTE;
    spec.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    spec.trnsAlpha = {0, 128};  // the third entry is opaque
    // At 8 bits each index takes one byte, so this row visits the three palette entries in order.
    spec.rows = {{0, 1, 2}};
    const Image image = DecodeBytes(pngIO::Decode, MakePng(spec));
    ASSERT_EQ(image.size(), Sides(3, 1));
    // The red stays at 255 although the pixel is fully transparent: colour is neither cleared nor
    // multiplied by alpha.
    EXPECT_EQ(image(0, 0), Color(255, 0, 0, 0));
    EXPECT_EQ(image(1, 0), Color(0, 255, 0, 128));
    EXPECT_EQ(image(2, 0), Color(0, 0, 255, 255));
}

TEST(PngCodecTest, GreyIsSpreadToRgbWithOpaqueAlpha) {
    // 16-bit samples are scaled with rounding (0x12FF -> 19), not stripped (18).
    PngSpec deep;
    deep.width = 2;
    deep.colorType = PNG_COLOR_TYPE_GRAY;
    deep.bitDepth = 16;
    // PNG stores 16-bit samples with the high byte first, so these are 0x12FF and 0xFFFF. Scaled
    // to 8 bits, 4863 / 257 is 18.92 and rounds to 19, while cutting off the low byte would leave
    // 0x12, which is 18.
    deep.rows = {{0x12, 0xFF, 0xFF, 0xFF}};
    Image image = DecodeBytes(pngIO::Decode, MakePng(deep));
    ASSERT_EQ(image.size(), Sides(2, 1));
    EXPECT_EQ(image(0, 0), Color(19, 19, 19, 255));
    EXPECT_EQ(image(1, 0), Color(255, 255, 255, 255));

    // 2-bit grey is unpacked and expanded to 8 bits.
    PngSpec shallow;
    shallow.width = 4;
    shallow.colorType = PNG_COLOR_TYPE_GRAY;
    shallow.bitDepth = 2;
    // The leftmost pixel sits in the highest bits, so the byte holds the samples 0, 1, 2 and 3.
    // The factor to 8 bits is 255 / 3 = 85, hence the greys 0, 85, 170 and 255.
    shallow.rows = {{0b00011011}};
    image = DecodeBytes(pngIO::Decode, MakePng(shallow));
    ASSERT_EQ(image.size(), Sides(4, 1));
    EXPECT_EQ(image(0, 0), Color(0, 0, 0, 255));
    EXPECT_EQ(image(1, 0), Color(85, 85, 85, 255));
    EXPECT_EQ(image(2, 0), Color(170, 170, 170, 255));
    EXPECT_EQ(image(3, 0), Color(255, 255, 255, 255));
}

TEST(PngCodecTest, GammaIsCorrectedOnlyWhenTheFileStatesIt) {
    PngSpec spec;
    spec.colorType = PNG_COLOR_TYPE_RGB;
    spec.rows = {{128, 128, 128}};
    // Without a gAMA chunk the samples must come through untouched; guessing a gamma would change
    // this grey.
    EXPECT_EQ(DecodeBytes(pngIO::Decode, MakePng(spec))(0, 0), Color(128, 128, 128, 255));

    // A linear file (gamma 1.0) on a 2.2 screen: 255 * (128 / 255)^(1 / 2.2).
    spec.gamma = 1.0;
    const Color c = DecodeBytes(pngIO::Decode, MakePng(spec))(0, 0);
    // The formula gives about 186.4; the tolerance of one leaves room for the rounding in libpng's
    // gamma tables.
    EXPECT_NEAR(c.r, 186, 1);
    EXPECT_EQ(c.g, c.r);
    // Alpha is coverage and not light, so gamma leaves it alone.
    EXPECT_EQ(c.a, 255);
}

TEST(PngCodecTest, DamagedOrOversizedFilesGiveTheEmptyImage) {
    const Bytes good = Encoded([](IWriter& w) { return pngIO::Encode(Gradient(16, 16, true), w, 0xF8); });
    // Makes sure that half the file lies at or beyond the fixed cut at 30 and that each cut is
    // inside the file. Length 8 is the signature alone, 30 ends within the 25-byte header chunk
    // that follows it, and size - 13 drops the 12-byte end chunk and one byte before it.
    ASSERT_GT(good.size(), 60u);
    for (size_t length : {size_t(0), size_t(8), size_t(30), good.size() / 2, good.size() - 13})
        EXPECT_TRUE(DecodeBytes(pngIO::Decode, Bytes(good.begin(), good.begin() + long(length))).isEmpty()) << length;

    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x40;  // inside the image data: its CRC no longer matches
    EXPECT_TRUE(DecodeBytes(pngIO::Decode, flipped).isEmpty());

    PngSpec wide;
    // One pixel over the limit in a single row, so the width is the reason for refusal and the
    // picture stays small.
    wide.width = MaxImageSide + 1;
    wide.colorType = PNG_COLOR_TYPE_GRAY;
    wide.rows = {Bytes(wide.width, 7)};
    EXPECT_TRUE(DecodeBytes(pngIO::Decode, MakePng(wide)).isEmpty());
    wide.width = MaxImageSide;
    wide.rows = {Bytes(wide.width, 7)};
    // The limit itself is accepted. This also shows that a fixture of this shape is valid, so the
    // refusal above comes from the extra pixel.
    EXPECT_EQ(DecodeBytes(pngIO::Decode, MakePng(wide)).size(), Sides(int32_t(MaxImageSide), 1));
}

// ---- JPEG --------------------------------------------------------------------

TEST(JpegCodecTest, RoundTripIsCloseAndOpaque) {
    const Image image = Gradient(64, 48, true);
    const Bytes bytes = Encoded([&](IWriter& w) { return jpegIO::Encode(image, w, 95); });
    ASSERT_FALSE(bytes.empty());
    const Image decoded = DecodeBytes(jpegIO::Decode, bytes);
    ASSERT_EQ(decoded.size(), image.size());
    // JPEG has no alpha channel, so only the colours are compared, with room for the loss at
    // quality 95. The source has varying alpha on purpose: the loop below shows that it is dropped
    // and replaced by 255.
    EXPECT_LE(MaxChannelError(decoded, image, false), 24);
    for (const Color& c : decoded.pixels()) ASSERT_EQ(c.a, 255);
}

TEST(JpegCodecTest, QualityIsClampedToZeroThroughHundred) {
    // Noise is hard to compress, so a change of quality shows clearly in the bytes.
    const Image image = Noise(32, 32, 3);
    auto at = [&](int32_t q) { return Encoded([&](IWriter& w) { return jpegIO::Encode(image, w, q); }); };
    EXPECT_EQ(at(120), at(100));
    EXPECT_EQ(at(-5), at(0));
    // Needed beside the comparisons above, because two failed encodings would also be equal.
    EXPECT_FALSE(at(0).empty());
    EXPECT_NE(at(0), at(100));
}

TEST(JpegCodecTest, TruncatedDataKeepsWhatWasDecodedButABadHeaderGivesNothing) {
    const Image image = Gradient(64, 64, false);
    const Bytes bytes = Encoded([&](IWriter& w) { return jpegIO::Encode(image, w, 90); });
    // Two thirds of the file hold the headers and part of the scan. Only the size is compared,
    // since the pixels of the lost part aren't part of the contract tested here.
    EXPECT_EQ(DecodeBytes(jpegIO::Decode, Bytes(bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3))).size(),
              image.size());
    // The start marker takes 2 bytes and a standard JFIF segment 18 more, so 20 bytes stop before
    // any frame header and no size is known.
    EXPECT_TRUE(DecodeBytes(jpegIO::Decode, Bytes(bytes.begin(), bytes.begin() + 20)).isEmpty());
    EXPECT_TRUE(DecodeBytes(jpegIO::Decode, Bytes{}).isEmpty());

    // The frame header's width set to 9000: refused before decoding.
    Bytes wide = bytes;
    // The search starts behind the two-byte start marker and looks for FF C0, the baseline frame
    // header. After the marker come a 2-byte length, 1 byte of precision and 2 bytes of height, so
    // the width lies at offsets 7 and 8, high byte first: 9000 is 0x2328, stored as 0x23, 0x28.
    for (size_t i = 2; i + 8 < wide.size(); ++i) {
        if (wide[i] == 0xFF && wide[i + 1] == 0xC0) {
            wide[i + 7] = 9000 >> 8;
            wide[i + 8] = 9000 & 0xFF;
            break;
        }
    }
    // Fails if no frame header was found, in which case the file would be unchanged and the next
    // check would test something else.
    ASSERT_NE(wide, bytes);
    EXPECT_TRUE(DecodeBytes(jpegIO::Decode, wide).isEmpty());
}

// ---- JPEG 2000 fixtures --------------------------------------------------------

struct Jp2Component {
    // Bits of each sample, the sign bit included for signed components.
    uint32_t prec = 8;
    bool sgnd = false;
    // The sampling step, used for both directions: 2 keeps one sample for each 2 by 2 block of
    // pixels.
    uint32_t dx = 1;
};

// A lossless JP2 file of the given components; component c of pixel i holds
// sample(c, i) (in the component's own, possibly subsampled, grid).
// The image's area may start at an origin other than 0, 0 (x0, y0); width and
// height are where it ends.
Bytes MakeJp2(const test::TempDir& dir, uint32_t width, uint32_t height, const std::vector<Jp2Component>& comps,
              const std::function<int32_t(uint32_t, size_t)>& sample, uint32_t x0 = 0, uint32_t y0 = 0) {
    std::vector<opj_image_cmptparm_t> params(comps.size());
    for (size_t c = 0; c < comps.size(); ++c) {
        params[c] = {};
        params[c].dx = params[c].dy = comps[c].dx;
        params[c].x0 = x0;
        params[c].y0 = y0;
        // A component holds the grid points from the origin up to the end, so its width is the
        // rounded-up end minus the rounded-up start. For width 8 and a step of 2 that is 4 - 0 =
        // 4; for an area from 2 to 6 and a step of 1 it is 6 - 2 = 4.
        params[c].w = (width + comps[c].dx - 1) / comps[c].dx - (x0 + comps[c].dx - 1) / comps[c].dx;
        params[c].h = (height + comps[c].dx - 1) / comps[c].dx - (y0 + comps[c].dx - 1) / comps[c].dx;
        params[c].prec = comps[c].prec;
        params[c].sgnd = comps[c].sgnd;
    }
    opj_image_t* image = opj_image_create(uint32_t(comps.size()), params.data(),
                                          comps.size() >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    // OpenJPEG doesn't derive the picture's area from the components, so it is set here. x1 and y1
    // are end coordinates, not lengths.
    image->x0 = x0;
    image->y0 = y0;
    image->x1 = width;
    image->y1 = height;
    for (uint32_t c = 0; c < comps.size(); ++c)
        for (size_t i = 0; i < size_t(params[c].w) * params[c].h; ++i) image->comps[c].data[i] = sample(c, i);
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // One quality layer with rate 0 asks for no size reduction, which keeps the samples exact; the
    // tests compare them value by value.
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    parameters.tcp_rates[0] = 0;
    // Each resolution level beyond the first halves the picture, so a tiny fixture can't have the
    // default number. The loop lowers it until 2^(n - 1) fits the shorter side: a side of 8 allows
    // 4 levels, a side of 1 allows one.
    while (parameters.numresolution > 1 &&
           (1u << (parameters.numresolution - 1)) > std::min(width - x0, height - y0))
        --parameters.numresolution;
    // The name is the same for each call, so a new fixture in the same directory replaces the last
    // one. That is fine because the bytes are read back before returning.
    const std::string path = (dir.path() / "fixture.jp2").string();
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_setup_encoder(codec, &parameters, image);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    // The calls must come in this order, and the chain stops at the first failure. The cleanup
    // below runs either way.
    const bool ok = stream && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    // Destroying the stream closes the file, so it must happen before the file is read back.
    if (stream) opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? ReadFile(path) : Bytes{};
}

// ---- JPEG 2000 -----------------------------------------------------------------

TEST(Jp2CodecTest, RoundTrip) {
    const Image image = Gradient(40, 30, true);
    const Bytes lossless = Encoded([&](IWriter& w) { return jp2IO::Encode(image, w, 0.0); });
    // The comparison below reads 12 bytes from the file, so there must be at least that many.
    ASSERT_GT(lossless.size(), 12u);
    // The signature box that opens a JP2 file, as opposed to a bare codestream: its length of 12,
    // its type and four fixed bytes.
    const uint8_t signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), lossless.begin()));
    Image decoded = DecodeBytes(jp2IO::Decode, lossless);
    ASSERT_EQ(decoded.size(), image.size());
    EXPECT_EQ(MaxChannelError(decoded, image, false), 0);
    for (const Color& c : decoded.pixels()) ASSERT_EQ(c.a, 255);  // the fourth component is not read

    const Bytes lossy = Encoded([&](IWriter& w) { return jp2IO::Encode(image, w, 10.0); });
    ASSERT_FALSE(lossy.empty());
    EXPECT_LT(lossy.size(), lossless.size());
    decoded = DecodeBytes(jp2IO::Decode, lossy);
    ASSERT_EQ(decoded.size(), image.size());
    EXPECT_LE(MaxChannelError(decoded, image, false), 24);

    // Rates beyond 0..1000 are clamped.
    EXPECT_EQ(Encoded([&](IWriter& w) { return jp2IO::Encode(image, w, -4.0); }), lossless);
    EXPECT_EQ(Encoded([&](IWriter& w) { return jp2IO::Encode(image, w, 5000.0); }),
              Encoded([&](IWriter& w) { return jp2IO::Encode(image, w, 1000.0); }));
}

TEST(Jp2CodecTest, DeepSamplesRoundToTheirTopByteAndFullScaleStaysWhite) {
    test::TempDir dir;
    // Rounding adds half of 256 before the low byte is dropped: 0x80FF becomes 0x817F and gives
    // 0x81, 0x807F becomes 0x80FF and gives 0x80. For 0xFFFF the sum passes the top and would
    // yield 256, which wraps to black in a byte unless it is held at 255.
    const int32_t samples[] = {0x80FF, 0xFFFF, 0x0000, 0x807F};
    const Bytes bytes =
        MakeJp2(dir, 4, 1, {{16}, {16}, {16}}, [&](uint32_t c, size_t i) { return c == 0 ? samples[i] : 0xFFFF; });
    const Image image = DecodeBytes(jp2IO::Decode, bytes);
    ASSERT_EQ(image.size(), Sides(4, 1));
    // Green and blue are at full scale in each pixel, so the upper limit is checked in these
    // channels too.
    EXPECT_EQ(image(0, 0), Color(0x81, 255, 255, 255));
    EXPECT_EQ(image(1, 0), Color(255, 255, 255, 255));
    EXPECT_EQ(image(2, 0), Color(0, 255, 255, 255));
    EXPECT_EQ(image(3, 0), Color(0x80, 255, 255, 255));
}

TEST(Jp2CodecTest, SignedAndShallowSamples) {
    test::TempDir dir;
    // Signed 8-bit: -128..127 moves to 0..255.
    const int32_t signedSamples[] = {-128, 0, 127};
    Image image = DecodeBytes(
        jp2IO::Decode, MakeJp2(dir, 3, 1, {{8, true}, {8, true}, {8, true}},
                               [&](uint32_t, size_t i) { return signedSamples[i]; }));
    ASSERT_EQ(image.size(), Sides(3, 1));
    EXPECT_EQ(image(0, 0), Color(0, 0, 0, 255));
    EXPECT_EQ(image(1, 0), Color(128, 128, 128, 255));
    EXPECT_EQ(image(2, 0), Color(255, 255, 255, 255));

    // 4-bit grey is stored as it is (not stretched) and spread to R, G and B;
    // so is signed 4-bit, moved by its offset.
    const int32_t shallow[] = {0, 8, 15};
    image = DecodeBytes(jp2IO::Decode, MakeJp2(dir, 3, 1, {{4}}, [&](uint32_t, size_t i) { return shallow[i]; }));
    ASSERT_EQ(image.size(), Sides(3, 1));
    EXPECT_EQ(image(0, 0), Color(0, 0, 0, 255));
    EXPECT_EQ(image(1, 0), Color(8, 8, 8, 255));
    EXPECT_EQ(image(2, 0), Color(15, 15, 15, 255));
    image = DecodeBytes(jp2IO::Decode,
                        MakeJp2(dir, 3, 1, {{4, true}}, [&](uint32_t, size_t i) { return shallow[i] - 8; }));
    ASSERT_EQ(image.size(), Sides(3, 1));
    // The stored value is 15 - 8 = 7, and the offset of 8 for signed 4-bit samples brings it back
    // to 15.
    EXPECT_EQ(image(2, 0), Color(15, 15, 15, 255));
}

TEST(Jp2CodecTest, GreyIsReplicatedAndSubsampledOrOversizedImagesAreRefused) {
    test::TempDir dir;
    Image image = DecodeBytes(jp2IO::Decode, MakeJp2(dir, 5, 2, {{8}}, [](uint32_t, size_t i) { return int32_t(i * 20); }));
    ASSERT_EQ(image.size(), Sides(5, 2));
    // Samples run row by row, so (3, 1) in a width of 5 is number 1 * 5 + 3 = 8 and holds 8 * 20 =
    // 160.
    EXPECT_EQ(image(3, 1), Color(160, 160, 160, 255));

    // Grey with alpha: the second component is not read.
    image = DecodeBytes(jp2IO::Decode, MakeJp2(dir, 2, 1, {{8}, {8}}, [](uint32_t c, size_t) { return c ? 9 : 70; }));
    ASSERT_EQ(image.size(), Sides(2, 1));
    EXPECT_EQ(image(1, 0), Color(70, 70, 70, 255));

    // Chroma at half resolution (4:2:0 style).
    const Bytes subsampled =
        MakeJp2(dir, 8, 8, {{8, false, 1}, {8, false, 2}, {8, false, 2}}, [](uint32_t, size_t) { return 100; });
    // A failed fixture is empty and would decode to the empty image as well, so the refusal means
    // something only if the file exists. The same goes for the wide file below.
    ASSERT_FALSE(subsampled.empty());
    EXPECT_TRUE(DecodeBytes(jp2IO::Decode, subsampled).isEmpty());

    const Bytes wide = MakeJp2(dir, MaxImageSide + 1, 1, {{8}}, [](uint32_t, size_t) { return 1; });
    ASSERT_FALSE(wide.empty());
    EXPECT_TRUE(DecodeBytes(jp2IO::Decode, wide).isEmpty());
}

// A JP2 file around the codestream of `jp2` (its jp2c box) whose header maps
// the one index component through a palette: `sizes` are the bits of each
// output channel (at most 8, or 40 to test the limit), entries as given.
Bytes WithPalette(const Bytes& jp2, uint32_t width, uint32_t height, const std::vector<uint8_t>& sizes,
                  const std::vector<std::vector<uint32_t>>& entries) {
    // Appends the lowest `bytes` bytes of v with the highest first, as JP2 fields are stored. The
    // count must not exceed 4, because shifting a 32-bit value by 32 is undefined.
    auto be = [](Bytes& b, uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // Wraps a body in a JP2 box: a 4-byte length, a 4-byte type and the body. The length includes
    // these 8 bytes, so a 12-byte body gives 20.
    auto box = [&](const char* type, const Bytes& body) {
        Bytes b;
        be(b, uint32_t(8 + body.size()), 4);
        // GCC 12 at -O3 takes the vector for empty after the four bytes just
        // pushed and warns of a copy into no room: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
        b.insert(b.end(), type, type + 4);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    Bytes ihdr, colr, pclr, cmap;
    // The height goes before the width, followed by the number of components, which is one: the
    // file stores indices, not colours.
    be(ihdr, height, 4), be(ihdr, width, 4), be(ihdr, 1, 2);
    // The first 7 is the depth of 8 bits, stored less one; the second is the code for JPEG 2000
    // compression. The two zeros say that the colour space is known and that no rights data
    // follow.
    ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    colr.insert(colr.end(), {1, 0, 0}), be(colr, 16, 4);  // sRGB
    // The palette box starts with a 2-byte number of entries and a 1-byte number of channels, then
    // one depth for each channel, again less one. So 40 bits are written as 39.
    be(pclr, uint32_t(entries.size()), 2), pclr.push_back(uint8_t(sizes.size()));
    for (uint8_t size : sizes) pclr.push_back(uint8_t(size - 1));
    // Values go entry by entry, each in as many bytes as its depth needs: one for 8 bits. A depth
    // of 40 would need five and is cut to four, the width of the values here.
    for (const auto& entry : entries)
        for (size_t c = 0; c < sizes.size(); ++c) be(pclr, entry[c], std::min(4, (sizes[c] + 7) / 8));
    // One mapping for each output channel: take component 0, send it through the palette (type 1)
    // and use column c.
    for (size_t c = 0; c < sizes.size(); ++c) be(cmap, 0, 2), cmap.push_back(1), cmap.push_back(uint8_t(c));
    Bytes header;
    for (const Bytes& b : {box("ihdr", ihdr), box("colr", colr), box("pclr", pclr), box("cmap", cmap)})
        header.insert(header.end(), b.begin(), b.end());

    Bytes out = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    for (const Bytes& b : {box("ftyp", Bytes{'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), box("jp2h", header)})
        out.insert(out.end(), b.begin(), b.end());
    const std::string all(jp2.begin(), jp2.end());
    // The box's 4-byte length stands just before its type, so the copy starts at `at - 4` and runs
    // to the end of the file. The codestream is taken over unchanged; without a jp2c box the
    // result is empty.
    const size_t at = all.find("jp2c");
    if (at == std::string::npos || at < 4) return {};
    out.insert(out.end(), jp2.begin() + std::ptrdiff_t(at - 4), jp2.end());
    return out;
}

TEST(Jp2CodecTest, PalettesMapIndicesAndTheirChannelsAreCheckedAfterDecoding) {
    test::TempDir dir;
    // The three pixels hold the indices 0, 1 and 0, so the first and the last must get the same
    // colour.
    const Bytes indices = MakeJp2(dir, 3, 1, {{8}}, [](uint32_t, size_t i) { return int32_t(i % 2); });
    ASSERT_FALSE(indices.empty());
    const Bytes palette = WithPalette(indices, 3, 1, {8, 8, 8}, {{200, 10, 20}, {30, 40, 250}});
    Image image = DecodeBytes(jp2IO::Decode, palette);
    ASSERT_EQ(image.size(), Sides(3, 1));
    EXPECT_EQ(image(0, 0), Color(200, 10, 20, 255));
    EXPECT_EQ(image(1, 0), Color(30, 40, 250, 255));
    EXPECT_EQ(image(2, 0), Color(200, 10, 20, 255));

    // The header promised one 8-bit component; the palette turns it into
    // channels of 40 bits, more than a sample holds.
    const Bytes deep = WithPalette(indices, 3, 1, {40, 8, 8}, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_TRUE(DecodeBytes(jp2IO::Decode, deep).isEmpty());
}

// Every component's samples count, not only the three that make the colours:
// a header declaring more than four images of the largest size in all is
// refused before anything is decoded.
TEST(Jp2CodecTest, ComponentDataIsBoundedBeforeDecoding) {
    test::TempDir dir;
    // One pixel of mid-grey: one resolution level and only empty packets,
    // which stay valid for any size the header is then given.
    Bytes bytes = MakeJp2(dir, 1, 1, std::vector<Jp2Component>(5), [](uint32_t, size_t) { return 128; });
    ASSERT_FALSE(bytes.empty());
    // Overwrites four bytes in place, high byte first. The length of the file doesn't change, so
    // positions found beforehand stay valid.
    const auto put32 = [&bytes](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    const std::string all(bytes.begin(), bytes.end());
    // Finds the two places that state the size: the ihdr box of the file and the SIZ marker, FF
    // 51, of the codestream.
    const size_t ihdr = all.find("ihdr"), siz = all.find("\xFF\x51");
    ASSERT_NE(ihdr, std::string::npos);
    ASSERT_NE(siz, std::string::npos);
    // In ihdr the height follows the 4-byte type and the width comes next. Both headers get the
    // same sides, so that they agree and the amount of data is what gets refused. In SIZ, the
    // sides of the image lie at 6 and 10 from the marker and those of the tile at 22 and 26, with
    // the origin between them.
    put32(ihdr + 4, MaxImageSide), put32(ihdr + 8, MaxImageSide);
    // Image and tile sides in the SIZ marker.
    for (size_t field : {6u, 10u, 22u, 26u}) put32(siz + field, MaxImageSide);
    EXPECT_TRUE(DecodeBytes(jp2IO::Decode, bytes).isEmpty());
}

// Components cover the image from its origin: samples land where they belong
// and what lies before the origin stays black.
TEST(Jp2CodecTest, ComponentsStartAtTheImageOrigin) {
    test::TempDir dir;
    // The area runs from (2, 1) to (6, 4), so each component stores 4 by 3 samples, numbered from
    // 0 at the origin.
    const Bytes bytes = MakeJp2(
        dir, 6, 4, {{8}, {8}, {8}}, [](uint32_t c, size_t i) { return int32_t(10 * (c + 1) + i); }, 2, 1);
    ASSERT_FALSE(bytes.empty());
    const Image image = DecodeBytes(jp2IO::Decode, bytes);
    // The image keeps its full extent from (0, 0), not just the 4 by 3 area that has samples.
    ASSERT_EQ(image.size(), Sides(6, 4));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            if (x < 2 || y < 1) {
                EXPECT_EQ(image(x, y), Color(0, 0, 0, 255));
            } else {
                // Turns the position back into the sample's number. Pixel (5, 3) is number 2 * 4 +
                // 3 = 11 and must be (21, 31, 41).
                const uint8_t i = uint8_t((y - 1) * 4 + (x - 2));
                EXPECT_EQ(image(x, y), Color(10 + i, 20 + i, 30 + i, 255));
            }
        }
}

// ---- WebP --------------------------------------------------------------------

TEST(WebpCodecTest, QualityHundredIsLosslessAndExact) {
    // No pixel is fully transparent: lossless WebP may change the colour under alpha 0.
    const Image image = Gradient(33, 17, true);
    const Bytes bytes = Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 100.0f, 1); });
    ASSERT_GT(bytes.size(), 16u);
    // A WebP file has 12 bytes of RIFF header, then the type of the first chunk; VP8L marks the
    // lossless format.
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8L");
    EXPECT_EQ(DecodeBytes(webpIO::Decode, bytes), image);
    // Quality is clamped first, so anything above 100 is lossless too.
    EXPECT_EQ(Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 250.0f, 3); }), bytes);
}

TEST(WebpCodecTest, LowerQualityIsLossyWithEveryMethodSetting) {
    const Image image = Gradient(48, 32, false);
    // Just below 100, so lossless coding is not chosen by rounding. The picture is opaque, which
    // lets the file start with a plain VP8 chunk instead of the extended header that alpha needs.
    const Bytes lossy = Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 99.9f, 1); });
    ASSERT_GT(lossy.size(), 16u);
    EXPECT_EQ(std::string(lossy.begin() + 12, lossy.begin() + 16), "VP8 ");
    for (int32_t method : {0, 1, 2, 3, 7}) {
        const Bytes bytes = Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 80.0f, method); });
        const Image decoded = DecodeBytes(webpIO::Decode, bytes);
        ASSERT_EQ(decoded.size(), image.size()) << method;
        // WebP keeps alpha, so it is compared as well, unlike for JPEG.
        EXPECT_LE(MaxChannelError(decoded, image, true), 40) << method;
    }
    // A method outside the known settings acts as method 1.
    EXPECT_EQ(Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 7.0f, 7); }),
              Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 7.0f, 1); }));
    EXPECT_NE(Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 70.0f, 0); }),
              Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 70.0f, 3); }));
    EXPECT_EQ(Encoded([&](IWriter& w) { return webpIO::Encode(image, w, -3.0f, 1); }),
              Encoded([&](IWriter& w) { return webpIO::Encode(image, w, 0.0f, 1); }));
}

// ---- TIFF fixtures ---------------------------------------------------------------

struct TiffSpec {
    uint32_t width = 1, height = 1;
    // Contiguous files store a pixel's samples side by side; separate ones store a whole plane for
    // each sample.
    uint16_t samples = 4, bits = 8, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    // Scanlines as stored, row by row (and plane by plane for separate planes).
    std::vector<Bytes> lines;
};

// Writes the fixture to disk through LibTIFF and reads it back. The spec must hold a line for each
// row, or for each row of each plane, with enough bytes for a full scanline, since the library is
// given only a pointer.
Bytes MakeTiff(const test::TempDir& dir, const TiffSpec& spec) {
    const std::string path = (dir.path() / "fixture.tif").string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, spec.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, spec.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, spec.planar);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
    // Puts the picture, or each plane of it, into a single strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, spec.height);
    // RGB accounts for three samples, so the fourth must be declared as an extra one, here as
    // alpha that isn't multiplied into the colours.
    if (spec.samples == 4) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    bool ok = true;
    const uint16_t planes = spec.planar == PLANARCONFIG_SEPARATE ? spec.samples : 1;
    for (uint16_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < spec.height; ++y) {
            Bytes line = spec.lines[size_t(plane) * spec.height + y];
            ok = ok && TIFFWriteScanline(tiff, line.data(), y, plane) >= 0;
        }
    // Closing writes what is still pending, the directory included, so the file is complete only
    // after this.
    TIFFClose(tiff);
    return ok ? ReadFile(path) : Bytes{};
}

// ---- TIFF --------------------------------------------------------------------

TEST(TiffCodecTest, ContiguousRgbAndRgbaDecodeExactly) {
    test::TempDir dir;
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_LZW)}) {
        TiffSpec spec;
        spec.width = 2;
        spec.height = 2;
        spec.compression = compression;
        // The second pixel has alpha 0 but a colour, which must survive decoding.
        spec.lines = {{10, 20, 30, 40, 1, 2, 3, 0}, {255, 254, 253, 252, 0, 0, 0, 255}};
        Image image = DecodeBytes(tiffIO::Decode, MakeTiff(dir, spec));
        ASSERT_EQ(image.size(), Sides(2, 2));
        EXPECT_EQ(image(0, 0), Color(10, 20, 30, 40));
        EXPECT_EQ(image(1, 0), Color(1, 2, 3, 0));
        EXPECT_EQ(image(0, 1), Color(255, 254, 253, 252));
        EXPECT_EQ(image(1, 1), Color(0, 0, 0, 255));

        // The same spec is used again with three samples, so the lines are replaced too and alpha
        // must come out as 255.
        spec.samples = 3;
        spec.lines = {{10, 20, 30, 1, 2, 3}, {4, 5, 6, 7, 8, 9}};
        image = DecodeBytes(tiffIO::Decode, MakeTiff(dir, spec));
        ASSERT_EQ(image.size(), Sides(2, 2));
        EXPECT_EQ(image(1, 0), Color(1, 2, 3, 255));
        EXPECT_EQ(image(0, 1), Color(4, 5, 6, 255));
    }
}

TEST(TiffCodecTest, SeparatePlanes) {
    test::TempDir dir;
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_ADOBE_DEFLATE)}) {
        TiffSpec spec;
        spec.width = 2;
        spec.height = 2;
        spec.samples = 3;
        spec.planar = PLANARCONFIG_SEPARATE;
        spec.compression = compression;
        // Two rows of red, then two of green, then two of blue. Pixel (1, 1) takes the last byte
        // of the second, fourth and sixth line: 4, 14 and 24.
        spec.lines = {{1, 2}, {3, 4}, {11, 12}, {13, 14}, {21, 22}, {23, 24}};
        const Image image = DecodeBytes(tiffIO::Decode, MakeTiff(dir, spec));
        ASSERT_EQ(image.size(), Sides(2, 2));
        EXPECT_EQ(image(0, 0), Color(1, 11, 21, 255));
        EXPECT_EQ(image(1, 0), Color(2, 12, 22, 255));
        EXPECT_EQ(image(0, 1), Color(3, 13, 23, 255));
        EXPECT_EQ(image(1, 1), Color(4, 14, 24, 255));
    }

    // Two separate planes: the zero image of the file's size.
    TiffSpec two;
    two.width = 3;
    two.height = 2;
    two.samples = 2;
    two.planar = PLANARCONFIG_SEPARATE;
    two.lines = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 2, 3}};
    EXPECT_EQ(DecodeBytes(tiffIO::Decode, MakeTiff(dir, two)), Image(3, 2));
}

TEST(TiffCodecTest, ShallowSamplesNeverReadPastTheScanline) {
    test::TempDir dir;
    // 1-bit RGB: a scanline of 64 pixels is 24 bytes, while 192 are taken as
    // 8-bit samples. The bytes after the scanline read as zero.
    TiffSpec spec;
    spec.width = 64;
    spec.height = 2;
    spec.samples = 3;
    spec.bits = 1;
    spec.lines = {Bytes(24, 0xFF), Bytes(24, 0xFF)};
    const Image image = DecodeBytes(tiffIO::Decode, MakeTiff(dir, spec));
    ASSERT_EQ(image.size(), Sides(64, 2));
    // The 24 bytes, read as 8-bit samples, fill 24 / 3 = 8 pixels. So pixel 7 is the last white
    // one, and pixel 8 is the first made of the zero bytes; alpha stays 255 throughout.
    EXPECT_EQ(image(0, 1), Color(255, 255, 255, 255));
    EXPECT_EQ(image(7, 1), Color(255, 255, 255, 255));
    EXPECT_EQ(image(8, 1), Color(0, 0, 0, 255));
    EXPECT_EQ(image(63, 1), Color(0, 0, 0, 255));
}

TEST(TiffCodecTest, SidesOutsideTheLimitOrGarbageGiveTheEmptyImage) {
    test::TempDir dir;
    TiffSpec spec;
    spec.width = MaxImageSide + 1;
    spec.samples = 3;
    spec.lines = {Bytes(size_t(spec.width) * 3, 9)};
    EXPECT_TRUE(DecodeBytes(tiffIO::Decode, MakeTiff(dir, spec)).isEmpty());

    EXPECT_TRUE(DecodeBytes(tiffIO::Decode, Bytes{}).isEmpty());
    // A valid little-endian TIFF header whose first directory is said to be at offset 200, far
    // behind the end of these 8 bytes.
    EXPECT_TRUE(DecodeBytes(tiffIO::Decode, Bytes{'I', 'I', 42, 0, 200, 0, 0, 0}).isEmpty());
}

// ---- all library codecs ----------------------------------------------------------

TEST(LibraryCodecsTest, EncodersFailOnEmptyImagesAndOnWritersThatDoNotTakeTheBytes) {
    const Image image = Gradient(16, 16, true);
    for (const Codec& codec : Codecs) {
        MemoryWriter memory;
        EXPECT_FALSE(codec.encode(Image(), memory)) << codec.name;
        // The refusal must come before any output, so the writer holds nothing.
        EXPECT_EQ(memory.size(), 0) << codec.name;

        // This writer was never given a file to open.
        BinaryWriter closed;
        EXPECT_FALSE(codec.encode(image, closed)) << codec.name;

        const size_t full = Encoded([&](IWriter& w) { return codec.encode(image, w); }).size();
        // Keeps the limits below distinct and in rising order, and full - 1 from wrapping around
        // if encoding failed.
        ASSERT_GT(full, 20u) << codec.name;
        // No byte at all, a cut early in the file, and a file short by its last byte. The last one
        // catches an encoder that doesn't check its final write.
        for (uint32_t limit : {0u, 10u, uint32_t(full - 1)}) {
            ShortWriter writer(limit);
            EXPECT_FALSE(codec.encode(image, writer)) << codec.name << " " << limit;
        }
    }
}

TEST(LibraryCodecsTest, DecodersReadFromTheReadersPosition) {
    const Image image = Gradient(8, 8, false);
    for (const Codec& codec : Codecs) {
        Bytes bytes = {'x', 'y', 'z'};
        const Bytes encoded = Encoded([&](IWriter& w) { return codec.encode(image, w); });
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        ByteArray reader(bytes.data(), int64_t(bytes.size()));
        // Skips the three foreign bytes. A decoder that went back to the start would find them in
        // place of its signature and fail.
        reader.setPos(3);
        EXPECT_EQ(codec.decode(reader).size(), image.size()) << codec.name;
    }
}

// Truncated and bit-flipped files: no crash and no sanitizer report; a
// decoded image is always whole.
TEST(LibraryCodecsTest, DamagedInputsAreSafe) {
    test::TempDir dir;
    const Image image = Noise(24, 20, 7);
    std::vector<std::pair<const char*, Bytes>> files;
    // Runs parallel to files: entry f decodes file f, so the two must grow together.
    std::vector<Image (*)(IReader&)> decoders;
    for (const Codec& codec : Codecs) {
        files.emplace_back(codec.name, Encoded([&](IWriter& w) { return codec.encode(image, w); }));
        decoders.push_back(codec.decode);
    }
    TiffSpec tiff;
    tiff.width = 24;
    tiff.height = 20;
    tiff.compression = COMPRESSION_LZW;
    // Each line is one row of 24 pixels taken straight from the image's memory, 96 bytes, which
    // relies on a Color being the four bytes r, g, b, a.
    for (uint32_t y = 0; y < tiff.height; ++y)
        tiff.lines.emplace_back(reinterpret_cast<const uint8_t*>(image.data() + y * 24),
                                reinterpret_cast<const uint8_t*>(image.data() + (y + 1) * 24));
    files.emplace_back("TIFF", MakeTiff(dir, tiff));
    decoders.push_back(tiffIO::Decode);

    // A fixed seed, so a failure shows up again on the next run.
    std::mt19937 random(20240601);
    for (size_t f = 0; f < files.size(); ++f) {
        const Bytes& good = files[f].second;
        ASSERT_FALSE(good.empty()) << files[f].first;
        auto check = [&](const Bytes& bytes) {
            const Image decoded = DecodeBytes(decoders[f], bytes);
            // Damaged input may still decode, so success isn't judged. What counts is that the
            // number of pixels fits the sides, which also holds for the empty image.
            EXPECT_EQ(decoded.pixels().size(), size_t(decoded.width()) * decoded.height()) << files[f].first;
        };
        // The step limits each file to at most 40 cuts: 400 bytes give a step of 11 and 37
        // lengths, beginning with the empty file.
        for (size_t length = 0; length < good.size(); length += 1 + good.size() / 40)
            check(Bytes(good.begin(), good.begin() + long(length)));
        for (int round = 0; round < 60; ++round) {
            Bytes bytes = good;
            // Flips one to four random bits; two flips may hit the same bit and cancel out.
            for (int flips = 1 + int(random() % 4); flips > 0; --flips) bytes[random() % bytes.size()] ^= uint8_t(1 << (random() % 8));
            check(bytes);
        }
    }
}

}  // namespace
}  // namespace pex
