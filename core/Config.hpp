#pragma once
// Configuration: settings registered by their owning components (each with a
// default text and a validator that parses a text and stores the value in its
// owner), and the INI file "Engine/config.ini", read once at start-up. Nothing
// is written back.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/Engine.hpp"
#include "core/INIReader.hpp"
#include "core/NumberParse.hpp"
#include "core/Optional.hpp"
#include "core/String.hpp"

namespace pex {

// Parses a text and, when acceptable, stores the value in its owner.
using ConfigValidator = std::function<bool(const String&)>;

// A validator for an integer (read as the C runtime's wcstol in base 0 with a
// 32-bit long) within [min, max], stored in `target`.
ConfigValidator IntegerValidator(int32_t* target, int32_t min, int32_t max);
// A validator for ParseBool, stored in `target`.
ConfigValidator BoolValidator(bool* target);

class IPexilConfig : public IPexilComponent {
public:
    static IPexilConfig* Create();
    virtual void load() = 0;
    virtual String get(const String& key) const = 0;
    virtual bool setInt(const String& key, int32_t value) = 0;
    virtual bool setDouble(const String& key, double value) = 0;
    virtual bool setBool(const String& key, bool value) = 0;
    virtual bool setString(const String& key, const String& text) = 0;
    virtual void registerKey(const String& key, const String& defaultText, ConfigValidator validator) = 0;
    // The INI reader; present (possibly empty) after load().
    virtual const INIReader& getINI() const = 0;
};

class CConfig final : public IPexilConfig {
public:
    void load() override;
    String get(const String& key) const override;
    bool setInt(const String& key, int32_t value) override;
    bool setDouble(const String& key, double value) override;
    bool setBool(const String& key, bool value) override;
    bool setString(const String& key, const String& text) override;
    void registerKey(const String& key, const String& defaultText, ConfigValidator validator) override;
    const INIReader& getINI() const override;

    // The INI file's path, relative to the working directory.
    static constexpr const char16_t* kINIPath = u"Engine/config.ini";

private:
    struct Entry {
        String value;
        ConfigValidator validator;
    };
    std::unordered_map<String, Entry> keys_;
    std::unique_ptr<INIReader> ini_;
};

// Public functions over the engine's configuration.
namespace Config {
inline IPexilConfig* Get() { return PexilEngine::GetConfig(); }
}  // namespace Config

}  // namespace pex
