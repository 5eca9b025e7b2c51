/*
 * Tracks changes of files through one directory watch per volume. Creating an id registers the
 * lower-case path under its volume and counts its users; each update polls the watches and stores
 * the latest action with the file, where queries by id find it. Ids of the same file share one
 * entry, so its pending action is shared too. The mutex guards the volume map and its entries, and
 * the last release of a file removes its entry and, if the volume is then empty, its watch.
 */
#include "core/FileMonitor.hpp"

#include <new>

#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "core/Resource.hpp"
#include "platform/filewatch/DirectoryWatch.hpp"

namespace pex {

namespace {

// Must match the Profiler slot in the engine's component table.
constexpr int32_t kProfilerSlot = 23;

FileAction ToFileAction(platform::WatchAction action) {
    switch (action) {
        case platform::WatchAction::Removed:
            return FileAction::Removed;
        case platform::WatchAction::Changed:
            return FileAction::Changed;
        default:
            return FileAction::Other;
    }
}

// The key of a monitored path: change reports never end in "/", so a
// monitored folder drops the one its full path carries.
String EntryKey(const String& lowercasePath) {
    // "/home/u/data/" becomes "/home/u/data"; the size test keeps the root "/" from becoming
    // empty.
    String key = lowercasePath;
    while (key.size() > 1 && key.back() == u'/') key.pop_back();
    return key;
}

// The folder to watch for a file, as the OS spells it (the original case:
// the lower-case form may not exist on a case-sensitive file system).
std::string WatchedFolder(const FilePath& fullPath) {
    std::string native = FileSystem::ToNative(fullPath);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // "/home/u/a.txt" gives "/home/u" and "/a.txt" gives "/". The root itself has no parent and
    // gives an empty string, which makes create() fail.
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return native.size() > 1 ? std::string("/") : std::string();
    return native.substr(0, slash);
}

// The accessor does not test its slot, so the profiler is asked for only while it is alive.
void ReportCreated() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetCreated();
}

void ReportReleased() {
    if (PexilEngine::IsAlive(kProfilerSlot)) PexilEngine::GetProfiler()->onAssetReleased();
}

}  // namespace

CFileMonitor::CFileMonitor() = default;

CFileMonitor::~CFileMonitor() {
    handles_.clear();
    std::lock_guard lock(mutex_);
    volumes_.clear();
}

bool CFileMonitor::init() {
    // The null data has empty paths. unregister() and find() stop at an empty filePath, so it
    // never reaches a volume entry.
    std::shared_ptr<FileMonitorData> nullData(new (std::nothrow) FileMonitorData());
    if (!nullData) {
        Logger::WriteLiteral(LogLevel::fail, u"CFileMonitor: Null FileMonitor の作成に失敗しました。");
        return false;
    }
    handles_.setNullData(std::move(nullData));
    return true;
}

uint32_t CFileMonitor::create(const FilePath& path) {
    if (path.empty()) {
        Logger::WriteLiteral(LogLevel::fail, u"CFileMonitor: ファイル名が空文字列です");
        return 0;
    }
    if (IsResourcePath(path.view())) {
        Logger::WriteLiteral(LogLevel::fail, u"CFileMonitor: リソースはモニタリングできません");
        return 0;
    }
    const FilePath volume = FileSystem::VolumePath(path);
    if (volume.empty() || !FileSystem::IsDirectory(volume)) {
        Logger::WriteLiteral(LogLevel::fail, u"CFileMonitor: 存在しないボリュームパスです");
        return 0;
    }

    const FilePath fullPath = FileSystem::FullPath(path);
    std::shared_ptr<FileMonitorData> data(new (std::nothrow) FileMonitorData());
    const std::string folder = WatchedFolder(fullPath);
    if (!data || fullPath.empty() || folder.empty()) {
        Logger::WriteLiteral(LogLevel::fail, u"CFileMonitor: FileMonitor の作成に失敗しました。");
        return 0;
    }
    data->volumePath = volume.lowercased();
    data->filePath = fullPath.lowercased();

    {
        // The lock ends with this block because unregister(), called below when no id is free,
        // takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        VolumeWatch& watch = volumes_[data->volumePath];
        if (!watch.watcher) watch.watcher = std::make_unique<platform::DirectoryWatch>();
        Entry& entry = watch.files[EntryKey(data->filePath)];
        // Only the first user of a file adds its folder. A second open of the same path raises the
        // count to 2 and leaves the watch alone; another file in that folder has its own entry and
        // adds the folder again, which unregister() balances with one remove per entry.
        if (entry.useCount++ == 0) {
            entry.directory = folder;
            watch.watcher->add(folder);
        }
    }

    const uint32_t id = handles_.add(data);
    if (id == 0) {
        unregister(*data);  // the table is full (already logged)
        return 0;
    }
    ReportCreated();
    return id;
}

void CFileMonitor::release(uint32_t id) {
    // The data is fetched before the id is erased, because its paths are needed to find the entry.
    const std::shared_ptr<FileMonitorData> data = handles_.get(id);
    if (!data) return;  // unknown, or released already
    unregister(*data);
    // Id 0 is the null monitor: it was never counted as created, so it is neither erased nor
    // reported as released.
    if (id != 0) {
        handles_.erase(id);
        ReportReleased();
    }
}

// Drops one use of the file. It locks mutex_ itself, so the caller must not hold it.
void CFileMonitor::unregister(const FileMonitorData& data) {
    if (data.filePath.empty()) return;
    std::lock_guard lock(mutex_);
    auto volume = volumes_.find(data.volumePath);
    if (volume == volumes_.end()) return;
    VolumeWatch& watch = volume->second;
    auto file = watch.files.find(EntryKey(data.filePath));
    if (file == watch.files.end()) return;
    if (--file->second.useCount == 0) {
        // The folder name lives in the entry, so the watch is told before the entry is erased.
        watch.watcher->remove(file->second.directory);
        watch.files.erase(file);
    }
    // This destroys what `watch` refers to and therefore comes last.
    if (watch.files.empty()) volumes_.erase(volume);  // closes the watch
}

void CFileMonitor::update() {
    std::lock_guard lock(mutex_);
    std::vector<platform::WatchRecord> records;
    for (auto& [volumePath, watch] : volumes_) {
        // The vector is reused, so it is emptied to keep one volume's records out of the next
        // one's lookup.
        records.clear();
        watch.watcher->poll(records);
        // A later record for a file overwrites an earlier one; records of
        // files nobody monitors are dropped.
        for (const platform::WatchRecord& record : records) {
            // The reported path is lowered to match the keys, which EntryKey() made from
            // lower-case paths. If one poll reports a file as removed and then as changed, Changed
            // remains.
            auto file = watch.files.find(FileSystem::FromNative(record.path).lowercased());
            if (file != watch.files.end()) file->second.action = ToFileAction(record.action);
        }
    }
}

// The caller must hold mutex_ for the call and for as long as it uses the result, which points
// into the map and dies with the entry.
CFileMonitor::Entry* CFileMonitor::find(const FileMonitorData& data) {
    if (data.filePath.empty()) return nullptr;
    auto volume = volumes_.find(data.volumePath);
    if (volume == volumes_.end()) return nullptr;
    auto file = volume->second.files.find(EntryKey(data.filePath));
    return file == volume->second.files.end() ? nullptr : &file->second;
}

bool CFileMonitor::isChanged(uint32_t id) {
    const std::shared_ptr<FileMonitorData> data = handles_.get(id);
    if (!data) return false;
    std::lock_guard lock(mutex_);
    const Entry* entry = find(*data);
    return entry && entry->action != FileAction::None;
}

FileAction CFileMonitor::retrieve(uint32_t id) {
    const std::shared_ptr<FileMonitorData> data = handles_.get(id);
    if (!data) return FileAction::None;
    std::lock_guard lock(mutex_);
    Entry* entry = find(*data);
    if (!entry) return FileAction::None;
    const FileAction action = entry->action;
    // The reset applies to the file, not to the id: after one monitor has retrieved a change,
    // another monitor of the same file sees None.
    entry->action = FileAction::None;
    return action;
}

FilePath CFileMonitor::path(uint32_t id) {
    const std::shared_ptr<FileMonitorData> data = handles_.get(id);
    // No lock is needed for the paths, which are set before the data is added to the table and not
    // changed afterwards.
    return data ? data->filePath : FilePath();
}

size_t CFileMonitor::volumeCount() const {
    std::lock_guard lock(mutex_);
    return volumes_.size();
}

uint32_t CFileMonitor::useCount(const FilePath& lowercasePath) const {
    std::lock_guard lock(mutex_);
    const String key = EntryKey(lowercasePath);
    for (const auto& [volumePath, watch] : volumes_) {
        auto file = watch.files.find(key);
        if (file != watch.files.end()) return file->second.useCount;
    }
    return 0;
}

IPexilFileMonitor* IPexilFileMonitor::Create() { return new CFileMonitor(); }

// The accessor tests neither the engine pointer nor the slot, so this may be called only while the
// file monitor component exists.
void FileMonitor::Handle::Release(uint32_t id) { PexilEngine::GetFileMonitor()->release(id); }

FileMonitor::FileMonitor() : handle_(MakeHandle<Handle>()) {}

bool FileMonitor::open(const FilePath& path) {
    if (!PexilEngine::IsAlive(Handle::kOwnerSlot)) return false;
    IPexilFileMonitor* monitor = PexilEngine::GetFileMonitor();
    // Opening the same file again keeps the id and any pending action. Otherwise the new id is
    // created before the old handle is dropped, so a move between two files on one volume does not
    // close and reopen its watch. Copies of this monitor keep the old id.
    if (FileSystem::LowercaseFullPath(path) != monitor->path(id())) handle_ = MakeHandle<Handle>(monitor->create(path));
    // A monitor that could not be made leaves the null monitor: not a success.
    return id() != 0;
}

void FileMonitor::release() { handle_ = MakeHandle<Handle>(); }

}  // namespace pex
