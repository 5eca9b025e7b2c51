/*
 * Tests the byte streams: readers over files, embedded resources and memory, and writers to files
 * and memory. One parameterised suite runs the same checks on three readers that hold identical
 * bytes, and names the places where a file behaves differently. The other tests cover opening,
 * ownership shared between copies, sizes beyond 32 bits, the writer's buffer and the reporting of
 * failures. Results are checked from outside through small helpers that read or measure the file
 * independently of the classes under test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/BinaryReader.hpp"
#include "core/BinaryWriter.hpp"
#include "core/ByteArray.hpp"
#include "core/FileSystem.hpp"
#include "core/MemoryWriter.hpp"
#include "core/Resource.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;

// Gives an empty string for a missing file as well as for an empty one; SizeOnDisk tells the two
// apart.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier contents. The temporary stream closes at the end of the statement, so the bytes
// have left its buffer on return.
void WriteFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// Asks the system for the size, so bytes still held in a BinaryWriter's buffer do not count. A
// missing file gives -1.
int64_t SizeOnDisk(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// ---------------------------------------------------------------------------
// The three readers over the same bytes: the catalogue resource, a file with
// its contents, and a ByteArray of them.

enum class Source { resource, file, memory };

// reader is declared last and therefore destroyed first, while dir and the file in it still exist.
struct ReaderFixture {
    std::span<const uint8_t> expected;
    test::TempDir dir;
    std::shared_ptr<IReader> reader;
};

std::unique_ptr<ReaderFixture> MakeReader(Source source) {
    auto f = std::make_unique<ReaderFixture>();
    // Dereferenced unchecked: these tests need resource 64000 to be embedded. The span looks at
    // the embedded bytes and copies nothing.
    f->expected = *FindEmbeddedResource(64000);
    switch (source) {
        case Source::resource:
            f->reader = std::make_shared<BinaryReader>(u"/64000");
            break;
        case Source::file: {
            const FilePath path = f->dir / u"catalogue.bin";
            // Written before the reader opens it; f->dir and f->dir.path() name the same directory
            // in the two path types.
            WriteFile(f->dir.path() / "catalogue.bin", std::string(f->expected.begin(), f->expected.end()));
            f->reader = std::make_shared<BinaryReader>(path);
            break;
        }
        case Source::memory:
            f->reader = std::make_shared<ByteArray>(f->expected.data(), int64_t(f->expected.size()));
            break;
    }
    return f;
}

class ReaderTest : public ::testing::TestWithParam<Source> {};

TEST_P(ReaderTest, ReadsToTheEndAndThenNothing) {
    auto f = MakeReader(GetParam());
    IReader& r = *f->reader;
    const int64_t size = int64_t(f->expected.size());
    ASSERT_TRUE(r.isOpened());
    EXPECT_TRUE(r.supportsLookahead());
    EXPECT_EQ(r.size(), size);
    EXPECT_EQ(r.getPos(), 0);

    // The 100 spare bytes hold 0xEE, so a read that stores more than it reports would be noticed
    // at the first byte behind the data.
    std::vector<uint8_t> buf(size_t(size) + 100, 0xEE);
    EXPECT_EQ(r.read(buf.data(), 10), 10);
    EXPECT_EQ(r.getPos(), 10);
    EXPECT_EQ(r.read(buf.data() + 10, size), size - 10);  // more than the rest: the rest
    EXPECT_EQ(r.getPos(), size);
    EXPECT_TRUE(std::equal(f->expected.begin(), f->expected.end(), buf.begin()));
    EXPECT_EQ(buf[size_t(size)], 0xEE);
    EXPECT_EQ(r.read(buf.data(), 10), 0);
    EXPECT_EQ(r.getPos(), size);
}

TEST_P(ReaderTest, PositionsAndLookahead) {
    auto f = MakeReader(GetParam());
    IReader& r = *f->reader;
    const int64_t size = r.size();
    const uint8_t* bytes = f->expected.data();

    // The end itself is a valid position; one past it is refused, and a refused setPos leaves the
    // position at 7.
    EXPECT_TRUE(r.setPos(size));
    EXPECT_TRUE(r.setPos(7));
    EXPECT_FALSE(r.setPos(size + 1));
    EXPECT_FALSE(r.setPos(-1));
    EXPECT_EQ(r.getPos(), 7);

    uint8_t buf[8] = {};
    EXPECT_EQ(r.lookahead(buf, 8), 8);
    EXPECT_EQ(std::memcmp(buf, bytes + 7, 8), 0);
    // With three arguments the middle one is the position. Looking ahead there delivers bytes
    // without moving the reader.
    EXPECT_EQ(r.lookahead(buf, 100, 8), 8);
    EXPECT_EQ(std::memcmp(buf, bytes + 100, 8), 0);
    // Eight bytes are asked for but three remain, so the count is 3 and not an error.
    EXPECT_EQ(r.lookahead(buf, size - 3, 8), 3);
    EXPECT_EQ(r.getPos(), 7);

    // A read at a position leaves the position behind what it delivered.
    EXPECT_EQ(r.read(buf, 20, 8), 8);
    EXPECT_EQ(std::memcmp(buf, bytes + 20, 8), 0);
    EXPECT_EQ(r.getPos(), 28);
    EXPECT_EQ(r.read(buf, size - 2, 8), 2);
    EXPECT_EQ(r.getPos(), size);

    // Requests that deliver nothing.
    ASSERT_TRUE(r.setPos(5));
    // Negative counts, a null buffer and negative positions give 0, and the reader stays at 5.
    EXPECT_EQ(r.read(buf, -1), 0);
    EXPECT_EQ(r.read(nullptr, 4), 0);
    EXPECT_EQ(r.lookahead(buf, -4, 4), 0);
    EXPECT_EQ(r.read(buf, -4, 4), 0);
    EXPECT_EQ(r.getPos(), 5);
}

TEST_P(ReaderTest, Skip) {
    auto f = MakeReader(GetParam());
    IReader& r = *f->reader;
    const int64_t size = r.size();
    const bool file = GetParam() == Source::file;

    EXPECT_EQ(r.skip(10), 10);
    // skip returns the new position, not the distance: 10 - 4 = 6.
    EXPECT_EQ(r.skip(-4), 6);
    // Before the start: memory stops at 0, a file refuses and stays.
    EXPECT_EQ(r.skip(-100), file ? 6 : 0);
    EXPECT_EQ(r.getPos(), file ? 6 : 0);
    // Beyond the end: memory stops at the size, a file may go there.
    EXPECT_EQ(r.skip(size + 50), file ? size + 56 : size);
    // The largest possible step back cannot be negated in 64 bits, so the limits must be worked
    // out without doing so. A file refuses it and stays at 6 + size + 50; memory stops at 0.
    EXPECT_EQ(r.skip(INT64_MIN), file ? size + 56 : 0);
}

TEST_P(ReaderTest, CopiesShareThePosition) {
    auto f = MakeReader(GetParam());
    uint8_t buf[4];
    std::shared_ptr<IReader> copy;
    // IReader is just the interface, so the concrete type is needed to make the copy.
    if (auto* b = dynamic_cast<BinaryReader*>(f->reader.get()))
        copy = std::make_shared<BinaryReader>(*b);
    else
        copy = std::make_shared<ByteArray>(*dynamic_cast<ByteArray*>(f->reader.get()));
    // Four bytes through either handle move both, first to 4 and then to 8.
    f->reader->read(buf, 4);
    EXPECT_EQ(copy->getPos(), 4);
    copy->read(buf, 4);
    EXPECT_EQ(f->reader->getPos(), 8);
    // The first handle may go; the copy keeps the source open.
    f->reader.reset();
    EXPECT_TRUE(copy->isOpened());
    EXPECT_EQ(copy->read(buf, 4), 4);
}

INSTANTIATE_TEST_SUITE_P(Sources, ReaderTest, ::testing::Values(Source::resource, Source::file, Source::memory),
                         [](const auto& info) {
                             // Gives the instances readable names in place of index numbers.
                             switch (info.param) {
                                 case Source::resource: return std::string("Resource");
                                 case Source::file: return std::string("File");
                                 default: return std::string("ByteArray");
                             }
                         });

// ---------------------------------------------------------------------------

TEST(BinaryReader, OpenFailuresAreLoggedAndLeaveItClosed) {
    test::TempDir dir;
    test::LogCapture log;
    // line is the number of the expected text in the message catalogue: 17 for a missing resource,
    // 14 for the other paths.
    const struct {
        String path;
        int line;
    } cases[] = {
        {dir / u"missing.bin", 14},
        {dir.str(), 14},  // a directory is not a file to read
        {u"", 14},
        {u"/64999", 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(c.path));
        log.clear();
        BinaryReader r(c.path);
        EXPECT_FALSE(r.isOpened());
        EXPECT_EQ(r.size(), 0);
        uint8_t b = 0;
        EXPECT_EQ(r.read(&b, 1), 0);
        EXPECT_EQ(r.skip(1), 0);
        // Position 0 would suit a size of 0, but a reader with no source refuses it too.
        EXPECT_FALSE(r.setPos(0));
        // One line from the failed open; the calls on the closed reader add none.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(LogLevel::fail, FormatPlaceholders(Logger::MessageText(uint32_t(c.line)), c.path)));
    }
}

TEST(BinaryReader, NamedPipesNeverBlock) {
    test::TempDir dir;
    test::LogCapture log;
    // Opening a pipe normally waits for the other end, which would hang the test here, as nothing
    // else opens it.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Without a writer the reader opens and finds nothing.
    BinaryReader r(dir / u"fifo");
    EXPECT_TRUE(r.isOpened());
    EXPECT_EQ(r.size(), 0);
    uint8_t b = 0;
    EXPECT_EQ(r.read(&b, 1), 0);
    // Must come before the writer: while a reader is open, the pipe could be opened for writing.
    r.close();
    // Without a reader the writer fails at once.
    BinaryWriter w(dir / u"fifo");
    EXPECT_FALSE(w.isOpened());
    EXPECT_TRUE(log.contains(LogLevel::fail, u"BinaryWriter \"" + (dir / u"fifo") + u"\" のオープンに失敗しました。"));
}

TEST(BinaryReader, ReadAllRangesAndClose) {
    test::TempDir dir;
    WriteFile(dir.path() / "f", "0123456789");
    BinaryReader r(dir / u"f");
    ASSERT_TRUE(r.isOpened());
    EXPECT_EQ(r.path(), dir / u"f");

    const ByteArray all = r.readAll();
    EXPECT_TRUE(all.isOpened());
    EXPECT_EQ(std::string(all.bytes().begin(), all.bytes().end()), "0123456789");

    // Position 6 of 10 leaves four bytes, so the result is cut to those and the reader moves to
    // the end.
    const ByteArray part = r.read(int64_t(6), 100);
    EXPECT_TRUE(part.isOpened());
    EXPECT_EQ(std::string(part.bytes().begin(), part.bytes().end()), "6789");
    EXPECT_EQ(r.getPos(), 10);
    // Beyond the end the result is a closed ByteArray, unlike a short read, which gives an open
    // one.
    EXPECT_FALSE(r.read(int64_t(11), 1).isOpened());

    // Reopening another source replaces the first.
    ASSERT_TRUE(r.open(u"/64000"));
    EXPECT_EQ(r.size(), int64_t(FindEmbeddedResource(64000)->size()));
    // Closing also clears the size and the path.
    r.close();
    EXPECT_FALSE(r.isOpened());
    EXPECT_EQ(r.size(), 0);
    EXPECT_TRUE(r.path().empty());
    r.close();  // closing twice does nothing
}

TEST(BinaryReader, SizesAndRequestsBeyond4GiB) {
    test::TempDir dir;
    const fs::path path = dir.path() / "sparse";
    // Needs more than 32 bits; the low 32 bits alone would give 64.
    const int64_t size = (int64_t(4) << 30) + 64;
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file without writing the gap, so on a file system with sparse files it takes
        // hardly any space. Just the last 16 bytes are written.
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(pwrite(fd, "tail-marker-0123", 16, size - 16), 16);
        close(fd);
    }
    BinaryReader r(dir / u"sparse");
    ASSERT_EQ(r.size(), size);
    ASSERT_TRUE(r.setPos(size - 16));
    EXPECT_EQ(r.getPos(), size - 16);

    // A request of 4 GiB + 8 must not be cut to its low 32 bits (8): the 16
    // bytes that remain are all delivered. The buffer is address space only.
    const size_t span = size_t(1) << 33;
    void* big = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    const int64_t request = (int64_t(1) << 32) + 8;
    EXPECT_EQ(r.read(big, request), 16);
    EXPECT_EQ(std::memcmp(big, "tail-marker-0123", 16), 0);
    // The read above has reached the end, so this and the next call name their position
    // themselves.
    EXPECT_EQ(r.lookahead(big, size - 16, request), 16);
    EXPECT_EQ(r.read(big, size - 16, request), 16);
    munmap(big, span);
}

// ---------------------------------------------------------------------------

TEST(ByteArray, Construction) {
    const uint8_t bytes[] = {1, 2, 3};
    ByteArray a;
    EXPECT_FALSE(a.isOpened());
    EXPECT_EQ(a.size(), 0);
    EXPECT_TRUE(a.create(bytes, 3));
    EXPECT_TRUE(a.isOpened());
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a.data()[2], 3);

    // Moves off 0, so that the check below can show that a failed create resets the position.
    a.skip(2);
    // A failed create does not keep the three old bytes; the array ends up closed and empty.
    EXPECT_FALSE(a.create(nullptr, 3));
    EXPECT_FALSE(a.isOpened());
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.getPos(), 0);
    EXPECT_FALSE(a.create(bytes, -1));

    Array<uint8_t> moved{9, 8, 7, 6};
    // Remembered before the move, to see that b holds the same memory.
    const uint8_t* storage = moved.data();
    const ByteArray b(std::move(moved));
    EXPECT_TRUE(b.isOpened());
    EXPECT_EQ(b.data(), storage);  // taken over, not copied
    // Made from an empty array it is open with no bytes, whereas a default-constructed ByteArray
    // is closed.
    const ByteArray empty(Array<uint8_t>{});
    EXPECT_TRUE(empty.isOpened());
}

TEST(ByteArray, Save) {
    test::TempDir dir;
    const uint8_t bytes[] = {'a', 'b', 'c'};
    const ByteArray a(bytes, 3);
    // Longer than the new contents, so leftover bytes would show if the file were not truncated.
    WriteFile(dir.path() / "out", "previous longer contents");
    EXPECT_TRUE(a.save(dir / u"out"));
    EXPECT_EQ(ReadFile(dir.path() / "out"), "abc");
    // The missing folders are created on the way.
    EXPECT_TRUE(a.save(dir / u"new/folder/out"));
    EXPECT_EQ(ReadFile(dir.path() / "new" / "folder" / "out"), "abc");
    // A ByteArray that was never opened still saves, as an empty file.
    EXPECT_TRUE(ByteArray().save(dir / u"empty"));
    EXPECT_EQ(SizeOnDisk(dir.path() / "empty"), 0);
}

TEST(ByteArray, SaveReportsFailures) {
    test::TempDir dir;
    test::LogCapture log;
    const uint8_t bytes[] = {'a', 'b', 'c'};
    const ByteArray a(bytes, 3);

    // The buffered bytes only meet the full device at close: still a failure.
    EXPECT_FALSE(a.save(u"/dev/full"));
    // A failed write shows in the result alone; a failed open, as below, is also logged.
    EXPECT_TRUE(log.lines().empty());

    WriteFile(dir.path() / "plain", "x");
    // plain is a file, so no folder of that name can be made and the open must fail.
    const FilePath below = dir / u"plain/out";
    EXPECT_FALSE(a.save(below));
    EXPECT_TRUE(log.contains(LogLevel::fail, u"BinaryWriter \"" + below + u"\" のオープンに失敗しました。"));
}

// ---------------------------------------------------------------------------

class BinaryWriterTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // file() and name() give the same file, one for the helpers above and one for the classes
    // under test.
    fs::path file() const { return dir.path() / "w.bin"; }
    FilePath name() const { return dir / u"w.bin"; }
};

TEST_F(BinaryWriterTest, ModesTruncateOrAppend) {
    WriteFile(file(), "abc");
    {
        BinaryWriter w(name(), 1);
        ASSERT_TRUE(w.isOpened());
        // Mode 1 starts at the end of the three existing bytes.
        EXPECT_EQ(w.getPos(), 3);
        EXPECT_EQ(w.write("de", 2), 2u);
        EXPECT_TRUE(w.close());
    }
    EXPECT_EQ(ReadFile(file()), "abcde");
    {
        // Appending still writes where setPos points.
        BinaryWriter w(name(), 1);
        ASSERT_TRUE(w.setPos(1));
        w.write("X", 1);
        EXPECT_TRUE(w.close());
    }
    EXPECT_EQ(ReadFile(file()), "aXcde");
    // Modes other than 1 truncate. Each round finds size 0 although the round before left a z,
    // which its writer's destructor wrote out.
    for (int32_t mode : {0, 2, -1}) {
        BinaryWriter w(name(), mode);
        EXPECT_EQ(w.size(), 0) << mode;
        w.write("z", 1);
    }
    EXPECT_EQ(ReadFile(file()), "z");
}

TEST_F(BinaryWriterTest, BufferIsWrittenOutAsDocumented) {
    BinaryWriter w(name());
    const std::vector<uint8_t> data(70000, 0x5A);

    for (int i = 0; i < 10; ++i) EXPECT_EQ(w.write(data.data(), 100), 100u);
    EXPECT_EQ(SizeOnDisk(file()), 0);  // still in the buffer
    // size() has a side effect: it empties the buffer into the file, so the calls of this test
    // cannot be reordered freely.
    EXPECT_EQ(w.size(), 1000);         // written out before measuring
    EXPECT_EQ(SizeOnDisk(file()), 1000);

    w.write(data.data(), 2);
    EXPECT_EQ(SizeOnDisk(file()), 1000);
    // 2 + 65535 no longer fit: the 2 bytes go out, the 65535 stay buffered.
    EXPECT_EQ(w.write(data.data(), 65535), 65535u);
    EXPECT_EQ(SizeOnDisk(file()), 1002);
    // 65536 bytes go straight to the file, after the buffered ones.
    EXPECT_EQ(w.write(data.data(), 65536), 65536u);
    // Order is kept: 1002 bytes were on disk, the 65535 buffered ones follow, and the 65536 new
    // ones come last.
    EXPECT_EQ(SizeOnDisk(file()), 1002 + 65535 + 65536);
    EXPECT_EQ(w.getPos(), 1002 + 65535 + 65536);

    EXPECT_FALSE(w.setPos(-1));
    EXPECT_FALSE(w.setPos(w.size() + 1));
    EXPECT_TRUE(w.setPos(0));
    // Overwrites the first byte in place; the length checked below stays the same.
    w.write("A", 1);
    EXPECT_TRUE(w.close());
    const std::string out = ReadFile(file());
    ASSERT_EQ(out.size(), size_t(1002 + 65535 + 65536));
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 0x5A);
}

TEST_F(BinaryWriterTest, CopiesShareOneFileUntilTheLastGoes) {
    {
        BinaryWriter a(name());
        // The copy shares the file, its buffer and its position, so the two writes follow one
        // another and end at 4.
        BinaryWriter b = a;
        a.write("12", 2);
        b.write("34", 2);
        EXPECT_EQ(b.getPos(), 4);
        // Gives up one handle without closing the file, because b still holds it.
        a = BinaryWriter();
        EXPECT_TRUE(b.isOpened());
    }  // the last copy writes out and closes
    EXPECT_EQ(ReadFile(file()), "1234");
}

TEST_F(BinaryWriterTest, FailuresAreReported) {
    test::LogCapture log;
    BinaryWriter closed;
    EXPECT_EQ(closed.write("x", 1), 0u);
    // Closing a writer that was never opened counts as a failure.
    EXPECT_FALSE(closed.close());

    // A resource path, an empty path and a directory: none of them can be written.
    for (const FilePath& bad : {FilePath(u"/64000"), FilePath(u""), dir.str()}) {
        log.clear();
        BinaryWriter w(bad);
        EXPECT_FALSE(w.isOpened());
        EXPECT_TRUE(log.contains(LogLevel::fail, u"BinaryWriter \"" + bad + u"\" のオープンに失敗しました。"))
            << CharacterSet::ToUTF8(bad);
    }

    // A write that goes straight out reports the short count; a buffered one
    // is remembered and reported by close().
    BinaryWriter full(u"/dev/full");
    // Opening /dev/full succeeds; it is writing to it that fails, as on a full disk.
    ASSERT_TRUE(full.isOpened());
    const std::vector<uint8_t> data(65536, 1);
    EXPECT_EQ(full.write(data.data(), 65536), 0u);
    EXPECT_FALSE(full.close());
    ASSERT_TRUE(full.open(u"/dev/full"));
    // Ten bytes fit the buffer, so this reports success although they can never reach the device.
    // Callers must check close() to learn of it.
    EXPECT_EQ(full.write(data.data(), 10), 10u);
    EXPECT_FALSE(full.close());
    // A fresh open starts with a clean record.
    ASSERT_TRUE(full.open(name()));
    full.write("ok", 2);
    EXPECT_TRUE(full.close());
}

// ---------------------------------------------------------------------------

TEST(MemoryWriter, WritesGrowAndRetrieveEmpties) {
    MemoryWriter w;
    // Needs no open(); it is ready once constructed.
    EXPECT_TRUE(w.isOpened());
    EXPECT_EQ(w.write("abc", 3), 3u);
    EXPECT_EQ(w.write("defgh", 5), 5u);
    EXPECT_EQ(w.write("x", 0), 0u);
    EXPECT_EQ(w.size(), 8);
    EXPECT_EQ(w.getPos(), 8);

    // Hands over the bytes and leaves the writer empty at position 0, while the result starts at
    // its own beginning.
    ByteArray a = w.retrieve();
    EXPECT_TRUE(a.isOpened());
    EXPECT_EQ(a.getPos(), 0);
    EXPECT_EQ(std::string(a.bytes().begin(), a.bytes().end()), "abcdefgh");
    EXPECT_EQ(w.size(), 0);
    EXPECT_EQ(w.getPos(), 0);
}

TEST(MemoryWriter, OverwritesKeepTheRest) {
    MemoryWriter w;
    w.write("0123456789", 10);
    // One past the ten bytes is refused, so no gap can arise between old and new data.
    EXPECT_FALSE(w.setPos(11));
    EXPECT_FALSE(w.setPos(-1));
    ASSERT_TRUE(w.setPos(2));
    EXPECT_EQ(w.write("ab", 2), 2u);  // inside: the bytes behind stay
    EXPECT_EQ(w.getPos(), 4);
    ASSERT_TRUE(w.setPos(8));
    EXPECT_EQ(w.write("XYZ", 3), 3u);  // across the end: grows
    // Copies share their storage, so retrieving through one empties the other, as the last check
    // shows.
    MemoryWriter copy = w;
    EXPECT_EQ(copy.getPos(), 11);
    const ByteArray a = copy.retrieve();
    // ab replaced 2 and 3; X and Y replaced 8 and 9, and Z was added as the eleventh byte.
    EXPECT_EQ(std::string(a.bytes().begin(), a.bytes().end()), "01ab4567XYZ");
    EXPECT_EQ(w.size(), 0);
}

}  // namespace
}  // namespace pex
