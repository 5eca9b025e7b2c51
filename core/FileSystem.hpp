#pragma once
// Free functions over FilePath texts. Every path handed out uses "/" as the
// separator, and an existing directory ends with "/". Backslashes are
// accepted on input. Resource paths ("/" + digits, see core/Resource.hpp) are
// answered from the embedded resources or left alone; they never reach the OS.

#include <cstdint>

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

// The UTF-8 form handed to the operating system.
std::string ToNative(const FilePath& path);

// Every byte through write(2), going on after interruptions and partial
// writes; false when a write fails.
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace pex::FileSystem
