#pragma once
// Free functions over FilePath texts. Every path handed out uses "/" as the
// separator, and an existing directory ends with "/". Backslashes are
// accepted on input. Resource paths ("/" + digits, see core/Resource.hpp) are
// answered from the embedded resources or left alone; they never reach the OS.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/String.hpp"

namespace pex::FileSystem {

FilePath InitialPath();
FilePath ModulePath();
FilePath NormalizePath(const FilePath& path);
FilePath FullPath(const FilePath& path);
FilePath LowercaseFullPath(const FilePath& path);
FilePath FileName(const FilePath& path);
FilePath BaseName(const FilePath& path);
String Extension(const FilePath& path);
FilePath ParentPath(const FilePath& path);
FilePath VolumePath(const FilePath& path);
bool Exists(const FilePath& path);
bool IsResource(const FilePath& path);
bool IsDirectory(const FilePath& path);
int64_t FileSize(const FilePath& path);
uint64_t DirectorySize(const FilePath& path);
int64_t Size(const FilePath& path);
bool CreateDirectories(const FilePath& path);
bool CreateParentDirectories(const FilePath& path);
bool Remove(const FilePath& path, bool toRecycleBin = false);
FilePath TemporaryFilePath();

// A path as the operating system spells it (bytes, UTF-8 where they form
// it), and back. Every path the system gives goes through FromNative and
// every path handed to it through ToNative: bytes that are not UTF-8 come
// back unchanged, so a name the system gave names the same file again.
std::string ToNative(const FilePath& path);
FilePath FromNative(std::string_view native);

// Every byte through write(2), going on after interruptions and partial
// writes; false when a write fails.
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace pex::FileSystem
