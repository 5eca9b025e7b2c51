/*
 * Builds an HTML log file and copies each message to the debugger output. init registers the
 * settings, claims and truncates a log file, writes the page head, then loads the catalogue and
 * sets ready_, without which write and writeImage return at once. Each of those filters by level,
 * sends the tagged plain text to the debugger output, then builds one whole HTML paragraph and
 * appends it under fileLock_. finish clears ready_, adds the credits and shuts the file to further
 * writes, while the descriptor stays open until destruction.
 */
#include "core/LoggerComponent.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/CharacterSet.hpp"
#include "core/Config.hpp"
#include "core/FileSystem.hpp"
#include "core/Format.hpp"
#include "core/LogCredits.hpp"
#include "core/TextReader.hpp"
#include "image/Image.hpp"

namespace pex {

namespace {

constexpr int32_t kLevelCount = 7;

// Indexed by the LogLevel value, as is kDebugTags, so both tables must keep the order of that enum
// and have kLevelCount entries.
const char16_t* const kParagraphOpenings[kLevelCount] = {
    u"<p class=\"error\">", u"<p class=\"fail\">", u"<p class=\"warning\">", u"<p class=\"script\">",
    u"<p class=\"app\">",   u"<p class=\"info\">", u"<p class=\"debug\">",
};

const char16_t* const kDebugTags[kLevelCount] = {
    u"[error]", u"[fail]", u"[warning]", u"[script]", u"[app]", u"[info]", u"[debug]",
};

constexpr const char16_t* kParagraphClose = u"</p>\n";

// Out-of-range levels are treated as debug output.
int32_t LevelIndex(LogLevel level) {
    const int32_t i = int32_t(level);
    return i >= 0 && i < kLevelCount ? i : kLevelCount - 1;
}

struct CssRule {
    const char16_t* selector;
    const char16_t* declarations;
};

const CssRule kCssRules[] = {
    {u"body",
     u"background-color: #18202A; font-family: 'Segoe UI','メイリオ','Meiryo','ヒラギノ角ゴ Pro W3','Hiragino Kaku "
     u"Gothic Pro','Osaka','ＭＳ Ｐゴシック','MS PGothic','Arial',sans-serif;"},
    {u"h2", u"color: #FFEEDD; text-align: center;"},
    {u"p", u"margin: 0px 12% 0px; padding: 5px 20px 5px; font-size: 14px;"},
    {u"p.error", u"background: #F03000; color: #000011;"},
    {u"p.fail", u"background: #E08000; color: #001122;"},
    {u"p.warning", u"background: #D0D020; color: #001133;"},
    {u"p.script", u"background: #106060; color: #FFEEFF;"},
    {u"p.app", u"background: #202A2A; color: #FFEEDD;"},
    {u"p.info", u"background: #000A0A; color: #FFEEDD;"},
    {u"p.debug", u"background: #001F2F; color: #FFEEDD;"},
    {u"p.c0", u"color: #FFEEDD; text-align: center; font-size: 20px;"},
    {u"p.c1", u"color: #FFEEDD; text-align: center; font-size: 12px;"},
    {u"p.c2", u"color: #AA9988; text-align: center; font-size: 9px;"},
};

String HeadText(const String& baseName) {
    // Escaped once for both uses below, since a file name may contain & or <, which would break
    // the markup.
    const String name = HtmlEscape(baseName);
    String head = u"<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\" />\n<title>";
    head += name;
    head += u" Log</title>\n<style>\n";
    for (const CssRule& rule : kCssRules) {
        head += rule.selector;
        head += u"\t\t{ ";
        head += rule.declarations;
        head += u" }\n";
    }
    head += u"</style>\n</head>\n<body>\n<h2>";
    head += name;
    head += u" Log</h2>\n";
    return head;
}

// How many names the log may take while other instances hold the first ones:
// "<name>_log.html", then "<name>_log_2.html" and so on.
constexpr int32_t kLogNames = 16;

FilePath LogFileName(const FilePath& baseName, int32_t n) {
    return n == 1 ? baseName + u"_log.html" : Format(baseName, u"_log_", n, u".html");
}

String ErrorText(int error) {
    const char* text = strerrordesc_np(error);
    return CharacterSet::FromUTF8(text ? text : "unknown error");
}

// The paragraph saying that the copy to standard error stopped, when the text
// just sent there was the one whose write failed; empty otherwise.
String DebugCopy(const String& text) {
    OutputDebugText(text);
    // Asked right after the send, so the notice lands in the log next to the message whose copy
    // failed. The error is handed out once, so later calls get 0 and add nothing.
    const int error = TakeDebugOutputStop();
    if (error == 0) return String();
    return kParagraphOpenings[int32_t(LogLevel::fail)] +
           HtmlEscape(u"標準エラー出力への書き込みに失敗したため、ログの標準エラー出力へのコピーを停止しました。 (" +
                      ErrorText(error) + u")") +
           kParagraphClose;
}

// From dark to light.
constexpr char16_t kAsciiRamp[] = u"#$%&03V|/:\".^ ";
// Fourteen characters and the closing NUL. AsciiArt computes indexes 0 to 13, so a shorter ramp
// would print the NUL or read past the array.
static_assert(sizeof(kAsciiRamp) / sizeof(kAsciiRamp[0]) == 15);

}  // namespace

IPexilLogger* IPexilLogger::Create() { return new CLogger(); }

CLogger::~CLogger() {
    finish();
    // Taken only after finish has returned, because finish locks the same non-recursive mutex. A
    // close error is reported only when no write failed before it, as finish has already reported
    // that one.
    std::lock_guard lock(fileLock_);
    if (fd_ >= 0 && ::close(fd_) != 0 && writeError_ == 0) reportWriteFailure(errno);
    fd_ = -1;
}

void CLogger::finish() {
    // The order matters: clearing ready_ turns new messages away, and taking the lock waits for an
    // append in progress. Clearing fileOpen_ after the credits then makes append drop the
    // paragraph of a writer that had already passed the ready_ check, so nothing follows the
    // credits. A second call finds fileOpen_ false and returns.
    ready_ = false;
    std::lock_guard lock(fileLock_);
    if (!fileOpen_) return;
    append(LogCreditsBlock());
    fileOpen_ = false;
    if (writeError_ != 0) reportWriteFailure(writeError_);
}

bool CLogger::openFile(const FilePath& baseName) {
    const FilePath first = LogFileName(baseName, 1);
    for (int32_t n = 1; n <= kLogNames; ++n) {
        const FilePath name = LogFileName(baseName, n);
        // Not truncated yet: the file may be another instance's live log. A
        // link in the name's place is not followed, and nothing but a plain
        // file is taken (a FIFO would block the open without O_NONBLOCK).
        const int fd = ::open(FileSystem::ToNative(name).c_str(),
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        int error = fd < 0 ? errno : 0;
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) error = EINVAL;
        if (error != 0) {
            if (fd >= 0) ::close(fd);
            OutputDebugText(u"[fail]ログファイル \"" + name + u"\" を開けませんでした。 (" + ErrorText(error) + u")\n");
            return false;
        }
        int locked;
        // A signal may interrupt the call. Without the retry, EINTR would fall through to the
        // truncation below with no lock held.
        do locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0 && errno == EWOULDBLOCK) {
            ::close(fd);  // another running instance writes this one
            continue;
        }
        // A file system without locks still gets its log.
        if (ftruncate(fd, 0) != 0) writeError_ = errno;
        // Kept open even after finish, because closing the descriptor drops the lock and another
        // instance could then truncate this log.
        fd_ = fd;
        fileOpen_ = true;
        if (n > 1)
            OutputDebugText(u"[warning]ログファイル \"" + first + u"\" は別のインスタンスが使用中のため、\"" + name +
                            u"\" に書き込みます。\n");
        return true;
    }
    OutputDebugText(u"[fail]ログファイル \"" + first + u"\" を開けませんでした。 (" +
                    Format(u"別のインスタンスが ", kLogNames, u" 個の名前をすべて使用中です") + u")\n");
    return false;
}

void CLogger::append(const String& text) {
    if (!fileOpen_) return;
    const std::string utf8 = CharacterSet::ToUTF8(text.view());
    // Only the first error is kept, for finish to report, and later appends still try to write.
    // EIO stands in when errno is 0, since a writeError_ of 0 means that no write has failed.
    if (!FileSystem::WriteAll(fd_, utf8.data(), utf8.size()) && writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
}

void CLogger::reportWriteFailure(int error) {
    OutputDebugText(u"[fail]ログファイルの書き込みに失敗しました。 (" + ErrorText(error) + u")\n");
}

bool CLogger::init() {
    IPexilConfig* config = PexilEngine::GetConfig();
    config->registerKey(u"Logger.MaxImageSize", u"256", IntegerValidator(&maxImageSize_, 1, 8192));
    config->registerKey(u"Logger.ImageQuality", u"75", IntegerValidator(&imageQuality_, 0, 100));
    config->registerKey(u"Logger.OutputLevel", u"1", IntegerValidator(&outputLevel_, 0, 2));
    config->registerKey(u"Logger.bAsciiArt", u"true", BoolValidator(&asciiArt_));

    // Relative, so the file lands in the working directory.
    const FilePath baseName = FileSystem::BaseName(FileSystem::ModulePath());
    {
        std::lock_guard lock(fileLock_);
        // A file that is already open is kept if init runs again. When none can be opened, init
        // still goes on: append drops its text while fileOpen_ is false, and messages still reach
        // the debugger output.
        if (fd_ < 0 && openFile(baseName)) append(u"\uFEFF" + HeadText(baseName));
    }

    TextReader reader(FilePath(u"/64000"));
    if (!reader.isOpened()) {
        writeRaw(u"<p class=\"error\">Log messages not found</p>");
        return false;
    }
    catalogue_.clear();
    lineStarts_.clear();
    catalogue_.reserve(8192);
    String line;
    while (reader.readLine(line)) {
        // Each start is noted before its line is added. Lines "ab" and "c" give the starts 0 and
        // 3, and the total length 5 is pushed after the loop, so lineStarts_ has one entry more
        // than there are lines.
        lineStarts_.push_back(uint32_t(catalogue_.size()));
        catalogue_ += line;
        catalogue_ += u'\0';
    }
    lineStarts_.push_back(uint32_t(catalogue_.size()));
    // Set last, so write and writeImage take no message before the settings, the file and the
    // catalogue are in place.
    ready_ = true;
    return true;
}

bool CLogger::passes(LogLevel level) const {
    // Setting 0 lets error to script through, 1 adds app and info, and 2 adds debug. An unknown
    // level counts as debug, so it passes only at 2.
    switch (outputLevel_) {
        case 0: return LevelIndex(level) <= int32_t(LogLevel::script);
        case 1: return LevelIndex(level) <= int32_t(LogLevel::info);
        default: return true;
    }
}

void CLogger::write(LogLevel level, const String& text) {
    if (!ready_) return;
    if (!passes(level)) return;
    const int32_t i = LevelIndex(level);

    String debug = kDebugTags[i];
    debug += text;
    debug += u'\n';
    // Sent before fileLock_ is taken, so a slow debugger output does not hold up other threads'
    // file writes.
    const String stopped = DebugCopy(debug);

    String paragraph = kParagraphOpenings[i];
    paragraph += HtmlEscape(text);
    paragraph += kParagraphClose;
    paragraph += stopped;
    std::lock_guard lock(fileLock_);
    append(paragraph);
}

void CLogger::writeRaw(const String& text) {
    // Checks neither ready_ nor the level, so init can report a missing catalogue through it.
    std::lock_guard lock(fileLock_);
    append(text + u"\r\n");
}

void CLogger::writeOnce(LogLevel level, const String& text, int32_t id) {
    bool first;
    {
        std::lock_guard lock(fileLock_);
        // The id is used up here, before write checks the level, so a message that is filtered out
        // is not written on a later call either. The lock is released first because write takes it
        // again. writeImageOnce shares the same set of ids.
        first = onceIds_.insert(id).second;
    }
    if (first) write(level, text);
}

void CLogger::writeImageOnce(LogLevel level, const Image& image, const String& text, int32_t id) {
    bool first;
    {
        std::lock_guard lock(fileLock_);
        first = onceIds_.insert(id).second;
    }
    if (first) writeImage(level, image, text);
}

const char16_t* CLogger::getMessage(uint32_t index) const {
    // 64-bit sum: the largest index must not wrap around to a valid line.
    if (uint64_t(index) + 1 < lineStarts_.size()) return catalogue_.data() + lineStarts_[index];
    return catalogue_.c_str();
}

String CLogger::AsciiArt(const Image& image) {
    if (image.isEmpty()) return String();
    String art = u"\n";
    const double w = image.width();
    const double h = image.height();
    // Limits the picture to 160 columns and 40 rows and never enlarges it. The height is also
    // divided by 2.17, as a character cell is taller than it is wide. A 640x200 image gets s =
    // 0.25, which gives 160 columns and 23 rows.
    const double s = std::min({160.0 / w, 40.0 / h * 2.17, 1.0});
    const Image small = image.scaled(int32_t(w * s), int32_t(h * s / 2.17));
    for (uint32_t y = 0; y < small.height(); ++y) {
        for (uint32_t x = 0; x < small.width(); ++x) {
            const Color& c = small(x, y);
            // The weights add up to 1001, so white (255 in each channel) gives 255255 / 19000 =
            // 13, the final space, and black gives 0, the '#'.
            art += kAsciiRamp[(299 * c.r + 587 * c.g + 115 * c.b) / 19000];
        }
        art += u'\n';
    }
    return art;
}

void CLogger::writeImage(LogLevel level, const Image& image, const String& text) {
    if (!ready_) return;
    if (!passes(level)) return;
    const int32_t i = LevelIndex(level);

    String debug = kDebugTags[i];
    debug += text;
    if (asciiArt_) debug += AsciiArt(image);
    debug += u'\n';
    const String stopped = DebugCopy(debug);

    // An empty image adds no paragraph, so its text goes to the debugger output alone. A notice
    // that the copy stopped must still be saved here, because it is handed out only once.
    if (image.isEmpty()) {
        if (!stopped.empty()) {
            std::lock_guard lock(fileLock_);
            append(stopped);
        }
        return;
    }
    const int32_t maxSize = std::max(maxImageSize_, 1);
    // Only an image over the limit on either side is resized: at a limit of 256, one 256x256 is
    // encoded as it is and one 257 wide is fitted first.
    const bool fit = image.width() > uint32_t(maxSize) || image.height() > uint32_t(maxSize);
    const Image fitted = fit ? image.fitted(maxSize, maxSize, true, Interpolation::Auto) : Image();
    const Image& encoded = fit ? fitted : image;
    // Quality 100 selects PNG, and any lower value is passed on as the JPEG quality.
    const bool png = imageQuality_ == 100;
    const ByteArray bytes = png ? encoded.encodePNG(0xF8) : encoded.encodeJPEG(imageQuality_);

    String paragraph = kParagraphOpenings[i];
    if (bytes.size() > 0) {
        paragraph += u"<img src=\"data:image/";
        paragraph += png ? u"png" : u"jpeg";
        paragraph += u";base64,";
        paragraph += Base64::Encode(bytes);
        paragraph += Format(u"\" width=\"", encoded.width(), u"\" height=\"", encoded.height(), u"\">");
    }
    // An image that could not be encoded leaves the text on its own.
    paragraph += HtmlEscape(text);
    paragraph += kParagraphClose;
    paragraph += stopped;
    std::lock_guard lock(fileLock_);
    append(paragraph);
}

}  // namespace pex
