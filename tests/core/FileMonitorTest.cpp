/*
 * Checks file watching at three levels: real edits in a temporary folder seen through
 * CFileMonitor, hand-built inotify buffers given to the decoder alone, and the FileMonitor handle
 * on top of an engine. The first level follows one cycle: create() gives an id, update() takes in
 * what the system queued, isChanged() looks, and retrieve() takes the action and clears it. The
 * decoder tests touch no files, so overflow and cut-off records can be produced at will. The
 * handle tests follow ownership through useCount() and volumeCount() of the component behind the
 * handle. An id of 0 is the null monitor at all three levels.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "CountingProfiler.hpp"
#include "TestUtil.hpp"
#include "core/FileMonitor.hpp"
#include "core/FileSystem.hpp"
#include "core/INIReader.hpp"
#include "platform/filewatch/DirectoryWatch.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;

// Appends, so a second call on the same path is a real modification and the earlier text stays. A
// missing file is created, but a missing parent folder is not, and a failed open goes unreported
// here.
void WriteFile(const fs::path& path, const char* text = "x") {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// A failed init() in SetUp is fatal, so no test body runs against a monitor without its watch.
class FileMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(monitor_.init()); }

    // Updates until the id reports a change; None only when none comes before
    // a deadline that ends a hang. inotify queues events before the file call
    // returns, so the first update normally sees them.
    FileAction waitForChange(uint32_t id) {
        // A steady clock keeps the limit at 60 seconds even when the system time is set during the
        // run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            monitor_.update();
            // Looking comes before the deadline check, so at least one update is always evaluated.
            // retrieve() also clears the code, which means each call of this helper uses up one
            // reported change.
            if (monitor_.isChanged(id)) return monitor_.retrieve(id);
            if (std::chrono::steady_clock::now() > deadline) return FileAction::None;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Members are destroyed in reverse order: the monitor goes first, while the log capture and
    // the watched folder still exist.
    test::TempDir dir_;
    test::LogCapture log_;
    CFileMonitor monitor_;
};

TEST_F(FileMonitorTest, EditRemoveAndRenameAreEachReportedOnce) {
    const fs::path file = dir_.path() / "a.txt";
    WriteFile(file);
    const uint32_t id = monitor_.create(dir_ / u"a.txt");
    ASSERT_NE(id, 0u);
    // The file was written before create(), so this update must find nothing: content that was
    // already there is not a change.
    monitor_.update();
    EXPECT_FALSE(monitor_.isChanged(id));

    // One write can queue several events, such as IN_MODIFY and IN_CLOSE_WRITE. They must merge
    // into a single Changed code, which the two retrieve() calls below show: the first gets it,
    // the second gets None.
    WriteFile(file, "more");
    monitor_.update();
    EXPECT_TRUE(monitor_.isChanged(id));
    EXPECT_TRUE(monitor_.isChanged(id)) << "isChanged keeps the code";
    EXPECT_EQ(monitor_.retrieve(id), FileAction::Changed);
    EXPECT_EQ(monitor_.retrieve(id), FileAction::None);
    // A further update without a new edit shows that nothing of the same write is left in the
    // queue to be reported again.
    monitor_.update();
    EXPECT_FALSE(monitor_.isChanged(id));

    fs::remove(file);
    EXPECT_EQ(waitForChange(id), FileAction::Removed);

    // The write goes to a name nobody monitors; only the rename onto a.txt concerns the id. It
    // arrives as IN_MOVED_TO, which counts as Changed although the content was never edited under
    // this name.
    WriteFile(dir_.path() / "other.txt");
    fs::rename(dir_.path() / "other.txt", file);
    EXPECT_EQ(waitForChange(id), FileAction::Changed);

    // Seen from the old name, moving away is the same as deletion: IN_MOVED_FROM becomes Removed.
    fs::rename(file, dir_.path() / "moved.txt");
    EXPECT_EQ(waitForChange(id), FileAction::Removed);

    // Changes to files nobody monitors are dropped.
    WriteFile(dir_.path() / "moved.txt");
    monitor_.update();
    EXPECT_FALSE(monitor_.isChanged(id));
}

TEST_F(FileMonitorTest, PathsAreComparedInLowerCase) {
    WriteFile(dir_.path() / "data.txt");
    // On a case-sensitive file system no DATA.TXT exists here. The id still works because both the
    // monitored path and the name in the event are lowered before they are compared, and path()
    // returns that lowered form.
    const uint32_t id = monitor_.create(dir_ / u"DATA.TXT");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(monitor_.path(id), (dir_ / u"data.txt").lowercased());
    WriteFile(dir_.path() / "data.txt");
    EXPECT_EQ(waitForChange(id), FileAction::Changed);
}

// Names that are not UTF-8 (Latin-1 "é" and "è") are told apart by their
// bytes, in the folder as in the file names.
TEST_F(FileMonitorTest, NamesThatAreNotUTF8AreMatchedByTheirBytes) {
    const fs::path folder = dir_.path() / "lat\xE9n";
    fs::create_directory(folder);
    WriteFile(folder / "caf\xE9.txt");
    WriteFile(folder / "caf\xE8.txt");
    // A byte that is not UTF-8 is carried in a String as 0xDC00 plus the byte, so 0xE9 becomes
    // 0xDCE9 and 0xE8 becomes 0xDCE8. The two names stay different after conversion, hence the
    // different ids.
    const uint32_t e9 = monitor_.create(dir_ / u"lat\xDCE9n/caf\xDCE9.txt");
    const uint32_t e8 = monitor_.create(dir_ / u"lat\xDCE9n/caf\xDCE8.txt");
    ASSERT_NE(e9, 0u);
    ASSERT_NE(e8, 0u);
    ASSERT_NE(e9, e8);
    WriteFile(folder / "caf\xE9.txt");
    EXPECT_EQ(waitForChange(e9), FileAction::Changed);
    EXPECT_FALSE(monitor_.isChanged(e8));
}

// Monitoring a file that does not exist is allowed and gives a normal id; its creation is then the
// first change.
TEST_F(FileMonitorTest, FilesAndFoldersMadeLaterAreReported) {
    const uint32_t later = monitor_.create(dir_ / u"later.txt");
    ASSERT_NE(later, 0u);
    WriteFile(dir_.path() / "later.txt");
    EXPECT_EQ(waitForChange(later), FileAction::Changed);

    // The folder does not exist yet: the file is still reported once it
    // appears, even when it was written before the next update.
    const uint32_t nested = monitor_.create(dir_ / u"sub/deeper/n.txt");
    ASSERT_NE(nested, 0u);
    fs::create_directories(dir_.path() / "sub" / "deeper");
    WriteFile(dir_.path() / "sub" / "deeper" / "n.txt");
    EXPECT_EQ(waitForChange(nested), FileAction::Changed);

    // The folder goes and comes back.
    fs::remove_all(dir_.path() / "sub");
    // Taking the Removed code here leaves the id clear, so the Changed expected below can only
    // come from the rebuilt folder.
    EXPECT_EQ(waitForChange(nested), FileAction::Removed);
    fs::create_directories(dir_.path() / "sub" / "deeper");
    WriteFile(dir_.path() / "sub" / "deeper" / "n.txt");
    EXPECT_EQ(waitForChange(nested), FileAction::Changed);
}

// An inotify watch belongs to the directory itself and not to its name, so it keeps sending events
// after a rename. The monitor has to stop translating them to the old path.
TEST_F(FileMonitorTest, AMovedFolderNoLongerReportsUnderItsOldName) {
    fs::create_directories(dir_.path() / "old");
    WriteFile(dir_.path() / "old" / "f.txt");
    const uint32_t id = monitor_.create(dir_ / u"old/f.txt");
    ASSERT_NE(id, 0u);
    fs::rename(dir_.path() / "old", dir_.path() / "new");
    monitor_.update();
    // Takes whatever the rename itself reported, without judging it, so the next isChanged()
    // speaks only for the write under the new name.
    monitor_.retrieve(id);

    WriteFile(dir_.path() / "new" / "f.txt");
    monitor_.update();
    EXPECT_FALSE(monitor_.isChanged(id)) << "a change under the new name was put on the old one";

    // A different directory now carries the old name and needs a watch of its own before its file
    // can be reported.
    fs::create_directories(dir_.path() / "old");
    WriteFile(dir_.path() / "old" / "f.txt");
    EXPECT_EQ(waitForChange(id), FileAction::Changed);
}

TEST_F(FileMonitorTest, EntriesAreSharedAndCountedAndTheWatchGoesWithTheLast) {
    WriteFile(dir_.path() / "a.txt");
    const uint32_t first = monitor_.create(dir_ / u"a.txt");
    // Differs from the first path only in case, so it joins the same entry: two ids, one key, a
    // use count of 2.
    const uint32_t second = monitor_.create(dir_ / u"A.txt");
    const uint32_t other = monitor_.create(dir_ / u"b.txt");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    const String key = (dir_ / u"a.txt").lowercased();
    EXPECT_EQ(monitor_.useCount(key), 2u);
    EXPECT_EQ(monitor_.volumeCount(), 1u);

    monitor_.release(first);
    EXPECT_EQ(monitor_.useCount(key), 1u);
    // The entry lives on through the second id, but the released id no longer leads to it and
    // gives an empty path.
    EXPECT_EQ(monitor_.path(first), FilePath());
    WriteFile(dir_.path() / "a.txt");
    EXPECT_EQ(waitForChange(second), FileAction::Changed);

    monitor_.release(second);
    monitor_.release(second);  // a second release of the same id changes nothing
    EXPECT_EQ(monitor_.useCount(key), 0u);
    // b.txt is still monitored on the same volume, so the watch has to outlive the last user of
    // a.txt.
    EXPECT_EQ(monitor_.volumeCount(), 1u);
    monitor_.release(other);
    EXPECT_EQ(monitor_.volumeCount(), 0u);
}

TEST_F(FileMonitorTest, BadPathsGiveTheNullMonitorWithTheirMessage) {
    // The explicit length of 8 in the last case keeps the embedded NUL: six characters, the NUL,
    // then "b". Without it the string would end at "/tmp/a".
    const struct {
        String path;
        const char16_t* message;
    } cases[] = {
        {u"", u"CFileMonitor: ファイル名が空文字列です"},
        {u"/64000", u"CFileMonitor: リソースはモニタリングできません"},
        // A path the OS cannot be given has no volume.
        {String(std::u16string(u"/tmp/a\0b", 8)), u"CFileMonitor: 存在しないボリュームパスです"},
    };
    for (const auto& c : cases) {
        // Clearing for each case lets the size check below prove that one failure logs exactly one
        // line.
        log_.clear();
        EXPECT_EQ(monitor_.create(c.path), 0u) << c.path.narrow();
        EXPECT_TRUE(log_.contains(LogLevel::fail, c.message)) << c.path.narrow();
        EXPECT_EQ(log_.lines().size(), 1u);
    }
    EXPECT_EQ(monitor_.volumeCount(), 0u);

    // The null monitor and unknown ids report nothing.
    for (uint32_t id : {0u, 12345u}) {
        EXPECT_FALSE(monitor_.isChanged(id));
        EXPECT_EQ(monitor_.retrieve(id), FileAction::None);
        EXPECT_EQ(monitor_.path(id), FilePath());
        // Releasing the null id or an unknown one must simply return; there is nothing to count
        // down.
        monitor_.release(id);
    }
}

// Crafted inotify records for the decoder.
class EventBytes {
public:
    // Appends one record in the kernel's layout, a header followed by its padded name, and returns
    // itself so that several can be chained into one buffer.
    EventBytes& add(int32_t wd, uint32_t mask, const std::string& name = {}) {
        // The length is rounded up so that at least one NUL follows the name: "f.txt" takes 16
        // bytes, and a name of 16 characters takes 32. Without a name the length is 0 and the
        // record is only a header.
        const uint32_t len = name.empty() ? 0 : uint32_t((name.size() / 16 + 1) * 16);  // NUL-padded
        inotify_event e{};
        e.wd = wd;
        e.mask = mask;
        e.len = len;
        // The offset is kept instead of a pointer because resize() may move the storage. The new
        // bytes are zero, which supplies the padding, and memcpy avoids any demand on alignment.
        const size_t at = bytes_.size();
        bytes_.resize(at + sizeof e + len, 0);
        std::memcpy(bytes_.data() + at, &e, sizeof e);
        std::memcpy(bytes_.data() + at + sizeof e, name.data(), name.size());
        return *this;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

platform::DecodedEvents Decode(const std::vector<uint8_t>& bytes) {
    // Watch 1 stands for "/d" and watch 2 for the root; other numbers give a null pointer. The map
    // is static, so the pointers handed to the decoder stay valid after the lookup returns.
    static const std::map<int32_t, std::string> dirs = {{1, "/d"}, {2, "/"}};
    return platform::DecodeEvents(bytes.data(), bytes.size(), [](int32_t wd) -> const std::string* {
        auto it = dirs.find(wd);
        return it == dirs.end() ? nullptr : &it->second;
    });
}

TEST(DirectoryWatchDecode, MapsEventsToActions) {
    using platform::WatchAction;
    // IN_ATTRIB still produces a record, marked Other, so it is up to the receiver to ignore it.
    const struct {
        uint32_t mask;
        WatchAction action;
    } cases[] = {
        {IN_CREATE, WatchAction::Changed},      {IN_MODIFY, WatchAction::Changed},
        {IN_CLOSE_WRITE, WatchAction::Changed}, {IN_MOVED_TO, WatchAction::Changed},
        {IN_DELETE, WatchAction::Removed},      {IN_MOVED_FROM, WatchAction::Removed},
        {IN_ATTRIB, WatchAction::Other},
    };
    for (const auto& c : cases) {
        EventBytes events;
        events.add(1, c.mask, "f.txt");
        const auto decoded = Decode(events.bytes());
        ASSERT_EQ(decoded.records.size(), 1u) << c.mask;
        EXPECT_EQ(decoded.records[0].path, "/d/f.txt");
        EXPECT_EQ(decoded.records[0].action, c.action) << c.mask;
    }

    // Only the first of four records gives a path. Watch 9 is unknown and is dropped,
    // IN_DELETE_SELF lists watch 1 as gone, and the IN_IGNORED after it must not list watch 1
    // twice.
    EventBytes more;
    more.add(2, IN_CREATE | IN_ISDIR, "sub")  // in the root: no doubled "/"
        .add(9, IN_MODIFY, "unknown-watch")
        .add(1, IN_DELETE_SELF)
        .add(1, IN_IGNORED);
    const auto decoded = Decode(more.bytes());
    ASSERT_EQ(decoded.records.size(), 1u);
    EXPECT_EQ(decoded.records[0].path, "/sub");
    EXPECT_TRUE(decoded.directoryAppeared);
    EXPECT_EQ(decoded.gone, std::vector<int32_t>{1});
    EXPECT_FALSE(decoded.overflow);
}

TEST(DirectoryWatchDecode, OverflowDropsTheBatchAndAMovedWatchIsIgnoredAfterwards) {
    EventBytes overflow;
    // The overflow stands in the middle on purpose: "a", decoded before it, has to be discarded
    // along with "b" after it, since a batch with losses gives no complete picture.
    overflow.add(1, IN_MODIFY, "a").add(-1, IN_Q_OVERFLOW).add(1, IN_MODIFY, "b");
    const auto lost = Decode(overflow.bytes());
    EXPECT_TRUE(lost.overflow);
    EXPECT_TRUE(lost.records.empty());

    EventBytes moved;
    // Once watch 1 reports its own move, its path is out of date, so "after" is skipped. Watch 2
    // is not affected, and "x" in the same buffer still comes through.
    moved.add(1, IN_MODIFY, "before").add(1, IN_MOVE_SELF).add(1, IN_MODIFY, "after").add(2, IN_MODIFY, "x");
    const auto decoded = Decode(moved.bytes());
    ASSERT_EQ(decoded.records.size(), 2u);
    EXPECT_EQ(decoded.records[0].path, "/d/before");
    EXPECT_EQ(decoded.records[1].path, "/x");
    EXPECT_EQ(decoded.gone, std::vector<int32_t>{1});
}

TEST(DirectoryWatchDecode, TruncatedOrOversizedRecordsStopTheDecoding) {
    EventBytes events;
    // Each record takes 32 bytes, a 16-byte header and a 16-byte name, so the buffer holds 64.
    events.add(1, IN_MODIFY, "first").add(1, IN_MODIFY, "second");
    std::vector<uint8_t> cut = events.bytes();
    // Leaves 61 bytes: the second header is whole and claims 16 name bytes, but 13 remain. The
    // first record must survive.
    cut.resize(cut.size() - 3);  // the second name runs past the end
    EXPECT_EQ(Decode(cut).records.size(), 1u);
    // Leaves 37 bytes: one whole record and 5 bytes of the next header, too few to read its length
    // field.
    cut.resize(sizeof(inotify_event) + 16 + 5);  // a piece of a header
    EXPECT_EQ(Decode(cut).records.size(), 1u);

    // A length field that claims far more than the buffer holds.
    std::vector<uint8_t> huge = events.bytes();
    inotify_event e{};
    std::memcpy(&e, huge.data(), sizeof e);
    // Added to the 16-byte header this gives exactly 2^32, which is 0 in 32-bit arithmetic. A
    // bounds check done in 32 bits would accept it.
    e.len = 0xFFFFFFF0u;
    std::memcpy(huge.data(), &e, sizeof e);
    EXPECT_TRUE(Decode(huge).records.empty());
    // An empty buffer has no record to look up, so the null callback must never be called.
    EXPECT_TRUE(platform::DecodeEvents(nullptr, 0, nullptr).records.empty());
}

class FileMonitorHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counting factory is installed only while the engine is constructed and cleared right
        // after, so it does not carry over to engines built later.
        EngineSeam::SetFactory(23, test::CountingProfiler::Create);
        engine_ = std::make_unique<PexilEngine>();
        EngineSeam::SetFactory(23, nullptr);
        ASSERT_TRUE(PexilEngine::GetFileMonitor()->init());
    }
    // Ends the engine while the temporary folder and the log capture are still there.
    void TearDown() override { engine_.reset(); }

    // The handle does not show use counts, so the tests go to the component. The cast holds only
    // as long as the engine's monitor really is a CFileMonitor.
    CFileMonitor& component() { return *static_cast<CFileMonitor*>(PexilEngine::GetFileMonitor()); }

    test::TempDir dir_;
    test::LogCapture log_;
    std::unique_ptr<PexilEngine> engine_;
};

TEST_F(FileMonitorHandleTest, OpenSharesTheIdAndTheLastCopyReleasesIt) {
    const String key = (dir_ / u"a.txt").lowercased();
    FileMonitor monitor;
    EXPECT_EQ(monitor.id(), 0u);
    ASSERT_TRUE(monitor.open(dir_ / u"a.txt"));
    const uint32_t id = monitor.id();
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(monitor.open(dir_ / u"A.TXT"));  // the same file: the same id
    EXPECT_EQ(monitor.id(), id);
    EXPECT_EQ(test::CountingProfiler::created, 1);

    {
        // The component counts ids and not handles: two handles on one id still give a use count
        // of 1. Releasing the original only empties that handle, and the id ends with the copy at
        // the closing brace.
        FileMonitor copy = monitor;
        monitor.release();
        EXPECT_EQ(monitor.id(), 0u);
        EXPECT_EQ(component().useCount(key), 1u) << "the copy still holds the id";
        EXPECT_EQ(test::CountingProfiler::released, 0);
    }
    EXPECT_EQ(component().useCount(key), 0u);
    EXPECT_EQ(component().volumeCount(), 0u);
    EXPECT_EQ(test::CountingProfiler::released, 1);
}

TEST_F(FileMonitorHandleTest, AFailedOpenIsReportedAndLeavesTheNullMonitor) {
    FileMonitor monitor;
    ASSERT_TRUE(monitor.open(dir_ / u"a.txt"));
    // A failing open() still gives up what the handle held before. Keeping the old id would leave
    // the caller watching a.txt after asking for something else.
    EXPECT_FALSE(monitor.open(u"/64000"));
    EXPECT_EQ(monitor.id(), 0u);
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"CFileMonitor: リソースはモニタリングできません"));
    EXPECT_EQ(component().volumeCount(), 0u) << "the old id went with the handle";
    EXPECT_FALSE(monitor.open(u""));
    // Equal totals show that the failed opens left no profiler entry without its release.
    EXPECT_EQ(test::CountingProfiler::created, test::CountingProfiler::released);
}

TEST_F(FileMonitorHandleTest, AMonitoredINIReaderHoldsAMonitorOnItsFile) {
    const fs::path file = dir_.path() / "settings.ini";
    WriteFile(file, "[a]\nb = 1\n");
    const String key = (dir_ / u"settings.ini").lowercased();
    {
        INIReader reader(dir_ / u"settings.ini", true);
        ASSERT_TRUE(reader.isOpened());
        EXPECT_EQ(component().useCount(key), 1u);
        // A reader opened without the flag adds no monitor, so the count stays at the 1 held by
        // the first reader.
        INIReader plain(dir_ / u"settings.ini");
        EXPECT_EQ(component().useCount(key), 1u);
        ASSERT_TRUE(reader.open(dir_ / u"settings.ini"));  // reopened without monitoring
        EXPECT_EQ(component().useCount(key), 0u);
        // Monitoring is switched on again so that the destructor at the closing brace has a
        // monitor to release.
        ASSERT_TRUE(reader.open(dir_ / u"settings.ini", true));
    }
    EXPECT_EQ(component().useCount(key), 0u);
}

}  // namespace
}  // namespace pex
