#include "core/Trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pex::Trash {
namespace {

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The directory where the file system holding `path` is mounted.
std::string MountTop(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::string();
    std::string top = path;
    while (top != "/") {
        const std::string up = ParentOf(top);
        struct stat upSt {};
        if (stat(up.c_str(), &upSt) != 0 || upSt.st_dev != st.st_dev) break;
        top = up;
    }
    return top;
}

bool MakePrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    // An existing entry must be a real directory owned by us, never a link
    // someone planted to redirect what we move.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string up = ParentOf(path);
    if (up != path && !MakeDirs(up)) return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Path= value: bytes outside the unreserved set are percent-encoded.
std::string EncodePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Cuts a UTF-8 name to at most `limit` bytes without splitting a character.
std::string CutName(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Moves `path` into the trash folder `trash`; `recorded` is the Path= value.
bool MoveInto(const std::string& trash, const std::string& path, const std::string& recorded) {
    const std::string files = trash + "/files";
    const std::string info = trash + "/info";
    if (!MakePrivateDir(trash) || !MakePrivateDir(files) || !MakePrivateDir(info)) return false;

    char date[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (!localtime_r(&now, &local) || std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return false;
    const std::string contents = "[Trash Info]\nPath=" + EncodePath(recorded) + "\nDeletionDate=" + date + "\n";

    // Room for ".trashinfo" and a counter within the 255-byte name limit.
    const std::string base = CutName(path.substr(path.find_last_of('/') + 1), 200);
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::string infoPath = info + "/" + name + ".trashinfo";
        const std::string target = files + "/" + name;
        // The info file is created exclusively first: it reserves the name.
        const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool written = WriteAll(fd, contents);
        const bool closed = ::close(fd) == 0;
        struct stat st {};
        if (!written || !closed || lstat(target.c_str(), &st) == 0) {
            unlink(infoPath.c_str());
            if (written && closed) continue;  // a stray entry under this name: try the next
            return false;
        }
        if (rename(path.c_str(), target.c_str()) != 0) {
            unlink(infoPath.c_str());
            return false;
        }
        return true;
    }
    return false;
}

std::string HomeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/Trash";
    return std::string();
}

}  // namespace

bool MoveToTrash(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/' || absolutePath == "/") return false;
    struct stat st {};
    if (lstat(absolutePath.c_str(), &st) != 0) return false;

    const std::string home = HomeTrash();
    if (!home.empty() && MakeDirs(ParentOf(home))) {
        struct stat homeSt {};
        if (stat(ParentOf(home).c_str(), &homeSt) == 0 && homeSt.st_dev == st.st_dev)
            return MoveInto(home, absolutePath, absolutePath);
    }

    // Another file system: its own top-level trash, with the path recorded
    // relative to the mount.
    const std::string top = MountTop(absolutePath);
    if (top.empty() || top == absolutePath) return false;
    const std::string trash = (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(geteuid());
    const std::string relative = absolutePath.substr(top == "/" ? 1 : top.size() + 1);
    return MoveInto(trash, absolutePath, relative);
}

}  // namespace pex::Trash
