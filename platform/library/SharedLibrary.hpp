#pragma once
// A shared library loaded at run time, either by its system name (only the
// system's library search path is consulted) or as a file of the folder the
// running program was started from. A name holding a path separator is
// refused, so nothing is ever loaded from the working directory.

#include <string>

namespace pex::platform::library {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;

    // Loads the library with every symbol bound now. False for a null or empty
    // name, a name holding '/', or a library the system cannot load; a library
    // already open is closed first.
    bool open(const char* name);
    // Loads the file of that name in the folder of the running executable
    // (read from /proc/self/exe), the same way. False for a null or empty
    // name, a name holding '/', or a file the system cannot load.
    bool openBesideProgram(const char* fileName);
    // Why the last open failed, in the system's words; empty after a success.
    const std::string& error() const { return error_; }
    bool isOpen() const { return handle_ != nullptr; }
    // The address of an exported symbol; null when absent or not open.
    void* symbol(const char* name) const;
    void close();

private:
    bool openPath(const std::string& path);

    void* handle_ = nullptr;
    std::string error_;
};

// The folder of the running executable, without a trailing '/'; empty when
// /proc/self/exe cannot be read.
std::string ProgramDirectory();

}  // namespace pex::platform::library
