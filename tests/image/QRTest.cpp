#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "image/Image.hpp"
#include "image/QR.hpp"

namespace pex {
namespace {

const Color White(255, 255, 255, 255);
const Color Black(0, 0, 0, 255);

// The symbol at `scale` pixels per module with a quiet zone of four modules,
// placed at (left, top) modules in a white image of the given size in modules.
void Blit(const Image& code, Image& out, uint32_t left, uint32_t top, uint32_t scale) {
    for (uint32_t y = 0; y < code.height() * scale; ++y)
        for (uint32_t x = 0; x < code.width() * scale; ++x)
            out(left * scale + x, top * scale + y) = code(x / scale, y / scale);
}

Image WithQuietZone(const Image& code, uint32_t scale = 4) {
    Image out((code.width() + 8) * scale, (code.height() + 8) * scale, White);
    Blit(code, out, 4, 4, scale);
    return out;
}

std::string PayloadOf(const QRDecodeResult& r) {
    const auto& b = r.payload.bytes();
    return std::string(b.begin(), b.end());
}

class QR : public ::testing::Test {
protected:
    void TearDown() override { QRSeam::SetLibraryName(nullptr); }
    CQR qr_;
};

// Every mode at every level: the symbol reads back with its text, payload,
// mode, version, level (in the decoder's numbering) and corners.
TEST_F(QR, RoundTripsEveryModeAtEveryLevel) {
    struct Case {
        QRMode mode;
        String text;
        String decodedText;
        std::string payload;
    };
    const Case cases[] = {
        {QRMode::Numeric, u"0123456789012345", u"0123456789012345", "0123456789012345"},
        {QRMode::Alphanumeric, u"hello world-42 $%*+./:", u"HELLO WORLD-42 $%*+./:", "HELLO WORLD-42 $%*+./:"},
        {QRMode::Byte, u"Grüße, 世界 😀", u"Grüße, 世界 😀", CharacterSet::ToUTF8(u"Grüße, 世界 😀")},
        {QRMode::Kanji, u"漢字テスト", u"漢字テスト", CharacterSet::Narrow(u"漢字テスト")},
    };
    // libqrencode's L, M, Q, H read back as the decoder's 1, 0, 3, 2.
    const int32_t decodedLevel[4] = {1, 0, 3, 2};

    for (const Case& c : cases) {
        for (int32_t level = 0; level < 4; ++level) {
            SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " level " << level);
            const Image code = qr_.encodeText(c.text, c.mode, level, none);
            ASSERT_FALSE(code.isEmpty());
            const int32_t version = int32_t(code.width() - 17) / 4;
            EXPECT_EQ(qr_.minimumVersion(c.text, c.mode, level), Optional<int32_t>(version));

            QRDecodeResult r;
            ASSERT_TRUE(qr_.decode(WithQuietZone(code), r));
            EXPECT_EQ(r.text, c.decodedText);
            EXPECT_EQ(PayloadOf(r), c.payload);
            EXPECT_EQ(r.mode, c.mode);
            EXPECT_EQ(r.version, version);
            EXPECT_EQ(r.ecLevel, decodedLevel[level]);
            // Outer corners of the symbol inside the 4-module (16 px) quiet zone.
            const double far = 16.0 + 4.0 * code.width();
            const Vec2 expected[4] = {{16, 16}, {far, 16}, {far, far}, {16, far}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(r.corners[size_t(i)].x, expected[i].x, 2.0) << "corner " << i;
                EXPECT_NEAR(r.corners[size_t(i)].y, expected[i].y, 2.0) << "corner " << i;
            }
        }
    }
}

TEST_F(QR, ImageHasOnePixelPerModuleAndOnlyBlackAndWhite) {
    const Image code = qr_.encodeText(u"A", QRMode::Alphanumeric, 0, none);
    ASSERT_EQ(code.width(), 21u);
    ASSERT_EQ(code.height(), 21u);
    // The top-left finder pattern: a dark 7 x 7 ring around a light ring, no quiet zone.
    EXPECT_EQ(code(0, 0), Black);
    EXPECT_EQ(code(6, 6), Black);
    EXPECT_EQ(code(1, 1), White);
    EXPECT_EQ(code(3, 3), Black);
    EXPECT_EQ(code(7, 7), White);
    for (const Color& c : code.pixels()) EXPECT_TRUE(c == White || c == Black);
    EXPECT_EQ(qr_.minimumVersion(u"A", QRMode::Alphanumeric, 0), Optional<int32_t>(1));
}

TEST_F(QR, RequestedVersionIsUsed) {
    const Image v5 = qr_.encodeText(u"1", QRMode::Numeric, 3, 5);
    ASSERT_EQ(v5.width(), 37u);
    QRDecodeResult r;
    ASSERT_TRUE(qr_.decode(WithQuietZone(v5), r));
    EXPECT_EQ(r.version, 5);
    EXPECT_EQ(r.ecLevel, 2);  // H

    const Image v40 = qr_.encodeText(u"x", QRMode::Byte, 0, 40);
    EXPECT_EQ(v40.width(), 177u);
    ASSERT_TRUE(qr_.decode(WithQuietZone(v40), r));
    EXPECT_EQ(r.version, 40);
    EXPECT_EQ(r.text, u"x");
    EXPECT_EQ(r.mode, QRMode::Byte);
}

// The mode of a symbol is its highest segment mode: the numeric and
// alphanumeric segments before the kanji one must be walked with the
// character-count widths of the version's size class.
TEST_F(QR, KanjiAfterOtherSegmentsInEverySizeClass) {
    const String text = u"12345678ABCDEFGH漢字";
    for (int32_t version : {1, 9, 10, 26, 27, 40}) {
        SCOPED_TRACE(version);
        const Image code = qr_.encodeText(text, QRMode::Kanji, 0, version);
        ASSERT_EQ(code.width(), uint32_t(17 + 4 * version));
        QRDecodeResult r;
        ASSERT_TRUE(qr_.decode(WithQuietZone(code), r));
        EXPECT_EQ(r.version, version);
        EXPECT_EQ(r.mode, QRMode::Kanji);
        EXPECT_EQ(r.text, text);
    }
}

TEST_F(QR, BinaryRoundTrip) {
    const uint8_t bytes[] = {0x00, 0xFF, 0x80, 0x41, 0x0A, 0x00, 0x7F};
    const Image code = qr_.encodeBinary(bytes, int32_t(sizeof bytes), 1, none);
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(qr_.minimumVersion(bytes, int32_t(sizeof bytes), 1), Optional<int32_t>(1));
    QRDecodeResult r;
    ASSERT_TRUE(qr_.decode(WithQuietZone(code), r));
    EXPECT_EQ(PayloadOf(r), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    EXPECT_EQ(r.mode, QRMode::Byte);
    EXPECT_EQ(r.ecLevel, 0);  // M
}

TEST_F(QR, TextThatDoesNotFitItsModeGivesNothing) {
    EXPECT_TRUE(qr_.encodeText(u"12a4", QRMode::Numeric, 0, none).isEmpty());
    EXPECT_TRUE(qr_.encodeText(u"１２", QRMode::Numeric, 0, none).isEmpty());  // full-width digits
    EXPECT_TRUE(qr_.encodeText(u"A_B", QRMode::Alphanumeric, 0, none).isEmpty());
    EXPECT_TRUE(qr_.encodeText(u"Aé", QRMode::Alphanumeric, 0, none).isEmpty());
    EXPECT_FALSE(qr_.minimumVersion(u"12a4", QRMode::Numeric, 0).has_value());
    // Lower case is encoded as upper case in alphanumeric mode.
    EXPECT_EQ(qr_.encodeText(u"abc xyz", QRMode::Alphanumeric, 2, none),
              qr_.encodeText(u"ABC XYZ", QRMode::Alphanumeric, 2, none));
    // Kanji mode refuses characters the code page lacks rather than encode '?'.
    EXPECT_TRUE(qr_.encodeText(u"漢😀", QRMode::Kanji, 0, none).isEmpty());
    // A text holding U+0000 would be cut short by the library.
    EXPECT_TRUE(qr_.encodeText(String(u"ab\0cd", 5), QRMode::Byte, 0, none).isEmpty());
    // More data than version 40 holds.
    EXPECT_TRUE(qr_.encodeText(String(8000, u'7'), QRMode::Numeric, 0, none).isEmpty());
}

// Out-of-range versions and levels and bad byte arguments never reach the library.
TEST_F(QR, OutOfRangeArgumentsGiveNothing) {
    const uint8_t bytes[] = {1, 2, 3};
    for (QRMode mode : {QRMode::Numeric, QRMode::Alphanumeric, QRMode::Byte, QRMode::Kanji}) {
        SCOPED_TRACE(int(mode));
        EXPECT_TRUE(qr_.encodeText(u"123", mode, 0, 41).isEmpty());
        EXPECT_TRUE(qr_.encodeText(u"123", mode, 0, -1).isEmpty());
        EXPECT_TRUE(qr_.encodeText(u"123", mode, 4, none).isEmpty());
        EXPECT_TRUE(qr_.encodeText(u"123", mode, -1, none).isEmpty());
        EXPECT_FALSE(qr_.minimumVersion(u"123", mode, 4).has_value());
    }
    EXPECT_TRUE(qr_.encodeBinary(bytes, 3, 0, 41).isEmpty());
    EXPECT_TRUE(qr_.encodeBinary(bytes, 3, 7, none).isEmpty());
    EXPECT_TRUE(qr_.encodeBinary(nullptr, 3, 0, none).isEmpty());
    EXPECT_TRUE(qr_.encodeBinary(bytes, 0, 0, none).isEmpty());
    EXPECT_TRUE(qr_.encodeBinary(bytes, -5, 0, none).isEmpty());
    EXPECT_FALSE(qr_.minimumVersion(nullptr, 3, 0).has_value());
    EXPECT_FALSE(qr_.minimumVersion(bytes, 3, -1).has_value());
    // The component still works afterwards.
    EXPECT_EQ(qr_.encodeText(u"123", QRMode::Numeric, 0, 1).width(), 21u);
}

TEST_F(QR, ModeTables) {
    EXPECT_EQ(ToQRencodeMode(QRMode::Numeric), 0);
    EXPECT_EQ(ToQRencodeMode(QRMode::Alphanumeric), 1);
    EXPECT_EQ(ToQRencodeMode(QRMode::Byte), 2);
    EXPECT_EQ(ToQRencodeMode(QRMode::Kanji), 3);
    EXPECT_EQ(ToQRencodeMode(QRMode::Other), 3);
    EXPECT_EQ(ToQRencodeMode(QRMode(-1)), 3);

    const struct {
        int32_t dataType;
        QRMode mode;
    } table[] = {{1, QRMode::Numeric}, {2, QRMode::Alphanumeric}, {4, QRMode::Byte}, {8, QRMode::Kanji},
                 {0, QRMode::Other},   {3, QRMode::Other},        {7, QRMode::Other}, {16, QRMode::Other}};
    for (const auto& row : table) EXPECT_EQ(QRModeFromDataType(row.dataType), row.mode) << row.dataType;
}

TEST_F(QR, MissingLibraryLogsOnceAndLeavesDecoding) {
    const Image code = WithQuietZone(qr_.encodeText(u"STILL READABLE", QRMode::Alphanumeric, 1, none));
    ASSERT_FALSE(code.isEmpty());

    QRSeam::SetLibraryName("libpexil-test-no-such-library.so.0");
    test::LogCapture log;
    auto qr = std::unique_ptr<IPexilQR>(IPexilQR::Create());
    // An empty text or mode Other does not even try to load the library.
    EXPECT_TRUE(qr->encodeText(u"", QRMode::Byte, 0, none).isEmpty());
    EXPECT_TRUE(qr->encodeText(u"abc", QRMode::Other, 0, none).isEmpty());
    EXPECT_TRUE(log.lines().empty());

    EXPECT_TRUE(qr->encodeText(u"123", QRMode::Numeric, 0, none).isEmpty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::error, u"Engine/dll(x86)/libqrencode/libqrencode.dll のロードに失敗しました。"));

    const uint8_t bytes[] = {1, 2};
    EXPECT_TRUE(qr->encodeText(u"123", QRMode::Numeric, 0, none).isEmpty());
    EXPECT_TRUE(qr->encodeBinary(bytes, 2, 0, none).isEmpty());
    EXPECT_FALSE(qr->minimumVersion(u"abc", QRMode::Byte, 0).has_value());
    EXPECT_FALSE(qr->minimumVersion(bytes, 2, 0).has_value());
    EXPECT_EQ(log.lines().size(), 1u);

    QRDecodeResult r;
    ASSERT_TRUE(qr->decode(code, r));
    EXPECT_EQ(r.text, u"STILL READABLE");
}

TEST_F(QR, LibraryNamesWithAPathAreRefused) {
    QRSeam::SetLibraryName("./libqrencode.so.4");
    test::LogCapture log;
    CQR qr;
    EXPECT_TRUE(qr.encodeText(u"1", QRMode::Numeric, 0, none).isEmpty());
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(QR, TwoSymbolsDecodeTheFirst) {
    const Image left = qr_.encodeText(u"LEFT", QRMode::Alphanumeric, 1, 1);
    const Image right = qr_.encodeText(u"RIGHT", QRMode::Alphanumeric, 1, 1);
    ASSERT_EQ(left.width(), 21u);
    ASSERT_EQ(right.width(), 21u);
    // Side by side, each with its own quiet zone: 4 + 21 + 6 + 21 + 4 modules wide.
    Image both(56 * 4, 29 * 4, White);
    Blit(left, both, 4, 4, 4);
    Blit(right, both, 31, 4, 4);
    QRDecodeResult r;
    ASSERT_TRUE(qr_.decode(both, r));
    EXPECT_EQ(r.text, u"LEFT");

    // One above the other: the upper one is first.
    Image stacked(29 * 4, 56 * 4, White);
    Blit(right, stacked, 4, 4, 4);
    Blit(left, stacked, 4, 31, 4);
    ASSERT_TRUE(qr_.decode(stacked, r));
    EXPECT_EQ(r.text, u"RIGHT");
}

TEST_F(QR, DecodeIgnoresAlphaAndUsesLuminance) {
    Image code = WithQuietZone(qr_.encodeText(u"42", QRMode::Numeric, 0, none));
    // Dark blue on yellow, fully transparent: the grey levels still separate.
    for (Color& c : code.pixels()) c = c.r == 0 ? Color(0, 0, 128, 0) : Color(255, 255, 0, 0);
    QRDecodeResult r;
    ASSERT_TRUE(qr_.decode(code, r));
    EXPECT_EQ(r.text, u"42");
    EXPECT_EQ(r.mode, QRMode::Numeric);
}

TEST_F(QR, ImagesWithoutASymbolDecodeNothing) {
    QRDecodeResult r;
    EXPECT_FALSE(qr_.decode(Image(), r));
    EXPECT_FALSE(qr_.decode(Image(64, 64, White), r));
    EXPECT_FALSE(qr_.decode(Image(1, 1, Black), r));
    // A later call with another size still reads.
    const Image code = qr_.encodeText(u"7", QRMode::Numeric, 0, none);
    ASSERT_TRUE(qr_.decode(WithQuietZone(code, 3), r));
    EXPECT_EQ(r.text, u"7");
}

}  // namespace
}  // namespace pex
