/*
 * Checks the bytes TextWriter puts on disk, by reading the files back raw or through TextReader.
 * The first test compares literal byte sequences, with and without a mark; the next writes lines
 * and expects the reader to return them unchanged. The last two cover the life of the file:
 * folders made on the way, truncation, copies that share one open file, and an open that fails.
 * Output is compared after the writer has closed or moved to another file, since buffered text is
 * written out by then.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/FileSystem.hpp"
#include "core/TextReader.hpp"
#include "core/TextWriter.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;

// The stream iterators take each byte as it is, white space included. A file that cannot be opened
// gives an empty vector, the same as an empty file.
Bytes ReadFile(const String& path) {
    std::ifstream in(FileSystem::ToNative(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ANSI ignores the mark flag and turns a bare LF into CR LF, while UTF-8 keeps it; writeln adds CR
// LF in the ANSI, UTF-8 and UTF-16 rows alike. The ANSI check for a preceding CR looks no further
// back than the current call, so a CR that ends one call and an LF that starts the next give 0x0D
// 0x0D 0x0A.
TEST(TextWriter, WritesTheBytesOfEachEncoding) {
    struct Op {
        bool newline;
        const char16_t* text;
    };
    struct Case {
        const char* what;
        TextEncoding encoding;
        bool bom;
        std::vector<Op> ops;
        Bytes bytes;
    } cases[] = {
        {"ansi writeln", TextEncoding::ANSI, true, {{true, u"a"}}, {0x61, 0x0D, 0x0A}},
        {"ansi LF becomes CR LF", TextEncoding::ANSI, false, {{false, u"a\nb"}}, {0x61, 0x0D, 0x0A, 0x62}},
        {"ansi CR LF kept", TextEncoding::ANSI, false, {{false, u"a\r\nb"}}, {0x61, 0x0D, 0x0A, 0x62}},
        {"ansi CR test within one call", TextEncoding::ANSI, false, {{false, u"a\r"}, {false, u"\nb"}},
         {0x61, 0x0D, 0x0D, 0x0A, 0x62}},
        {"ansi leading LF", TextEncoding::ANSI, false, {{false, u"\n"}}, {0x0D, 0x0A}},
        {"ansi cp932", TextEncoding::ANSI, false, {{false, u"日本"}}, {0x93, 0xFA, 0x96, 0x7B}},
        {"ansi unmappable", TextEncoding::ANSI, false, {{false, u"\xD83D\xDE00"}}, {0x3F}},
        {"utf8 mark, LF kept", TextEncoding::UTF8, true, {{false, u"é\n"}}, {0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 0x0A}},
        {"utf8 no mark", TextEncoding::UTF8, false, {{true, u"x"}}, {0x78, 0x0D, 0x0A}},
        {"utf16le mark", TextEncoding::UTF16LE, true, {{false, u"aé"}}, {0xFF, 0xFE, 0x61, 0x00, 0xE9, 0x00}},
        {"utf16be mark", TextEncoding::UTF16BE, true, {{true, u"a日"}},
         {0xFE, 0xFF, 0x00, 0x61, 0x65, 0xE5, 0x00, 0x0D, 0x00, 0x0A}},
        {"utf16be no mark", TextEncoding::UTF16BE, false, {{false, u"a"}}, {0x00, 0x61}},
        {"empty text", TextEncoding::UTF16LE, false, {{false, u""}}, {}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const String path = dir / u"w.txt";
        TextWriter writer(path, c.encoding, c.bom);
        ASSERT_TRUE(writer.isOpened());
        for (const auto& op : c.ops) op.newline ? writer.writeln(op.text) : writer.write(op.text);
        EXPECT_TRUE(writer.close());
        EXPECT_FALSE(writer.isOpened());
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
}

TEST(TextWriter, RoundTripThroughTheReader) {
    // The Japanese line matters for ANSI without a given encoding: its cp932 bytes are not valid
    // UTF-8 and make the reader choose ANSI, where pure ASCII would be detected as UTF-8. The last
    // line is longer than a 64 KiB block.
    const std::vector<String> lines = {u"ASCII line", u"", u"日本語のテキスト", u"tab\there = x",
                                       String(70000, u'w')};
    test::TempDir dir;
    for (auto encoding : {TextEncoding::ANSI, TextEncoding::UTF8, TextEncoding::UTF16LE, TextEncoding::UTF16BE}) {
        for (bool bom : {false, true}) {
            SCOPED_TRACE(int(encoding) * 2 + bom);
            const String path = dir / u"rt.txt";
            TextWriter writer;
            ASSERT_TRUE(writer.open(path, encoding, bom));
            for (const auto& l : lines) writer.writeln(l);
            ASSERT_TRUE(writer.close());

            // UTF-16 without a mark cannot be detected; give the encoding then.
            const bool detectable = bom || encoding == TextEncoding::ANSI || encoding == TextEncoding::UTF8;
            TextReader reader(path, detectable ? Optional<TextEncoding>() : Optional<TextEncoding>(encoding));
            ASSERT_TRUE(reader.isOpened());
            EXPECT_EQ(reader.encoding(), encoding);
            std::vector<String> read;
            String line;
            while (read.size() < 100 && reader.readLine(line)) read.push_back(line);
            EXPECT_EQ(read, lines);
        }
    }
}

TEST(TextWriter, CreatesTheFolderAndTruncates) {
    test::TempDir dir;
    const String path = dir / u"new/sub/t.txt";
    {
        TextWriter writer(path, TextEncoding::UTF8, false);
        ASSERT_TRUE(writer.isOpened());
        writer.write(u"long old content");
    }  // the last copy closes and writes out
    EXPECT_EQ(ReadFile(path).size(), 16u);

    TextWriter writer(path, TextEncoding::UTF8, false);
    TextWriter copy = writer;
    // Both handles append to one file, so it holds abc in the order of the calls. The 16 bytes
    // from before are gone because opening truncates.
    copy.write(u"ab");
    writer.write(u"c");
    // Re-opening closes the first file (written out) before the second.
    ASSERT_TRUE(writer.open(dir / u"other.txt", TextEncoding::UTF8, false));
    EXPECT_EQ(ReadFile(path), (Bytes{'a', 'b', 'c'}));
    // The copy follows the shared state to other.txt, so it is open although open was called on
    // the other handle.
    EXPECT_TRUE(copy.isOpened());
}

TEST(TextWriter, OpenFailureIsLoggedAndWritesNothing) {
    test::TempDir dir;
    {
        std::ofstream blocker(dir.path() / "file");
    }
    const String path = dir / u"file/below.txt";  // a regular file stands where the folder should be
    test::LogCapture log;
    TextWriter writer;
    EXPECT_FALSE(writer.open(path, TextEncoding::UTF8, true));
    EXPECT_FALSE(writer.isOpened());
    EXPECT_EQ(writer.write(u"x"), 0);
    EXPECT_EQ(writer.writeln(u"x"), 0);
    // With no file open there is nothing to write out, and close reports that with false.
    EXPECT_FALSE(writer.close());
    EXPECT_TRUE(log.contains(LogLevel::fail, u"TextWriter \"" + path + u"\" のオープンに失敗しました。"));
}

}  // namespace
}  // namespace pex
