#pragma once
// Reads ZIP archives from a file, an embedded resource or any IReader, lists
// their members and extracts them into folders. A handle: copies share one
// archive. Nothing here logs; every failure is a false result.
//
// Member names are kept as the archive stores them ("/" separators, a name
// ending in "/" is a folder). Names flagged as UTF-8 are decoded as UTF-8, all
// others as ANSI (code page 932). Names that would land outside the target
// folder (a ".." component, a leading "/" or "\", a drive prefix) are never
// extracted under their own name. Each file is written under a temporary name
// in its folder and renamed into place once it is complete and its CRC holds.

#include <cstdint>
#include <memory>

#include "core/IReader.hpp"
#include "core/String.hpp"

namespace pex {

class CZIPReader;

class ZIPReader {
public:
    // The source text of an archive opened from a reader.
    static constexpr const char16_t* ByteArraySource = u"(ByteArray)";
    // Longest archive held in memory by open(reader); larger ones fail.
    static constexpr int64_t MaxInMemorySize = int64_t(4) << 30;

    ZIPReader();  // closed
    explicit ZIPReader(const FilePath& path);

    // A resource path is read into memory; any other path is opened as a file.
    bool open(const FilePath& path);
    // Reads the whole stream into memory and opens the archive there.
    bool open(std::shared_ptr<IReader> reader);
    void close();
    bool isOpened() const;

    // The members' names in the archive's order (member i is index i).
    Array<String> names() const;
    uint32_t count() const;
    // The path the archive was opened from, or "(ByteArray)"; empty when closed.
    String source() const;

    // Extracts member `index` into `directory`, under `name` or, when that is
    // empty, under the member's own name (creating the folders it needs).
    bool extract(uint32_t index, const FilePath& directory, const String& name = String()) const;
    // Extracts every member below `directory` (empty: the working directory),
    // keeping the archive's folders. A member that fails does not stop the
    // others; the result is false when any failed.
    bool extractAll(const FilePath& directory) const;

    // True when a stored member name stays inside the folder it is extracted to.
    static bool IsSafeMemberName(StringView name);

private:
    std::shared_ptr<CZIPReader> p_;
};

}  // namespace pex
