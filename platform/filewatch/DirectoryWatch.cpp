#include "platform/filewatch/DirectoryWatch.hpp"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace pex::platform {

namespace {

// One read takes at most this much; the kernel hands out whole events only.
constexpr size_t kReadBufferSize = 262144;
// Reads per poll: bounds the time spent when something writes without pause
// (the kernel's own queue is far smaller than this many buffers).
constexpr int32_t kMaxReadsPerPoll = 32;

std::string Join(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

bool IsDirectoryPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return path.size() > 1 ? std::string("/") : std::string();
    return path.substr(0, slash);
}

// The directory itself when it exists, else its nearest existing ancestor;
// empty when none exists.
std::string NearestExisting(std::string path) {
    while (!path.empty()) {
        if (IsDirectoryPath(path)) return path;
        path = ParentOf(path);
    }
    return path;
}

void ReportEntries(const std::string& directory, std::vector<WatchRecord>& out) {
    DIR* d = opendir(directory.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        out.push_back({Join(directory, name), WatchAction::Changed});
    }
    closedir(d);
}

}  // namespace

uint32_t WatchEventMask() {
    return IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
           IN_MOVE_SELF | IN_ONLYDIR;
}

DecodedEvents DecodeEvents(const uint8_t* data, size_t size,
                           const std::function<const std::string*(int32_t)>& directoryOf) {
    DecodedEvents result;
    size_t pos = 0;
    while (data && size - pos >= sizeof(inotify_event)) {
        inotify_event event;
        std::memcpy(&event, data + pos, sizeof event);
        const size_t body = size - pos - sizeof event;
        if (event.len > body) break;  // cut short: nothing after it can be trusted
        const char* nameStart = reinterpret_cast<const char*>(data + pos + sizeof event);
        const std::string_view name(nameStart, strnlen(nameStart, event.len));
        pos += sizeof event + event.len;

        const int32_t wd = event.wd;
        if (event.mask & IN_Q_OVERFLOW) {
            result.overflow = true;
            continue;
        }
        const bool alreadyGone = std::find(result.gone.begin(), result.gone.end(), wd) != result.gone.end();
        if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
            // Removed, or moved so that its path no longer holds: later events
            // of this descriptor would name the wrong files.
            if (!alreadyGone) result.gone.push_back(wd);
            continue;
        }
        if (alreadyGone || name.empty()) continue;  // IN_DELETE_SELF is followed by IN_IGNORED
        const std::string* directory = directoryOf ? directoryOf(wd) : nullptr;
        if (!directory) continue;

        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) result.directoryAppeared = true;
        WatchAction action = WatchAction::Other;
        if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            action = WatchAction::Removed;
        else if (event.mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO))
            action = WatchAction::Changed;
        result.records.push_back({Join(*directory, name), action});
    }
    // The kernel lost events: like a watch whose buffer overflowed, this
    // batch reports nothing.
    if (result.overflow) result.records.clear();
    return result;
}

DirectoryWatch::DirectoryWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) buffer_.resize(kReadBufferSize);
}

DirectoryWatch::~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);  // ends every watch of the instance
}

void DirectoryWatch::add(const std::string& directory) {
    if (directory.empty()) return;
    if (++wanted_[directory] == 1 && isActive()) reconcile(nullptr);
}

void DirectoryWatch::remove(const std::string& directory) {
    auto it = wanted_.find(directory);
    if (it == wanted_.end()) return;
    if (--it->second != 0) return;
    wanted_.erase(it);
    if (isActive()) reconcile(nullptr);
}

void DirectoryWatch::poll(std::vector<WatchRecord>& out) {
    if (!isActive()) return;
    const auto directoryOf = [this](int32_t wd) -> const std::string* {
        auto it = byWd_.find(wd);
        return it == byWd_.end() ? nullptr : &it->second;
    };
    bool layoutChanged = false;
    for (int32_t reads = 0; reads < kMaxReadsPerPoll; ++reads) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more is queued
        DecodedEvents batch = DecodeEvents(buffer_.data(), size_t(n), directoryOf);
        for (int32_t wd : batch.gone) drop(wd);
        layoutChanged = layoutChanged || !batch.gone.empty() || batch.directoryAppeared || batch.overflow;
        out.insert(out.end(), std::make_move_iterator(batch.records.begin()),
                   std::make_move_iterator(batch.records.end()));
    }
    if (layoutChanged) reconcile(&out);
}

void DirectoryWatch::drop(int32_t wd) {
    auto it = byWd_.find(wd);
    if (it == byWd_.end()) return;
    inotify_rm_watch(fd_, wd);  // already gone for IN_IGNORED: harmless
    for (auto p = byPath_.begin(); p != byPath_.end();) {
        if (p->second == wd)
            p = byPath_.erase(p);
        else
            ++p;
    }
    byWd_.erase(it);
}

void DirectoryWatch::reconcile(std::vector<WatchRecord>* reportNew) {
    std::set<std::string> targets;
    for (const auto& entry : wanted_) {
        std::string target = NearestExisting(entry.first);
        if (!target.empty()) targets.insert(std::move(target));
    }

    for (auto it = byPath_.begin(); it != byPath_.end();) {
        if (targets.count(it->first) != 0) {
            ++it;
            continue;
        }
        const int32_t wd = it->second;
        const std::string path = it->first;
        it = byPath_.erase(it);
        // Two paths of one directory (a link) share a descriptor.
        auto other = std::find_if(byPath_.begin(), byPath_.end(), [wd](const auto& p) { return p.second == wd; });
        if (other == byPath_.end()) {
            inotify_rm_watch(fd_, wd);
            byWd_.erase(wd);
        } else if (byWd_[wd] == path) {
            byWd_[wd] = other->first;
        }
    }

    for (const std::string& target : targets) {
        if (byPath_.count(target) != 0) continue;
        const int wd = inotify_add_watch(fd_, target.c_str(), WatchEventMask());
        if (wd < 0) continue;  // not watchable: it reports nothing
        byPath_[target] = wd;
        byWd_.emplace(wd, target);
        if (reportNew) ReportEntries(target, *reportNew);
    }
}

}  // namespace pex::platform
