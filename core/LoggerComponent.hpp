#pragma once
// The logger component (engine slot 2): the HTML log file, the debugger copy
// of every message, and the message catalogue (resource /64000) that the
// logging functions format messages from. Any thread may log; the file is
// written under one lock, one whole paragraph at a time.

#include <atomic>
#include <boost/container/flat_set.hpp>
#include <cstdint>
#include <mutex>

#include "core/Engine.hpp"
#include "core/Logger.hpp"
#include "core/String.hpp"
#include "core/TextWriter.hpp"

namespace pex {

class Image;

class IPexilLogger : public IPexilComponent {
public:
    static IPexilLogger* Create();
    // Registers the settings, opens the log file and reads the catalogue;
    // false when the catalogue is missing.
    virtual bool init() = 0;
    virtual void writeImage(LogLevel level, const Image& image, const String& text) = 0;
    virtual void write(LogLevel level, const String& text) = 0;
    virtual void writeRaw(const String& text) = 0;
    virtual void writeImageOnce(LogLevel level, const Image& image, const String& text, int32_t id) = 0;
    virtual void writeOnce(LogLevel level, const String& text, int32_t id) = 0;
    // The NUL-terminated catalogue line; line 0 for a number out of range, an
    // empty text before init has read the catalogue.
    virtual const char16_t* getMessage(uint32_t index) const = 0;
};

class CLogger final : public IPexilLogger {
public:
    CLogger() = default;
    // Stops taking messages, writes the credits block and closes the file.
    ~CLogger() override;

    bool init() override;
    void writeImage(LogLevel level, const Image& image, const String& text) override;
    void write(LogLevel level, const String& text) override;
    void writeRaw(const String& text) override;
    void writeImageOnce(LogLevel level, const Image& image, const String& text, int32_t id) override;
    void writeOnce(LogLevel level, const String& text, int32_t id) override;
    const char16_t* getMessage(uint32_t index) const override;

    // The debugger-output picture of an image: a line break, then one line of
    // ramp characters per row, each ending in a line break.
    static String AsciiArt(const Image& image);

private:
    bool passes(LogLevel level) const;

    boost::container::flat_set<int32_t> onceIds_;
    String catalogue_;           // every line, each followed by a NUL
    Array<uint32_t> lineStarts_;  // start of each line, then the total length
    TextWriter file_;
    std::mutex fileLock_;
    int32_t maxImageSize_ = 0;
    int32_t imageQuality_ = 0;
    int32_t outputLevel_ = 2;
    bool asciiArt_ = true;
    std::atomic<bool> opened_{false};
    std::atomic<bool> ready_{false};
};

}  // namespace pex
