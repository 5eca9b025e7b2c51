#pragma once
// Helpers shared by the unit tests.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/String.hpp"

namespace pex::test {

// A fresh directory under the system temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pexil-test-XXXXXX").string();
        if (char* p = mkdtemp(tmpl.data())) path_ = p;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The directory as an engine path, ending in "/".
    String str() const { return FileSystem::FromNative(path_.string()) + u"/"; }
    String operator/(StringView name) const { return str() + String(name); }

private:
    std::filesystem::path path_;
};

// Sets (or, with null, removes) an environment variable for the scope, then
// puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_)
            setenv(name_.c_str(), saved_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Makes `dir` the working directory while it lives, then goes back to the
// one before (tests that read or write relative paths). Declare it after the
// TempDir it enters, so the folder is left before it is removed.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& dir) {
        std::error_code ec;
        previous_ = std::filesystem::current_path(ec);
        std::filesystem::current_path(dir, ec);
        entered_ = !ec;
    }
    ~ScopedWorkingDirectory() {
        std::error_code ec;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    bool entered() const { return entered_; }

private:
    std::filesystem::path previous_;
    bool entered_ = false;
};

// Captures every log line written while it lives.
class LogCapture {
public:
    struct Line {
        int32_t level;
        String text;
    };
    LogCapture() {
        SetLogSink([this](int32_t level, const String& text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, text});
        });
    }
    ~LogCapture() { SetLogSink(nullptr); }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(LogLevel level, StringView text) const {
        std::lock_guard lock(mutex_);
        for (auto& l : lines_)
            if (l.level == int32_t(level) && l.text == text) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace pex::test
