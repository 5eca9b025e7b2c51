#pragma once
// A logger test bed: an engine living in a fresh working directory, the
// debugger copy captured, and the HTML log read back as paragraphs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/Config.hpp"
#include "core/Engine.hpp"
#include "core/FileSystem.hpp"
#include "core/Format.hpp"
#include "core/LoggerComponent.hpp"

namespace pex::test {

struct Paragraph {
    String cls;
    String text;  // unescaped
    bool operator==(const Paragraph&) const = default;
};

inline void PrintTo(const Paragraph& p, std::ostream* os) {
    *os << CharacterSet::ToUTF8(p.cls) << ": " << CharacterSet::ToUTF8(p.text);
}

inline String HtmlUnescape(StringView text) {
    String out(text);
    static const std::pair<const char16_t*, char16_t> entities[] = {
        {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&amp;", u'&'}};
    for (const auto& [entity, c] : entities) {
        const String e = entity;
        for (size_t at = out.find(e); at != String::npos; at = out.find(e, at + 1)) out.replace(at, e.size(), 1, c);
    }
    return out;
}

// Every paragraph of the log, in order, with its class and unescaped text.
inline std::vector<Paragraph> ParseParagraphs(const String& html) {
    std::vector<Paragraph> out;
    const String open = u"<p class=\"";
    for (size_t at = html.find(open); at != String::npos; at = html.find(open, at)) {
        const size_t clsEnd = html.find(u"\">", at + open.size());
        const size_t end = html.find(u"</p>\n", clsEnd);
        if (clsEnd == String::npos || end == String::npos) break;
        out.push_back({html.substr(at + open.size(), clsEnd - at - open.size()),
                       HtmlUnescape(StringView(html).substr(clsEnd + 2, end - clsEnd - 2))});
        at = end;
    }
    return out;
}

// Only the paragraphs of the seven levels (not the credits).
inline std::vector<Paragraph> LevelParagraphs(const std::vector<Paragraph>& all) {
    std::vector<Paragraph> out;
    for (const auto& p : all)
        if (!p.cls.startsWith(u"c")) out.push_back(p);
    return out;
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        oldDir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        SetDebugOutput([this](const String& text) {
            std::lock_guard lock(mutex_);
            debug_.push_back(text);
        });
        engine_ = std::make_unique<PexilEngine>();
    }
    void TearDown() override {
        engine_.reset();
        SetDebugOutput(nullptr);
        std::filesystem::current_path(oldDir_);
    }

    std::vector<String> debug() const {
        std::lock_guard lock(mutex_);
        return debug_;
    }
    std::filesystem::path logPath() const {
        return dir_.path() / (CharacterSet::ToUTF8(FileSystem::BaseName(FileSystem::ModulePath())) + "_log.html");
    }
    void destroyEngine() { engine_.reset(); }
    // A new engine in the same folder, with the debugger copies cleared.
    void resetEngine() {
        engine_.reset();
        {
            std::lock_guard lock(mutex_);
            debug_.clear();
        }
        engine_ = std::make_unique<PexilEngine>();
    }

    // Destroys the engine (which closes the log) and reads the file after its
    // UTF-8 byte-order mark.
    String closeAndRead() {
        destroyEngine();
        std::ifstream in(logPath(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
        return CharacterSet::FromUTF8(bytes.size() >= 3 ? bytes.substr(3) : std::string());
    }

    TempDir dir_;

private:
    std::filesystem::path oldDir_;
    std::unique_ptr<PexilEngine> engine_;
    mutable std::mutex mutex_;
    std::vector<String> debug_;
};

}  // namespace pex::test
