#include <gtest/gtest.h>

#include <thread>

#include "core/CharacterSet.hpp"

namespace pex {
namespace {

using namespace CharacterSet;

std::string Hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

TEST(CharacterSetTest, UTF8RoundTrip) {
    const String samples[] = {u"", u"abc", u"日本語テキスト", u"é\x00A0\x07FF\x0800\xFFFF", u"😀 \xD83D\xDE00x",
                              String(u"a\0b", 3)};
    for (const String& s : samples) EXPECT_EQ(FromUTF8(ToUTF8(s)), s) << Hex(ToUTF8(s));
    EXPECT_EQ(ToUTF8(StringView(u"😀")), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToUTF8(StringView(u"あ")), "\xE3\x81\x82");
}

TEST(CharacterSetTest, UTF8InvalidInput) {
    struct Case {
        std::string in;
        String out;
    };
    const Case cases[] = {
        {"\xFF", u"\xFFFD"},
        {"a\x80z", u"a\xFFFDz"},
        {"\xC0\xAF", u"\xFFFD\xFFFD"},           // overlong lead bytes never start a character
        {"\xE3\x81", u"\xFFFD"},                 // cut off at the end
        {"\xE3\x81" "A", u"\xFFFD" "A"},         // cut off before an ASCII byte
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
        {"\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD"},  // overlong three-byte form
    };
    for (const Case& c : cases) EXPECT_EQ(FromUTF8(c.in), c.out) << Hex(c.in);
    EXPECT_EQ(FromUTF8(static_cast<const char*>(nullptr)), u"");
}

TEST(CharacterSetTest, LoneSurrogatesBecomeReplacementInUTF8) {
    EXPECT_EQ(ToUTF8(StringView(u"\xD800")), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUTF8(StringView(u"a\xDC00" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ToUTF8(StringView(u"\xD83D")), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUTF8(nullptr, 5), "");
}

// File names are bytes: the escaped form keeps every byte that is not UTF-8
// as U+DC80 + byte and gives it back, so bytes -> String -> bytes is exact.
TEST(CharacterSetTest, EscapedUTF8KeepsEveryByte) {
    struct Case {
        std::string bytes;
        String text;
    };
    const Case cases[] = {
        {"", u""},
        {"plain/ascii.txt", u"plain/ascii.txt"},
        {"日本語/é😀", u"日本語/é😀"},                          // valid UTF-8 reads as usual
        {"lat\xE9n", u"lat\xDCE9n"},                          // a Latin-1 byte
        {"\x80\xFF", u"\xDC80\xDCFF"},                          // the ends of the escaped range
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                          // overlong
        {"\xE3\x81", u"\xDCE3\xDC81"},                          // cut off at the end: each byte kept
        {"\xE3\x81" "A", u"\xDCE3\xDC81" "A"},
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},                // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},      // beyond U+10FFFF
        {"\xF0\x9F\x98", u"\xDCF0\xDC9F\xDC98"},                // a cut four-byte form
        {"\xE9\xE3\x81\x82\xE9", u"\xDCE9あ\xDCE9"},            // escapes around a valid character
        {"\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},                // the UTF-8 of an escape unit is no escape
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromUTF8Escaped(c.bytes), c.text) << Hex(c.bytes);
        EXPECT_EQ(ToUTF8Escaped(c.text), c.bytes) << Hex(c.bytes);
    }
    // Every single byte and every pair of bytes comes back as it was.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string bytes{char(a), char(b)};
            ASSERT_EQ(ToUTF8Escaped(FromUTF8Escaped(bytes)), bytes) << Hex(bytes);
        }
    }
    // Lone surrogates outside the escaped range have no bytes of their own.
    EXPECT_EQ(ToUTF8Escaped(u"\xD800|\xDC7F|\xDD00"), "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD");
    // Plain UTF-8 text is not escaped: an escape unit is written as U+FFFD.
    EXPECT_EQ(ToUTF8(StringView(u"lat\xDCE9n")), "lat\xEF\xBF\xBDn");
    EXPECT_EQ(FromUTF8(std::string("lat\xE9n")), u"lat\xFFFDn");
}

TEST(CharacterSetTest, AnsiIsCodePage932) {
    EXPECT_EQ(Narrow(StringView(u"日本語")), "\x93\xFA\x96\x7B\x8C\xEA");
    EXPECT_EQ(Widen("\x93\xFA\x96\x7B\x8C\xEA"), u"日本語");
    EXPECT_EQ(Widen("\xB1\xB2"), u"ｱｲ");  // half-width katakana are single bytes
    EXPECT_EQ(Narrow(StringView(u"ｱ\\~")), "\xB1\\~");
    EXPECT_EQ(Widen(""), u"");
    EXPECT_EQ(Narrow(StringView(u"")), "");
}

TEST(CharacterSetTest, AnsiFailures) {
    // Characters the code page lacks become '?', one per character.
    EXPECT_EQ(Narrow(StringView(u"a😀b")), "a?b");
    EXPECT_EQ(Narrow(StringView(u"\xD800x")), "?x");
    EXPECT_EQ(Narrow(StringView(u"한")), "?");
    // A lead byte without a valid second byte.
    EXPECT_EQ(Widen("\x81"), u"\x30FB");
    EXPECT_EQ(Widen("a\x81"), u"a\x30FB");
    // Single bytes that map on their own.
    EXPECT_EQ(Widen("\x80\xA0\xFD"), u"\x0080\xF8F0\xF8F1");
    EXPECT_EQ(Narrow(StringView(u"\x0080\xF8F0\xF8F3")), "\x80\xA0\xFF");
}

TEST(CharacterSetTest, AnsiWorksOnEveryThread) {
    String widened;
    std::string narrowed;
    std::thread t([&] {
        widened = Widen("\x82\xA0");
        narrowed = Narrow(StringView(u"あ"));
    });
    t.join();
    EXPECT_EQ(widened, u"あ");
    EXPECT_EQ(narrowed, "\x82\xA0");
}

TEST(CharacterSetTest, Ascii) {
    EXPECT_EQ(NarrowASCII(StringView(u"A\x3042\x00FF")), "AB\xFF");
    EXPECT_EQ(WidenASCII("\x41\x80\xFF"), u"A\xFF80\xFFFF");
    EXPECT_EQ(WidenASCII(std::string("\0a", 2)), String(u"\0a", 2));
    EXPECT_EQ(NarrowASCII(nullptr, 3), "");
}

}  // namespace
}  // namespace pex
