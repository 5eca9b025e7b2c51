/*
 * Exercises ZIPReader against archives that are mostly built in memory with libzip, so the
 * expected contents sit beside the checks. MakeZip turns a list of Member values into the bytes of
 * an archive; Reader wraps such bytes for ZIPReader::open, and WriteFile puts them on disk where a
 * path is needed. The tests open an archive, check its names and count, extract by index or all at
 * once into a temporary folder, and compare the result using ReadText and Listing. HugeReader
 * stands in for input whose stated size cannot be delivered.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/ByteArray.hpp"
#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/ZIPReader.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Filled by position throughout, so the order of the fields matters: {name, data, encoding,
// folder, stored}. Fields left out keep the defaults below, which give a plain file with libzip's
// default compression.
struct Member {
    std::string name;  // stored bytes of the name
    std::string data;
    zip_flags_t encoding = ZIP_FL_ENC_GUESS;
    bool folder = false;
    bool stored = false;  // no compression, so the data appears as it is
};

// A ZIP archive of the members, in order, made with libzip in memory.
Bytes MakeZip(const std::vector<Member>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The archive takes over one reference to the source and drops it in zip_close. This second
    // one keeps the buffer alive so the finished bytes can be read back; zip_source_free below
    // releases it.
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const Member& m : members) {
        zip_int64_t index;
        if (m.folder) {
            index = zip_dir_add(archive, m.name.c_str(), m.encoding);
        } else {
            // The last argument 0 leaves ownership of the data with the caller. libzip reads it no
            // earlier than zip_close, so `members` must stay alive and unchanged until then.
            zip_source_t* data = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
            index = zip_file_add(archive, m.name.c_str(), data, m.encoding);
            // zip_file_add takes over the source when it succeeds, so it is freed here just on
            // failure; freeing it in both cases would release it twice.
            if (index < 0) zip_source_free(data);
            if (index >= 0 && m.stored) zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        EXPECT_GE(index, 0) << m.name << ": " << zip_strerror(archive);
    }
    // The archive is written into `out` at this point, so size and contents must be read after
    // this call.
    EXPECT_EQ(zip_close(archive), 0);
    Bytes bytes;
    zip_stat_t st;
    // If the result cannot be examined or opened, an empty vector is returned.
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize(size_t(st.size));
        EXPECT_EQ(zip_source_read(out, bytes.data(), bytes.size()), zip_int64_t(bytes.size()));
        zip_source_close(out);
    }
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

std::shared_ptr<IReader> Reader(const Bytes& bytes) { return std::make_shared<ByteArray>(bytes.data(), int64_t(bytes.size())); }

// Returns the path so that a call can stand directly in a list of paths. The stream is closed on
// return, so the file is complete when the caller opens it.
String WriteFile(const String& path, const Bytes& bytes) {
    std::ofstream out(FileSystem::ToNative(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// A file that cannot be opened gives an empty string, so comparing with non-empty text also proves
// that the file exists.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `dir`, as relative generic paths.
std::vector<std::string> Listing(const fs::path& dir) {
    // Folders are listed as well as files. The iterator's order is unspecified, hence the sort
    // before comparing with a fixed list.
    std::vector<std::string> result;
    for (const auto& e : fs::recursive_directory_iterator(dir)) result.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(result.begin(), result.end());
    return result;
}

// Tests address these members by index: 0 is readme.txt, 2 is docs/a/b/deep.txt, 3 is the folder
// empty/. There are no entries for docs/a/ and docs/a/b/, so extraction has to create those
// folders itself.
const std::vector<Member> kTree = {
    {"readme.txt", "hello"},
    {"docs/", "", ZIP_FL_ENC_GUESS, true},
    {"docs/a/b/deep.txt", "deep contents"},
    {"empty/", "", ZIP_FL_ENC_GUESS, true},
};

// A reader that claims more bytes than any machine holds.
class HugeReader : public IReader {
public:
    // The size is not checked, so a negative or quite ordinary one can be claimed too.
    explicit HugeReader(int64_t size) : size_(size) {}
    bool isOpened() const override { return true; }
    int64_t size() const override { return size_; }
    int64_t getPos() const override { return 0; }
    bool setPos(int64_t) override { return false; }
    int64_t skip(int64_t) override { return 0; }
    // Delivers nothing whatever the claimed size, so a reader of 1000 bytes becomes a short read.
    int64_t read(void*, int64_t, int64_t) override { return 0; }
    int64_t read(void*, int64_t) override { return 0; }
    bool supportsLookahead() const override { return false; }
    int64_t lookahead(void*, int64_t, int64_t) const override { return 0; }
    int64_t lookahead(void*, int64_t) const override { return 0; }

private:
    int64_t size_;
};

TEST(ZIPReaderOpen, FileAndReaderListTheSameMembers) {
    test::TempDir dir;
    const Bytes zip = MakeZip(kTree);
    const String path = WriteFile(dir / u"tree.zip", zip);
    // Names come back in archive order; folder entries count as members and keep their trailing
    // "/".
    const std::vector<String> expected = {u"readme.txt", u"docs/", u"docs/a/b/deep.txt", u"empty/"};

    ZIPReader fromFile(path);
    ASSERT_TRUE(fromFile.isOpened());
    EXPECT_EQ(fromFile.source(), path);
    EXPECT_EQ(fromFile.names(), expected);
    EXPECT_EQ(fromFile.count(), 4u);

    ZIPReader fromReader;
    ASSERT_TRUE(fromReader.open(Reader(zip)));
    EXPECT_EQ(fromReader.source(), u"(ByteArray)");
    EXPECT_EQ(fromReader.names(), expected);

    // Copies share one archive.
    ZIPReader copy = fromReader;
    // Closing the copy must also close the reader it was copied from, and clear its names and
    // source.
    copy.close();
    EXPECT_FALSE(fromReader.isOpened());
    EXPECT_TRUE(fromReader.names().empty());
    EXPECT_TRUE(fromReader.source().empty());
}

TEST(ZIPReaderOpen, EmbeddedArchives) {
    ZIPReader zip;
    ASSERT_TRUE(zip.open(u"/64040"));
    EXPECT_EQ(zip.source(), u"(ByteArray)");
    EXPECT_EQ(zip.names(), std::vector<String>{u"facePhoto.xml"});

    for (uint32_t id = 64600; id <= 64607; ++id) {
        ZIPReader font(u"/" + CharacterSet::FromUTF8(std::to_string(id)));
        ASSERT_TRUE(font.isOpened()) << id;
        // Must hold before names()[0] is read below, so this is an ASSERT and ends the test on
        // failure.
        ASSERT_EQ(font.count(), 1u) << id;
        EXPECT_TRUE(font.names()[0].endsWith(u".ttf")) << id;
    }

    test::LogCapture log;
    // `zip` still holds the archive from /64040 here, so the next check also shows that a failed
    // open does not keep the earlier one.
    EXPECT_FALSE(zip.open(u"/99999"));
    EXPECT_FALSE(zip.isOpened());
}

TEST(ZIPReaderOpen, BadInputFailsCleanly) {
    test::TempDir dir;
    const Bytes good = MakeZip(kTree);
    // The end-of-central-directory record lies at the end of the archive, so the first half has
    // lost it.
    Bytes truncated(good.begin(), good.begin() + long(good.size() / 2));
    Bytes garbage(300, 0xA5);
    // A bare end-of-central-directory record: a valid, empty archive.
    Bytes emptyArchive = {'P', 'K', 5, 6};
    // The record has a fixed part of 22 bytes. The zeros after the signature mean no entries, a
    // directory of size 0 and no comment.
    emptyArchive.resize(22, 0);
    Bytes corruptDirectory = good;
    // The central directory starts with "PK\1\2"; break its signature.
    for (size_t i = 0; i + 4 <= corruptDirectory.size(); ++i)
        if (std::memcmp(&corruptDirectory[i], "PK\1\2", 4) == 0) {
            // Turns the first "PK\1\2" into "PK\11\2" in octal. The end record is untouched and
            // still points to this place, where no valid entry is found.
            corruptDirectory[i + 2] = 9;
            break;
        }

    struct Case {
        const char* what;
        std::shared_ptr<IReader> reader;
    } cases[] = {
        {"null reader", nullptr},
        {"reader not open", std::make_shared<ByteArray>()},
        {"zero bytes", Reader(Bytes{})},
        {"garbage", Reader(garbage)},
        {"truncated", Reader(truncated)},
        {"corrupt central directory", Reader(corruptDirectory)},
        {"huge reader", std::make_shared<HugeReader>(INT64_MAX)},
        {"beyond the in-memory limit", std::make_shared<HugeReader>(ZIPReader::MaxInMemorySize + 1)},
        {"negative size", std::make_shared<HugeReader>(-5)},
        {"short read", std::make_shared<HugeReader>(1000)},
    };
    for (auto& c : cases) {
        ZIPReader zip;
        // Each case starts from an open archive; otherwise the checks for a closed reader below
        // would pass without open() having done anything.
        ASSERT_TRUE(zip.open(Reader(good))) << c.what;
        EXPECT_FALSE(zip.open(c.reader)) << c.what;
        // The earlier archive was closed before the new one was tried.
        EXPECT_FALSE(zip.isOpened()) << c.what;
        EXPECT_EQ(zip.count(), 0u) << c.what;
        EXPECT_FALSE(zip.extractAll(dir / u"out")) << c.what;
    }

    ZIPReader empty;
    // An archive without members opens successfully; a count of 0 alone therefore does not mean
    // failure.
    EXPECT_TRUE(empty.open(Reader(emptyArchive)));
    EXPECT_EQ(empty.count(), 0u);

    // Files: missing, a folder, empty, not a ZIP.
    for (const String& path : {dir / u"missing.zip", dir.str(), WriteFile(dir / u"empty.zip", {}),
                               WriteFile(dir / u"garbage.zip", garbage)}) {
        // A constructor returns no result, so isOpened() is what tells whether the path could be
        // opened.
        ZIPReader zip(path);
        EXPECT_FALSE(zip.isOpened()) << FileSystem::ToNative(path);
    }
}

TEST(ZIPReaderOpen, SecondOpenReplacesTheFirstArchive) {
    ZIPReader zip;
    ASSERT_TRUE(zip.open(Reader(MakeZip(kTree))));
    ASSERT_TRUE(zip.open(Reader(MakeZip({{"other.bin", "x"}}))));
    // The list holds the new member alone: names are replaced, not appended to the four of kTree.
    EXPECT_EQ(zip.names(), std::vector<String>{u"other.bin"});
}

TEST(ZIPReaderNames, Utf8FlagDecidesTheEncoding) {
    const std::string utf8 = "日本語/ファイル.txt";
    const std::string cp932 = "\x93\xfa\x96\x7b.txt";  // 日本.txt in code page 932, no UTF-8 flag
    const std::string longName(600, 'n');
    ZIPReader zip;
    // ZIP_FL_ENC_CP437 makes libzip store the second name's bytes without the UTF-8 flag, while
    // ZIP_FL_ENC_UTF_8 marks the first. The reader is expected to decode unflagged names as code
    // page 932.
    ASSERT_TRUE(zip.open(Reader(MakeZip({{utf8, "a", ZIP_FL_ENC_UTF_8},
                                         {cp932, "b", ZIP_FL_ENC_CP437},
                                         {longName, "c"}}))));
    const auto names = zip.names();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], u"日本語/ファイル.txt");
    EXPECT_EQ(names[1], u"日本.txt");
    // Cut to 511 bytes.
    EXPECT_EQ(names[2], String(511, u'n'));
}

TEST(ZIPReaderExtract, OneMember) {
    test::TempDir dir;
    ZIPReader zip;
    ASSERT_TRUE(zip.open(Reader(MakeZip(kTree))));

    // Indexes run from 0 to 3 here, so count() is the first one out of range.
    EXPECT_FALSE(zip.extract(zip.count(), dir.str()));
    EXPECT_FALSE(ZIPReader().extract(0, dir.str()));

    // No trailing "/" on the folder; the member's own name, with its folders.
    ASSERT_TRUE(zip.extract(2, dir / u"out"));
    EXPECT_EQ(ReadText(dir.path() / "out/docs/a/b/deep.txt"), "deep contents");

    // A given name replaces the member's.
    ASSERT_TRUE(zip.extract(0, dir / u"named/", u"a.ttf"));
    EXPECT_EQ(ReadText(dir.path() / "named/a.ttf"), "hello");

    // A folder entry becomes a folder; an existing file is replaced.
    ASSERT_TRUE(zip.extract(3, dir / u"out"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "out/empty"));
    // Same target as the earlier "named/", this time without the trailing "/". The listing must
    // show one file, so both spellings lead to the same folder and no temporary remains.
    ASSERT_TRUE(zip.extract(0, dir / u"named", u"a.ttf"));
    EXPECT_EQ(Listing(dir.path() / "named"), std::vector<std::string>{"a.ttf"});

    // A target that is an existing folder cannot take a file; nothing is left behind.
    fs::create_directories(dir.path() / "busy/readme.txt");
    // Here readme.txt is itself a folder, bearing the name the member would be written under.
    EXPECT_FALSE(zip.extract(0, dir / u"busy"));
    EXPECT_EQ(Listing(dir.path() / "busy"), std::vector<std::string>{"readme.txt"});
}

TEST(ZIPReaderExtract, AllMembersKeepTheFolders) {
    test::TempDir dir;
    ZIPReader zip;
    ASSERT_TRUE(zip.open(Reader(MakeZip(kTree))));
    ASSERT_TRUE(zip.extractAll(dir / u"all/sub"));
    // docs/a and docs/a/b appear although the archive has no entries for them, and "empty" comes
    // from its folder entry alone.
    EXPECT_EQ(Listing(dir.path() / "all/sub"),
              (std::vector<std::string>{"docs", "docs/a", "docs/a/b", "docs/a/b/deep.txt", "empty", "readme.txt"}));
    EXPECT_EQ(ReadText(dir.path() / "all/sub/readme.txt"), "hello");
    EXPECT_EQ(ReadText(dir.path() / "all/sub/docs/a/b/deep.txt"), "deep contents");
}

TEST(ZIPReaderExtract, FailedMemberDoesNotStopTheOthers) {
    test::TempDir dir;
    // Stored uncompressed below, so that this text can be found in the archive's bytes.
    const std::string damaged = "DAMAGED-MEMBER-CONTENTS-0123456789";
    Bytes bytes = MakeZip({{"first.txt", "1"},
                           {"blocked/inside.txt", "2"},
                           {"crc.txt", damaged, ZIP_FL_ENC_GUESS, false, true},
                           {"last.txt", "3"}});
    // Damage the stored data of crc.txt so that its CRC no longer holds.
    auto at = std::search(bytes.begin(), bytes.end(), damaged.begin(), damaged.end());
    ASSERT_NE(at, bytes.end());
    // Changes the fourth character from 'A' (0x41) to 'a' (0x61). The length stays the same, so
    // sizes and offsets in the archive still hold and just the CRC disagrees.
    at[3] ^= 0x20;
    // "blocked" exists as a file, so nothing can be written below it.
    fs::create_directories(dir.path() / "out");
    std::ofstream(dir.path() / "out/blocked") << "x";

    ZIPReader zip;
    ASSERT_TRUE(zip.open(Reader(bytes)));
    test::LogCapture log;
    // The result is false as soon as one member fails, even though the others are extracted.
    EXPECT_FALSE(zip.extractAll(dir / u"out"));
    // The good members arrived; the damaged one left neither a file nor a temporary.
    EXPECT_EQ(Listing(dir.path() / "out"), (std::vector<std::string>{"blocked", "first.txt", "last.txt"}));
    // Extracting the damaged member alone fails too and leaves the files already there in place.
    EXPECT_FALSE(zip.extract(2, dir / u"out"));
    EXPECT_EQ(Listing(dir.path() / "out"), (std::vector<std::string>{"blocked", "first.txt", "last.txt"}));
}

TEST(ZIPReaderExtract, NamesLeavingTheFolderAreRefused) {
    struct Case {
        const char16_t* name;
        bool safe;
    } cases[] = {
        {u"a.txt", true},          {u"a/b/c.txt", true},       {u"./a.txt", true},
        {u"a..b/..c", true},       {u"dir/", true},            {u"../a.txt", false},
        {u"..", false},            {u"a/../../b.txt", false},  {u"a\\..\\..\\b.txt", false},
        {u"a/..", false},          {u"/etc/passwd", false},    {u"\\server\\x", false},
        {u"C:/x.txt", false},      {u"c:x.txt", false},        {u"", false},
    };
    // Just a whole component ".." is refused, so "a..b/..c" passes, while "a/.." is refused
    // although it would not climb above the folder. Backslashes count as separators, and drive
    // prefixes are refused on every platform.
    for (const auto& c : cases) EXPECT_EQ(ZIPReader::IsSafeMemberName(c.name), c.safe) << CharacterSet::ToUTF8(StringView(c.name));

    test::TempDir dir;
    // Lies inside the temporary folder but outside "out", so a file written there would show up in
    // the listing below.
    const std::string absolute = dir.path().string() + "/absolute.txt";
    ZIPReader zip;
    ASSERT_TRUE(zip.open(Reader(MakeZip({{"../escaped.txt", "evil"},
                                         {absolute, "evil"},
                                         {"a/../../escaped2.txt", "evil"},
                                         {"fine.txt", "good"}}))));
    // Names are judged at extraction, not on opening: all four members are listed.
    ASSERT_EQ(zip.count(), 4u);
    EXPECT_FALSE(zip.extractAll(dir / u"out"));
    EXPECT_FALSE(zip.extract(0, dir / u"out"));
    EXPECT_FALSE(zip.extract(1, dir / u"out"));
    // Lists the parent of "out" on purpose: "a/../../escaped2.txt" below "out" would resolve to
    // escaped2.txt right here, beside "out".
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"out", "out/fine.txt"}));
    // Under a name the caller chooses, the member's contents may be taken.
    ASSERT_TRUE(zip.extract(0, dir / u"out", u"renamed.txt"));
    EXPECT_EQ(ReadText(dir.path() / "out/renamed.txt"), "evil");
}

}  // namespace
}  // namespace pex
