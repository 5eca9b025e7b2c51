#include "core/Logger.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "core/CharacterSet.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace {

struct SinkState {
    std::mutex mutex;
    LogSink sink;
    std::set<int32_t> onceIds;
};

SinkState& State() {
    static SinkState s;
    return s;
}

void Emit(int32_t level, const String& text) {
    SinkState& s = State();
    LogSink sink;
    {
        std::lock_guard lock(s.mutex);
        sink = s.sink;
    }
    if (sink) {
        sink(level, text);
        return;
    }
    const char16_t* name = level < 0 ? u"raw" : LogLevelName(LogLevel(level));
    std::fprintf(stderr, "[%s] %s\n", CharacterSet::ToUTF8(StringView(name)).c_str(),
                 CharacterSet::ToUTF8(text).c_str());
}

// The catalogue: UTF-16LE with a byte-order mark, lines separated by CR LF.
std::vector<String> LoadCatalogue() {
    std::vector<String> lines;
    const auto bytes = FindEmbeddedResource(64000);
    if (!bytes) return lines;
    String text;
    size_t i = 0;
    if (bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xFE) i = 2;
    for (; i + 1 < bytes->size(); i += 2) text.push_back(char16_t((*bytes)[i] | ((*bytes)[i + 1] << 8)));
    String line;
    for (char16_t c : text) {
        if (c == u'\r') continue;
        if (c == u'\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

}  // namespace

const char16_t* LogLevelName(LogLevel level) {
    static const char16_t* const names[] = {u"error", u"fail", u"warning", u"script", u"app", u"info", u"debug"};
    const auto i = int32_t(level);
    return i >= 0 && i < 7 ? names[i] : u"debug";
}

void SetLogSink(LogSink sink) {
    SinkState& s = State();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
    s.onceIds.clear();
}

namespace Logger {

void Write(LogLevel level, const String& text) { Emit(int32_t(level), text); }

void WriteLiteral(LogLevel level, const char16_t* text) { Write(level, String(text ? text : u"")); }

void WriteOnce(LogLevel level, int32_t id, const String& text) {
    SinkState& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (!s.onceIds.insert(id).second) return;
    }
    Write(level, text);
}

void WriteRaw(const String& text) { Emit(-1, text); }

const String& MessageText(uint32_t line) {
    static const std::vector<String> lines = LoadCatalogue();
    static const String empty;
    if (lines.empty()) return empty;
    return line < lines.size() ? lines[line] : lines[0];
}

}  // namespace Logger

}  // namespace pex
