#pragma once
// Reads an INI file into a sorted table of entries named section + "." + key
// (a key before the first section header is named by the key alone). Names
// and values are compared as UTF-16 code units, so case matters. A handle:
// copies share one table.
//
// Syntax: lines are trimmed; empty lines and lines starting with ";" or "#"
// are skipped; "[name]" starts a section (text after "]" is ignored); every
// other line is key = value, split at the first "=". Quotes and escapes are
// not interpreted. The first syntax error stops the read, is logged with the
// file's full path and the line number, and leaves the table empty.

#include <cstdint>
#include <memory>

#include "core/Optional.hpp"
#include "core/String.hpp"

namespace pex {

struct INIEntry {
    String name;
    String value;
};

class CINIReader;

class INIReader {
public:
    INIReader();  // empty, not open
    // Opens and reads the file at once.
    explicit INIReader(const FilePath& path, bool monitor = false);

    bool open(const FilePath& path, bool monitor = false);
    bool isOpened() const;
    // The entries in name order.
    const Array<INIEntry>& entries() const;

    // The value of the entry of exactly this name.
    Optional<String> getValue(const String& name) const;
    // "true" or "false" after trimming and ASCII lower-casing; else empty.
    Optional<bool> getBool(const String& name) const;
    // An unsigned number with automatic base ("0x" hexadecimal, leading "0"
    // octal, else decimal), as the C runtime's wcstoul with a 32-bit long
    // reads it; empty when no digit starts the value.
    Optional<uint32_t> getUint32(const String& name) const;

private:
    std::shared_ptr<CINIReader> p_;
};

}  // namespace pex
