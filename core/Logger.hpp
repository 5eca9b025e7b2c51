#pragma once
// The logging functions every part of the engine writes through.
//
// Until the logger component takes over, these go to a replaceable sink: by
// default "[level] text" lines on standard error, and in tests a capture.
// Catalogue messages are addressed by their line number in resource /64000.

#include <cstdint>
#include <functional>

#include "core/Fmt.hpp"
#include "core/String.hpp"

namespace pex {

enum class LogLevel : int32_t { error = 0, fail = 1, warning = 2, script = 3, app = 4, info = 5, debug = 6 };

// The level's name as it appears in the log ("error" .. "debug").
const char16_t* LogLevelName(LogLevel level);

namespace Logger {

void Write(LogLevel level, const String& text);
void WriteLiteral(LogLevel level, const char16_t* text);
void WriteOnce(LogLevel level, int32_t id, const String& text);
void WriteRaw(const String& text);
// Catalogue line; an out-of-range number gives line 0.
const String& MessageText(uint32_t line);

template <class... Args>
void WriteMessage(LogLevel level, uint32_t line, const Args&... args) {
    Write(level, FormatPlaceholders(MessageText(line), args...));
}

}  // namespace Logger

// Where log lines go until the logger component exists. A null sink restores
// the default. Raw writes arrive with level -1.
using LogSink = std::function<void(int32_t level, const String& text)>;
void SetLogSink(LogSink sink);

}  // namespace pex
