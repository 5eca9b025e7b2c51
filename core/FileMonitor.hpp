#pragma once
// The file monitor (engine slot 5): tells the application when a file on disk
// was changed, removed or renamed.
//
// The application holds a FileMonitor handle per file. The component keeps one
// watch per volume, shared by every monitored file on it, and collects the
// changes reported for the monitored files during update(), which the system
// component calls on the main thread once per frame. Each monitored file keeps
// the code of its last change until retrieve() reads it.
//
// Paths are compared as ASCII lower-case full paths, so on a case-sensitive
// file system two names that differ only in case stand for one monitored file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/Engine.hpp"
#include "core/Handle.hpp"
#include "core/String.hpp"

namespace pex {

namespace platform {
class DirectoryWatch;
}

// The change code kept per monitored file.
enum class FileAction : int32_t {
    None = 0,
    Removed = 1,  // removed, or renamed away from this name
    Changed = 2,  // added, modified, or renamed to this name
    Other = 3,    // any other report
};

struct FileMonitorData {
    String volumePath;  // lower case, such as "/" or "/home/"
    String filePath;    // lower-case full path
};

class IPexilFileMonitor : public IPexilComponent {
public:
    static IPexilFileMonitor* Create();
    virtual bool init() = 0;
    // A new id watching `path` (which need not exist yet); 0 on failure.
    virtual uint32_t create(const FilePath& path) = 0;
    virtual void release(uint32_t id) = 0;
    // Main thread, once per frame: takes the changes reported since the last call.
    virtual void update() = 0;
    // The file has a change code (which is kept).
    virtual bool isChanged(uint32_t id) = 0;
    // The file's change code, which is then reset to None.
    virtual FileAction retrieve(uint32_t id) = 0;
    // The id's lower-case file path.
    virtual FilePath path(uint32_t id) = 0;
};

class CFileMonitor final : public IPexilFileMonitor {
public:
    CFileMonitor();
    ~CFileMonitor() override;

    bool init() override;
    uint32_t create(const FilePath& path) override;
    void release(uint32_t id) override;
    void update() override;
    bool isChanged(uint32_t id) override;
    FileAction retrieve(uint32_t id) override;
    FilePath path(uint32_t id) override;

    // For tests: the number of volume watches, and the use count of a
    // lower-case file path (0 when it is not registered).
    size_t volumeCount() const;
    uint32_t useCount(const FilePath& lowercasePath) const;

private:
    struct Entry {
        uint32_t useCount = 0;
        FileAction action = FileAction::None;
        std::string directory;  // the folder watched for it, as the OS spells it
    };
    struct VolumeWatch {
        std::unique_ptr<platform::DirectoryWatch> watcher;
        std::unordered_map<String, Entry> files;  // key: lower-case path, no trailing "/"
    };

    void unregister(const FileMonitorData& data);
    Entry* find(const FileMonitorData& data);

    HandleManager<FileMonitorData> handles_{u"FileMonitor"};
    // Handles may be dropped on any thread, so releases can come from anywhere.
    mutable std::mutex mutex_;
    std::unordered_map<String, VolumeWatch> volumes_;
};

// A monitored file, shared by its copies. The last copy gives its id back.
class FileMonitor {
public:
    struct Handle {
        static constexpr int32_t kOwnerSlot = 5;
        static void Release(uint32_t id);
    };

    FileMonitor();  // the null monitor, which never reports a change

    // Monitors `path` (unless this handle already monitors that file). False
    // when no monitor could be made; the handle is then the null monitor.
    bool open(const FilePath& path);
    // Back to the null monitor.
    void release();

    uint32_t id() const { return handle_->id(); }

private:
    std::shared_ptr<PexilHandle<Handle>> handle_;
};

}  // namespace pex
