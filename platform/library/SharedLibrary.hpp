#pragma once
// A shared library loaded at run time by its system name. Only the system's
// library search path is consulted: a name holding a path separator is
// refused, so nothing is ever loaded from the working directory.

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
    bool isOpen() const { return handle_ != nullptr; }
    // The address of an exported symbol; null when absent or not open.
    void* symbol(const char* name) const;
    void close();

private:
    void* handle_ = nullptr;
};

}  // namespace pex::platform::library
