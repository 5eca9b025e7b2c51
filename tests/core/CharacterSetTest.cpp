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
