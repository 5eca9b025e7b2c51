/*
 * Checks the UTF-16 String type: prefix and suffix tests, case mapping, trimming, replacing and
 * removing characters, padding, concatenation and narrowing. The tests share no state. Broad
 * behaviour is driven by tables whose rows print as UTF-8 through U8 on failure, the rest by
 * single expectations.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/CharacterSet.hpp"
#include "core/String.hpp"

namespace pex {
namespace {

std::string U8(StringView s) { return CharacterSet::ToUTF8(s); }

TEST(StringTest, StartsAndEndsWith) {
    struct Case {
        const char16_t* text;
        const char16_t* arg;
        bool starts, ends;
    };
    const Case cases[] = {
        {u"abc", u"", true, true},      {u"", u"", true, true},         {u"abc", u"ab", true, false},
        {u"abc", u"bc", false, true},   {u"abc", u"abc", true, true},   {u"ab", u"abc", false, false},
        {u"abc", u"xabc", false, false}, {u"", u"a", false, false},     {u"日本語", u"日本", true, false},
    };
    for (const Case& c : cases) {
        const String s(c.text);
        EXPECT_EQ(s.startsWith(c.arg), c.starts) << U8(c.text) << " / " << U8(c.arg);
        EXPECT_EQ(s.endsWith(c.arg), c.ends) << U8(c.text) << " / " << U8(c.arg);
    }
}

TEST(StringTest, CaseChangesOnlyAsciiLetters) {
    // @ and [ border A-Z, ` and { border a-z, so an off-by-one range shows up here. The umlaut and
    // the full-width letters must pass through untouched.
    const String s(u"ÄBCzäß@[`{Ａｚ");
    EXPECT_EQ(s.lowercased(), u"Äbczäß@[`{Ａｚ");
    EXPECT_EQ(s.uppercased(), u"ÄBCZäß@[`{Ａｚ");
    EXPECT_EQ(s, u"ÄBCzäß@[`{Ａｚ");  // the source is unchanged
}

TEST(StringTest, TrimmedRemovesControlsAndSpaceOnly) {
    struct Case {
        String in, out;
    };
    // U+00A0 and U+3000 survive although they look like spaces. In the sixth row 9F goes from the
    // left and 20 from the right, leaving U+00A0. The last row passes a length because its text
    // starts with a null.
    const Case cases[] = {
        {u" \t\r\n\x85\x7F\x9F\x01", u""},
        {u"", u""},
        {u"  a b  ", u"a b"},
        {u"\x00A0x\x00A0", u"\x00A0x\x00A0"},
        {u"\x3000x\x3000", u"\x3000x\x3000"},
        {u"\x9F\x00A0\x20", u"\x00A0"},
        {String(u"\0x\0", 3), u"x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.in.trimmed(), c.out) << U8(c.in);
}

TEST(StringTest, ReplacedRemovedIfAnyOf) {
    const String path(u"a\\b\\c");
    EXPECT_EQ(path.replaced(u'\\', u'/'), u"a/b/c");
    EXPECT_EQ(String(u"a/b").replaced(u'/', u'\\'), u"a\\b");

    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    EXPECT_EQ(String(u"a1b22c").removedIf(isDigit), u"abc");
    EXPECT_TRUE(String(u"ab3").anyOf(isDigit));
    EXPECT_FALSE(String(u"abc").anyOf(isDigit));
    EXPECT_FALSE(String().anyOf(isDigit));

    // The string needs a character: an empty std::function throws only when it is called.
    EXPECT_THROW(String(u"a").removedIf(std::function<bool(char16_t)>()), std::bad_function_call);
}

TEST(StringTest, PaddedLeft) {
    EXPECT_EQ(String(u"7").paddedLeft(3, u'0'), u"007");
    // The width is a minimum, so longer text is never cut.
    EXPECT_EQ(String(u"1234").paddedLeft(3, u'0'), u"1234");
    EXPECT_EQ(String(u"123").paddedLeft(3, u'0'), u"123");
    EXPECT_EQ(String().paddedLeft(2, u'*'), u"**");
    EXPECT_EQ(String(u"x").paddedLeft(0, u'0'), u"x");
}

TEST(StringTest, Concatenation) {
    const String a(u"あいう"), b(u"abcdefghij");
    EXPECT_EQ(u"<" + a, u"<あいう");
    EXPECT_EQ(a + b, u"あいうabcdefghij");
    EXPECT_EQ(a + u">", u"あいう>");
    EXPECT_EQ(a + u'!', u"あいう!");
    // The cast gives the null a character pointer type; it then counts as empty text.
    EXPECT_EQ(static_cast<const char16_t*>(nullptr) + a, a);
    EXPECT_EQ(String() + String(), u"");
}

TEST(StringTest, NarrowUsesTheAnsiCodePage) {
    // Two bytes per character here, which holds only where the ANSI code page is the Japanese one.
    EXPECT_EQ(String(u"日本").narrow(), "\x93\xFA\x96\x7B");
    EXPECT_EQ(String(u"abc").narrow(), "abc");
}

}  // namespace
}  // namespace pex
