/*
 * Pins down how numbers, data sizes, bytes and mixed values become text. Most tests are tables of
 * inputs with the exact expected string, chosen around rounding ties, signs, unit borders and the
 * ends of the integer and double ranges. The rules for doubles carry over into Format() and
 * FormatData, which differ only in where the number of decimals comes from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/CharacterSet.hpp"
#include "core/Fmt.hpp"
#include "core/Format.hpp"

namespace pex {
namespace {

// UTF-8 for failure messages, where UTF-16 would not be readable.
std::string U8(const String& s) { return CharacterSet::ToUTF8(s); }

TEST(FormatTest, DoubleToString) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t decimals;
        const char16_t* text;
    };
    // The decimals are an upper limit: 100.0 at 3 places is "100.000", and the zeros and the point
    // are trimmed. A result that rounds to zero loses its sign, so -0.001 at 2 places gives "0".
    // Infinity keeps its sign, NaN does not.
    const Case cases[] = {
        {3.14159, 2, u"3.14"},
        {2.5, 5, u"2.5"},
        {100.0, 0, u"100"},
        {100.0, 3, u"100"},
        {-0.001, 2, u"0"},
        {0.05, 2, u"0.05"},
        {0.0001, 2, u"0"},
        {-2.0, 3, u"-2"},
        {-0.0, 2, u"0"},
        {-1.25, 1, u"-1.2"},  // exact ties go to the even digit
        {0.5, 0, u"0"},
        {1.5, 0, u"2"},
        {2.5, 0, u"2"},
        {0.125, 2, u"0.12"},
        {0.126, 2, u"0.13"},
        {0.999, 2, u"1"},
        {-0.995, 1, u"-1"},
        {1.5, -3, u"2"},  // negative decimals count as 0
        {1234567.0, 5, u"1234567"},
        {1e21, 0, u"1000000000000000000000"},
        {inf, 2, u"inf"},
        {-inf, 2, u"-inf"},
        {std::nan(""), 2, u"nan"},
        {-std::nan(""), 2, u"nan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoubleToString(c.value, c.decimals), c.text) << c.value << " at " << c.decimals;
    // 0.5 at 0 decimals has neither point nor decimals.
    EXPECT_EQ(DoubleToString(0.5, 0).find(u'.'), String::npos);
}

TEST(FormatTest, DoubleToStringAtTheExtremes) {
    // The smallest double written out in full: 1074 decimals ending in ...625.
    const String tiny = DoubleToString(5e-324, 2000);
    // 5e-324 is stored as 2^-1074, which has exactly 1074 decimals; "0." adds 2 characters, and
    // the rest of the 2000 places asked for is trimmed.
    ASSERT_EQ(tiny.size(), 2u + 1074u);
    EXPECT_TRUE(tiny.startsWith(u"0.000"));
    EXPECT_TRUE(tiny.endsWith(u"625"));
    // At 1074 places the value does not round to zero, so the minus sign has to stay.
    EXPECT_EQ(DoubleToString(-5e-324, 1074).front(), u'-');
    // The largest: 309 integer digits, no decimals after trimming.
    const String huge = DoubleToString(std::numeric_limits<double>::max(), 100);
    EXPECT_EQ(huge.size(), 309u);
    EXPECT_TRUE(huge.startsWith(u"17976931348623157"));
    // 309 digits and the sign. The 400 decimals are all zero, but a fixed buffer must have room
    // for them before trimming.
    EXPECT_EQ(DoubleToString(-1e308, 400).size(), 310u);
}

TEST(FormatTest, FormatDataSize) {
    struct Case {
        int64_t bytes;
        const char16_t* text;
    };
    // About three digits are kept: two decimals below 10, one below 100, none above. So 1100 /
    // 1024 = 1.074 gives 1.07KiB and 10342 / 1024 = 10.0996 gives 10.1KiB. The unit is chosen
    // before rounding, which explains 1024KiB. Negative sizes stay in bytes.
    const Case cases[] = {
        {0, u"0B"},
        {1, u"1B"},
        {9, u"9B"},
        {10, u"10B"},
        {512, u"512B"},
        {1023, u"1023B"},
        {1024, u"1KiB"},
        {1536, u"1.5KiB"},
        {1100, u"1.07KiB"},
        {10240, u"10KiB"},
        {10342, u"10.1KiB"},
        {1048575, u"1024KiB"},  // 1023.999 KiB rounds up at 0 decimals
        {1048576, u"1MiB"},
        {int64_t(3) << 30, u"3GiB"},
        {int64_t(5) << 40, u"5TiB"},
        {int64_t(1) << 50, u"1PiB"},
        {std::numeric_limits<int64_t>::max(), u"8EiB"},
        {-1, u"-1B"},
        {-1536, u"-1536B"},
        {std::numeric_limits<int64_t>::min(), u"-9223372036854775808B"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDataSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatTest, Base64MatchesRfc4648) {
    struct Case {
        const char* in;
        const char16_t* out;
    };
    // Three bytes make four characters. One byte left over gives two characters and "==", two give
    // three and "=".
    const Case cases[] = {
        {"", u""},
        {"f", u"Zg=="},
        {"fo", u"Zm8="},
        {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="},
        {"fooba", u"Zm9vYmE="},
        {"foobar", u"Zm9vYmFy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64::Encode(reinterpret_cast<const uint8_t*>(c.in), uint32_t(std::strlen(c.in))), c.out) << c.in;

    // The first three bytes split into the 6-bit values 62, 63, 62, 63, which reach the last two
    // characters of the alphabet; the others give 0, 1, 2, 3. Bytes above 0x7F also expose sign
    // extension.
    const uint8_t high[] = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83};
    EXPECT_EQ(Base64::Encode(high, 6), u"+/+/ABCD");
    // A null pointer gives an empty text even with a length, and nothing is read.
    EXPECT_EQ(Base64::Encode(nullptr, 4), u"");
}

TEST(FormatTest, Base64OfByteArray) {
    const uint8_t bytes[] = {'f', 'o', 'o', 'b'};
    EXPECT_EQ(Base64::Encode(ByteArray(bytes, 4)), u"Zm9vYg==");
    EXPECT_EQ(Base64::Encode(ByteArray()), u"");
}

TEST(FormatTest, FormatConcatenatesValues) {
    const String s(u"名前");
    const std::u16string ws(u"wide");
    EXPECT_EQ(Format(u"abc"), u"abc");
    EXPECT_EQ(Format(ws), u"wide");
    EXPECT_EQ(Format(int32_t(-42)), u"-42");
    // The largest unsigned value would print as -1 if it passed through a signed 32-bit type.
    EXPECT_EQ(Format(u"n=", uint32_t(4294967295u)), u"n=4294967295");
    EXPECT_EQ(Format(u"a", u"b"), u"ab");
    EXPECT_EQ(Format(u"[", s, u"]"), u"[名前]");
    EXPECT_EQ(Format(u"<", s, u"|", s, u">"), u"<名前|名前>");
    EXPECT_EQ(Format(s, u": ", s, u"."), u"名前: 名前.");
    EXPECT_EQ(Format(), u"");
    EXPECT_EQ(Format(1.0 / 3.0), u"0.33333");  // five decimals by default
    // A null text pointer adds nothing, and a single char16_t is a character, not a number.
    EXPECT_EQ(Format(u'x', StringView(u"yz"), static_cast<const char16_t*>(nullptr)), u"xyz");
}

TEST(FormatTest, FormatIntegers) {
    struct Case {
        int64_t value;
        const char16_t* text;
    };
    const Case cases[] = {
        {0, u"0"}, {7, u"7"}, {10, u"10"}, {99, u"99"}, {100, u"100"}, {101, u"101"}, {-9, u"-9"}, {1000000, u"1000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(c.value), c.text);
        // Only values that fit are narrowed, so the 32-bit overload is compared with the same
        // text.
        if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
            EXPECT_EQ(Format(int32_t(c.value)), c.text);
        }
    }
    // The smallest value has no positive counterpart in its own type, so a formatter that simply
    // negates it would overflow.
    EXPECT_EQ(Format(std::numeric_limits<int32_t>::min()), u"-2147483648");
    EXPECT_EQ(Format(std::numeric_limits<int32_t>::max()), u"2147483647");
    EXPECT_EQ(Format(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
    EXPECT_EQ(Format(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");
}

TEST(FormatTest, FormatDataDecimalPlaces) {
    FormatData data;
    EXPECT_EQ(data.decimalPlaces, 5);
    // Applies to the doubles appended afterwards: 2.25 is an exact tie and goes to 2.2, and -0.04
    // rounds to zero and drops its sign.
    data.decimalPlaces = 1;
    data.append(2.25);
    data.append(u" ");
    data.append(-0.04);
    EXPECT_EQ(data.text, u"2.2 0") << U8(data.text);
}

TEST(FormatTest, PlaceholdersNeverThrow) {
    const String name(u"設定.ini");
    EXPECT_EQ(FormatPlaceholders(u"\"{}\"({}): {}", name, 12, u"x"), u"\"設定.ini\"(12): x");
    // Numbered places pick arguments by index, so the second argument comes out first.
    EXPECT_EQ(FormatPlaceholders(u"{1}-{0}", uint32_t(1), int64_t(-2)), u"-2-1");
    EXPECT_EQ(FormatPlaceholders(u"no places", 5), u"no places");
    // More places than arguments, or a broken pattern: the text as it stands.
    EXPECT_EQ(FormatPlaceholders(u"TEST{2}_{1}_{0}", 1), u"TEST{2}_{1}_{0}");
    // One argument could fill the first place, but the pattern is filled completely or not at all.
    EXPECT_EQ(FormatPlaceholders(u"{} and {}", name), u"{} and {}");
    EXPECT_EQ(FormatPlaceholders(u"open {", 1), u"open {");
}

}  // namespace
}  // namespace pex
