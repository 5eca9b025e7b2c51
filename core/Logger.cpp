#include "core/Logger.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/CharacterSet.hpp"
#include "core/FileSystem.hpp"
#include "core/LoggerComponent.hpp"
#include "core/Resource.hpp"

namespace pex {

namespace {

struct SeamState {
    std::mutex mutex;
    LogSink sink;
    DebugOutput debug;
    // Ids already given to the sink (or to standard error without an engine).
    std::set<int32_t> onceIds;
};

SeamState& Seams() {
    static SeamState s;
    return s;
}

LogSink CurrentSink() {
    SeamState& s = Seams();
    std::lock_guard lock(s.mutex);
    return s.sink;
}

// True the first time `id` reaches the seam's set.
bool FirstSeamId(int32_t id) {
    SeamState& s = Seams();
    std::lock_guard lock(s.mutex);
    return s.onceIds.insert(id).second;
}

// The engine's logger, or null outside an engine's lifetime.
IPexilLogger* ActiveLogger() { return g_engine ? PexilEngine::GetLogger() : nullptr; }

String Tagged(LogLevel level, const String& text) {
    String line;
    line.reserve(text.size() + 12);
    line += u'[';
    line += LogLevelName(level);
    line += u']';
    line += text;
    line += u'\n';
    return line;
}

// The catalogue read straight from the resource, for texts wanted while the
// logger has not read its own (no engine yet, or before its init). It does
// not go through TextReader: a reader that fails logs a catalogue line, which
// would come back here. Loaded once; tried again while the resource is absent.
class FallbackCatalogue {
public:
    StringView line(uint32_t index) {
        std::lock_guard lock(mutex_);
        if (starts_.empty()) load();
        if (starts_.empty()) return StringView(u"");
        const size_t i = uint64_t(index) + 1 < starts_.size() ? index : 0;
        return StringView(text_.data() + starts_[i], starts_[i + 1] - starts_[i] - 1);
    }

private:
    // UTF-16LE with a byte-order mark, lines separated by CR LF.
    void load() {
        const auto bytes = FindEmbeddedResource(64000);
        if (!bytes) return;
        size_t i = 0;
        if (bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xFE) i = 2;
        String text;
        text.reserve(bytes->size() / 2 + 256);
        Array<uint32_t> starts{0};
        for (; i + 1 < bytes->size(); i += 2) {
            const char16_t c = char16_t((*bytes)[i] | ((*bytes)[i + 1] << 8));
            if (c == u'\r') continue;
            if (c == u'\n') {
                text.push_back(u'\0');
                starts.push_back(uint32_t(text.size()));
            } else {
                text.push_back(c);
            }
        }
        text.push_back(u'\0');
        starts.push_back(uint32_t(text.size()));
        text_ = std::move(text);
        starts_ = std::move(starts);
    }

    std::mutex mutex_;
    String text_;
    Array<uint32_t> starts_;  // start of each line, then the total length
};

// The error of the write that stopped the copy to standard error (0 while it
// goes on), and whether that error has been asked for.
std::atomic<int> g_debugOutputError{0};
std::atomic<bool> g_debugOutputStopTaken{false};

FallbackCatalogue& Fallback() {
    static FallbackCatalogue* c = new FallbackCatalogue();  // outlives every static destructor that logs
    return *c;
}

}  // namespace

const char16_t* LogLevelName(LogLevel level) {
    static const char16_t* const names[] = {u"error", u"fail", u"warning", u"script", u"app", u"info", u"debug"};
    const auto i = int32_t(level);
    return i >= 0 && i < 7 ? names[i] : u"debug";
}

String HtmlEscape(StringView text) {
    String out;
    out.reserve(text.size() + text.size() / 8);
    for (const char16_t c : text) {
        switch (c) {
            case u'"': out += u"&quot;"; break;
            case u'&': out += u"&amp;"; break;
            case u'\'': out += u"&apos;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            default: out += c; break;
        }
    }
    return out;
}

void SetLogSink(LogSink sink) {
    SeamState& s = Seams();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
    s.onceIds.clear();
}

void SetDebugOutput(DebugOutput output) {
    SeamState& s = Seams();
    std::lock_guard lock(s.mutex);
    s.debug = std::move(output);
}

void OutputDebugText(const String& text) {
    DebugOutput output;
    {
        SeamState& s = Seams();
        std::lock_guard lock(s.mutex);
        output = s.debug;
    }
    if (output) {
        output(text);
        return;
    }
    if (g_debugOutputError.load() != 0) return;
    // One write per text, so lines of different threads stay whole.
    const std::string utf8 = CharacterSet::ToUTF8(text.view());
    if (FileSystem::WriteAll(STDERR_FILENO, utf8.data(), utf8.size())) return;
    int expected = 0;
    g_debugOutputError.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
}

int TakeDebugOutputStop() {
    const int error = g_debugOutputError.load();
    if (error == 0 || g_debugOutputStopTaken.exchange(true)) return 0;
    return error;
}

namespace Logger {

void Write(LogLevel level, const String& text) {
    const LogSink sink = CurrentSink();
    if (sink) sink(int32_t(level), text);
    if (IPexilLogger* logger = ActiveLogger())
        logger->write(level, text);
    else if (!sink)
        OutputDebugText(Tagged(level, text));
}

void WriteLiteral(LogLevel level, const char16_t* text) { Write(level, String(text ? text : u"")); }

void WriteOnce(LogLevel level, int32_t id, const String& text) {
    const LogSink sink = CurrentSink();
    IPexilLogger* logger = ActiveLogger();
    const bool first = (sink || !logger) ? FirstSeamId(id) : true;
    if (sink && first) sink(int32_t(level), text);
    if (logger)
        logger->writeOnce(level, text, id);
    else if (!sink && first)
        OutputDebugText(Tagged(level, text));
}

void WriteRaw(const String& text) {
    const LogSink sink = CurrentSink();
    if (sink) sink(-1, text);
    if (IPexilLogger* logger = ActiveLogger())
        logger->writeRaw(text);
    else if (!sink)
        OutputDebugText(text + u"\n");
}

StringView MessageText(uint32_t line) {
    if (IPexilLogger* logger = ActiveLogger()) {
        const char16_t* p = logger->getMessage(line);
        if (p && *p) return StringView(p);
    }
    return Fallback().line(line);
}

}  // namespace Logger

}  // namespace pex
