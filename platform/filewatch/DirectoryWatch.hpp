#pragma once
// Directory watching over inotify, for the file monitor.
//
// The engine wants one watch per volume that reports changes to any file on
// it. inotify watches single directories, so a DirectoryWatch keeps one
// inotify instance and, on it, one use-counted watch for each directory a
// monitored file lives in. A directory that does not exist yet is stood in
// for by its nearest existing ancestor until it appears; the files found in
// a directory that appears later are reported as changed, as a watch over the
// whole volume would have reported their creation.
//
// Nothing here blocks and nothing runs on its own thread: poll() reads
// whatever the kernel has queued, on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pex::platform {

enum class WatchAction : int32_t {
    Removed = 1,  // deleted, or renamed away from this name
    Changed = 2,  // created, written, or renamed to this name
    Other = 3,    // any other report about a named entry
};

struct WatchRecord {
    std::string path;  // the watched directory's path + "/" + the entry's name (UTF-8)
    WatchAction action;
};

// The events the watches ask for.
uint32_t WatchEventMask();

// What one read of an inotify instance holds.
struct DecodedEvents {
    std::vector<WatchRecord> records;  // in the kernel's order; empty after an overflow
    bool overflow = false;             // the kernel's queue overflowed: the batch is dropped
    bool directoryAppeared = false;    // a directory was created or moved into a watched one
    std::vector<int32_t> gone;         // watches that ended (removed, or their directory moved)
};

// Decodes a buffer of inotify_event records. `directoryOf` gives the path of
// a watch descriptor, or null for one that is not (or no longer) known; its
// events are skipped. A record that runs past the end of the buffer ends the
// decoding.
DecodedEvents DecodeEvents(const uint8_t* data, size_t size,
                           const std::function<const std::string*(int32_t)>& directoryOf);

class DirectoryWatch {
public:
    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // False when the inotify instance could not be made: such a watch never reports.
    bool isActive() const { return fd_ >= 0; }

    // Starts (or counts one more use of) the watch on `directory`, a full
    // path without a trailing "/".
    void add(const std::string& directory);
    // Counts one use less; at 0 the directory is no longer watched.
    void remove(const std::string& directory);

    // Reads every queued event without blocking and appends its records.
    void poll(std::vector<WatchRecord>& out);

    // The number of directories watched through inotify (for tests).
    size_t watchedCount() const { return byPath_.size(); }

private:
    // Brings the kernel's watches in line with the wanted directories. With
    // `reportNew`, the entries of each directory that starts to be watched
    // are reported as changed.
    void reconcile(std::vector<WatchRecord>* reportNew);
    void drop(int32_t wd);

    int fd_ = -1;
    std::map<std::string, uint32_t> wanted_;  // directory -> use count
    std::map<std::string, int32_t> byPath_;   // watched directory -> descriptor
    std::map<int32_t, std::string> byWd_;     // descriptor -> watched directory
    std::vector<uint8_t> buffer_;
};

}  // namespace pex::platform
