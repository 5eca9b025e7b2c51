/*
 * Reads an INI file once into an array of name/value entries and answers lookups from memory.
 * Opening resets the shared state, parses line by line, then sorts by name; lookups are binary
 * searches that depend on that sort. The typed getters fetch the text through the plain lookup and
 * then convert it. Copies of a reader forward to the same block, so reopening through one changes
 * what all of them see.
 */
#include "core/INIReader.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/FileMonitor.hpp"
#include "core/Logger.hpp"
#include "core/NumberParse.hpp"
#include "core/TextReader.hpp"

namespace pex {

namespace {

// Catalogue lines of the syntax errors.
constexpr uint32_t kUnmatchedBracket = 44;
constexpr uint32_t kDuplicateSection = 45;
constexpr uint32_t kNoEquals = 46;
constexpr uint32_t kKeyExpected = 47;
constexpr uint32_t kDuplicateKey = 48;

}  // namespace

class CINIReader {
public:
    // Everything is reset before the file is touched, so a failed open also discards a table read
    // earlier.
    bool open(const FilePath& path, bool monitor) {
        entries_.clear();
        path_.clear();
        fullPath_.reset();
        monitor_.release();
        changed_ = false;
        opened_ = false;

        TextReader reader(path);
        if (!reader.isOpened()) {
            Logger::WriteMessage(LogLevel::fail, 41, path);
            return false;
        }

        // Files saved with CR-only line ends are read as lines too, not as one
        // long line whose keys run together.
        reader.setCarriageReturnEndsLine(true);

        if (monitor) {
            // The table is never reloaded; the monitor only records changes.
            monitor_.open(path);
            changed_ = false;
        }

        if (!parse(reader)) {
            entries_.clear();  // no half-read, unsorted table is left behind
            Logger::WriteMessage(LogLevel::fail, 42, path);
            return false;
        }
        path_ = path;
        // Set only after a complete parse, so an open reader has a whole, sorted table.
        opened_ = true;
        return true;
    }

    bool isOpened() const { return opened_; }
    const Array<INIEntry>& entries() const { return entries_; }

    Optional<String> getValue(const String& name) const {
        // The search stops at the first name not less than the one wanted, so equality must still
        // be checked: with "a.b" and "a.d" stored, "a.c" lands on "a.d" and gives none.
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                         [](const INIEntry& e, const String& n) { return e.name < n; });
        if (it == entries_.end() || it->name != name) return none;
        return it->value;
    }

private:
    bool parse(TextReader& reader) {
        String section;
        std::unordered_set<String> sections;
        std::unordered_set<String> keys;
        String raw;
        uint64_t lineNumber = 0;

        auto fail = [&](uint32_t message) {
            Logger::WriteMessage(LogLevel::fail, message, reader.path(), lineNumber);
            return false;
        };

        while (reader.readLine(raw)) {
            // Counted before blank lines and comments are skipped, so logged numbers match the
            // file, starting at 1.
            ++lineNumber;
            const String line = raw.trimmed();
            if (line.empty() || line[0] == u';' || line[0] == u'#') continue;

            if (line[0] == u'[') {
                const size_t close = line.find(u']');
                if (close == String::npos) return fail(kUnmatchedBracket);
                // The bracket at index 0 means close is at least 1, so close - 1 cannot wrap. For
                // "[ a ] x", close is 4 and the three characters between trim to "a".
                String name = String(line.view().substr(1, close - 1)).trimmed();
                if (!sections.insert(name).second) return fail(kDuplicateSection);
                section = std::move(name);
                // Keys need to be unique only within their section.
                keys.clear();
                continue;
            }

            const size_t eq = line.find(u'=');
            if (eq == String::npos) return fail(kNoEquals);
            // Trimming has already removed leading blanks, so " = x" is caught here too.
            if (eq == 0) return fail(kKeyExpected);
            String key = String(line.view().substr(0, eq)).trimmed();
            // "a = b = c" gives "b = c"; "a =" stores an empty value, which lookups return as
            // present.
            String value = String(line.view().substr(eq + 1)).trimmed();
            if (!keys.insert(key).second) return fail(kDuplicateKey);
            if (section.empty())
                entries_.push_back({std::move(key), std::move(value)});
            else
                entries_.push_back({section + u"." + key, std::move(value)});
        }

        // Stable, so when two entries share a name (key "a.b" before any
        // section and key "b" in section "a") the earlier one is found.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const INIEntry& a, const INIEntry& b) { return a.name < b.name; });
        return true;
    }

    Array<INIEntry> entries_;
    String path_;
    Optional<String> fullPath_;
    FileMonitor monitor_;
    bool changed_ = false;
    bool opened_ = false;
};

INIReader::INIReader() : p_(std::make_shared<CINIReader>()) {}

// The result of opening is dropped here; callers learn it from isOpened().
INIReader::INIReader(const FilePath& path, bool monitor) : INIReader() { p_->open(path, monitor); }

bool INIReader::open(const FilePath& path, bool monitor) { return p_->open(path, monitor); }

bool INIReader::isOpened() const { return p_->isOpened(); }

// The reference points into the shared table, whose entries any copy's next open() clears.
const Array<INIEntry>& INIReader::entries() const { return p_->entries(); }

Optional<String> INIReader::getValue(const String& name) const { return p_->getValue(name); }

Optional<bool> INIReader::getBool(const String& name) const {
    // A missing entry and text that is not a boolean both come back empty.
    const Optional<String> value = getValue(name);
    if (!value) return none;
    return ParseBool(*value);
}

Optional<uint32_t> INIReader::getUint32(const String& name) const {
    const Optional<String> value = getValue(name);
    if (!value) return none;
    return ParseULong32(value->view());
}

}  // namespace pex
