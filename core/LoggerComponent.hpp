#pragma once
// The logger component (engine slot 2): the HTML log file, the debugger copy
// of every message, and the message catalogue (resource /64000) that the
// logging functions format messages from. Any thread may log; the file is
// written under one lock, one whole paragraph at a time, and each paragraph is
// handed to the kernel before the logging call returns, so a crash loses none.
//
// The log is locked (flock) while the logger holds it: a second instance
// started in the same folder writes "<name>_log_2.html" (and so on) instead
// of truncating the first instance's log.

#include <atomic>
#include <boost/container/flat_set.hpp>
#include <cstdint>
#include <mutex>

#include "core/Engine.hpp"
#include "core/Logger.hpp"
#include "core/String.hpp"

namespace pex {

class Image;

// The error that stopped the copy of log lines to standard error (a write
// there failed, as into a pipe whose reader has gone: the copy stops for the
// rest of the run), the first time it is asked for once the copy has stopped;
// 0 otherwise. The logger notes it once in its file.
int TakeDebugOutputStop();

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
    // Finishes the log and closes the file.
    ~CLogger() override;

    // Stops taking messages and writes the credits block: the log is complete.
    // Later writes, including those of a writer already inside a write
    // operation, leave the file alone. Called by the destructor.
    void finish();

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
    // Opens and locks the log, trying further names while another instance
    // holds one, then truncates it; false when no file could be opened.
    bool openFile(const FilePath& baseName);
    // Writes the text to the file in UTF-8, while the file takes writes.
    // Called with the file lock held.
    void append(const String& text);
    // Says on standard error that the file could not be written, and why.
    static void reportWriteFailure(int error);

    boost::container::flat_set<int32_t> onceIds_;
    String catalogue_;           // every line, each followed by a NUL
    Array<uint32_t> lineStarts_;  // start of each line, then the total length
    int fd_ = -1;             // the log file, open from init to the destructor
    bool fileOpen_ = false;   // takes writes: from init until finish (file lock)
    int writeError_ = 0;      // the error of the first failed write to the file, 0 when none (file lock)
    std::mutex fileLock_;
    int32_t maxImageSize_ = 0;
    int32_t imageQuality_ = 0;
    int32_t outputLevel_ = 2;
    bool asciiArt_ = true;
    std::atomic<bool> ready_{false};
};

}  // namespace pex
