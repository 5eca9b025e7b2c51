/*
 * Checks the archive reader against an embedded archive and against images built here byte by
 * byte. MakeArchive writes a header, an index of records and the data without checking them, so
 * the same helper makes good and damaged archives; IndexSize tells where the data begins. Opening
 * an archive reads the index, and load then gives a reader limited to one member's range. Those
 * readers share the archive's stream but each keeps its own position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/ByteArray.hpp"
#include "core/FileArchive.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first: 0x01020304 is written as 04 03 02 01.
void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutU64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The offset counts from the start of the archive, not from the end of the index. A nameLength
// other than the default is written as it stands, so a record can claim a longer name than it has.
struct Record {
    std::u16string name;
    uint64_t size;
    uint64_t offset;
    uint32_t nameLength = UINT32_MAX;  // the name's own length unless set
};

// An archive image: header, the records as given (no checks), then `data`.
Bytes MakeArchive(const std::vector<Record>& records, const Bytes& data = {}, uint32_t version = 0,
                  int32_t count = -1) {
    Bytes b{'P', 'X', 'A', 'F'};
    // The header takes 24 bytes: magic, version and count of 4 bytes each, then 12 zero bytes.
    PutU32(b, version);
    // A negative count means the true number of records; another value lets the header promise
    // more than there are.
    PutU32(b, count < 0 ? uint32_t(records.size()) : uint32_t(count));
    b.resize(b.size() + 12, 0);
    for (const Record& r : records) {
        // The fixed part of a record is 4 + 4 + 8 + 8 = 24 bytes, followed by the name at two
        // bytes a character, low byte first, with no terminator.
        PutU32(b, 0);
        PutU32(b, r.nameLength == UINT32_MAX ? uint32_t(r.name.size()) : r.nameLength);
        PutU64(b, r.size);
        PutU64(b, r.offset);
        for (char16_t c : r.name) b.push_back(uint8_t(c & 0xFF)), b.push_back(uint8_t(c >> 8));
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Must agree with MakeArchive's layout. For the two five-letter names of TwoMembers it gives 24 +
// 2 * (24 + 10) = 92, so their data starts at 92 and 192.
uint64_t IndexSize(const std::vector<Record>& records) {
    uint64_t size = 24;
    for (const Record& r : records) size += 24 + 2 * r.name.size();
    return size;
}

std::shared_ptr<IReader> Reader(const Bytes& bytes) { return std::make_shared<ByteArray>(bytes.data(), int64_t(bytes.size())); }

std::string ReadAll(IReader& r) {
    std::string s(size_t(r.size()), '\0');
    // Cut to what one read delivered, so a short read shows up as a shorter string.
    s.resize(size_t(r.read(s.data(), int64_t(s.size()))));
    return s;
}

// An archive of "a.bin" (100 bytes 'a'...) and "b.bin" (20 bytes 'b'...).
class TwoMembers : public ::testing::Test {
protected:
    void SetUp() override {
        // The offsets can be filled in afterwards because the index size depends on the names
        // alone.
        std::vector<Record> records = {{u"a.bin", 100, 0}, {u"b.bin", 20, 0}};
        const uint64_t base = IndexSize(records);
        records[0].offset = base;
        records[1].offset = base + 100;
        Bytes data;
        // a.bin repeats the capitals A to Z and b.bin runs from a to t, so a character tells both
        // the member and the position within it.
        for (int i = 0; i < 100; ++i) data.push_back(uint8_t('A' + i % 26));
        for (int i = 0; i < 20; ++i) data.push_back(uint8_t('a' + i));
        bytes_ = MakeArchive(records, data);
        ASSERT_TRUE(archive_.open(Reader(bytes_)));
    }
    Bytes bytes_;
    FileArchive archive_;
};

TEST(FileArchiveEmbedded, HoldsTheTwelveEngineTextures) {
    FileArchive archive(u"/64080");
    ASSERT_TRUE(archive.isOpened());
    const std::vector<std::pair<FilePath, uint32_t>> expected = {
        {u"engine_textures/box-shadow128.png", 128}, {u"engine_textures/box-shadow16.png", 16},
        {u"engine_textures/box-shadow256.png", 256}, {u"engine_textures/box-shadow32.png", 32},
        {u"engine_textures/box-shadow64.png", 64},   {u"engine_textures/box-shadow8.png", 8},
        {u"engine_textures/circle128.png", 128},     {u"engine_textures/circle16.png", 16},
        {u"engine_textures/circle32.png", 32},       {u"engine_textures/circle4.png", 4},
        {u"engine_textures/circle64.png", 64},       {u"engine_textures/circle8.png", 8},
    };
    std::vector<FilePath> names;
    for (const auto& e : expected) names.push_back(e.first);
    // The names come in character order, not by number: "128" stands before "16".
    EXPECT_EQ(archive.names(), names);

    for (const auto& [name, side] : expected) {
        ArchivedFileReader r = archive.load(name);
        ASSERT_TRUE(r.isOpened());
        const std::string png = ReadAll(r);
        // The 8-byte signature is followed by the IHDR chunk's length and type, so the width is at
        // 16 and the height at 20, ending at byte 24.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // IHDR width and height, big-endian.
        const auto be32 = [&](size_t at) {
            // The casts to uint8_t stop a byte of 0x80 or more from being sign-extended where char
            // is signed.
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), side) << CharacterSet::ToUTF8(name);
        EXPECT_EQ(be32(20), side) << CharacterSet::ToUTF8(name);
    }
}

// The shadow's falloff, sampled every 8 pixels from the left edge of the
// middle row of the largest image to its centre; the middle column from the
// top and the right half of the row fall off the same way.
TEST(FileArchiveEmbedded, BoxShadowFallsOffAsDrawn) {
    // Steps of 8 from 0 to the centre at 128 make 17 samples.
    const uint8_t profile[17] = {0, 4, 9, 16, 24, 33, 45, 58, 74, 91, 111, 132, 155, 179, 205, 232, 255};
    FileArchive archive(u"/64080");
    ArchivedFileReader r = archive.load(u"engine_textures/box-shadow256.png");
    ASSERT_TRUE(r.isOpened());
    const Image image(r);
    ASSERT_EQ(image.width(), 256u);
    ASSERT_EQ(image.height(), 256u);
    for (uint32_t k = 0; k <= 16; ++k) {
        SCOPED_TRACE(k * 8);
        // The colour is white throughout; the shadow lies in the alpha alone.
        EXPECT_EQ(image(k * 8, 128), Color(255, 255, 255, profile[k]));
        EXPECT_EQ(image(128, k * 8).a, profile[k]);
        // For k = 0 the mirrored column would be 256, one past the last pixel. For k = 1 it is
        // 248, which must match column 8.
        if (k > 0) {
            EXPECT_EQ(image(256 - k * 8, 128).a, profile[k]);
        }
    }
}

TEST(FileArchiveLoad, NamesAreMatchedInLowerCase) {
    test::LogCapture log;
    FileArchive archive(u"/64080");
    // Only the requested name is lowered; the stored one is already in lower case.
    ArchivedFileReader r = archive.load(u"Engine_Textures/Circle64.png");
    EXPECT_TRUE(r.isOpened());
    EXPECT_GT(r.size(), 0);

    // Stored names are used as read: an upper-case stored name is never found.
    FileArchive upper(Reader(MakeArchive({{u"UP.txt", 0, 0}})));
    ASSERT_TRUE(upper.isOpened());
    EXPECT_FALSE(upper.load(u"UP.txt").isOpened());
    EXPECT_TRUE(log.contains(LogLevel::fail, u"アーカイブされたファイル \"UP.txt\" が見つかりません。"));
}

TEST(FileArchiveLoad, MissingMemberLogsAndGivesAnEmptyReader) {
    FileArchive archive(u"/64080");
    test::LogCapture log;
    ArchivedFileReader r = archive.load(u"missing.png");
    EXPECT_TRUE(log.contains(LogLevel::fail, u"アーカイブされたファイル \"missing.png\" が見つかりません。"));
    EXPECT_FALSE(r.isOpened());
    char buffer[8];
    EXPECT_EQ(r.read(buffer, 8), 0);
    EXPECT_EQ(r.read(buffer, 0, 8), 0);
    EXPECT_EQ(r.lookahead(buffer, 8), 0);
    EXPECT_EQ(r.lookahead(buffer, 0, 8), 0);
    EXPECT_EQ(r.size(), 0);
    EXPECT_EQ(r.getPos(), 0);
    // Even position 0 is refused, although getPos reports 0: an empty reader has no position to
    // set.
    EXPECT_FALSE(r.setPos(0));
    EXPECT_EQ(r.skip(5), 0);
    EXPECT_FALSE(r.supportsLookahead());
}

TEST(FileArchiveOpen, DamagedArchivesAreRefusedWithTheirLine) {
    const Bytes good = MakeArchive({{u"x", 1, 0}, {u"y", 1, 0}});
    Bytes badMagic = good;
    badMagic[3] = 'G';
    // The header, the whole first record with its two-byte name, and 10 of the 24 fixed bytes of
    // the second.
    Bytes truncatedRecord(good.begin(), good.begin() + 24 + 24 + 2 + 10);
    // Loses the second byte of "y", the last character in the index.
    Bytes truncatedName(good.begin(), good.end() - 1);

    struct Case {
        const char* what;
        Bytes bytes;
        // The number of the message expected in the log, turned into text by Logger::MessageText.
        uint32_t line;
    } cases[] = {
        {"short header", Bytes(good.begin(), good.begin() + 10), 33},
        {"magic", badMagic, 34},
        {"version 1", MakeArchive({}, {}, 1), 35},
        {"truncated record", truncatedRecord, 36},
        {"count beyond the records", MakeArchive({{u"x", 1, 0}}, {}, 0, 1000), 36},
        {"second name of 5000 units", MakeArchive({{u"x", 1, 0}, {u"y", 1, 0, 5000}}), 37},
        {"truncated name", truncatedName, 37},
    };
    for (auto& c : cases) {
        test::LogCapture log;
        // Opened with good data first, so that a failed open must also discard the earlier index.
        FileArchive archive(Reader(good));
        ASSERT_TRUE(archive.isOpened()) << c.what;
        EXPECT_FALSE(archive.open(Reader(c.bytes))) << c.what;
        EXPECT_FALSE(archive.isOpened()) << c.what;
        auto lines = log.lines();
        // Exactly one message, so reading stops at the first fault found.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].level, int32_t(LogLevel::fail)) << c.what;
        EXPECT_EQ(lines[0].text, Logger::MessageText(c.line)) << c.what;
        // An archive that failed gives empty readers without a message.
        EXPECT_FALSE(archive.load(u"x").isOpened()) << c.what;
        EXPECT_TRUE(archive.names().empty()) << c.what;
        EXPECT_EQ(log.lines().size(), 1u) << c.what;
    }

    test::LogCapture log;
    FileArchive closed(std::make_shared<ByteArray>());
    EXPECT_FALSE(closed.isOpened());
    EXPECT_FALSE(FileArchive(std::shared_ptr<IReader>()).isOpened());
    // An unopened or null reader is not a damaged archive: it leaves the archive closed without a
    // message.
    EXPECT_TRUE(log.lines().empty());
}

TEST(FileArchiveOpen, FileOnDiskAndDuplicateNames) {
    test::TempDir dir;
    // The first record of a name wins.
    std::vector<Record> records = {{u"dup.txt", 3, 0}, {u"dup.txt", 2, 0}, {u"", 0, 0}};
    // The index takes 24 + 38 + 38 + 24 = 124 bytes, so the data starts at 124 for the first
    // record and 127 for the second.
    records[0].offset = IndexSize(records);
    records[1].offset = records[0].offset + 3;
    const Bytes data = MakeArchive(records, {'o', 'n', 'e', 't', 'w'});
    const String path = dir / u"archive.pxaf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // archive opens it.
    std::ofstream(FileSystem::ToNative(path), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

    FileArchive archive(path);
    ASSERT_TRUE(archive.isOpened());
    // A duplicate name is listed once, and an empty name is accepted like any other.
    EXPECT_EQ(archive.names(), (std::vector<FilePath>{u"", u"dup.txt"}));
    ArchivedFileReader r = archive.load(u"dup.txt");
    EXPECT_EQ(ReadAll(r), "one");
}

TEST(FileArchiveOpen, RangesAreClampedToTheStream) {
    const std::vector<Record> records = {
        {u"beyond", 10, 1ull << 40},
        {u"negative-offset", 10, 0x8000000000000005ull},
        {u"negative-size", 0xFFFFFFFFFFFFFFFFull, 50},
        {u"overflowing", 0x8000000000000000ull, 0x8000000000000000ull},
        {u"tail", 1000, 60},
    };
    const Bytes bytes = MakeArchive(records, Bytes(200, 'z'));
    // The five names have 49 characters, so the index takes 24 + 120 + 98 = 242 bytes and the
    // total is 442. Then "tail" is cut from 1000 to 382 bytes, and the size of all ones gives the
    // 392 bytes from offset 50 to the end.
    const int64_t total = int64_t(bytes.size());
    FileArchive archive(Reader(bytes));
    ASSERT_TRUE(archive.isOpened());
    struct Case {
        const char16_t* name;
        int64_t size;
    } cases[] = {{u"beyond", 0}, {u"negative-offset", 0}, {u"negative-size", total - 50}, {u"overflowing", 0}, {u"tail", total - 60}};
    for (auto& c : cases) {
        ArchivedFileReader r = archive.load(c.name);
        EXPECT_EQ(r.size(), c.size) << CharacterSet::ToUTF8(StringView(c.name));
        EXPECT_EQ(int64_t(ReadAll(r).size()), c.size) << CharacterSet::ToUTF8(StringView(c.name));
        // skip returns the new position, held between 0 and the size. The extreme arguments would
        // overflow a plain addition to the current position.
        EXPECT_EQ(r.skip(INT64_MAX), c.size);
        EXPECT_EQ(r.skip(INT64_MIN), 0);
    }
    ArchivedFileReader tail = archive.load(u"tail");
    std::string head(4, '\0');
    ASSERT_EQ(tail.read(head.data(), 4), 4);
    // Offset 60 lies inside the index, so these are index bytes and not 'z': a member's range may
    // cover any part of the stream.
    EXPECT_EQ(std::memcmp(head.data(), bytes.data() + 60, 4), 0);
}

TEST_F(TwoMembers, MemberReaderPositions) {
    ArchivedFileReader a = archive_.load(u"a.bin");
    ASSERT_TRUE(a.isOpened());
    EXPECT_TRUE(a.supportsLookahead());
    EXPECT_EQ(a.size(), 100);

    std::string buffer(150, '\0');
    // A request past the end is cut to what is left and is not an error.
    EXPECT_EQ(a.read(buffer.data(), 150), 100);
    EXPECT_EQ(buffer.substr(0, 3), "ABC");
    EXPECT_EQ(a.getPos(), 100);
    EXPECT_EQ(a.read(buffer.data(), 10), 0);

    // The position just after the last byte is valid; a refused setPos leaves the position as it
    // was.
    EXPECT_TRUE(a.setPos(100));
    EXPECT_FALSE(a.setPos(101));
    EXPECT_FALSE(a.setPos(-1));
    EXPECT_EQ(a.getPos(), 100);
    // The result is the new position, not the distance moved: from 100 back to 0, on to 30, then
    // held at 100.
    EXPECT_EQ(a.skip(-500), 0);
    EXPECT_EQ(a.skip(30), 30);
    EXPECT_EQ(a.skip(500), 100);

    // A read or lookahead at a position leaves the member's position alone.
    ASSERT_TRUE(a.setPos(10));
    // The arguments are the position, then the length. Only 5 bytes remain from 95, and 95 % 26 =
    // 17 gives the letter R.
    EXPECT_EQ(a.read(buffer.data(), 95, 10), 5);
    EXPECT_EQ(buffer.substr(0, 5), "RSTUV");
    // A position outside 0 to 100 reads nothing.
    EXPECT_EQ(a.read(buffer.data(), 101, 10), 0);
    EXPECT_EQ(a.read(buffer.data(), -1, 10), 0);
    EXPECT_EQ(a.lookahead(buffer.data(), 0, 2), 2);
    EXPECT_EQ(buffer.substr(0, 2), "AB");
    EXPECT_EQ(a.getPos(), 10);
    // Without a position argument, lookahead starts at the current one: 10 is the letter K. The
    // read after it must return the same three letters and move on to 13.
    EXPECT_EQ(a.lookahead(buffer.data(), 3), 3);
    EXPECT_EQ(buffer.substr(0, 3), "KLM");
    EXPECT_EQ(a.getPos(), 10);
    EXPECT_EQ(a.read(buffer.data(), 3), 3);
    EXPECT_EQ(buffer.substr(0, 3), "KLM");
    EXPECT_EQ(a.getPos(), 13);
    EXPECT_EQ(a.read(buffer.data(), -4), 0);
}

// Each read has to place the shared stream at its own member's position first; otherwise one
// reader would continue where the other stopped.
TEST_F(TwoMembers, ReadersTakeTurnsOnTheSharedStream) {
    ArchivedFileReader a = archive_.load(u"a.bin");
    ArchivedFileReader b = archive_.load(u"B.BIN");
    std::string got;
    char c;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(a.read(&c, 1), 1);
        got += c;
        ASSERT_EQ(b.read(&c, 1), 1);
        got += c;
    }
    EXPECT_EQ(got, "AaBbCcDd");

    // Member readers keep the stream alive after the archive is gone.
    archive_ = FileArchive();
    ASSERT_TRUE(b.isOpened());
    // Four letters were taken in the loop, so b goes on with its fifth.
    EXPECT_EQ(b.read(&c, 1), 1);
    EXPECT_EQ(c, 'e');
}

}  // namespace
}  // namespace pex
