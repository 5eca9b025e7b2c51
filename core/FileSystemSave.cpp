#include "core/FileSystemSave.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/BinaryWriter.hpp"
#include "core/FileSystem.hpp"
#include "core/Resource.hpp"

namespace pex::FileSystem {

namespace {

namespace fs = std::filesystem;

// The folder part of a native path ("." for a bare name).
std::string Folder(const std::string& path) {
    const std::string parent = fs::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

// Follows links until a path that is not one (it may not exist). Empty for a
// loop of links.
std::string FinalTarget(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof(target));
        if (n <= 0 || size_t(n) >= sizeof(target)) return {};
        const std::string link(target, size_t(n));
        path = link.front() == '/' ? link : Folder(path) + "/" + link;
    }
    return {};
}

bool WriteAndClose(const std::string& native, const std::function<bool(IWriter&)>& write) {
    BinaryWriter writer(FromNative(native), 0);
    if (!writer.isOpened()) return false;
    const bool written = write(writer);
    // Buffered bytes reach the file only at the close, which may fail too.
    const bool closed = writer.close();
    return written && closed;
}

}  // namespace

bool SaveFile(const FilePath& path, const std::function<bool(IWriter&)>& write) {
    if (path.empty() || IsResourcePath(path.view()) || path.find(u'\0') != String::npos) return false;
    std::string native = ToNative(path);
    if (native.back() == '/') return false;  // names a folder
    std::error_code ec;
    native = fs::absolute(native, ec).string();
    if (ec) return false;
    const std::string target = FinalTarget(native);
    if (target.empty()) return false;

    struct stat st {};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return false;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced, only written. A pipe without
        // a reader fails here at once instead of holding the caller.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        ::close(fd);
        return WriteAndClose(target, write);
    }

    const std::string folder = Folder(target);
    fs::create_directories(folder, ec);
    // Only this process can enter the folder, so nothing can be slipped in
    // under the temporary name.
    std::string privateFolder = folder + "/.pexil-save-XXXXXX";
    if (!mkdtemp(privateFolder.data())) return false;
    // However the save ends (a failed step, or `write` throwing), the
    // folder goes, and with it a file that was not renamed into place.
    struct RemoveFolder {
        const std::string& folder;
        ~RemoveFolder() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removeFolder{privateFolder};
    const std::string temporary = privateFolder + "/file";
    bool ok = WriteAndClose(temporary, write);
    // A replaced file keeps its permissions.
    if (ok && exists) ok = chmod(temporary.c_str(), st.st_mode & 07777) == 0;
    if (ok) ok = rename(temporary.c_str(), target.c_str()) == 0;
    return ok;
}

}  // namespace pex::FileSystem
