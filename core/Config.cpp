/*
 * Keeps settings as text in a map and pushes each accepted text through a validator into a
 * variable owned by the component that registered it. The typed setters turn their value into text
 * and meet in setString, so validation has a single path. A key has to be registered before it can
 * be set; the INI reader is separate, and its values do not enter the map here.
 */
#include "core/Config.hpp"

#include "core/FileSystem.hpp"
#include "core/Format.hpp"
#include "core/NumberParse.hpp"

namespace pex {

// The validator keeps the raw pointer, so the target must outlive the registered key.
ConfigValidator IntegerValidator(int32_t* target, int32_t min, int32_t max) {
    return [target, min, max](const String& text) {
        const Optional<int32_t> v = ParseLong32(text);
        if (!v || *v < min || *v > max) return false;
        *target = *v;
        return true;
    };
}

ConfigValidator BoolValidator(bool* target) {
    return [target](const String& text) {
        const Optional<bool> v = ParseBool(text);
        if (!v) return false;
        *target = *v;
        return true;
    };
}

IPexilConfig* IPexilConfig::Create() { return new CConfig(); }

void CConfig::load() {
    const FilePath path = kINIPath;
    ini_ = FileSystem::Exists(path) ? std::make_unique<INIReader>(path) : std::make_unique<INIReader>();
}

String CConfig::get(const String& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? String() : it->second.value;
}

bool CConfig::setInt(const String& key, int32_t value) { return setString(key, Format(value)); }

bool CConfig::setDouble(const String& key, double value) { return setString(key, DoubleToString(value, 3)); }

bool CConfig::setBool(const String& key, bool value) { return setString(key, value ? u"true" : u"false"); }

bool CConfig::setString(const String& key, const String& text) {
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    // Validation runs before the stored text changes, so a rejected text leaves the old value in
    // place.
    if (it->second.validator && !it->second.validator(text)) return false;
    it->second.value = text;
    return true;
}

void CConfig::registerKey(const String& key, const String& defaultText, ConfigValidator validator) {
    Entry& e = keys_[key];
    e.value = defaultText;
    e.validator = std::move(validator);
    // Running the default through the validator gives the owner's variable its starting value.
    if (e.validator) e.validator(defaultText);
}

const INIReader& CConfig::getINI() const {
    static const INIReader empty;
    return ini_ ? *ini_ : empty;
}

}  // namespace pex
