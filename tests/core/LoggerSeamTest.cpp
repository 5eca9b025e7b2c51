/*
 * Checks the message catalogue, the static Logger functions and the embedded resources without
 * creating an engine. LogCapture collects what the Logger functions write, so a test compares
 * finished lines rather than a file. The catalogue that MessageText reads by number is checked as
 * raw bytes too.
 */
#include <gtest/gtest.h>

#include "TestUtil.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"

namespace pex {
namespace {

TEST(Catalogue, LinesAreAddressedByNumber) {
    EXPECT_EQ(Logger::MessageText(2), u"メインスレッドを開始しました。");
    EXPECT_EQ(Logger::MessageText(153), u"ダウンロードスレッドを中断しました。");
    EXPECT_EQ(Logger::MessageText(154), u"TEST{2}_{1}_{0}");
    EXPECT_EQ(Logger::MessageText(44), u"INIReader \"{}\"({}): error: unmatched '['");
}

TEST(Catalogue, ResourceIsUtf16WithBomAndCrLf) {
    const auto bytes = FindEmbeddedResource(64000);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 4u);
    EXPECT_EQ((*bytes)[0], 0xFF);
    EXPECT_EQ((*bytes)[1], 0xFE);
    size_t crlf = 0;
    // Starts after the two bytes of the byte-order mark and moves one UTF-16 unit at a time. The
    // bound i + 3 keeps the second unit of a pair inside the data.
    for (size_t i = 2; i + 3 < bytes->size(); i += 2)
        if ((*bytes)[i] == '\r' && (*bytes)[i + 1] == 0 && (*bytes)[i + 2] == '\n' && (*bytes)[i + 3] == 0) ++crlf;
    EXPECT_EQ(crlf, 153u);  // 154 lines, no break after the last
    EXPECT_NE((*bytes)[bytes->size() - 2], '\n');
}

TEST(Logging, WriteMessageFillsPlaceholdersAndToleratesMissingArguments) {
    test::LogCapture log;
    Logger::WriteMessage(LogLevel::fail, 81, String(u"Texture"));
    Logger::WriteMessage(LogLevel::fail, 5, String(u"ignored"));
    // With too few arguments the text is written unformatted: even {0}, which has a value, stays
    // as it is.
    Logger::WriteMessage(LogLevel::info, 0, 1);  // asks for three arguments, gets one
    EXPECT_TRUE(log.contains(LogLevel::fail, u"Texture これ以上のデータを確保できません。"));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"FileSystem::CreateDirectories(): ディレクトリ名が空の文字列です。"));
    EXPECT_TRUE(log.contains(LogLevel::info, u"TEST{2}_{1}_{0}"));
}

TEST(Logging, WriteOnceWritesEachIdOnce) {
    test::LogCapture log;
    Logger::WriteOnce(LogLevel::warning, 7, u"a");
    Logger::WriteOnce(LogLevel::warning, 7, u"b");
    Logger::WriteOnce(LogLevel::warning, 8, u"c");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].text, u"c");
}

TEST(Resources, PathRuleAndLookup) {
    struct Case {
        const char16_t* path;
        bool resource;
    } cases[] = {{u"/64000", true}, {u"/1", true},     {u"/", false},      {u"/home/user", false},
                 {u"64000", false}, {u"/64000/", false}, {u"/6400a", false}, {u"", false}};
    for (const auto& c : cases) EXPECT_EQ(IsResourcePath(c.path), c.resource) << CharacterSet::ToUTF8(StringView(c.path));
    // All digits, but too large for a 32-bit id, so there is no id rather than a wrapped one.
    EXPECT_FALSE(ResourceIdFromPath(u"/99999999999"));
    for (uint32_t id : {101u, 64000u, 64040u, 64041u, 64080u, 64600u, 64607u}) EXPECT_TRUE(FindEmbeddedResource(id)) << id;
    EXPECT_FALSE(FindEmbeddedResource(64005u));

    static const uint8_t bytes[] = {1, 2, 3};
    // 64005 was absent above and 101 present, so both changes show in the lookups. No guard object
    // undoes them, so Reset has to run before the test ends.
    ResourceSeam::Override(64005, bytes);
    ResourceSeam::Hide(101);
    EXPECT_EQ(FindEmbeddedResource(u"/64005")->size(), 3u);
    EXPECT_FALSE(FindEmbeddedResource(101u));
    ResourceSeam::Reset();
    EXPECT_TRUE(FindEmbeddedResource(101u));
}

}  // namespace
}  // namespace pex
