/*
 * Writes INI text to a temporary file, reads it back with INIReader and checks the result. Entries
 * are looked up as "section.key", or by the key alone outside a named section, and the typed
 * getters convert the same stored text. A syntax error anywhere closes the reader and drops what
 * it had already read, so the error tests check both the empty reader and the logged lines. The
 * last tests repeat the reading over encodings, line ends and a malformed byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/FileSystem.hpp"
#include "core/INIReader.hpp"
#include "core/Logger.hpp"
#include "core/TextWriter.hpp"

namespace pex {
namespace {

class INIReaderTest : public ::testing::Test {
protected:
    // Writes `text` in the given encoding and returns the path.
    String write(const String& text, TextEncoding encoding = TextEncoding::UTF8, bool bom = false) {
        // Every call uses the same file name, so a test has one config file at a time and a later
        // call replaces the text of an earlier one.
        const String path = dir_ / u"config.ini";
        TextWriter writer(path, encoding, bom);
        writer.write(text);
        // Checked here so that a failed write is not mistaken for a fault in the reader.
        EXPECT_TRUE(writer.close());
        return path;
    }
    INIReader load(const String& text) { return INIReader(write(text)); }

    test::TempDir dir_;
};

// An empty pair of brackets leaves the named sections again, so `bare` gets no prefix. The spaces
// in `[ A ]` and the text after the bracket are not part of the section name.
const char16_t* const kSample =
    u"; leading comment\n"
    u"top = 1\n"
    u"[Window]\n"
    u"bDisplaySplash = false\n"
    u"eq=a=b\n"
    u"empty=\n"
    u"  ; indented comment\n"
    u"# hash comment\n"
    u"\n"
    u"semi = value ; note\n"
    u"upper = FALSE\n"
    u"[ A ] trailing text\n"
    u"k = v\n"
    u"[Other]\n"
    u"k = w\n"
    u"hex = 0x10\n"
    u"oct = 010\n"
    u"word = abc\n"
    u"neg = -1\n"
    u"big = 4294967296\n"
    u"[]\n"
    u"bare = x\n";

TEST_F(INIReaderTest, ReadsSectionsKeysAndValues) {
    const INIReader ini = load(kSample);
    ASSERT_TRUE(ini.isOpened());
    // Only the first `=` splits a line, and a `;` after a value belongs to the value. Names are
    // case-sensitive. A key with nothing after `=` holds an empty string, which differs from
    // `none` for a name that is not there.
    struct Case {
        const char16_t* name;
        Optional<String> value;
    } cases[] = {
        {u"top", String(u"1")},
        {u"Window.bDisplaySplash", String(u"false")},
        {u"window.bdisplaysplash", none},
        {u"Window.eq", String(u"a=b")},
        {u"Window.empty", String(u"")},
        {u"Window.semi", String(u"value ; note")},
        {u"A.k", String(u"v")},
        {u"Other.k", String(u"w")},
        {u"bare", String(u"x")},
        {u"k", none},
        {u"Window", none},
        {u"", none},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.getValue(c.name), c.value) << CharacterSet::ToUTF8(StringView(c.name));

    const auto& entries = ini.entries();
    // One without a section, five in Window, one in A, six in Other and `bare`.
    EXPECT_EQ(entries.size(), 14u);
    // The entries come sorted by name and not in file order. The strict comparison also shows that
    // no name occurs twice.
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].name, entries[i].name);
}

TEST_F(INIReaderTest, TypedGetters) {
    const INIReader ini = load(kSample);
    EXPECT_EQ(ini.getBool(u"Window.bDisplaySplash"), Optional<bool>(false));
    // The value may be in any case, though the name may not.
    EXPECT_EQ(ini.getBool(u"Window.upper"), Optional<bool>(false));
    EXPECT_EQ(ini.getBool(u"window.bdisplaysplash"), Optional<bool>());
    // A number is not a truth value: "1" gives no result.
    EXPECT_EQ(ini.getBool(u"top"), Optional<bool>());

    // The prefix chooses the base, so 0x10 is 16 and 010 is 8. A value of -1 wraps to 4294967295,
    // while 4294967296 is one too large and stops at that same maximum. Text that is no number
    // gives `none`, not 0.
    struct Case {
        const char16_t* name;
        Optional<uint32_t> value;
    } cases[] = {
        {u"Other.hex", 16u}, {u"Other.oct", 8u},           {u"Other.word", none}, {u"Other.neg", 4294967295u},
        {u"Other.big", 4294967295u}, {u"top", 1u}, {u"missing", none},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.getUint32(c.name), c.value) << CharacterSet::ToUTF8(StringView(c.name));

    // Spaces around a value are dropped, and so is U+0085, which counts as white space here but
    // does not end the line. "yes" and an empty value are not accepted.
    const INIReader bools = load(u"a = True \nb=FALSE\nc=yes\nd=\ne=\x85true\x85\n");
    EXPECT_EQ(bools.getBool(u"a"), Optional<bool>(true));
    EXPECT_EQ(bools.getBool(u"b"), Optional<bool>(false));
    EXPECT_EQ(bools.getBool(u"c"), Optional<bool>());
    EXPECT_EQ(bools.getBool(u"d"), Optional<bool>());
    EXPECT_EQ(bools.getBool(u"e"), Optional<bool>(true));
}

TEST_F(INIReaderTest, SyntaxErrorsAreLoggedAndLeaveNoEntries) {
    // Each case gives the message number and the line at fault: a repeated section, an unclosed
    // bracket, a line without `=`, a missing key and a repeated key, even if its first value was
    // empty. In the last case the top of the file and `[]` count as separate sections, so the
    // second `k` is allowed and only the second `[]` is an error.
    struct Case {
        const char16_t* text;
        uint32_t message;
        int line;
    } cases[] = {
        {u"[A]\nk=1\n[A]\n", 45, 3},
        {u"ok=1\n[A\n", 44, 2},
        {u"[A]\nx\n", 46, 2},
        {u"[A]\n  =1\n", 47, 2},
        {u"[S]\nk=\nk=2\n", 48, 3},
        {u"k=1\n[]\nk=2\n[]\n", 45, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(StringView(c.text)));
        const String path = write(c.text);
        // Starts after the file is written, so that the two lines expected below can come only
        // from the reader.
        test::LogCapture log;
        INIReader ini(path);
        EXPECT_FALSE(ini.isOpened());
        EXPECT_TRUE(ini.entries().empty());
        EXPECT_FALSE(ini.getValue(u"ok"));
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, int32_t(LogLevel::fail));
        // The first line gives the full path and the position of the error. The second gives the
        // path just as it was passed in.
        EXPECT_EQ(lines[0].text, FormatPlaceholders(Logger::MessageText(c.message), FileSystem::FullPath(path), c.line));
        EXPECT_EQ(lines[1].level, int32_t(LogLevel::fail));
        EXPECT_EQ(lines[1].text, u"INIReader \"" + path + u"\" の読み込みに失敗しました。");
    }
    // The exact wording, once.
    EXPECT_EQ(FormatPlaceholders(Logger::MessageText(47), String(u"/x/c.ini"), 2),
              u"INIReader \"/x/c.ini\"(2): error: key expected");
}

TEST_F(INIReaderTest, SameKeyInOtherSectionsIsFine) {
    // Keys need to be unique only within their section, and `[A]` and `[a]` are two sections, so
    // none of this is a repeat.
    const INIReader ini = load(u"[A]\nk=1\n[B]\nk=2\n[a]\nk=3\n");
    ASSERT_TRUE(ini.isOpened());
    EXPECT_EQ(ini.getValue(u"A.k"), Optional<String>(u"1"));
    EXPECT_EQ(ini.getValue(u"B.k"), Optional<String>(u"2"));
    EXPECT_EQ(ini.getValue(u"a.k"), Optional<String>(u"3"));
}

TEST_F(INIReaderTest, NameClashFindsTheEarlierEntry) {
    // A dotted key at the top and a key in section `a` can form the same full name. That is no
    // error, and the one earlier in the file wins, so ordering the entries by name must not swap
    // equal names.
    EXPECT_EQ(load(u"a.b=1\n[a]\nb=2\n").getValue(u"a.b"), Optional<String>(u"1"));
    EXPECT_EQ(load(u"[a]\nb=2\n[]\na.b=1\n").getValue(u"a.b"), Optional<String>(u"2"));
}

TEST_F(INIReaderTest, MissingFileLogsAndReopenClears) {
    INIReader ini = load(u"k=1\n");
    // A copy shares its contents with the original: when `ini` fails to open another file below,
    // `copy` is closed and emptied as well.
    INIReader copy = ini;
    ASSERT_EQ(copy.getValue(u"k"), Optional<String>(u"1"));

    const String missing = dir_ / u"missing.ini";
    test::LogCapture log;
    EXPECT_FALSE(ini.open(missing));
    EXPECT_FALSE(copy.isOpened());
    EXPECT_FALSE(copy.getValue(u"k"));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"INIReader \"" + missing + u"\" のオープンに失敗しました。"));

    // A reader that never opened a file answers every lookup with nothing, so callers need no
    // check of their own first.
    const INIReader empty;
    EXPECT_FALSE(empty.isOpened());
    EXPECT_FALSE(empty.getBool(u"Window.bDisplaySplash"));
}

TEST_F(INIReaderTest, BadByteInACommentKeepsTheNextSection) {
    // Marked UTF-8, with a Latin-1 byte where a UTF-8 sequence should start.
    const std::string bytes = "\xEF\xBB\xBF; caf\xE9\n[D3D11]\nbPreloadShader=true\nname=caf\xE9s\n";
    const String path = dir_ / u"config.ini";
    // Written as raw bytes because TextWriter encodes whole characters and could not produce the
    // broken sequence. 0xE9 announces a three-byte sequence, so a decoder that skipped the bytes
    // after it would swallow the line end and lose the `[D3D11]` line in the comment.
    std::ofstream(FileSystem::ToNative(path), std::ios::binary) << bytes;
    test::LogCapture log;
    const INIReader ini(path);
    ASSERT_TRUE(ini.isOpened());
    EXPECT_EQ(ini.getBool(u"D3D11.bPreloadShader"), Optional<bool>(true));
    // Only the bad byte is replaced, and the `s` after it is kept.
    EXPECT_EQ(ini.getValue(u"D3D11.name"), Optional<String>(u"caf\uFFFDs"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(INIReaderTest, EveryEncodingReadsTheSame) {
    const String text = u"\r\n[日本]\r\nキー = 値\r\n[Sound]\r\nbIgnoreError=true\r\n";
    for (auto encoding : {TextEncoding::ANSI, TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::UTF16BE}) {
        for (bool bom : {false, true}) {
            // UTF-16 is tried only with its mark, which tells the reader the byte order.
            if (!bom && (encoding == TextEncoding::UTF16LE || encoding == TextEncoding::UTF16BE)) continue;
            SCOPED_TRACE(int(encoding) * 2 + bom);
            const INIReader ini(write(text, encoding, bom));
            ASSERT_TRUE(ini.isOpened());
            EXPECT_EQ(ini.getValue(u"日本.キー"), Optional<String>(u"値"));
            EXPECT_EQ(ini.getBool(u"Sound.bIgnoreError"), Optional<bool>(true));
        }
    }
}

// Files saved on other systems end their lines with CR LF, LF or a lone CR;
// each reads as lines, in every encoding (the Japanese text makes the ANSI
// file CP932, not UTF-8), and a syntax error is reported at the line an
// editor shows (CR LF is one line end).
TEST_F(INIReaderTest, EveryLineEndStyleReadsAsLines) {
    struct Style {
        const char* name;
        const char16_t* end;
    } styles[] = {{"LF", u"\n"}, {"CR LF", u"\r\n"}, {"CR", u"\r"}, {"mixed", nullptr}};
    const auto text = [](const Style& style, std::initializer_list<const char16_t*> lines) {
        // The mixed style takes these in turn and starts again for each text. An empty line must
        // not put LF right after a lone CR, since the two would read as one line end and shift the
        // line numbers. Keep to that when adding lines to the texts below.
        static const char16_t* const mixed[] = {u"\r", u"\n", u"\r\n"};
        String out;
        size_t i = 0;
        for (const char16_t* line : lines) out += String(line) + (style.end ? style.end : mixed[i++ % 3]);
        return out;
    };
    for (const Style& style : styles) {
        for (auto encoding : {TextEncoding::ANSI, TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::UTF16BE}) {
            SCOPED_TRACE(std::string(style.name) + " in encoding " + std::to_string(int(encoding)));
            const bool bom = encoding == TextEncoding::UTF16LE || encoding == TextEncoding::UTF16BE;
            const INIReader ini(write(text(style, {u"top=0", u"[Window]", u"bDisplaySplash = false", u"",
                                                   u"[D3D11]", u"uAdapterIndex=2", u"eDriverType=WARP", u"名前=値"}),
                                      encoding, bom));
            ASSERT_TRUE(ini.isOpened());
            // Two of the eight lines are section headers and one is empty, which leaves five
            // entries.
            EXPECT_EQ(ini.entries().size(), 5u);
            EXPECT_EQ(ini.getValue(u"top"), Optional<String>(u"0"));
            EXPECT_EQ(ini.getBool(u"Window.bDisplaySplash"), Optional<bool>(false));
            EXPECT_EQ(ini.getUint32(u"D3D11.uAdapterIndex"), Optional<uint32_t>(2));
            EXPECT_EQ(ini.getValue(u"D3D11.eDriverType"), Optional<String>(u"WARP"));
            EXPECT_EQ(ini.getValue(u"D3D11.名前"), Optional<String>(u"値"));

            const String path = write(text(style, {u"[A]", u"k=値", u"", u"x", u"y=2"}), encoding, bom);
            test::LogCapture log;
            EXPECT_FALSE(INIReader(path).isOpened());
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].text, FormatPlaceholders(Logger::MessageText(46), FileSystem::FullPath(path), 4));
        }
    }
}

}  // namespace
}  // namespace pex
