/*
 * Checks the text parsers and the two halves of the configuration object. A registered key holds a
 * text and a validator; the default and every later set in these tests pass through the validator,
 * which also writes the parsed value into a variable of the test. The ini file is loaded into a
 * separate store read through getINI, and loading it leaves registered keys alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TestUtil.hpp"
#include "core/Config.hpp"

namespace pex {
namespace {

// Bool texts ignore case and surrounding blanks or control characters such as U+0085, but the
// ideographic space U+3000 is not trimmed. Integers take a 0x prefix as hexadecimal and a leading
// 0 as octal (010 is 8), and stop at the first character that does not fit (12abc is 12).
TEST(ConfigParsers, BoolAndIntegerTexts) {
    struct BoolCase {
        const char16_t* text;
        int expected;  // -1: no value
    } bools[] = {{u"true", 1},  {u" TRUE\t", 1}, {u"False", 0},  {u"\u0085false\u009F", 0},
                 {u"\u3000true", -1}, {u"yes", -1}, {u"", -1}, {u"FALSE ", 0}};
    for (const auto& c : bools) {
        const Optional<bool> v = ParseBool(c.text);
        EXPECT_EQ(v ? int(*v) : -1, c.expected) << CharacterSet::ToUTF8(StringView(c.text));
    }

    struct IntCase {
        const char16_t* text;
        bool accepted;
        int32_t value;
    } ints[] = {{u"0x100", true, 256}, {u"010", true, 8},     {u"12abc", true, 12},
                {u" 7", true, 7},      {u"abc", false, 0},    {u"", false, 0},
                {u"4294967297", false, 0}, {u"8193", false, 0}, {u"0", false, 0}, {u"8192", true, 8192}};
    for (const auto& c : ints) {
        // -5 lies outside 1 to 8192, so a target still at -5 proves that a rejected text wrote
        // nothing. 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and pass the range check.
        int32_t target = -5;
        EXPECT_EQ(IntegerValidator(&target, 1, 8192)(c.text), c.accepted) << CharacterSet::ToUTF8(StringView(c.text));
        EXPECT_EQ(target, c.accepted ? c.value : -5);
    }
}

TEST(Config, RegisteredKeysGoThroughTheirValidators) {
    CConfig config;
    int32_t level = 99;
    config.registerKey(u"Logger.OutputLevel", u"1", IntegerValidator(&level, 0, 2));
    EXPECT_EQ(level, 1) << "registration applies the default";
    EXPECT_EQ(config.get(u"Logger.OutputLevel"), u"1");
    EXPECT_EQ(config.get(u"No.Such"), u"");

    // A refused value changes neither the variable nor the stored text, so the two stay in step.
    EXPECT_FALSE(config.setInt(u"Logger.OutputLevel", 3));
    EXPECT_EQ(level, 1);
    EXPECT_EQ(config.get(u"Logger.OutputLevel"), u"1");
    EXPECT_TRUE(config.setInt(u"Logger.OutputLevel", 0));
    EXPECT_EQ(level, 0);
    EXPECT_EQ(config.get(u"Logger.OutputLevel"), u"0");
    // Setting does not create a key; it has to be registered first.
    EXPECT_FALSE(config.setString(u"No.Such", u"1"));

    String seen;
    config.registerKey(u"X.Ratio", u"1", [&seen](const String& t) { return seen = t, true; });
    EXPECT_TRUE(config.setDouble(u"X.Ratio", 0.5));
    EXPECT_EQ(seen, u"0.5");
    // Doubles are stored as short text: 2/3 is rounded to 0.667, while 0.5 is not padded with
    // zeros.
    EXPECT_TRUE(config.setDouble(u"X.Ratio", 2.0 / 3.0));
    EXPECT_EQ(seen, u"0.667");

    bool flag = true;
    config.registerKey(u"Profiler.bWarning", u"true", BoolValidator(&flag));
    EXPECT_TRUE(config.setBool(u"Profiler.bWarning", false));
    EXPECT_FALSE(flag);
    EXPECT_EQ(config.get(u"Profiler.bWarning"), u"false");
}

TEST(Config, LoadReadsTheIniFileButNotRegisteredKeys) {
    test::TempDir dir;
    // load() finds Engine/config.ini relative to the working directory. Declared after the
    // temporary directory, this object is destroyed before it.
    test::ScopedWorkingDirectory cwd(dir.path());
    ASSERT_TRUE(cwd.entered());
    CConfig config;
    config.load();
    EXPECT_FALSE(config.getINI().getBool(u"Window.bDisplaySplash"));  // no file: empty

    std::filesystem::create_directories(dir.path() / "Engine");
    std::ofstream(dir.path() / "Engine" / "config.ini")
        << "[Logger]\nOutputLevel = 0\n[Window]\nbDisplaySplash = false\n[D3D11]\nuAdapterIndex = 0x2\n";
    // Three different values tell the sources apart: 9 is the variable before registration, 1 the
    // default and 0 what the file says. Only the default may remain after the load.
    int32_t level = 9;
    config.registerKey(u"Logger.OutputLevel", u"1", IntegerValidator(&level, 0, 2));
    config.load();
    EXPECT_EQ(level, 1);
    EXPECT_EQ(config.get(u"Logger.OutputLevel"), u"1");
    // getBool returns an optional, so presence is asserted before the value is read; a stored
    // false and a missing key would otherwise look alike.
    ASSERT_TRUE(config.getINI().getBool(u"Window.bDisplaySplash"));
    EXPECT_FALSE(*config.getINI().getBool(u"Window.bDisplaySplash"));
    EXPECT_EQ(*config.getINI().getUint32(u"D3D11.uAdapterIndex"), 2u);
}

}  // namespace
}  // namespace pex
