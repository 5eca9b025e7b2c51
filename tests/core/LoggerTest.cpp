/*
 * Checks the logger from its free functions down to the bytes of its HTML log. The first tests run
 * without an engine and catch lines in LogCapture or in a debug output callback. The fixture tests
 * initialise the logger of a fresh engine, write through the static Logger functions, then destroy
 * the engine and compare the file with the debugger copies. Destroying the engine matters to the
 * results: components that go before the logger still write lines, and the credits and closing
 * tags follow them. The later tests cover log files that cannot be opened or are locked, and
 * writers on several threads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "LoggerTestUtil.hpp"
#include "core/Resource.hpp"

namespace pex {
namespace {

using test::LogFixture;
using test::Paragraph;

// ---- The catalogue and the free functions, with or without an engine ----

TEST(Catalogue, LinesAreAddressedByNumber) {
    EXPECT_EQ(Logger::MessageText(2), u"メインスレッドを開始しました。");
    EXPECT_EQ(Logger::MessageText(153), u"ダウンロードスレッドを中断しました。");
    EXPECT_EQ(Logger::MessageText(154), u"TEST{2}_{1}_{0}");
    EXPECT_EQ(Logger::MessageText(0xFFFFFFFFu), u"TEST{2}_{1}_{0}");
    EXPECT_EQ(Logger::MessageText(44), u"INIReader \"{}\"({}): error: unmatched '['");
    EXPECT_EQ(Logger::MessageText(113), u"Gamepad [{}] ({}) が接続されました。 ボタン数: {}");
    // The character just past the view is a terminator, so the text can also be used as a
    // null-terminated string.
    EXPECT_EQ(Logger::MessageText(2).data()[Logger::MessageText(2).size()], u'\0');
}

TEST(Catalogue, ResourceIsUtf16WithBomAndCrLf) {
    const auto bytes = FindEmbeddedResource(64000);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 4u);
    EXPECT_EQ((*bytes)[0], 0xFF);
    EXPECT_EQ((*bytes)[1], 0xFE);
    size_t crlf = 0;
    // Walks little-endian UTF-16 units from behind the byte-order mark: a break is the four bytes
    // 0D 00 0A 00. The bound i + 3 keeps the whole pattern inside the data.
    for (size_t i = 2; i + 3 < bytes->size(); i += 2)
        if ((*bytes)[i] == '\r' && (*bytes)[i + 1] == 0 && (*bytes)[i + 2] == '\n' && (*bytes)[i + 3] == 0) ++crlf;
    EXPECT_EQ(crlf, 153u);  // 154 lines, no break after the last
    // The low byte of the last unit is at size - 2. A final line break would add an empty line and
    // shift the count of 154.
    EXPECT_NE((*bytes)[bytes->size() - 2], '\n');
}

TEST(Logging, WriteMessageFillsPlaceholdersAndToleratesMissingArguments) {
    test::LogCapture log;
    Logger::WriteMessage(LogLevel::fail, 81, String(u"Texture"));
    // Message 5 has no placeholder, so the surplus argument is dropped without an error.
    Logger::WriteMessage(LogLevel::fail, 5, String(u"ignored"));
    Logger::WriteMessage(LogLevel::info, 113, 0, String(u"Pad"), 12);
    // The placeholders are numbered and stand in reverse order in the text, so a, b, c comes out
    // as c_b_a.
    Logger::WriteMessage(LogLevel::info, 0, String(u"a"), String(u"b"), String(u"c"));
    Logger::WriteMessage(LogLevel::info, 0, 1);  // asks for three arguments, gets one
    Logger::WriteMessage(LogLevel::debug, 101, 1024u);
    const std::vector<String> expected = {
        u"Texture これ以上のデータを確保できません。",
        u"FileSystem::CreateDirectories(): ディレクトリ名が空の文字列です。",
        u"Gamepad [0] (Pad) が接続されました。 ボタン数: 12",
        u"TESTc_b_a",
        u"TEST{2}_{1}_{0}",
        u"ペンタブの筆圧分解能: 1024 レベル",
    };
    const auto lines = log.lines();
    // Must stop the test on a mismatch, since the loop below indexes lines by the length of
    // expected.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i].text, expected[i]) << i;
}

TEST(Logging, WithoutAnEngineLinesGoToStandardErrorWithTheirTag) {
    std::vector<String> out;
    // The callback holds a reference to out, so it has to be removed again before out goes out of
    // scope.
    SetDebugOutput([&out](const String& t) { out.push_back(t); });
    Logger::WriteLiteral(LogLevel::warning, u"w");
    Logger::WriteOnce(LogLevel::info, 31, u"once");
    Logger::WriteOnce(LogLevel::info, 31, u"twice");
    // Raw text gets a line break but no level tag, unlike the two lines before it.
    Logger::WriteRaw(u"<hr>");
    SetDebugOutput(nullptr);
    EXPECT_EQ(out, (std::vector<String>{u"[warning]w\n", u"[info]once\n", u"<hr>\n"}));
}

TEST(Logging, WriteOnceWritesEachIdOnceToTheSink) {
    test::LogCapture log;
    Logger::WriteOnce(LogLevel::warning, 7, u"a");
    Logger::WriteOnce(LogLevel::warning, 7, u"b");
    Logger::WriteOnce(LogLevel::warning, 8, u"c");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].text, u"c");
}

// Escaping does not look for entities that are already there: the ampersand of an escaped text is
// escaped again, so text must pass through it just once. Line breaks, tabs and Japanese text come
// through unchanged.
TEST(Logging, HtmlEscapeReplacesTheFiveSpecialCharactersOnly) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"a<b & 'c' > \"d\"", u"a&lt;b &amp; &apos;c&apos; &gt; &quot;d&quot;"},
        {u"line\nbreak\r\n\tkept", u"line\nbreak\r\n\tkept"},
        {u"&amp;", u"&amp;amp;"},
        {u"", u""},
        {u"日本語", u"日本語"},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << CharacterSet::ToUTF8(StringView(c.in));
}

// ---- The logger component and its file ----

TEST_F(LogFixture, FileHasTheHeadParagraphsAndCreditsInOrder) {
    Logger::WriteLiteral(LogLevel::info, u"before init");  // dropped: not ready yet
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    Logger::WriteLiteral(LogLevel::error, u"e");
    Logger::WriteLiteral(LogLevel::info, u"x < y && 'z'");
    Logger::WriteRaw(u"<hr>");
    Logger::WriteMessage(LogLevel::fail, 81, String(u"Texture"));
    Logger::WriteLiteral(LogLevel::debug, u"filtered by default");
    const String text = closeAndRead();

    const String head =
        u"<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\" />\n<title>pexil_tests Log</title>\n"
        u"<style>\n"
        u"body\t\t{ background-color: #18202A; font-family: 'Segoe UI','メイリオ','Meiryo','ヒラギノ角ゴ Pro "
        u"W3','Hiragino Kaku Gothic Pro','Osaka','ＭＳ Ｐゴシック','MS PGothic','Arial',sans-serif; }\n"
        u"h2\t\t{ color: #FFEEDD; text-align: center; }\n"
        u"p\t\t{ margin: 0px 12% 0px; padding: 5px 20px 5px; font-size: 14px; }\n"
        u"p.error\t\t{ background: #F03000; color: #000011; }\n"
        u"p.fail\t\t{ background: #E08000; color: #001122; }\n"
        u"p.warning\t\t{ background: #D0D020; color: #001133; }\n"
        u"p.script\t\t{ background: #106060; color: #FFEEFF; }\n"
        u"p.app\t\t{ background: #202A2A; color: #FFEEDD; }\n"
        u"p.info\t\t{ background: #000A0A; color: #FFEEDD; }\n"
        u"p.debug\t\t{ background: #001F2F; color: #FFEEDD; }\n"
        u"p.c0\t\t{ color: #FFEEDD; text-align: center; font-size: 20px; }\n"
        u"p.c1\t\t{ color: #FFEEDD; text-align: center; font-size: 12px; }\n"
        u"p.c2\t\t{ color: #AA9988; text-align: center; font-size: 9px; }\n"
        u"</style>\n</head>\n<body>\n<h2>pexil_tests Log</h2>\n";
    // Paragraphs end in a plain line feed, raw text in CR LF. The last piece opens the date line
    // and stops there, because the date changes from run to run.
    const String body =
        u"<p class=\"error\">e</p>\n"
        u"<p class=\"info\">x &lt; y &amp;&amp; &apos;z&apos;</p>\n"
        u"<hr>\r\n"
        u"<p class=\"fail\">Texture これ以上のデータを確保できません。</p>\n"
        // Components above the logger are gone before it, and their last lines are kept.
        u"<p class=\"info\">エンジンを終了しました。</p>\n<p class=\"info\">";
    EXPECT_EQ(text.substr(0, head.size() + body.size()), head + body);
    // The first paragraph end after the fixed part is that of the date line. If the credits start
    // at the same position, nothing was written between the two.
    const size_t credits = text.find(u"</p>\n\n<br>\n<p class=\"c0\">Pexil Engine March 2016 (x86)</p>\n");
    EXPECT_EQ(credits, text.find(u"</p>\n", head.size() + body.size())) << "the date line, then the credits";
    EXPECT_TRUE(text.endsWith(u"<br>\n</body>\n</html>"));

    // Every library this build links is credited.
    for (const char16_t* name : {u"fmt ", u"libpng ", u"zlib ", u"libjpeg-turbo ", u"OpenJPEG ", u"libwebp ",
                                 u"LibTIFF ", u"giflib ", u"OpenCV ", u"libzip ", u"SDL ", u"FreeType ", u"Boost "})
        EXPECT_NE(text.find(u"<p class=\"c0\">" + String(name)), String::npos) << CharacterSet::ToUTF8(StringView(name));

    const std::vector<String> copies = debug();
    ASSERT_GE(copies.size(), 4u);
    // Copies hold the unescaped text with a level tag. The raw line is not among them: with a
    // working log it goes to the file alone. The last entry comes from the engine shutting down.
    EXPECT_EQ(std::vector<String>(copies.begin(), copies.begin() + 4),
              (std::vector<String>{u"[error]e\n", u"[info]x < y && 'z'\n",
                                   u"[fail]Texture これ以上のデータを確保できません。\n",
                                   u"[info]エンジンを終了しました。\n"}));
}

TEST_F(LogFixture, OutputLevelFiltersTheFileAndTheDebuggerCopyAlike) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    // Highest level that passes for output levels 0, 1 and 2.
    const int32_t highest[] = {3, 5, 6};
    for (int32_t output = 0; output < 3; ++output) {
        // The setting is changed while the log is open, so it has to apply from the next write on.
        ASSERT_TRUE(PexilEngine::GetConfig()->setInt(u"Logger.OutputLevel", output));
        for (int32_t level = 0; level < 7; ++level)
            Logger::Write(LogLevel(level), Format(u"o", output, u"l", level));
    }
    // Three is out of range and refused. The call comes after the loop, when all the lines to be
    // compared are written.
    EXPECT_FALSE(PexilEngine::GetConfig()->setInt(u"Logger.OutputLevel", 3));
    const std::vector<Paragraph> paragraphs = test::ParseParagraphs(closeAndRead());
    const std::vector<String> copies = debug();

    for (int32_t output = 0; output < 3; ++output) {
        for (int32_t level = 0; level < 7; ++level) {
            const String text = Format(u"o", output, u"l", level);
            const Paragraph p{LogLevelName(LogLevel(level)), text};
            // The text names both numbers, such as o1l5, so a hit can come from one write alone,
            // and the class must match as well.
            const bool inFile = std::find(paragraphs.begin(), paragraphs.end(), p) != paragraphs.end();
            const String copy = u"[" + String(LogLevelName(LogLevel(level))) + u"]" + text + u"\n";
            const bool inDebug = std::find(copies.begin(), copies.end(), copy) != copies.end();
            const bool passes = level <= highest[output];
            EXPECT_EQ(inFile, passes) << "output " << output << " level " << level;
            EXPECT_EQ(inDebug, passes) << "output " << output << " level " << level;
        }
    }
}

TEST_F(LogFixture, WriteOnceKeepsTheFirstTextAndFilteredCallsUseUpTheirId) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    Logger::WriteOnce(LogLevel::warning, 500, u"first");
    Logger::WriteOnce(LogLevel::warning, 500, u"second");
    Logger::WriteOnce(LogLevel::debug, 501, u"filtered");  // default output level drops debug
    // An error would pass the filter, but id 501 was used up by the filtered call above. The id is
    // recorded even when nothing is written.
    Logger::WriteOnce(LogLevel::error, 501, u"too late");
    Logger::WriteOnce(LogLevel::info, 502, u"other id");
    const auto paragraphs = test::LevelParagraphs(test::ParseParagraphs(closeAndRead()));
    const std::vector<Paragraph> expected = {{u"warning", u"first"}, {u"info", u"other id"}};
    ASSERT_GE(paragraphs.size(), 2u);
    // Compares just the first two, because the shut-down lines follow them in the file.
    EXPECT_EQ(std::vector<Paragraph>(paragraphs.begin(), paragraphs.begin() + 2), expected);
}

TEST_F(LogFixture, CatalogueLookupThroughTheComponent) {
    IPexilLogger* logger = PexilEngine::GetLogger();
    // Before init the result is an empty text, not a null pointer, which could not be viewed as a
    // string here.
    EXPECT_EQ(StringView(logger->getMessage(2)), u"") << "nothing before init";
    ASSERT_TRUE(logger->init());
    EXPECT_EQ(StringView(logger->getMessage(2)), u"メインスレッドを開始しました。");
    EXPECT_EQ(StringView(logger->getMessage(153)), u"ダウンロードスレッドを中断しました。");
    // 154 is the first number past the end; the others check that no large value wraps round to a
    // real line.
    for (uint32_t index : {154u, 1000u, 0xFFFFFFFEu, 0xFFFFFFFFu})
        EXPECT_EQ(StringView(logger->getMessage(index)), u"TEST{2}_{1}_{0}") << index;
    // Compares addresses, not characters: both calls must point into the same stored catalogue.
    EXPECT_EQ(Logger::MessageText(81).data(), logger->getMessage(81)) << "no copy once the logger has read it";
}

TEST_F(LogFixture, SettingsRejectOutOfRangeTextsAndKeepTheirValue) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    IPexilConfig* config = PexilEngine::GetConfig();
    EXPECT_EQ(config->get(u"Logger.MaxImageSize"), u"256");
    EXPECT_EQ(config->get(u"Logger.ImageQuality"), u"75");
    EXPECT_EQ(config->get(u"Logger.OutputLevel"), u"1");
    EXPECT_EQ(config->get(u"Logger.bAsciiArt"), u"true");
    // Zero and negative sizes, a size beyond the limit and text that is no number are all refused.
    for (const char16_t* bad : {u"0", u"9000", u"-1", u"big"})
        EXPECT_FALSE(config->setString(u"Logger.MaxImageSize", bad)) << CharacterSet::ToUTF8(StringView(bad));
    // Numbers may be written in hexadecimal: 0x100 is 256.
    EXPECT_TRUE(config->setString(u"Logger.MaxImageSize", u"0x100"));
    EXPECT_FALSE(config->setString(u"Logger.ImageQuality", u"101"));
    // Zero is a valid quality but not a valid image size.
    EXPECT_TRUE(config->setString(u"Logger.ImageQuality", u"0"));
    EXPECT_FALSE(config->setString(u"Logger.bAsciiArt", u"yes"));
    // Switches ignore letter case and surrounding blanks, but accept no other word such as yes.
    EXPECT_TRUE(config->setString(u"Logger.bAsciiArt", u" FALSE "));
}

TEST_F(LogFixture, MissingCatalogueWritesTheErrorParagraphAndFails) {
    // Has to come before init, which needs the catalogue. Reset runs before the checks, so the
    // resource is back whatever they find.
    ResourceSeam::Hide(64000);
    const bool ok = PexilEngine::GetLogger()->init();
    Logger::WriteLiteral(LogLevel::error, u"not ready");
    ResourceSeam::Reset();
    EXPECT_FALSE(ok);
    const String text = closeAndRead();
    // The error paragraph is followed directly by the credits, without a date line. A logger whose
    // init failed takes no messages, so neither the later error nor the shut-down lines appear.
    EXPECT_NE(text.find(u"<h2>pexil_tests Log</h2>\n<p class=\"error\">Log messages not found</p>\r\n\n<br>\n"),
              String::npos);
    EXPECT_EQ(text.find(u"not ready"), String::npos);
    EXPECT_TRUE(debug().empty());
}

// Each case puts something other than a plain file at the log path after the engine is built but
// before init, which is when the log is opened. Init still succeeds, the reason is reported as the
// first copy, and whatever was planted must survive unchanged.
TEST_F(LogFixture, LogThatCannotBeOpenedIsReportedAndTheStandardErrorCopyGoesOn) {
    const std::filesystem::path target = dir_.path() / "target.html";
    struct Case {
        const char* what;
        std::function<void()> plant;
        // The reasons are the system's error texts. The link text is the one for ELOOP, which open
        // gives when told not to follow a link; the FIFO text is that of ENXIO, given when a
        // non-blocking writer finds no reader.
        const char16_t* reason;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(logPath()); }, u"Is a directory"},
        {"a link to a file",
         [&] {
             std::ofstream(target) << "precious";
             std::filesystem::create_symlink(target, logPath());
         },
         u"Too many levels of symbolic links"},
        {"a dangling link", [&] { std::filesystem::create_symlink(target, logPath()); },
         u"Too many levels of symbolic links"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(logPath().c_str(), 0600), 0); }, u"No such device or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        // symlink_status looks at the link itself, not at its target, so a link replaced by a
        // regular file would show in the comparison below.
        const auto type = std::filesystem::symlink_status(logPath()).type();
        ASSERT_TRUE(PexilEngine::GetLogger()->init());
        Logger::WriteLiteral(LogLevel::error, u"kept on standard error");
        Logger::WriteRaw(u"raw");
        // Adds the shut-down lines to the copies, so they have to be read after this call.
        destroyEngine();
        const std::vector<String> copies = debug();
        ASSERT_GE(copies.size(), 3u);
        EXPECT_EQ(copies[0], String(u"[fail]ログファイル \"pexil_tests_log.html\" を開けませんでした。 (") + c.reason +
                                 u")\n");
        EXPECT_EQ(copies[1], u"[error]kept on standard error\n");
        EXPECT_EQ(copies.back().substr(0, 6), u"[info]") << "the shut-down lines too";
        EXPECT_EQ(std::filesystem::symlink_status(logPath()).type(), type) << "left as it was";
        // Also guards the dangling link: its target does not exist beforehand, so a log written
        // through the link would create it, and its text would not be the expected word.
        if (std::filesystem::exists(target)) {
            std::ifstream in(target);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
        }
        // Next case: a fresh engine in an empty folder.
        std::filesystem::remove_all(logPath());
        std::filesystem::remove(target);
        resetEngine();
    }
}

TEST_F(LogFixture, LogHeldByAnotherInstanceIsLeftAloneForTheNextName) {
    // Another instance's live log: open and locked, with its own text.
    auto hold = [](const std::filesystem::path& path) {
        std::ofstream(path) << "live";
        // The lock lasts as long as this descriptor stays open, so it is returned rather than
        // closed. flock ties a lock to the open file, not to the process, so the logger's own open
        // of the same path conflicts with it even inside this one process.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    };
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<int> held = {hold(logPath())};
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    Logger::WriteLiteral(LogLevel::error, u"second");
    const std::filesystem::path second = dir_.path() / "pexil_tests_log_2.html";
    EXPECT_EQ(read(logPath()), "live");
    EXPECT_NE(read(second).find("<p class=\"error\">second</p>"), std::string::npos);
    ASSERT_FALSE(debug().empty());
    EXPECT_EQ(debug()[0],
              u"[warning]ログファイル \"pexil_tests_log.html\" は別のインスタンスが使用中のため、"
              u"\"pexil_tests_log_2.html\" に書き込みます。\n");

    // Every name held: no log at all, said once, and the copies go on.
    destroyEngine();
    std::filesystem::remove(second);
    // The plain name is already held, so the numbers 2 to 16 make sixteen names in all.
    for (int n = 2; n <= 16; ++n) held.push_back(hold(dir_.path() / ("pexil_tests_log_" + std::to_string(n) + ".html")));
    resetEngine();
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    Logger::WriteLiteral(LogLevel::error, u"nowhere");
    for (int fd : held) close(fd);
    EXPECT_EQ(read(logPath()), "live");
    // The search for a free name stops at 16 instead of going on to the next number.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pexil_tests_log_17.html"));
    const std::vector<String> copies = debug();
    ASSERT_GE(copies.size(), 2u);
    // Counted from the end: the report from init comes first, then the line written after it.
    EXPECT_EQ(copies[copies.size() - 2],
              u"[fail]ログファイル \"pexil_tests_log.html\" を開けませんでした。 (別のインスタンスが 16 "
              u"個の名前をすべて使用中です)\n");
    EXPECT_EQ(copies.back(), u"[error]nowhere\n");
}

TEST_F(LogFixture, EachParagraphIsInTheFileWhenTheCallReturns) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    // Reads through a separate stream while the logger still has the file open, so text left in
    // the logger's own buffer would be missing here.
    auto onDisk = [this] {
        std::ifstream in(logPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(onDisk().ends_with("<h2>pexil_tests Log</h2>\n"));
    Logger::WriteLiteral(LogLevel::info, u"one");
    EXPECT_TRUE(onDisk().ends_with("<p class=\"info\">one</p>\n"));
    Logger::WriteRaw(u"<hr>");
    EXPECT_TRUE(onDisk().ends_with("<hr>\r\n"));
    // A path holding a byte that is not UTF-8 shows U+FFFD in its place: the
    // file stays UTF-8.
    Logger::Write(LogLevel::info, FileSystem::FromNative("lat\xE9n"));
    // EF BF BD is U+FFFD in UTF-8. The letter after the bad byte is kept.
    EXPECT_TRUE(onDisk().ends_with("<p class=\"info\">lat\xEF\xBF\xBDn</p>\n"));
}

TEST_F(LogFixture, WriterRacingTheEndOfTheLogAddsNothingAfterIt) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    // The writer stops in its standard-error copy, after it has found the
    // logger taking messages and before it takes the file lock.
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, finished = false;
    SetDebugOutput([&](const String& text) {
        // Lets other texts through at once, so that only the writer thread stops here and the main
        // thread cannot block on its own copies.
        if (text != u"[info]late\n") return;
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return finished; });
    });
    std::thread writer([] { Logger::WriteLiteral(LogLevel::info, u"late"); });
    {
        // Waits until the writer is inside its copy. Without this the log might end before the
        // writer had even started, and the race would not be tested.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    auto* logger = static_cast<CLogger*>(PexilEngine::GetLogger());
    // Ends the log while the writer is still stopped. This call can return only because the writer
    // holds no lock that finish needs; making the copy under the file lock would hang the test
    // here.
    logger->finish();
    {
        // Set under the mutex, so the writer cannot miss the change between testing the flag and
        // going to sleep.
        std::lock_guard lock(m);
        finished = true;
    }
    cv.notify_all();
    // The writer has to be done before the file is read, and before the mutex and the flags it
    // uses go out of scope.
    writer.join();
    Logger::WriteRaw(u"<hr>");
    const String text = closeAndRead();
    EXPECT_TRUE(text.endsWith(u"</body>\n</html>")) << CharacterSet::ToUTF8(text.substr(text.size() - 60));
    // The line reached the debugger copy but not the file, so the logger must check for the end of
    // the log again once it has the file lock.
    EXPECT_EQ(text.find(u"late"), String::npos);
}

// Eight threads write numbered lines at the same time. Reading the numbers back shows lost,
// doubled, torn or reordered paragraphs, while the shared ids test WriteOnce under contention.
TEST_F(LogFixture, ConcurrentWritersNeverInterleaveParagraphs) {
    ASSERT_TRUE(PexilEngine::GetLogger()->init());
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Logger::Write(LogLevel::app, Format(u"thread ", t, u" line ", i, u" <&>"));
                // i is 0, 100 and so on up to 900, which makes ten ids. All eight threads use the
                // same ten, so 80 calls must leave ten paragraphs.
                if (i % 100 == 0) Logger::WriteOnce(LogLevel::info, 9000 + i, u"once");
            }
        });
    for (auto& th : threads) th.join();
    size_t once = 0;
    std::vector<int> next(kThreads, 0);
    for (const Paragraph& p : test::ParseParagraphs(closeAndRead())) {
        if (p.cls == u"info") {  // and the shut-down lines of the components above
            // Adds 1 for the once text and 0 for the shut-down lines, which have the same class.
            once += p.text == u"once";
            continue;
        }
        if (p.cls.startsWith(u"c")) continue;  // credits
        ASSERT_EQ(p.cls, u"app");
        int t = -1, i = -1;
        // Both numbers must be read, so a paragraph cut up by another writer ends the test here.
        ASSERT_EQ(std::sscanf(CharacterSet::ToUTF8(p.text).c_str(), "thread %d line %d <&>", &t, &i), 2);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // next holds the line number expected from each thread. A gap, a repeat or a swap makes it
        // differ from i.
        EXPECT_EQ(i, next[size_t(t)]++) << "each thread's lines keep their order";
    }
    EXPECT_EQ(once, 10u);
    // Having counted to 1000 for each thread shows that no line is missing at the end, which the
    // comparison in the loop cannot see.
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

}  // namespace
}  // namespace pex
