#pragma once
// The logging functions every part of the engine writes through.
//
// While an engine exists, the functions reach its logger component (the
// HTML log file and the debugger copy on standard error, see
// core/LoggerComponent.hpp). Without an engine, lines go to standard error
// as "[level]text". Catalogue messages are addressed by their 0-based line
// number in the embedded resource /64000.

#include <cstdint>
#include <functional>

#include "core/Fmt.hpp"
#include "core/String.hpp"

namespace pex {

enum class LogLevel : int32_t { error = 0, fail = 1, warning = 2, script = 3, app = 4, info = 5, debug = 6 };

// The level's name as it appears in the log ("error" .. "debug"); an unknown
// level reads as "debug".
const char16_t* LogLevelName(LogLevel level);

// The text with the five HTML special characters (" & ' < >) replaced by
// their entities; everything else, line breaks included, is kept.
String HtmlEscape(StringView text);

namespace Logger {

void Write(LogLevel level, const String& text);
void WriteLiteral(LogLevel level, const char16_t* text);
// Written only the first time `id` is seen in the run. One set of ids serves
// the whole program, so each message written this way needs its own id.
void WriteOnce(LogLevel level, int32_t id, const String& text);
// The text goes into the log file as one line, unescaped: fixed literals only.
void WriteRaw(const String& text);
// The catalogue line; an out-of-range number gives line 0. The view's data()
// is NUL-terminated and stays valid for the run.
StringView MessageText(uint32_t line);

// Formats a catalogue line: the "{}" placeholders take the arguments in
// order, an argument without a placeholder is ignored, and a line that asks
// for more arguments than it is given is written as it stands.
template <class... Args>
void WriteMessage(LogLevel level, uint32_t line, const Args&... args) {
    Write(level, FormatPlaceholders(MessageText(line), args...));
}

}  // namespace Logger

// Test seam: every line handed to Logger::Write, WriteOnce (first time per id
// since the sink was set), WriteRaw (level -1) and WriteMessage reaches the
// sink, engine or not, before any level filter. While a sink is set and no
// engine exists, nothing goes to standard error. A null sink restores the
// default.
using LogSink = std::function<void(int32_t level, const String& text)>;
void SetLogSink(LogSink sink);

// Test seam: where the debugger copy goes (each call one complete text,
// ending in "\n"). A null function restores standard error.
using DebugOutput = std::function<void(const String& text)>;
void SetDebugOutput(DebugOutput output);
// Sends one text to the debugger output.
void OutputDebugText(const String& text);

}  // namespace pex
