/*
 * Feeds hand-written bytes through temporary files into DetectTextEncoding and TextReader, and
 * compares the encoding, the length of the mark and the lines with literal expectations. The table
 * tests reuse one file name, so each row replaces the file of the row before. The tests after the
 * tables cover what short rows cannot show: lines longer than a read block, failed opens, a
 * resource path, copies of a reader that share one state, and a file that shrinks while it is
 * open.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/BinaryReader.hpp"
#include "core/ByteArray.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/TextReader.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;

// The stream is a local, so it is flushed and closed before the caller can open the returned path.
// Opening truncates, which lets rows share a name, and binary mode keeps 0x0D 0x0A and 0x0A as
// given. An empty vector leaves a file of length zero.
String WriteFile(const test::TempDir& dir, const char16_t* name, const Bytes& bytes) {
    const String path = dir / name;
    std::ofstream out(FileSystem::ToNative(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::vector<String> ReadAll(TextReader& reader) {
    std::vector<String> lines;
    String line;
    // Bounded, so a reader that never ends fails the test instead of hanging it.
    while (lines.size() < 100000 && reader.readLine(line)) lines.push_back(line);
    return lines;
}

// Gives failures a readable word instead of a number. EXPECT_EQ compares these as pointers, which
// works because equal encodings return the same literal from the same line.
const char* Name(TextEncoding e) {
    switch (e) {
        case TextEncoding::ANSI: return "ANSI";
        case TextEncoding::UTF8: return "UTF8";
        case TextEncoding::UTF16LE: return "UTF16LE";
        case TextEncoding::UTF16BE: return "UTF16BE";
    }
    return "?";
}

// Prepends n copies of b to the tail. Repeat('a', 65535, {0xE6, 0x97, 0xA5}) puts 0xE6 at offset
// 65535, the last byte of the first 64 KiB, and its two continuation bytes in the next block.
Bytes Repeat(uint8_t b, size_t n, Bytes tail) {
    tail.insert(tail.begin(), n, b);
    return tail;
}

// Runs each row through both overloads, once on an open ByteArray and once on a path. A sequence
// that the end of the data cuts short still counts as UTF-8, so {0xE9} is UTF8, while {0xE9, 0x20}
// is ANSI because 0x20 cannot continue the sequence.
TEST(TextEncodingDetect, ByteOrderMarkOrUtf8Scan) {
    struct Case {
        const char* what;
        Bytes bytes;
        TextEncoding encoding;
        int32_t bom;
    } cases[] = {
        {"empty", {}, TextEncoding::UTF8, 0},
        {"utf8 mark", {0xEF, 0xBB, 0xBF, 0x61}, TextEncoding::UTF8, 3},
        {"utf16le mark only", {0xFF, 0xFE}, TextEncoding::UTF16LE, 2},
        {"utf16be mark", {0xFE, 0xFF, 0x00, 0x61}, TextEncoding::UTF16BE, 2},
        {"ascii", {0x61, 0x0A}, TextEncoding::UTF8, 0},
        {"latin-1 e acute", {0xE9, 0x20}, TextEncoding::ANSI, 0},
        {"utf-8 e acute", {0xC3, 0xA9, 0x20}, TextEncoding::UTF8, 0},
        {"lone lead byte at end", {0xE9}, TextEncoding::UTF8, 0},
        {"sequence cut at end", {0x61, 0xE6, 0x97}, TextEncoding::UTF8, 0},
        {"cp932", {0x93, 0xFA, 0x96, 0x7B}, TextEncoding::ANSI, 0},
        {"lead C1", {0xC1, 0x81}, TextEncoding::ANSI, 0},
        {"FE without FF", {0xFE, 0x41}, TextEncoding::ANSI, 0},
        {"FF without FE", {0xFF, 0x41}, TextEncoding::ANSI, 0},
        {"bad continuation", {0xC3, 0x41}, TextEncoding::ANSI, 0},
        {"five-byte form passes", {0xF8, 0x88, 0x80, 0x80, 0x80}, TextEncoding::UTF8, 0},
        {"sequence across block edge", Repeat('a', 65535, {0xE6, 0x97, 0xA5}), TextEncoding::UTF8, 0},
        {"bad byte in second block", Repeat('a', 65535, {0xE6, 0x41, 0x41}), TextEncoding::ANSI, 0},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteArray data(c.bytes.data(), int64_t(c.bytes.size()));
        // Starting at 1 rather than 0 exposes two mistakes: looking for the mark at the current
        // position, and leaving the position moved. Empty data has no byte to step over, so it
        // stays at 0.
        if (!c.bytes.empty()) data.setPos(1);
        int32_t bom = -1;
        EXPECT_EQ(Name(DetectTextEncoding(data, bom)), Name(c.encoding));
        EXPECT_EQ(bom, c.bom);
        EXPECT_EQ(data.getPos(), c.bytes.empty() ? 0 : 1);  // lookahead only

        bom = -1;
        EXPECT_EQ(Name(DetectTextEncoding(WriteFile(dir, u"d.txt", c.bytes), bom)), Name(c.encoding));
        EXPECT_EQ(bom, c.bom);
    }
}

TEST(TextEncodingDetect, ClosedReaderIsUtf8) {
    ByteArray closed;
    int32_t bom = -1;
    EXPECT_EQ(DetectTextEncoding(closed, bom), TextEncoding::UTF8);
    EXPECT_EQ(bom, 0);
}

// A final line feed ends its line without starting an empty one, so x CR LF y LF gives two lines,
// and a file with nothing but a mark gives none. U+1F600 comes out as a single question mark from
// UTF-8 but as its surrogate pair from UTF-16.
TEST(TextReader, ReadsLinesOfEachEncoding) {
    const Optional<TextEncoding> detect;
    struct Case {
        const char* what;
        Bytes bytes;
        Optional<TextEncoding> encoding;
        std::vector<String> lines;
    } cases[] = {
        {"mark only", {0xFF, 0xFE}, detect, {}},
        {"CR LF and LF", {0x78, 0x0D, 0x0A, 0x79, 0x0A}, detect, {u"x", u"y"}},
        {"lone CR dropped", {0x61, 0x0D, 0x62}, detect, {u"ab"}},
        {"empty lines", {0x0A, 0x0A}, detect, {u"", u""}},
        {"beyond U+FFFF", {0xF0, 0x9F, 0x98, 0x80}, detect, {u"?"}},
        {"two and three bytes", {0xC3, 0xA9, 0xE6, 0x97, 0xA5}, detect, {u"é日"}},
        // A broken sequence is one U+FFFD, and reading goes on at the byte that broke it.
        {"stray continuation", {0x61, 0x80, 0x62}, TextEncoding::UTF8, {u"a\uFFFDb"}},
        {"lead before a line feed", {0xE9, 0x0A, 0x5B, 0x44, 0x5D}, TextEncoding::UTF8, {u"\uFFFD", u"[D]"}},
        {"lead before ASCII", {0x63, 0xE9, 0x73}, TextEncoding::UTF8, {u"c\uFFFDs"}},
        {"three-byte sequence cut by CR LF", {0xE6, 0x97, 0x0D, 0x0A, 0x61}, TextEncoding::UTF8, {u"\uFFFD", u"a"}},
        {"four-byte sequence cut by a lead", {0xF0, 0x9F, 0xC3, 0xA9}, TextEncoding::UTF8, {u"\uFFFDé"}},
        {"sequence cut by NUL", {0xC3, 0x00, 0x62}, TextEncoding::UTF8, {u"\uFFFD", u"b"}},
        {"sequence cut by the end", {0x61, 0xE6, 0x97}, TextEncoding::UTF8, {u"a\uFFFD"}},
        {"NUL ends line", {0x61, 0x00, 0x62}, detect, {u"a", u"b"}},
        {"utf8 mark skipped", {0xEF, 0xBB, 0xBF, 0x61}, TextEncoding::UTF8, {u"a"}},
        {"utf16le", {0xFF, 0xFE, 0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0xE5, 0x65}, detect, {u"a", u"日"}},
        {"utf16be", {0xFE, 0xFF, 0x00, 0x61, 0x00, 0x0A, 0xD8, 0x3D, 0xDE, 0x00}, detect, {u"a", u"\xD83D\xDE00"}},
        {"utf16 NUL ends line", {0xFF, 0xFE, 0x61, 0x00, 0x00, 0x00, 0x62, 0x00}, detect, {u"a", u"b"}},
        {"odd trailing byte", {0xFF, 0xFE, 0x61, 0x00, 0x62}, detect, {u"a"}},
        {"given order kept over mark", {0xFF, 0xFE, 0x00, 0x61}, TextEncoding::UTF16BE, {u"a"}},
        {"no mark, given utf16le", {0x61, 0x00}, TextEncoding::UTF16LE, {u"a"}},
        {"ansi detected", {0x93, 0xFA, 0x96, 0x7B, 0x0D, 0x0A, 0x41}, detect, {u"日本", u"A"}},
        {"ansi given, CR anywhere", {0x61, 0x0D, 0x62, 0x0A, 0x0A, 0x63, 0x0A}, TextEncoding::ANSI, {u"ab", u"", u"c"}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextReader reader(WriteFile(dir, u"r.txt", c.bytes), c.encoding);
        ASSERT_TRUE(reader.isOpened());
        EXPECT_EQ(ReadAll(reader), c.lines);
        String line = u"untouched";
        EXPECT_FALSE(reader.readLine(line));
    }
}

TEST(TextReader, LinesAcrossTheReadBuffer) {
    test::TempDir dir;
    // The first line is 70000 bytes, more than one 64 KiB block holds, so it has to be joined from
    // more than one read.
    Bytes bytes = Repeat('a', 70000, {0x0A, 0xE6, 0x97, 0xA5, 0x0A});
    // A three-byte character split by the 64 KiB block edge.
    Bytes split = Repeat('b', 65535, {0xE6, 0x97, 0xA5});
    bytes.insert(bytes.end(), split.begin(), split.end());
    TextReader reader(WriteFile(dir, u"big.txt", bytes));
    const auto lines = ReadAll(reader);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], String(70000, u'a'));
    EXPECT_EQ(lines[1], u"日");
    EXPECT_EQ(lines[2], String(65535, u'b') + u"日");
}

TEST(TextReader, OpenFailuresAreLogged) {
    test::TempDir dir;
    const String missing = dir / u"missing.txt";
    struct Case {
        String path;
        Optional<TextEncoding> encoding;
    } cases[] = {
        {missing, none},
        {missing, TextEncoding::UTF16LE},
        {u"/64000", TextEncoding::ANSI},  // resources cannot be read as ANSI
        {dir.str(), none},                // a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.path));
        // A fresh capture for each row, made before the reader because the constructor already
        // tries to open. The first two rows share a path, so a shared capture would let the
        // message of one satisfy the other.
        test::LogCapture log;
        TextReader reader(c.path, c.encoding);
        EXPECT_FALSE(reader.isOpened());
        String line;
        EXPECT_FALSE(reader.readLine(line));
        EXPECT_TRUE(log.contains(LogLevel::fail, u"TextReader \"" + c.path + u"\" のオープンに失敗しました。"));
    }
}

TEST(TextReader, ReadsTheCatalogueResource) {
    TextReader reader(u"/64000");
    ASSERT_TRUE(reader.isOpened());
    EXPECT_EQ(reader.encoding(), TextEncoding::UTF16LE);
    EXPECT_EQ(reader.path(), u"/64000");
    const auto lines = ReadAll(reader);
    ASSERT_EQ(lines.size(), 154u);
    for (uint32_t i : {0u, 2u, 23u, 153u}) EXPECT_EQ(lines[i], Logger::MessageText(i));
}

// Both readers are handles to one state: after a reads x, b goes on with y, reopening through b
// rewinds a, and a failed open through a closes b and empties its path.
TEST(TextReader, CopiesShareOnePositionAndPathIsFull) {
    test::TempDir dir;
    const String path = WriteFile(dir, u"c.txt", {'x', 0x0A, 'y', 0x0A, 'z'});
    TextReader a(path);
    TextReader b = a;
    String line;
    ASSERT_TRUE(a.readLine(line));
    EXPECT_EQ(line, u"x");
    ASSERT_TRUE(b.readLine(line));
    EXPECT_EQ(line, u"y");
    EXPECT_EQ(a.path(), FileSystem::FullPath(path));

    // Re-opening starts over; a failed open closes.
    ASSERT_TRUE(b.open(path));
    ASSERT_TRUE(a.readLine(line));
    EXPECT_EQ(line, u"x");
    test::LogCapture log;
    EXPECT_FALSE(a.open(dir / u"none"));
    EXPECT_FALSE(b.readLine(line));
    EXPECT_EQ(b.path(), u"");
}

// The size is taken at open; when the file then shrinks, reads deliver
// nothing and the text must end rather than spin.
TEST(TextReader, FileThatShrinksAfterOpenEnds) {
    test::TempDir dir;
    for (auto encoding : {TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::ANSI}) {
        SCOPED_TRACE(Name(encoding));
        // Written anew on each pass because the pass before left the file at 10 bytes. The 200000
        // bytes hold no line feed and fill more than three 64 KiB blocks, so the size taken at
        // open promises far more than is left after the shrink.
        const String path = WriteFile(dir, u"s.txt", Bytes(200000, 'a'));
        TextReader reader(path, encoding);
        ASSERT_TRUE(reader.isOpened());
        std::filesystem::resize_file(dir.path() / "s.txt", 10);
        const auto lines = ReadAll(reader);
        EXPECT_LE(lines.size(), 2u);
    }
}

}  // namespace
}  // namespace pex
