/*
 * Tests how images reach and leave files: format detection from bytes and path, loading and
 * decoding, saving by name or by explicit format, and what a failed save leaves on disk. The tests
 * build small byte headers or synthetic pictures, push them through the imageImpl functions or the
 * Image methods, and compare pixels, log lines or folder listings. Tests that write GIF or TIFF
 * successfully first create a PexilEngine and initialise its GDI+ component. Streams are rewound
 * before a second decode, because reading moves their position. The last two tests use symbolic
 * links, permissions and a device file, so they need a Linux file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "FileSizeLimit.hpp"
#include "TestUtil.hpp"
#include "core/ByteArray.hpp"
#include "core/FileSystem.hpp"
#include "core/BinaryReader.hpp"
#include "core/Engine.hpp"
#include "core/FileSystemSave.hpp"
#include "image/GDIPlus.hpp"
#include "image/GIF.hpp"
#include "image/Codecs.hpp"
#include "image/DDS.hpp"

namespace pex {
namespace {

// The bytes of a header: the text, then zeros up to `size`.
ByteArray Header(const std::string& start, size_t size = 16) {
    // Text longer than `size` is cut by the second resize and shorter text is padded, so the
    // result has exactly `size` bytes. Header("P3", 15) gives two letters and 13 zeros, one byte
    // short of what detection wants.
    std::string bytes = start;
    bytes.resize(std::max(size, start.size()), '\0');
    bytes.resize(size);
    return ByteArray(bytes.data(), int64_t(bytes.size()));
}

// The explicit lengths matter for constants like these: the JPEG 2000 one starts with zero bytes,
// and a plain C string constructor would stop at the first of them. They also let a test cut or
// join the signatures by exact byte counts.
const std::string PngSignature("\x89PNG\r\n\x1A\n", 8);
const std::string Jp2Signature("\x00\x00\x00\x0CjP  \r\n\x87\n", 12);

// The rows pin the order of the checks as well as the signatures. PNG bytes under a .tga name are
// still PNG, so bytes win over the name, while a .jpg or .png name does not rescue bytes that
// match nothing. P6 counts only together with a .ppm name, in any letter case; P3 needs no name.
TEST(ImageFormatTest, DetectionTable) {
    struct Case {
        const char* name;
        // A std::string can carry embedded zeros, which the TIFF and JFIF rows need, with their
        // lengths spelled out. In the "exif" row the literal is split before "Exif" because E is a
        // hex digit and would otherwise be read as part of the \x34 escape.
        std::string bytes;
        const char16_t* path;
        ImageFormat expected;
    } cases[] = {
        {"dds", "DDS ", u"", ImageFormat::DDS},
        {"png", PngSignature, u"", ImageFormat::PNG},
        {"png signature cut", PngSignature.substr(0, 7), u"", ImageFormat::Unknown},
        {"jfif", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), u"", ImageFormat::JPEG},
        {"exif", std::string("\xFF\xD8\xFF\xE1\x12\x34""Exif", 10), u"", ImageFormat::JPEG},
        {"exif after app0", std::string("\xFF\xD8\xFF\xE0\x00\x10""Exif", 10), u"", ImageFormat::Unknown},
        {"jpeg without app segment", "\xFF\xD8\xFF\xDB", u"a.jpg", ImageFormat::Unknown},
        {"jp2", Jp2Signature, u"", ImageFormat::JPEG2000},
        {"raw codestream", "\xFF\x4F\xFF\x51", u"", ImageFormat::Unknown},
        {"bmp", "BM", u"", ImageFormat::BMP},
        {"webp lossy", "RIFF\x10\x20\x30\x40WEBPVP8 ", u"", ImageFormat::WebP},
        {"webp lossless", "RIFF\x10\x20\x30\x40WEBPVP8L", u"", ImageFormat::WebP},
        {"webp extended", "RIFF\x10\x20\x30\x40WEBPVP8X", u"", ImageFormat::WebP},
        {"riff wave", "RIFF\x10\x20\x30\x40WAVEfmt ", u"", ImageFormat::Unknown},
        {"gif", "GIF89a", u"", ImageFormat::GIF},
        {"tiff intel", std::string("II*\0", 4), u"", ImageFormat::TIFF},
        {"tiff motorola", std::string("MM\0*", 4), u"", ImageFormat::TIFF},
        {"tiff mixed", std::string("II\0*", 4), u"", ImageFormat::Unknown},
        {"p3 any path", "P3\n2 1\n255\n", u"x.tga", ImageFormat::PPM},
        {"p6 named ppm", "P6\n", u"dir/IMAGE.PpM", ImageFormat::PPM},
        {"p6 unnamed", "P6\n", u"", ImageFormat::Unknown},
        {"tga by name", "\x00\x00\x02", u"a.TGA", ImageFormat::TGA},
        {"tga name in folder", "\x00\x00\x02", u"a.tga/b", ImageFormat::Unknown},
        {"png named tga", PngSignature, u"x.tga", ImageFormat::PNG},
        {"nothing", "hello, world", u"a.png", ImageFormat::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteArray bytes = Header(c.bytes);
        EXPECT_EQ(imageImpl::DetectFormat(bytes, c.path), c.expected);
        // Detection only peeks: the caller decodes from the same stream afterwards, so the
        // position must be back at the start whether or not a format was found.
        EXPECT_EQ(bytes.getPos(), 0);
    }
}

// The minimum length applies even where two bytes would settle the matter: "P3" with a .ppm name
// is Unknown at 15 bytes, and the same text at 16 bytes is PPM without any name. A reader that was
// never opened gives Unknown too, not an error.
TEST(ImageFormatTest, DetectionNeedsSixteenBytes) {
    ByteArray fifteen = Header("P3", 15);
    EXPECT_EQ(imageImpl::DetectFormat(fifteen, u"a.ppm"), ImageFormat::Unknown);
    ByteArray sixteen = Header("P3", 16);
    EXPECT_EQ(imageImpl::DetectFormat(sixteen, u""), ImageFormat::PPM);
    ByteArray closed;
    EXPECT_EQ(imageImpl::DetectFormat(closed, u"a.ppm"), ImageFormat::Unknown);
}

// A reader that cannot look ahead: detection reads and goes back.
class NoLookahead : public IReader {
public:
    explicit NoLookahead(ByteArray bytes) : b_(std::move(bytes)) {}
    bool isOpened() const override { return b_.isOpened(); }
    int64_t size() const override { return b_.size(); }
    int64_t getPos() const override { return b_.getPos(); }
    bool setPos(int64_t pos) override { return b_.setPos(pos); }
    int64_t skip(int64_t offset) override { return b_.skip(offset); }
    int64_t read(void* dst, int64_t pos, int64_t size) override { return b_.read(dst, pos, size); }
    int64_t read(void* dst, int64_t size) override { return b_.read(dst, size); }
    // Reporting false and returning 0 from both lookahead overloads means that detection can only
    // succeed here through read() and setPos(). The other calls go straight to the wrapped
    // ByteArray.
    bool supportsLookahead() const override { return false; }
    int64_t lookahead(void*, int64_t, int64_t) const override { return 0; }
    int64_t lookahead(void*, int64_t) const override { return 0; }

private:
    ByteArray b_;
};

TEST(ImageFormatTest, DetectionLooksAtTheCurrentPosition) {
    // The stream holds 4 + 8 + 8 = 20 bytes. From position 4 exactly 16 remain and the PNG
    // signature comes first, so detection has just enough to work with.
    const std::string bytes = "junk" + PngSignature + std::string(8, '\0');
    ByteArray stream(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(stream.setPos(4));
    EXPECT_EQ(imageImpl::DetectFormat(stream, u""), ImageFormat::PNG);
    EXPECT_EQ(stream.getPos(), 4);

    NoLookahead plain(ByteArray(bytes.data(), int64_t(bytes.size())));
    ASSERT_TRUE(plain.setPos(4));
    EXPECT_EQ(imageImpl::DetectFormat(plain, u""), ImageFormat::PNG);
    EXPECT_EQ(plain.getPos(), 4);
    ASSERT_TRUE(plain.setPos(5));  // 15 bytes left
    EXPECT_EQ(imageImpl::DetectFormat(plain, u""), ImageFormat::Unknown);
    // The position is restored on the short read as well. A reader without lookahead has really
    // moved by then, so this covers the way back on the failing path.
    EXPECT_EQ(plain.getPos(), 5);
}

// Only what follows the last dot of the file name counts, in any letter case. "a.tar.gz" is judged
// by "gz", the dot in "dir.png/file" belongs to the folder and is ignored, and "a." has an empty
// extension.
TEST(ImageFormatTest, FormatFromExtension) {
    struct Case {
        const char16_t* path;
        ImageFormat expected;
    } cases[] = {
        {u"a.dds", ImageFormat::DDS},        {u"a.png", ImageFormat::PNG},        {u"a.jpg", ImageFormat::JPEG},
        {u"A.JPG", ImageFormat::JPEG},       {u"a.jpeg", ImageFormat::JPEG},      {u"a.jp2", ImageFormat::JPEG2000},
        {u"a.j2k", ImageFormat::Unknown},    {u"a.bmp", ImageFormat::BMP},        {u"a.webp", ImageFormat::WebP},
        {u"a.gif", ImageFormat::GIF},        {u"a.tif", ImageFormat::TIFF},       {u"a.TIFF", ImageFormat::TIFF},
        {u"a.tga", ImageFormat::TGA},        {u"a.ppm", ImageFormat::PPM},        {u"a.tar.gz", ImageFormat::Unknown},
        {u"dir.png/file", ImageFormat::Unknown}, {u"dir/file", ImageFormat::Unknown}, {u"a.", ImageFormat::Unknown},
        {u"", ImageFormat::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.path));
        EXPECT_EQ(imageImpl::FormatFromExtension(c.path), c.expected);
    }
}

TEST(ImageFormatTest, DecodeWithoutData) {
    // A default-constructed ByteArray is not open. Both the decode function and the Image
    // constructor answer that with an empty image instead of throwing.
    ByteArray closed;
    EXPECT_TRUE(imageImpl::Decode(closed, ImageFormat::PNG).isEmpty());
    EXPECT_TRUE(Image(closed).isEmpty());

    ByteArray garbage = Header("hello, world, this is no image", 40);
    EXPECT_TRUE(imageImpl::Decode(garbage, ImageFormat::Unknown).isEmpty());
    // Numbers cast to the enum that match no decoder must also end in an empty image, so the
    // choice of decoder needs a fallback for values outside its cases.
    EXPECT_TRUE(imageImpl::Decode(garbage, ImageFormat(11)).isEmpty());
    EXPECT_TRUE(imageImpl::Decode(garbage, ImageFormat(-1)).isEmpty());
}

TEST(ImageFormatTest, LoadOfMissingFileLogs) {
    test::TempDir dir;
    test::LogCapture log;
    const FilePath missing = dir / u"nothing.png";
    EXPECT_TRUE(imageImpl::Load(missing).isEmpty());
    EXPECT_TRUE(Image(missing).isEmpty());
    // The text is compared together with the path inside it, so rewording the message or changing
    // how the path is quoted breaks this test.
    EXPECT_TRUE(log.contains(LogLevel::fail, u"imageImpl::Load() : ファイル\"" + missing + u"\" を開けませんでした。"));
}

TEST(ImageFormatTest, LoadOfUnrecognisedFileIsEmpty) {
    test::TempDir dir;
    const FilePath path = dir / u"text.png";
    // The name says PNG but the content is text, so the extension alone must not start a decoder.
    // The log capture begins after this line, so it covers the load only.
    ASSERT_TRUE(Header("this is plain text, not a picture", 34).save(path));
    test::LogCapture log;
    EXPECT_TRUE(imageImpl::Load(path).isEmpty());
    // Unlike a file that cannot be opened, a file that opens but is not recognised yields an empty
    // image without any log line.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ImageFormatTest, SaveFailsWithoutAFormatOrAFile) {
    test::TempDir dir;
    const Image img(2, 2, Color(1, 2, 3, 255));
    test::LogCapture log;

    // No format: nothing is written.
    EXPECT_FALSE(img.save(dir / u"a.xyz"));
    // An explicit format is taken as given: the valid .png name does not step in for a format
    // number that has no encoder.
    EXPECT_FALSE(imageImpl::Save(img, ImageFormat(99), dir / u"b.png"));
    EXPECT_FALSE(FileSystem::Exists(dir / u"a.xyz"));
    EXPECT_FALSE(FileSystem::Exists(dir / u"b.png"));

    // A file that cannot be opened is a failure for every format.
    ASSERT_TRUE(Header("x", 1).save(dir / u"file"));
    // "file" is a regular file, so no folder of that name can be made for "file/sub.img". The
    // other target, /101, is an embedded resource path and cannot be written.
    for (int32_t f = 0; f <= 10; ++f) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(imageImpl::Save(img, ImageFormat(f), dir / u"file/sub.img"));
        EXPECT_FALSE(imageImpl::Save(img, ImageFormat(f), u"/101"));
    }
}


// Four opaque 32 x 32 blocks: survives every codec, lossy ones nearly unchanged.
Image Blocks() {
    Image img(64, 64);
    // Four flat colours fit in a GIF palette, so GIF can be held to exact equality. The 32-pixel
    // edges also fall on the 8 and 16 pixel block borders of JPEG, which keeps ringing around them
    // small. The index is row * 2 + column: pixel (40, 10) gives 0 * 2 + 1, the green block.
    const Color colours[4] = {Color(200, 30, 40), Color(20, 180, 60), Color(30, 40, 220), Color(240, 240, 240)};
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) img(x, y) = colours[(y / 32) * 2 + x / 32];
    return img;
}

// Lossless formats (tolerance 0) give the pixels back; lossy ones stay close
// on average, and every format here keeps the image opaque.
testing::AssertionResult Near(const Image& a, const Image& b, int tolerance) {
    // The size check comes first because the loop below indexes both arrays with the length of
    // `a`. It also catches a failed load, whose empty image is 0 x 0.
    if (a.size() != b.size())
        return testing::AssertionFailure() << a.width() << " x " << a.height() << " vs " << b.width() << " x "
                                           << b.height();
    if (tolerance == 0) {
        if (a == b) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "pixels differ";
    }
    int64_t total = 0;
    for (size_t i = 0; i < a.pixels().size(); ++i) {
        const Color p = a.pixels()[i], q = b.pixels()[i];
        // Alpha is compared exactly even for lossy formats and stays out of the mean, so a codec
        // that loses opacity cannot hide behind a small average.
        if (p.a != q.a) return testing::AssertionFailure() << "alpha differs at " << i;
        total += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    }
    // The mean is taken per colour channel. For the 64 x 64 test picture that is 4096 * 3 = 12288
    // values, so a tolerance of 3 allows a summed difference of 36864.
    const double mean = double(total) / double(a.pixels().size() * 3);
    if (mean <= tolerance) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "mean error " << mean;
}

ImageFormat DetectFile(const FilePath& path) {
    BinaryReader reader(path);
    // The path goes in along with the reader because TGA can only be told by its name.
    return imageImpl::DetectFormat(reader, path);
}

TEST(ImageFormatTest, SaveAndLoadEveryFormat) {
    struct Case {
        const char16_t* name;
        ImageFormat format;
        int tolerance;
    } cases[] = {
        {u"a.dds", ImageFormat::DDS, 0},   {u"a.png", ImageFormat::PNG, 0},       {u"a.JPG", ImageFormat::JPEG, 3},
        {u"a.jp2", ImageFormat::JPEG2000, 3}, {u"a.bmp", ImageFormat::BMP, 0},   {u"a.webp", ImageFormat::WebP, 3},
        {u"a.gif", ImageFormat::GIF, 0},   {u"a.tiff", ImageFormat::TIFF, 0},     {u"a.tga", ImageFormat::TGA, 0},
        {u"a.ppm", ImageFormat::PPM, 0},
    };
    test::TempDir dir;
    PexilEngine engine;  // GIF and TIFF go through the GDI+ component
    // This must succeed before the loop, as the GIF and TIFF rows depend on it; ASSERT stops the
    // test here instead of letting those rows fail with a less clear cause.
    ASSERT_TRUE(PexilEngine::GetGDIPlus()->init());
    const Image img = Blocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.name));
        const FilePath path = dir / (String(u"sub/") + c.name);  // the folder is made on the way
        ASSERT_TRUE(img.save(path));
        EXPECT_EQ(DetectFile(path), c.format);
        const Image loaded(path);
        EXPECT_TRUE(Near(loaded, img, c.tolerance));

        // The format given explicitly wins over the name; loading finds it
        // again from the bytes, except TGA, which is known by its name only.
        const FilePath other = dir / (String(c.name) + u".bin");
        ASSERT_TRUE(img.save(other, c.format));
        if (c.format == ImageFormat::TGA)
            EXPECT_TRUE(Image(other).isEmpty());
        else
            EXPECT_TRUE(Near(Image(other), img, c.tolerance));
    }
}

TEST(ImageFormatTest, DecodeFromStreams) {
    test::TempDir dir;
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetGDIPlus()->init());
    const Image img = Blocks();
    // Every format with a signature is found in a stream.
    for (ImageFormat f : {ImageFormat::DDS, ImageFormat::PNG, ImageFormat::BMP, ImageFormat::TIFF, ImageFormat::PPM}) {
        SCOPED_TRACE(int32_t(f));
        const FilePath path = dir / u"s.img";
        ASSERT_TRUE(imageImpl::Save(img, f, path));
        ByteArray bytes = BinaryReader(path).readAll();
        EXPECT_EQ(Image(bytes), img);
        // The decode above has consumed the stream. Without this rewind the second decode would
        // start in the middle or at the end of the data.
        ASSERT_TRUE(bytes.setPos(0));
        EXPECT_EQ(imageImpl::Decode(bytes, f), img);
    }

    // TGA has no signature: a stream of it is not recognised, a file named
    // .TGA is, and so is the stream when the format is given.
    const FilePath tga = dir / u"pic.TGA";
    ASSERT_TRUE(imageImpl::Save(img, ImageFormat::TGA, tga));
    ByteArray bytes = BinaryReader(tga).readAll();
    EXPECT_TRUE(imageImpl::Decode(bytes, ImageFormat::Unknown).isEmpty());
    ASSERT_TRUE(bytes.setPos(0));
    EXPECT_EQ(imageImpl::Decode(bytes, ImageFormat::TGA), img);
    EXPECT_EQ(imageImpl::Load(tga), img);

    // PNG bytes under a .tga name load as PNG.
    const FilePath pngAsTga = dir / u"really-png.tga";
    ASSERT_TRUE(imageImpl::Save(img, ImageFormat::PNG, pngAsTga));
    EXPECT_EQ(imageImpl::Load(pngAsTga), img);
}

TEST(ImageFormatTest, JpegWithoutAppSegmentDecodesOnlyWhenNamed) {
    const ByteArray jpeg = Blocks().encodeJPEG(90);
    const Array<uint8_t>& b = jpeg.bytes();
    ASSERT_GT(b.size(), 20u);
    // These checks confirm that an APP0 segment directly follows the two-byte start marker, which
    // the arithmetic below takes for granted.
    ASSERT_EQ(b[2], 0xFF);
    ASSERT_EQ(b[3], 0xE0);
    // Drop the APP0 segment after the start marker.
    const size_t app0 = 2 + 2 + (size_t(b[4]) << 8 | b[5]);
    Array<uint8_t> stripped{b[0], b[1]};
    stripped.insert(stripped.end(), b.begin() + std::ptrdiff_t(app0), b.end());
    // FF DB opens a quantisation table. Finding it right after the start marker proves that the
    // cut landed on a segment border and that no other application segment is left.
    ASSERT_EQ(stripped[3], 0xDB);

    test::TempDir dir;
    const FilePath path = dir / u"bare.jpg";
    ASSERT_TRUE(ByteArray(stripped.data(), int64_t(stripped.size())).save(path));
    // The file is a valid JPEG with a .jpg name, yet loading goes by detection, which wants JFIF
    // or Exif. Naming the format skips detection, and then the same bytes decode.
    EXPECT_TRUE(imageImpl::Load(path).isEmpty());
    ByteArray stream(stripped.data(), int64_t(stripped.size()));
    EXPECT_TRUE(Near(imageImpl::Decode(stream, ImageFormat::JPEG), Blocks(), 3));
}

TEST(ImageFormatTest, FailedSaveLeavesNoFile) {
    test::TempDir dir;
    test::LogCapture log;
    // Block compression needs sides that are multiples of 4.
    const FilePath path = dir / u"odd.dds";
    EXPECT_FALSE(Image(6, 4, Color(1, 2, 3)).saveDDS(path, DDSEncoding::BC1));
    EXPECT_FALSE(FileSystem::Exists(path));
    EXPECT_TRUE(Image(8, 4, Color(1, 2, 3)).saveDDS(path, DDSEncoding::BC1));
    // The size is 4 bytes of magic, 124 of header and 8 for each 4 x 4 block of BC1. An 8 x 4
    // image has two blocks, so 128 + 16 = 144.
    EXPECT_EQ(FileSystem::FileSize(path), 144);
}

// Noise does not compress: every format writes well over a few kilobytes.
Image Noise() {
    Image img(96, 96);
    uint32_t state = 12345;
    for (Color& c : img.pixels()) {
        // The state wraps modulo 2^32, which is well defined for unsigned values, and the fixed
        // start makes the picture the same on each run. Channels come from the upper bytes because
        // the low bits of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        c = Color(uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8));
    }
    return img;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so comparing with the expected text
    // also proves that the file exists.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting makes two listings comparable with ==.
    // Links are listed by their own names, and subfolders are not entered.
    std::sort(names.begin(), names.end());
    return names;
}

// Every way an image reaches a file, each given a path.
struct Saver {
    // Used in failure traces only. Savers from the format loop share one name, which is why the
    // trace adds the index.
    const char* name;
    std::function<bool(const Image&, const FilePath&)> save;
};

std::vector<Saver> EverySaver() {
    std::vector<Saver> savers;
    // Walking the enum by number relies on the formats from DDS to PPM being consecutive; a new
    // one placed between them joins the test by itself. The lambda captures the number by value
    // because the loop variable is gone when the saver runs.
    for (int32_t f = int32_t(ImageFormat::DDS); f <= int32_t(ImageFormat::PPM); ++f)
        savers.push_back({"format", [f](const Image& img, const FilePath& p) { return img.save(p, ImageFormat(f)); }});
    savers.push_back({"saveDDS", [](const Image& img, const FilePath& p) { return img.saveDDS(p, DDSEncoding(0)); }});
    savers.push_back({"gif without GDI+", [](const Image& img, const FilePath& p) { return gifIO::Save(img, p, false); }});
    // This saver takes only the sides from the image and writes a constant grid. At 96 x 96 floats
    // that is 36864 bytes of pixel data, still far above the size limit used below.
    savers.push_back({"float DDS", [](const Image& img, const FilePath& p) {
                          return ddsIO::SaveR32F(Grid<float>(img.width(), img.height(), 0.5f), p);
                      }});
    return savers;
}

// A failed save removes nothing it did not make: a link to a device stays a
// link, and a link to a file keeps the link and the file's old contents.
TEST(ImageFormatSafeSaveTest, FailedSavesKeepLinksAndOldContents) {
    test::TempDir dir;
    PexilEngine engine;
    ASSERT_TRUE(PexilEngine::GetGDIPlus()->init());
    const Image img = Noise();
    const std::vector<Saver> savers = EverySaver();
    const auto folder = dir.path();
    // /dev/full can be opened, but writes to it fail with "no space left". The error therefore
    // shows up while writing or flushing, and a saver that checks only the open would wrongly
    // report success.
    std::filesystem::create_symlink("/dev/full", folder / "full");
    std::filesystem::create_directory(folder / "data");
    { std::ofstream(folder / "data" / "old") << "old contents"; }
    // Setting the mode explicitly makes it independent of the umask, so the permission check at
    // the end has a known value to compare with.
    chmod((folder / "data" / "old").c_str(), 0640);
    // The link target is relative and is resolved from the folder that holds the link, not from
    // the working directory of the test.
    std::filesystem::create_symlink("data/old", folder / "link");
    // The snapshots are taken after all fixtures exist and before the first save, so a stray file
    // in either folder shows up as a difference.
    const std::vector<std::string> before = Entries(folder), beforeData = Entries(folder / "data");

    for (size_t i = 0; i < savers.size(); ++i) {
        SCOPED_TRACE(std::string(savers[i].name) + " " + std::to_string(i));
        EXPECT_FALSE(savers[i].save(img, dir / u"full"));
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "full"));
        {
            // The limit lives in its own block so that it ends before the later successful save,
            // which has to write more than 1024 bytes. The noise picture is large enough for each
            // saver to run into it.
            test::FileSizeLimit limit(1024);
            EXPECT_FALSE(savers[i].save(img, dir / u"link"));
            EXPECT_FALSE(savers[i].save(img, dir / u"new"));
        }
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
        EXPECT_EQ(ReadText(folder / "data" / "old"), "old contents");
        // Nothing half-written nor any temporary stays behind.
        EXPECT_EQ(Entries(folder), before);
        // The folder of the link's target is checked as well, since a temporary made next to the
        // real file would not appear in the link's own folder.
        EXPECT_EQ(Entries(folder / "data"), beforeData);
    }

    // A save that works goes through the link into the file, which keeps its
    // permissions.
    ASSERT_TRUE(img.save(dir / u"link", ImageFormat::PNG));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
    // Reading by the real path, not through the link, shows that the new pixels landed in the
    // target file.
    EXPECT_EQ(Image(dir / u"data/old"), img);
    struct stat st {};
    ASSERT_EQ(stat((folder / "data" / "old").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits together with
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(folder), before);
    // A link to a file not made yet makes it.
    std::filesystem::create_symlink("data/later", folder / "dangling");
    ASSERT_TRUE(img.save(dir / u"dangling", ImageFormat::BMP));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling"));
    EXPECT_EQ(Image(dir / u"data/later"), img);
}

TEST(ImageFormatSafeSaveTest, SaveFileReplacesOnlyOnSuccess) {
    test::TempDir dir;
    const FilePath path = dir / u"sub/f.bin";
    // Builds a writer callback that writes its text first and reports `result` afterwards. With
    // false the bytes have already gone out when the failure is announced, so the test shows that
    // written data is discarded. Capturing the pointer by copy is enough because the callers pass
    // string literals.
    auto writeText = [](const char* text, bool result) {
        return [=](IWriter& w) {
            w.write(text, uint32_t(std::strlen(text)));
            return result;
        };
    };
    // The first save also has to create the missing "sub" folder.
    ASSERT_TRUE(FileSystem::SaveFile(path, writeText("first", true)));
    EXPECT_EQ(ReadText(dir.path() / "sub" / "f.bin"), "first");
    EXPECT_FALSE(FileSystem::SaveFile(path, writeText("second", false)));
    EXPECT_EQ(ReadText(dir.path() / "sub" / "f.bin"), "first");
    EXPECT_EQ(Entries(dir.path() / "sub"), std::vector<std::string>{"f.bin"});
    EXPECT_FALSE(FileSystem::SaveFile(dir / u"new.bin", writeText("x", false)));
    EXPECT_FALSE(FileSystem::Exists(dir / u"new.bin"));
    // A writer that throws half-way leaves the old file and nothing else.
    const auto throwing = [](IWriter& w) -> bool {
        w.write("half", 4);
        throw std::runtime_error("encoder gave up");
    };
    // The exception must reach the caller unchanged after the clean-up; turning it into a false
    // result would fail here.
    EXPECT_THROW(FileSystem::SaveFile(path, throwing), std::runtime_error);
    EXPECT_EQ(ReadText(dir.path() / "sub" / "f.bin"), "first");
    EXPECT_EQ(Entries(dir.path() / "sub"), std::vector<std::string>{"f.bin"});

    // Folders, embedded resources and loops of links are refused untouched.
    EXPECT_FALSE(FileSystem::SaveFile(dir / u"sub", writeText("x", true)));
    EXPECT_TRUE(FileSystem::IsDirectory(dir / u"sub"));
    EXPECT_FALSE(FileSystem::SaveFile(u"/101", writeText("x", true)));
    // The link points to itself, so following it never reaches a file. SaveFile has to give up
    // with false instead of circling or replacing the link.
    std::filesystem::create_symlink("loop", dir.path() / "loop");
    EXPECT_FALSE(FileSystem::SaveFile(dir / u"loop", writeText("x", true)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "loop"));
}

}  // namespace
}  // namespace pex
