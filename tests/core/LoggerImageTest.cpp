/*
 * Checks how the logger turns an image into an img paragraph of its HTML log and into character
 * art in its debugger copy. Images go in through writeImage or writeImageOnce, with settings
 * changed between the calls. For the file checks the fixture destroys the engine and returns the
 * log as one string, from which ParseImg cuts the parts of a tag. AsciiArt is also called
 * directly, without an engine. In the fixture tests the logger is initialised before the first
 * image is written.
 */
#include <gtest/gtest.h>

#include "LoggerTestUtil.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

using test::LogFixture;

// The attributes of the one <img> tag in a paragraph text (escaped form).
struct ImgTag {
    String type;
    String base64;
    String width;
    String height;
};

// Finds the markers from left to right, each search starting at the previous hit. The added
// numbers are marker lengths: 8 for the base64 marker, 9 for the width marker and 10 for the
// height marker. Text without the start marker gives four empty strings.
ImgTag ParseImg(const String& html) {
    ImgTag tag;
    const String start = u"<img src=\"data:image/";
    const size_t at = html.find(start);
    if (at == String::npos) return tag;
    const size_t semi = html.find(u";base64,", at);
    const size_t w = html.find(u"\" width=\"", semi);
    const size_t h = html.find(u"\" height=\"", w);
    const size_t end = html.find(u"\">", h);
    tag.type = html.substr(at + start.size(), semi - at - start.size());
    tag.base64 = html.substr(semi + 8, w - semi - 8);
    tag.width = html.substr(w + 9, h - w - 9);
    tag.height = html.substr(h + 10, end - h - 10);
    return tag;
}

TEST_F(LogFixture, ImagesAreFittedAndEncodedByTheQualitySetting) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    IPexilConfig* config = PexilEngine::GetConfig();
    IPexilLogger* logger = PexilEngine::GetLogger();
    const Image wide(1000, 500, Color(200, 30, 30));
    logger->writeImage(LogLevel::info, wide, u"wide <1>");
    // The first image went out as JPEG at the default quality; at 100 the format becomes PNG, and
    // the setting stays for the images below.
    ASSERT_TRUE(config->setString(u"Logger.ImageQuality", u"100"));
    logger->writeImage(LogLevel::info, wide, u"png");
    // 0x80 is 128, so 60 x 300 becomes 25 x 128: 60 * 128 / 300 is 25.6, cut to 25. The 100 x 50
    // image already fits and is not enlarged.
    ASSERT_TRUE(config->setString(u"Logger.MaxImageSize", u"0x80"));
    logger->writeImage(LogLevel::info, Image(60, 300, Color(0, 0, 0)), u"tall");
    logger->writeImage(LogLevel::info, Image(100, 50, Color(0, 0, 0)), u"small");
    logger->writeImage(LogLevel::debug, wide, u"filtered");
    logger->writeImage(LogLevel::info, Image(), u"empty");
    const String html = closeAndRead();

    struct Case {
        const char16_t* text;
        const char16_t* type;
        const char16_t* magic;  // start of the Base64 of the file signature
        const char16_t* width;
        const char16_t* height;
    } cases[] = {
        {u"wide &lt;1&gt;", u"jpeg", u"/9j/", u"256", u"128"},
        {u"png", u"png", u"iVBORw0KGgo", u"256", u"128"},
        {u"tall", u"png", u"iVBORw0KGgo", u"25", u"128"},
        {u"small", u"png", u"iVBORw0KGgo", u"100", u"50"},
    };
    for (const auto& c : cases) {
        const String tail = u"\">" + String(c.text) + u"</p>\n";
        const size_t end = html.find(tail);
        ASSERT_NE(end, String::npos) << CharacterSet::ToUTF8(StringView(c.text));
        // end is the quote that closes the img tag, so searching backwards from it finds the
        // paragraph of this very text. The end + 2 below keeps the closing marker that ParseImg
        // needs for the height.
        const size_t open = html.rfind(u"<p class=\"info\"><img", end);
        ASSERT_NE(open, String::npos);
        const ImgTag tag = ParseImg(html.substr(open, end + 2 - open));
        EXPECT_EQ(tag.type, c.type);
        EXPECT_TRUE(tag.base64.startsWith(c.magic)) << CharacterSet::ToUTF8(tag.base64.substr(0, 16));
        EXPECT_EQ(tag.width, c.width);
        EXPECT_EQ(tag.height, c.height);
    }
    EXPECT_EQ(html.find(u"filtered"), String::npos);
    EXPECT_EQ(html.find(u"empty"), String::npos) << "an empty image leaves the file alone";
    const auto copies = debug();
    EXPECT_NE(std::find(copies.begin(), copies.end(), String(u"[info]empty\n")), copies.end());
}

TEST(LoggerAsciiArt, OneRampCharacterPerPixelOfTheShrunkImage) {
    // Left half black, right half white: 200 x 100 shrinks by 0.8 to 160 x 36.
    Image image(200, 100, Color(255, 255, 255));
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x) image(x, y) = Color(0, 0, 0);
    const String art = CLogger::AsciiArt(image);
    ASSERT_FALSE(art.empty());
    EXPECT_EQ(art[0], u'\n');
    size_t rows = 0;
    // Starts at 1 to skip the leading line break. The last row must end in a line break too, or
    // the search below fails.
    for (size_t at = 1; at < art.size(); ++rows) {
        const size_t eol = art.find(u'\n', at);
        ASSERT_NE(eol, String::npos);
        const String row = art.substr(at, eol - at);
        ASSERT_EQ(row.size(), 160u) << "row " << rows;
        EXPECT_EQ(row.front(), u'#');
        EXPECT_EQ(row.back(), u' ');
        at = eol + 1;
    }
    EXPECT_EQ(rows, 36u);

    // Mid grey 128: (299 + 587 + 115) * 128 / 19000 = 6, the "V".
    EXPECT_EQ(CLogger::AsciiArt(Image(4, 8, Color(128, 128, 128))), u"\nVVVV\nVVVV\nVVVV\n");
    EXPECT_EQ(CLogger::AsciiArt(Image()), u"");
}

TEST_F(LogFixture, DebuggerCopyOfAnImageCarriesItsArtUnlessSwitchedOff) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    const Image grey(4, 8, Color(128, 128, 128));
    PexilEngine::GetLogger()->writeImageOnce(LogLevel::app, grey, u"art", 77);
    PexilEngine::GetLogger()->writeImageOnce(LogLevel::app, grey, u"again", 77);
    ASSERT_TRUE(PexilEngine::GetConfig()->setString(u"Logger.bAsciiArt", u"false"));
    PexilEngine::GetLogger()->writeImage(LogLevel::app, grey, u"plain");
    const auto copies = debug();
    ASSERT_EQ(copies.size(), 2u);
    // The art ends with its own line break and the copy adds another, hence two at the end. The
    // second call with id 77 leaves no copy.
    EXPECT_EQ(copies[0], u"[app]art\nVVVV\nVVVV\nVVVV\n\n");
    EXPECT_EQ(copies[1], u"[app]plain\n");
}

}  // namespace
}  // namespace pex
