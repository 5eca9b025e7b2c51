/*
 * Checks image loading and saving through CGDIPlus: start-up, TIFF and GIF round trips, frame
 * compositing, size limits and broken input. The fixture keeps one CGDIPlus, which a test starts
 * with init() before it decodes or saves, and a temporary folder for its files. Input comes from
 * gifIO, from hand-made TIFF bytes, or from Compose, which splices single-frame GIFs into one file
 * and patches their headers. Settings made through GdiplusSeam are not tied to one CGDIPlus, so
 * the fixture resets them after each test. Two tests also read bitmaps straight from the gp layer,
 * to see frame delays and canvas addresses.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TestUtil.hpp"
#include "core/BinaryReader.hpp"
#include "core/BinaryWriter.hpp"
#include "core/ByteArray.hpp"
#include "core/Engine.hpp"
#include "core/FileSystem.hpp"
#include "core/MemoryWriter.hpp"
#include "image/Codecs.hpp"
#include "image/GDIPlus.hpp"
#include "image/GIF.hpp"
#include "platform/gdiplus/GdiPlus.hpp"

namespace pex {
namespace {

namespace gp = platform::gdiplus;
using Bytes = Array<uint8_t>;

class GDIPlus : public ::testing::Test {
protected:
    void TearDown() override { gp::GdiplusSeam::Reset(); }

    Image decode(const Bytes& bytes) {
        ByteArray in(bytes.data(), int64_t(bytes.size()));
        return gdi_.decode(in);
    }
    // A failed encode is recorded but does not stop the test, so callers check the size before
    // they index into the result.
    Bytes encodeTIFF(const Image& image) {
        MemoryWriter out;
        EXPECT_TRUE(gdi_.encodeTIFF(out, image));
        return out.retrieve().bytes();
    }

    CGDIPlus gdi_;
    test::TempDir dir_;
};

// All four channels vary, so a swapped or dropped channel shows up. Pixel (3, 2) is (21, 10, 1,
// 6). Alpha is 0 along the first row and column while the colours there are not, so a codec that
// blanks transparent pixels would fail the comparison.
Image Pattern(uint32_t w, uint32_t h) {
    Image image(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image(x, y) = Color(uint8_t(x * 7), uint8_t(y * 5), uint8_t(x ^ y), uint8_t(x * y));
    return image;
}

// Images of a few colours, opaque except where marked, as gifIO keeps them exactly.
Image Frame(uint32_t w, uint32_t h, Color fill, uint32_t markX, Color mark) {
    Image image(w, h, fill);
    image(markX, 0) = mark;
    return image;
}

// Frames written by gifIO.
Bytes AnimatedGIF(const Array<Image>& frames, int32_t mode, const Array<uint16_t>& delays) {
    // The screen takes its size from frames[0], so there must be at least one frame, and delays
    // needs an entry for each of them. The state holds a pointer to out, which therefore has to
    // live until EndFile has run.
    MemoryWriter out;
    GIFWriterState state;
    state.writer = &out;
    gifIO::BeginFile(state, frames[0].width(), frames[0].height(), true);
    for (size_t i = 0; i < frames.size(); ++i)
        gifIO::AddFrame(state, reinterpret_cast<const uint8_t*>(frames[i].data()), frames[i].width(),
                        frames[i].height(), delays[i], mode, 8, false);
    gifIO::EndFile(state);
    return out.retrieve().bytes();
}

bool SaveBytes(const Bytes& bytes, const FilePath& path) {
    return ByteArray(bytes.data(), int64_t(bytes.size())).save(path);
}

// Stores the low byte first, as GIF headers do: 8193 (0x2001) becomes 01 20. The caller must make
// sure that at + 1 is inside the array.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

TEST_F(GDIPlus, StartsAndFindsBothEncoders) {
    // The capture has to exist before init(), since that is the call that would log a missing
    // encoder.
    test::LogCapture log;
    EXPECT_TRUE(gdi_.init());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(gdi_.saveTIFF(dir_ / u"a.tif", Pattern(3, 2)));
    EXPECT_TRUE(gdi_.saveGIF(dir_ / u"a.gif", Pattern(3, 2)));
}

TEST_F(GDIPlus, FailedStartFailsInit) {
    gp::GdiplusSeam::SetStartupStatus(gp::Status::GenericError);
    test::LogCapture log;
    EXPECT_FALSE(gdi_.init());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::error, u"GDI+ の初期化に失敗しました。"));
}

TEST_F(GDIPlus, MissingEncodersAreWarnedAndRefused) {
    // The encoders on offer, and which of the two formats must then work. The PNG entry in the
    // second case must count for neither.
    struct Case {
        Array<gp::ImageCodecInfo> list;
        bool tiff, gif;
    };
    const gp::Guid a{{1}}, b{{2}};
    const Case cases[] = {
        {{{a, u"x", u"image/gif"}}, false, true},
        {{{a, u"x", u"image/tiff"}, {b, u"y", u"image/png"}}, true, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        // The list is replaced before a new CGDIPlus is made, so each round looks up its encoders
        // from the start and nothing found in an earlier round remains.
        gp::GdiplusSeam::SetEncoders(c.list);
        CGDIPlus gdi;
        test::LogCapture log;
        ASSERT_TRUE(gdi.init());
        // One line for each missing format: the empty list gives two, the others one. A missing
        // encoder is only a warning, and init() still succeeds.
        EXPECT_EQ(log.lines().size(), size_t(!c.tiff) + size_t(!c.gif));
        EXPECT_EQ(log.contains(LogLevel::warning, u"GDI+: TIFF 画像に対応していません。"), !c.tiff);
        EXPECT_EQ(log.contains(LogLevel::warning, u"GDI+: GIF 画像に対応していません。"), !c.gif);
        if (!c.tiff) {
            MemoryWriter out;
            EXPECT_FALSE(gdi.saveTIFF(dir_ / u"t.tif", Pattern(2, 2)));
            EXPECT_FALSE(gdi.encodeTIFF(out, Pattern(2, 2)));
            // A refused encode must leave the caller's writer untouched.
            EXPECT_EQ(out.size(), 0);
        }
        if (!c.gif) {
            EXPECT_FALSE(gdi.saveGIF(dir_ / u"g.gif", Pattern(2, 2)));
        }
        // t.tif is only asked for in the rounds without a TIFF encoder, so it must not exist after
        // any round.
        EXPECT_FALSE(FileSystem::Exists(dir_ / u"t.tif"));
    }
}

TEST_F(GDIPlus, TIFFKeepsAllFourChannels) {
    ASSERT_TRUE(gdi_.init());
    const Image one(1, 1, Color(10, 20, 30, 40));
    EXPECT_EQ(decode(encodeTIFF(one)), one);

    const Image pattern = Pattern(33, 17);
    const Bytes tiff = encodeTIFF(pattern);
    ASSERT_GE(tiff.size(), 4u);
    // II is the TIFF mark for little-endian data. The size check above keeps this two-byte read
    // inside the array.
    EXPECT_EQ(Bytes(tiff.begin(), tiff.begin() + 2), (Bytes{'I', 'I'}));
    EXPECT_EQ(decode(tiff), pattern);

    // To a file, creating its folders; read back as the single frame.
    const FilePath path = dir_ / u"deep/er/p.tif";
    ASSERT_TRUE(gdi_.saveTIFF(path, pattern));
    const Array<Image> frames = gdi_.loadFrames(path);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], pattern);
}

TEST_F(GDIPlus, OtherTIFFLayoutsDecode) {
    ASSERT_TRUE(gdi_.init());
    // 2 x 1, 8-bit grey, uncompressed, little-endian, one strip.
    Bytes grey = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};  // 9 entries
    // Appends one 12-byte directory entry: tag, type, a count of 1, and the value. A type 3 value
    // uses only two bytes, but in little-endian order these are the first two of the value field,
    // so the same layout serves type 4 as well.
    auto entry = [&grey](uint16_t tag, uint16_t type, uint32_t value) {
        const uint8_t e[12] = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, 1, 0, 0, 0,
                               uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        grey.insert(grey.end(), e, e + 12);
    };
    entry(256, 3, 2);    // width
    entry(257, 3, 1);    // height
    entry(258, 3, 8);    // bits per sample
    entry(259, 3, 1);    // no compression
    entry(262, 3, 1);    // black is zero
    // The pixels follow the header (8), the entry count (2), nine entries of 12 bytes and the
    // closing offset (4), so they start at 122. Adding an entry changes this sum and the count in
    // the header bytes above.
    entry(273, 4, 8 + 2 + 9 * 12 + 4);  // strip offset
    entry(277, 3, 1);    // samples per pixel
    entry(278, 3, 1);    // rows per strip
    entry(279, 4, 2);    // strip byte count
    // A next-directory offset of zero ends the file's list of images. The two pixel bytes come
    // right after it.
    grey.insert(grey.end(), {0, 0, 0, 0});
    grey.insert(grey.end(), {0, 200});
    const Image image = decode(grey);
    ASSERT_EQ(image.width(), 2u);
    EXPECT_EQ(image(0, 0), Color(0, 0, 0, 255));
    // Grey is copied to all three colours, and without an alpha sample the pixel is opaque.
    EXPECT_EQ(image(1, 0), Color(200, 200, 200, 255));
}

TEST_F(GDIPlus, AnimatedGIFGivesFirstFrameOrAllFrames) {
    ASSERT_TRUE(gdi_.init());
    const Color red(220, 20, 20), blue(20, 20, 220), white(250, 250, 250), clear(0, 0, 0, 0);
    // Each frame differs from the one before in few places, so mode 2 can leave unchanged pixels
    // out while mode 3 has to store them. The last frame's clear pixel is where the two modes give
    // different pictures.
    const Array<Image> frames = {Frame(6, 4, red, 0, white), Frame(6, 4, red, 3, blue), Frame(6, 4, blue, 5, clear)};
    // Mode 2 leaves a frame on the screen for the next one to draw over; mode 3 clears it first.
    for (int32_t mode : {2, 3}) {
        const Bytes gif = AnimatedGIF(frames, mode, {10, 20, 30});
        EXPECT_EQ(decode(gif), frames[0]);

        const FilePath path = dir_ / u"anim.gif";
        ASSERT_TRUE(SaveBytes(gif, path));
        const Array<Image> all = gdi_.loadFrames(path);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0], frames[0]);
        EXPECT_EQ(all[1], frames[1]);
        // Drawn over frame 2, the transparent pixel shows what was there; a
        // restored background shows transparent black.
        Image third = frames[2];
        third(5, 0) = mode == 3 ? clear : red;
        EXPECT_EQ(all[2], third) << mode;

        // The layer hands out the delays as a property of the file.
        gp::Bitmap* bitmap = nullptr;
        ASSERT_EQ(gp::CreateBitmapFromFile(path, &bitmap), gp::Status::Ok);
        uint32_t size = 0;
        // The size is asked for first because the item carries its data with it, and that grows
        // with the number of frames.
        ASSERT_EQ(gp::GetPropertyItemSize(bitmap, gp::PropertyTagFrameDelay, &size), gp::Status::Ok);
        // Whole 8-byte words give the item the alignment its pointer member needs. The division
        // rounds up, so 25 bytes would take 4 words.
        Array<uint64_t> buffer((size + 7) / 8);
        auto* item = reinterpret_cast<gp::PropertyItem*>(buffer.data());
        ASSERT_EQ(gp::GetPropertyItem(bitmap, gp::PropertyTagFrameDelay, size, item), gp::Status::Ok);
        // Three frames with a 4-byte delay each.
        ASSERT_EQ(item->length, 12u);
        const auto* delays = static_cast<const uint32_t*>(item->value);
        EXPECT_EQ(delays[0], 10u);
        EXPECT_EQ(delays[1], 20u);
        EXPECT_EQ(delays[2], 30u);
        // The bitmap belongs to this test, not to gdi_, so each round has to dispose of its own.
        gp::DisposeImage(bitmap);
    }
}

// A GIF of a 4 x 4 screen whose frames are written by gifIO and then moved,
// given a disposal, or stored interlaced by editing their headers.
struct FrameSpec {
    Image image;
    // Position on the screen. A frame may reach past the right or bottom edge.
    uint16_t left, top;
    // The GIF disposal number: 1 leaves the frame, 2 clears its area, 3 puts back what was there
    // before.
    uint8_t disposal;
    bool interlaced;
};

// Writes each frame as a file of its own, keeps the 19 opening bytes of the first, and appends
// from every file the part between those bytes and the trailer. The fixed offsets hold because
// gifIO writes still files with the same layout, which the GIFEncoder tests pin down.
Bytes Compose(uint16_t screenW, uint16_t screenH, const Array<FrameSpec>& specs) {
    Bytes file;
    for (size_t f = 0; f < specs.size(); ++f) {
        const FrameSpec& s = specs[f];
        // A copy, so that rows can be reordered below while the originals are still being read.
        Image stored = s.image;
        if (s.interlaced) {
            // Rows in the order of the four passes.
            uint32_t row = 0;
            // The passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2. For a height of 9
            // the stored order is 0, 8, 4, 2, 6, 1, 3, 5, 7. The row counter runs on through all
            // passes, so each stored row is filled once.
            for (uint32_t start : {0u, 4u, 2u, 1u}) {
                const uint32_t step = start == 0 || start == 4 ? 8 : start * 2;
                for (uint32_t y = start; y < s.image.height(); y += step, ++row)
                    for (uint32_t x = 0; x < s.image.width(); ++x) stored(x, row) = s.image(x, y);
            }
        }
        MemoryWriter out;
        GIFWriterState state;
        state.writer = &out;
        // The file is begun with the frame's own size because AddFrame refuses any other; the real
        // screen size is patched in afterwards. Passing false leaves out the looping block, which
        // would move the frame away from byte 19.
        gifIO::BeginFile(state, stored.width(), stored.height(), false);
        gifIO::AddFrame(state, reinterpret_cast<const uint8_t*>(stored.data()), stored.width(), stored.height(), 0,
                        3, 8, false);
        gifIO::EndFile(state);
        Bytes one = out.retrieve().bytes();
        if (f == 0) {
            file.assign(one.begin(), one.begin() + 19);
            // Bytes 6 to 9 of a GIF hold the screen width and height.
            Put16(file, 6, screenW);
            Put16(file, 8, screenH);
        }
        // Drops the trailer byte of the single file; one trailer for the whole file is added after
        // the loop.
        Bytes frame(one.begin() + 19, one.end() - 1);
        // Byte 3 of the graphic control block holds the disposal from bit 2 up and the
        // transparency flag in bit 0, so disposal 3 gives 13. The flag must stay set, as index 0
        // stands for transparent pixels.
        frame[3] = uint8_t(s.disposal << 2 | 1);
        // The control block takes 8 bytes and the descriptor's marker one more, so left is at 9,
        // top at 11 and the descriptor's flags at 17.
        Put16(frame, 9, s.left);
        Put16(frame, 11, s.top);
        if (s.interlaced) frame[17] |= 0x40;
        file.insert(file.end(), frame.begin(), frame.end());
    }
    file.push_back(0x3B);
    return file;
}

TEST_F(GDIPlus, FramesAreCompositedOnTheScreen) {
    ASSERT_TRUE(gdi_.init());
    const Color a(200, 0, 0), b(0, 200, 0), c(0, 0, 200), z(0, 0, 0, 0);
    Image tall(2, 9);
    // Neighbouring rows differ in colour, so a row put back in the wrong place by the interlace
    // passes is likely to show.
    for (uint32_t y = 0; y < 9; ++y) tall(0, y) = tall(1, y) = y % 2 ? b : c;
    const Array<FrameSpec> specs = {
        {Image(4, 4, a), 0, 0, 1, false},
        {Image(2, 2, b), 3, 3, 3, false},  // clipped to one pixel, then taken back
        {Image(2, 2, c), 0, 0, 2, false},  // cleared afterwards
        {tall, 2, 0, 1, true},             // interlaced, clipped at the bottom
    };
    const FilePath path = dir_ / u"c.gif";
    ASSERT_TRUE(SaveBytes(Compose(4, 4, specs), path));
    const Array<Image> frames = gdi_.loadFrames(path);
    ASSERT_EQ(frames.size(), 4u);

    Image expect(4, 4, a);
    EXPECT_EQ(frames[0], expect);
    // A 2 x 2 frame at (3, 3) has only its top left pixel on a 4 x 4 screen.
    expect(3, 3) = b;
    EXPECT_EQ(frames[1], expect);
    // Disposal 3 takes the green pixel back before the third frame is drawn.
    expect(3, 3) = a;
    for (uint32_t y = 0; y < 2; ++y) expect(0, y) = expect(1, y) = c;
    EXPECT_EQ(frames[2], expect);
    // Disposal 2 leaves transparent black, not the red of the first frame beneath.
    for (uint32_t y = 0; y < 2; ++y) expect(0, y) = expect(1, y) = z;
    // The last frame starts at x = 2 and shows rows 0 to 3; its other five rows lie below the
    // screen.
    for (uint32_t y = 0; y < 4; ++y) expect(2, y) = expect(3, y) = tall(0, y);
    EXPECT_EQ(frames[3], expect);
}

TEST_F(GDIPlus, ScreensAboveTheSideLimitGiveEmptyImages) {
    ASSERT_TRUE(gdi_.init());
    // Only the screen is too wide. The frame is a single pixel, so the check has to look at the
    // screen size.
    Bytes gif = Compose(8193, 2, {{Image(1, 1, Color(1, 2, 3)), 0, 0, 1, false}});
    EXPECT_TRUE(decode(gif).isEmpty());
    const FilePath path = dir_ / u"wide.gif";
    ASSERT_TRUE(SaveBytes(gif, path));
    const Array<Image> frames = gdi_.loadFrames(path);
    // The file does have a frame, so the array has one entry, which is empty. That differs from an
    // unreadable file, where the array itself is empty.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].isEmpty());

    // The limit is inclusive: the same bytes with a width of 8192 decode.
    Put16(gif, 6, 8192);
    EXPECT_EQ(decode(gif).width(), 8192u);
}

// A file of under a kilobyte may describe the largest screen: it costs one
// canvas, handed over as the image. Every frame of loadFrames is held at once,
// so their total is bounded (one image of the largest size) before decoding.
TEST_F(GDIPlus, TinyFramesOnLargeScreens) {
    ASSERT_TRUE(gdi_.init());
    const Color mark(1, 2, 3);
    const Bytes one = Compose(MaxImageSide, MaxImageSide, {{Image(1, 1, mark), 5, 7, 1, false}});
    ASSERT_LT(one.size(), 1000u);
    {
        // The block frees this image before the next part starts; at 8192 x 8192 pixels of 4 bytes
        // it takes 256 MiB.
        const Image image = decode(one);
        ASSERT_EQ(image.size(), Size(int32_t(MaxImageSide), int32_t(MaxImageSide)));
        EXPECT_EQ(image(5, 7), mark);
        EXPECT_EQ(image(0, 0), Color(0, 0, 0, 0));
        EXPECT_EQ(image(MaxImageSide - 1, MaxImageSide - 1), Color(0, 0, 0, 0));
    }

    Array<FrameSpec> specs;
    for (uint16_t i = 0; i < 5; ++i) specs.push_back({Image(1, 1, mark), i, 0, 1, false});
    const FilePath five = dir_ / u"five.gif";
    // Five frames of 4096 x 4096 make 83,886,080 pixels, more than the 67,108,864 of one 8192 x
    // 8192 image. Four would exactly reach that number.
    ASSERT_TRUE(SaveBytes(Compose(4096, 4096, specs), five));
    EXPECT_TRUE(gdi_.loadFrames(five).empty());

    // Within the bound every frame comes back; the last is the canvas itself.
    specs.resize(3);
    const FilePath three = dir_ / u"three.gif";
    ASSERT_TRUE(SaveBytes(Compose(64, 64, specs), three));
    const Array<Image> frames = gdi_.loadFrames(three);
    ASSERT_EQ(frames.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].size(), Size(64, 64));
        EXPECT_EQ(frames[i](i, 0), mark);
        // Disposal 1 keeps earlier marks, so frame i has marks at 0 to i. A mark at i + 1 would
        // mean that the images share a canvas which later frames went on drawing on.
        EXPECT_EQ(frames[i](i + 1, 0), Color(0, 0, 0, 0));
    }
}

// The frame handed over is the layer's one canvas itself, also when later
// frames follow, so the first frame of a small file with a large screen costs
// one canvas; a frame asked for afterwards is drawn again from the first.
TEST_F(GDIPlus, AFrameIsHandedOverWithoutACopy) {
    const Color a(10, 20, 30), b(40, 50, 60);
    // The layer keeps pixels as blue, green, red, alpha in memory, so reading them as Color swaps
    // red and blue: (10, 20, 30) is seen as (30, 20, 10).
    const auto native = [](Color c) { return Color(c.b, c.g, c.r, 255); };
    const Bytes gif = Compose(64, 64, {{Image(1, 1, a), 1, 0, 1, false}, {Image(1, 1, b), 2, 0, 1, false}});
    gp::Stream* stream = gp::CreateMemStream(gif.data(), uint32_t(gif.size()));
    gp::Bitmap* bitmap = nullptr;
    ASSERT_EQ(gp::CreateBitmapFromStream(stream, &bitmap), gp::Status::Ok);
    // The bitmap is still used for two frames after this, so it must not depend on the caller's
    // hold on the stream.
    gp::ReleaseStream(stream);
    gp::BitmapData data;
    // Locking without a rectangle covers the whole image, so scan0 is the start of the canvas. The
    // address is kept only for comparison and is not read through after the unlock.
    ASSERT_EQ(gp::BitmapLockBits(bitmap, nullptr, gp::ImageLockModeRead, gp::PixelFormat32bppARGB, &data),
              gp::Status::Ok);
    const void* canvas = data.scan0;
    gp::BitmapUnlockBits(bitmap, &data);

    Array<Color> first;
    ASSERT_EQ(gp::BitmapTakePixels(bitmap, &first), gp::Status::Ok);
    EXPECT_EQ(static_cast<const void*>(first.data()), canvas);
    ASSERT_EQ(first.size(), 64u * 64u);
    EXPECT_EQ(first[1], native(a));
    EXPECT_EQ(first[2], Color(0, 0, 0, 0));

    ASSERT_EQ(gp::ImageSelectActiveFrame(bitmap, &gp::FrameDimensionTime, 1), gp::Status::Ok);
    Array<Color> second;
    ASSERT_EQ(gp::BitmapTakePixels(bitmap, &second), gp::Status::Ok);
    // The second frame draws only at x = 2. The mark at x = 1 can be here only if the first frame
    // was drawn again on a fresh canvas, as the earlier one was given away.
    EXPECT_EQ(second[1], native(a));
    EXPECT_EQ(second[2], native(b));
    gp::DisposeImage(bitmap);
}

TEST_F(GDIPlus, UnreadableDataGivesTheEmptyImage) {
    ASSERT_TRUE(gdi_.init());
    const Bytes good = Compose(3, 2, {{Image(3, 2, Color(9, 8, 7)), 0, 0, 1, false}});
    // Proves that the undamaged file decodes, so that the failures below come from the damage
    // alone.
    const Image full = decode(good);
    ASSERT_EQ(full, Image(3, 2, Color(9, 8, 7)));

    const Array<Bytes> bad = {
        {},
        {'G', 'I', 'F'},
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B},  // no frame
        {'I', 'I', 42, 0, 8, 0, 0, 0},                              // no directory
        {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0},
        {0x89, 'P', 'N', 'X', 1, 2, 3},
    };
    for (const Bytes& b : bad) EXPECT_TRUE(decode(b).isEmpty()) << b.size();

    // Cut anywhere: nothing, or the whole first frame.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // A partly filled picture must not come back. The full one is allowed, since a cut near
        // the end, such as one that loses only the trailer, leaves the frame data complete.
        const Image image = decode(Bytes(good.begin(), good.begin() + ptrdiff_t(cut)));
        ASSERT_TRUE(image.isEmpty() || image == full) << cut;
    }
    // Flipped bits: no crash, and never more than the side limit.
    for (size_t i = 0; i < good.size() * 8; ++i) {
        Bytes b = good;
        // Walks through every bit of the file: i = 13 flips bit 5 of byte 1.
        b[i / 8] ^= uint8_t(1u << (i % 8));
        const Image image = decode(b);
        ASSERT_LE(image.width(), MaxImageSide) << i;
    }

    EXPECT_TRUE(gdi_.loadFrames(dir_ / u"missing.gif").empty());
    EXPECT_TRUE(gdi_.loadFrames(u"/64000").empty());
}

// Only start-up speaks: failed saves and loads are results, not log lines.
TEST_F(GDIPlus, FailedSavesReturnFalseSilently) {
    ASSERT_TRUE(gdi_.init());
    const Image image = Pattern(4, 4);
    // A file stands where a folder is needed.
    ASSERT_TRUE(SaveBytes(Bytes{1}, dir_ / u"file"));
    // Starts after init() and the setup, so the check for silence at the end covers only the calls
    // in between.
    test::LogCapture log;
    EXPECT_TRUE(gdi_.loadFrames(dir_ / u"missing.gif").empty());
    EXPECT_TRUE(gdi_.loadFrames(dir_.str()).empty());
    EXPECT_TRUE(gdi_.loadFrames(dir_ / u"file/x.gif").empty());
    EXPECT_FALSE(gdi_.saveTIFF(dir_ / u"file/sub/x.tif", image));
    EXPECT_FALSE(gdi_.saveGIF(dir_ / u"file/x.gif", image));
    EXPECT_FALSE(gdi_.saveGIF(u"/101", image));
    EXPECT_FALSE(gdi_.saveTIFF(dir_ / u"empty.tif", Image()));
    // Refusing an empty image must not leave an empty file behind.
    EXPECT_FALSE(FileSystem::Exists(dir_ / u"empty.tif"));

    // A writer that was never opened on a file.
    BinaryWriter closed;
    EXPECT_FALSE(gdi_.encodeTIFF(closed, image));
    EXPECT_FALSE(gdi_.encodeGIF(closed, image));
    MemoryWriter out;
    EXPECT_FALSE(gdi_.encodeGIF(out, Image()));
    EXPECT_TRUE(gdi_.encodeGIF(out, image));
    // Only the width is compared: the alphas of a 4 x 4 Pattern run from 0 to 9, and a GIF pixel
    // is either opaque or fully transparent.
    EXPECT_EQ(decode(out.retrieve().bytes()).width(), 4u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GDIPlus, CodecBridgesGoThroughTheEngine) {
    // The bridges ask the engine for its CGDIPlus, so the engine must exist first, and its own
    // component has to be started; gdi_ plays no part here.
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetGDIPlus()->init());
    // Three opaque colours fit a GIF palette, so the picture can be compared exactly.
    const Color colors[3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}};
    Image image(7, 5);
    for (uint32_t i = 0; i < 35; ++i) image.pixels()[i] = colors[i % 3];

    const FilePath gif = dir_ / u"b.gif";
    ASSERT_TRUE(gifIO::Save(image, gif, true));
    BinaryReader reader(gif);
    EXPECT_EQ(gifIO::Decode(reader), image);

    const FilePath tif = dir_ / u"b.tif";
    ASSERT_TRUE(tiffIO::Save(Pattern(5, 3), tif));
    // Using at() turns an empty result into an exception instead of a read outside the array.
    EXPECT_EQ(PexilEngine::GetGDIPlus()->loadFrames(tif).at(0), Pattern(5, 3));
}

}  // namespace
}  // namespace pex
