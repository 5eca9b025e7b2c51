#include <gtest/gtest.h>

#include "core/CharacterSet.hpp"
#include "core/NumberParse.hpp"

namespace pex {
namespace {

// One table for both forms. `none` marks "no value"; `end` is the number of
// units consumed.
TEST(NumberParseTest, FollowsTheCRuntimeWith32BitLong) {
    struct Case {
        const char16_t* text;
        Optional<int32_t> asLong;
        Optional<uint32_t> asULong;
        size_t end;
    };
    const Case cases[] = {
        {u"0", 0, 0u, 1},
        {u"42", 42, 42u, 2},
        {u"  \t\r\n\v\f42", 42, 42u, 9},
        {u"+7", 7, 7u, 2},
        {u"-7", -7, 4294967289u, 2},
        {u"12abc", 12, 12u, 2},
        {u"3.9", 3, 3u, 1},
        {u"0x1F", 31, 31u, 4},
        {u"0XfF", 255, 255u, 4},
        {u"-0x10", -16, 4294967280u, 5},
        {u"010", 8, 8u, 3},
        {u"019", 1, 1u, 2},  // 9 is no octal digit
        {u"08", 0, 0u, 1},
        {u"2147483647", 2147483647, 2147483647u, 10},
        {u"2147483648", INT32_MAX, 2147483648u, 10},
        {u"-2147483648", INT32_MIN, 2147483648u, 11},
        {u"-2147483649", INT32_MIN, 2147483647u, 11},
        {u"4294967295", INT32_MAX, 4294967295u, 10},
        {u"4294967296", INT32_MAX, 4294967295u, 10},
        {u"99999999999999999999xyz", INT32_MAX, 4294967295u, 20},
        {u"-4294967295", INT32_MIN, 1u, 11},
        {u"-4294967296", INT32_MIN, 4294967295u, 11},
        {u"-1", -1, 4294967295u, 2},
        {u"0xFFFFFFFF", INT32_MAX, 4294967295u, 10},
        {u"0x100000000", INT32_MAX, 4294967295u, 11},
        {u"037777777777", INT32_MAX, 4294967295u, 12},
        {u"", none, none, 0},
        {u"   ", none, none, 0},
        {u"abc", none, none, 0},
        {u"-", none, none, 0},
        {u"+ 1", none, none, 0},
        {u"0x", none, none, 0},
        {u"0xg", none, none, 0},
        {u"--1", none, none, 0},
        {u"\x3000" u"1", none, none, 0},  // only ASCII white space is skipped
        {u"１２", none, none, 0},         // full-width digits are not digits
    };
    for (const Case& c : cases) {
        const std::string label = CharacterSet::ToUTF8(StringView(c.text));
        size_t end = 99;
        EXPECT_EQ(ParseLong32(c.text, &end), c.asLong) << label;
        EXPECT_EQ(end, c.end) << label;
        end = 99;
        EXPECT_EQ(ParseULong32(c.text, &end), c.asULong) << label;
        EXPECT_EQ(end, c.end) << label;
    }
    // The length of the view is respected: nothing past it is read.
    EXPECT_EQ(ParseLong32(StringView(u"12345", 2)), 12);
}

}  // namespace
}  // namespace pex
