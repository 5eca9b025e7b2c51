/*
 * Resolves path texts against the disk and answers questions about what they name. FullPath is the
 * hub: it makes a path absolute and hands it to NormalizePath, and FileName, ParentPath,
 * VolumePath and Remove build on its result. NormalizePath asks the disk whether the path is a
 * directory, so the same text can come back with or without a final slash, depending on what
 * exists at that moment. Failures come back as an empty path, false or 0.
 */
#include "core/FileSystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/CharacterSet.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"
#include "core/Trash.hpp"

namespace pex::FileSystem {
namespace fs = std::filesystem;

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The UTF-8 form of a file path for the OS. A path holding a NUL character
// cannot be handed on (the OS would see a shorter path), so it is refused.
bool Native(const FilePath& path, std::string& out) {
    if (path.empty() || path.find(u'\0') != String::npos) return false;
    out = ToNative(path);
    return true;
}

// The native path without trailing separators (a lone "/" stays).
std::string StripTrailing(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// stat follows links, so a link to a directory counts as that directory, and a link whose target
// is gone fails like a missing file.
bool StatOf(const FilePath& path, struct stat& st) {
    std::string native;
    return Native(path, native) && ::stat(native.c_str(), &st) == 0;
}

// Recorded before main runs, and never again.
const FilePath& InitialPathStorage() {
    static const FilePath initial = [] {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        return ec ? FilePath() : NormalizePath(FromNative(cwd.string()));
    }();
    return initial;
}
// Binding this reference forces the first call during start-up, before main could change the
// working directory. A static initialiser that asks even earlier still gets a finished value,
// because the function builds it on demand.
[[maybe_unused]] const FilePath& g_initialPathAtStartUp = InitialPathStorage();

// Adds up the regular files below dir, calling itself for subdirectories. A directory that cannot
// be opened adds 0. dir must not be empty, since its last character is read.
uint64_t SizeBelow(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    uint64_t sum = 0;
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = prefix + name;
        struct stat st {};
        // lstat: a link is never followed, so a link loop cannot recurse for ever.
        if (lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            sum += SizeBelow(child);
        else if (S_ISREG(st.st_mode))
            sum += uint64_t(st.st_size);
    }
    closedir(d);
    return sum;
}

// True for "/" and for every directory another file system is mounted on.
bool IsMountRoot(const std::string& native) {
    if (native == "/") return true;
    struct stat st {}, up {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::stat((native + "/..").c_str(), &up) != 0) return true;  // cannot tell: treat as a root
    // A mounted directory lies on another device than its parent. Equal inodes on one device mean
    // the directory is its own parent, which is the root under another spelling.
    if (st.st_dev != up.st_dev || st.st_ino == up.st_ino) return true;
    // Bind mounts keep the device; they are listed in the mount table.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // Fields: id parent major:minor root mount-point ...
        size_t pos = 0;
        // Steps over four fields to the mount point: in "40 25 8:1 / /data rw" pos ends at the
        // start of "/data". A line with too few fields leaves npos and is skipped.
        for (int field = 0; field < 4 && pos != std::string::npos; ++field) {
            pos = line.find(' ', pos);
            if (pos != std::string::npos) ++pos;
        }
        if (pos == std::string::npos) continue;
        const size_t end = line.find(' ', pos);
        const std::string escaped = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::string point;
        for (size_t i = 0; i < escaped.size(); ++i) {
            // The table writes a space as a backslash and three octal digits: \040 gives 0 * 64 +
            // 4 * 8 + 0 = 32. Left undecoded, such a mount point would never match.
            if (escaped[i] == '\\' && i + 3 < escaped.size()) {
                point += char((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 + (escaped[i + 3] - '0'));
                i += 3;
            } else {
                point += escaped[i];
            }
        }
        // Compared as text, so native has to be absolute and without a trailing slash, the form
        // Remove passes in.
        if (point == native) return true;
    }
    return false;
}

}  // namespace

std::string ToNative(const FilePath& path) { return CharacterSet::ToUTF8Escaped(path.replaced(u'\\', u'/').view()); }

FilePath FromNative(std::string_view native) { return CharacterSet::FromUTF8Escaped(native); }

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

FilePath InitialPath() { return InitialPathStorage(); }

FilePath ModulePath() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long target without an error and adds no terminator. A completely filled
    // buffer may hold a cut path, so it counts as a failure.
    if (n <= 0 || size_t(n) >= buffer.size()) return FilePath();
    buffer.resize(size_t(n));
    return NormalizePath(FromNative(buffer));
}

FilePath NormalizePath(const FilePath& path) {
    FilePath result = path.replaced(u'\\', u'/');
    if (result.empty() || result.back() == u'/') return result;
    if (IsResourcePath(result.view())) return result;
    struct stat st {};
    if (StatOf(result, st) && S_ISDIR(st.st_mode)) result += u'/';
    return result;
}

// Relative paths start from the current working directory. ".." is folded as text without
// following links: if /a/b is a link, "/a/b/.." gives "/a", not the parent of the link's target.
FilePath FullPath(const FilePath& path) {
    if (path.empty()) return FilePath();
    if (IsResourcePath(path.view())) return path;
    std::string native;
    if (!Native(path, native)) return FilePath();
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(native), ec);
    if (ec) return FilePath();
    std::string full = absolute.lexically_normal().string();
    // Folding "a/.." leaves a separator behind; keep one only where the
    // caller wrote one.
    if (!IsSeparator(path.back())) full = StripTrailing(full);
    return NormalizePath(FromNative(full));
}

FilePath LowercaseFullPath(const FilePath& path) { return FullPath(path).lowercased(); }

FilePath FileName(const FilePath& path) {
    if (IsResourcePath(path.view())) return path;
    FilePath full = FullPath(path);
    // Drops the slash of a directory so that "/a/b/" gives "b" and not an empty name. For "/"
    // nothing is left and the name is empty.
    if (!full.empty() && full.back() == u'/') full.pop_back();
    const size_t slash = full.rfind(u'/');
    return slash == String::npos ? full : FilePath(full.substr(slash + 1));
}

FilePath BaseName(const FilePath& path) {
    if (IsResourcePath(path.view())) return path;
    const FilePath name = FileName(path);
    const size_t dot = name.rfind(u'.');
    return dot == String::npos ? name : FilePath(name.substr(0, dot));
}

String Extension(const FilePath& path) {
    if (IsResourcePath(path.view())) return String();
    const size_t dot = path.rfind(u'.');
    if (dot == String::npos) return String();
    const size_t separator = path.find_last_of(u"/\\");
    // The dot belongs to a folder name: in "a.b/c" the dot is at 1 and the slash at 3, so there is
    // no extension.
    if (separator != String::npos && separator > dot) return String();
    return String(path.substr(dot + 1)).lowercased();
}

FilePath ParentPath(const FilePath& path) {
    if (path.empty() || IsResourcePath(path.view())) return FilePath();
    FilePath full = FullPath(path);
    // Without this a directory would be its own parent. "/a/b/" becomes "/a/b", which the loop
    // cuts to "/a/"; "/" becomes empty, so the root has no parent.
    if (!full.empty() && IsSeparator(full.back())) full.pop_back();
    while (!full.empty() && !IsSeparator(full.back())) full.pop_back();
    return full;
}

FilePath VolumePath(const FilePath& path) {
    if (path.empty() || IsResourcePath(path.view())) return FilePath();
    std::string native;
    if (!Native(FullPath(path), native)) return FilePath();
    native = StripTrailing(native);
    // Start from the nearest part of the path that exists.
    struct stat st {};
    while (::stat(native.c_str(), &st) != 0) {
        if (native == "/") return FilePath();
        native = fs::path(native).parent_path().string();
        if (native.empty()) return FilePath();
    }
    // Climbs while the parent is on the same device. With a file system mounted on /data,
    // "/data/a" moves up to "/data" and stops, because "/" has another st_dev.
    while (native != "/") {
        const std::string up = fs::path(native).parent_path().string();
        struct stat upSt {};
        if (up.empty() || ::stat(up.c_str(), &upSt) != 0 || upSt.st_dev != st.st_dev) break;
        native = up;
    }
    return FromNative(native == "/" ? native : native + "/");
}

bool Exists(const FilePath& path) {
    if (IsResourcePath(path.view())) return FindEmbeddedResource(path.view()).has_value();
    std::string native;
    if (!Native(path, native)) return false;
    std::error_code ec;
    const fs::file_type type = fs::status(native, ec).type();
    // Links are followed, so one that points nowhere does not exist here. Neither does a path
    // whose status could not be read.
    return type != fs::file_type::not_found && type != fs::file_type::unknown && type != fs::file_type::none;
}

bool IsResource(const FilePath& path) {
    return IsResourcePath(path.view()) && FindEmbeddedResource(path.view()).has_value();
}

bool IsDirectory(const FilePath& path) {
    if (IsResourcePath(path.view())) return false;
    struct stat st {};
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

int64_t FileSize(const FilePath& path) {
    if (IsResourcePath(path.view())) {
        const auto bytes = FindEmbeddedResource(path.view());
        return bytes ? int64_t(bytes->size()) : 0;
    }
    struct stat st {};
    return StatOf(path, st) && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

uint64_t DirectorySize(const FilePath& path) {
    if (IsResourcePath(path.view())) return 0;
    std::string native;
    if (!Native(path, native)) return 0;
    return SizeBelow(native);
}

int64_t Size(const FilePath& path) {
    if (path.empty()) return 0;
    if (IsResourcePath(path.view())) return FileSize(path);
    struct stat st {};
    if (StatOf(path, st) && S_ISREG(st.st_mode)) return int64_t(st.st_size);
    return int64_t(DirectorySize(path));
}

bool CreateDirectories(const FilePath& path) {
    if (path.empty()) {
        Logger::WriteMessage(LogLevel::fail, 5, path);
        return false;
    }
    if (IsResourcePath(path.view())) return false;
    std::string native;
    std::error_code ec;
    if (Native(path, native)) fs::create_directories(StripTrailing(native), ec);
    // Native leaves the text empty when it refuses a path, and ec stays clear then, so both are
    // tested. A directory that already exists sets no error and counts as success.
    if (native.empty() || ec) {
        Logger::WriteMessage(LogLevel::fail, 8, path);
        return false;
    }
    return true;
}

bool CreateParentDirectories(const FilePath& path) {
    if (path.empty() || IsResourcePath(path.view())) return false;
    const FilePath parent = ParentPath(FullPath(path));
    if (Exists(parent)) return true;
    return CreateDirectories(parent);
}

bool Remove(const FilePath& path, bool toRecycleBin) {
    if (path.empty() || IsResourcePath(path.view())) return false;
    std::string native;
    if (!Native(FullPath(path), native)) return false;
    // A trailing "/" would make a link to a directory stand for the directory
    // itself; the link is what goes.
    native = StripTrailing(native);
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone can still be removed.
    if (lstat(native.c_str(), &st) != 0) return false;
    // Never the root, nor a whole mounted file system.
    if (!S_ISLNK(st.st_mode) && IsMountRoot(native)) return false;
    if (toRecycleBin) return Trash::MoveToTrash(native);
    std::error_code ec;
    const auto count = fs::remove_all(native, ec);
    // A count of 0 means the path vanished after the lstat, which is reported as a failure; the
    // largest value marks an error.
    return !ec && count != 0 && count != static_cast<std::uintmax_t>(-1);
}

FilePath TemporaryFilePath() {
    std::string folder = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] != '\0') folder = StripTrailing(tmp);
    std::string name = (folder == "/" ? std::string() : folder) + "/tmpXXXXXX";
    // mkstemp fills in the X characters and creates the file, which reserves the name. The empty
    // file stays after the close, so removing it is up to the caller.
    const int fd = mkstemp(name.data());
    if (fd < 0) return FilePath();
    ::close(fd);
    return NormalizePath(FromNative(name));
}

}  // namespace pex::FileSystem
