#include "core/LoggerComponent.hpp"

#include <algorithm>

#include "core/Config.hpp"
#include "core/FileSystem.hpp"
#include "core/Format.hpp"
#include "core/LogCredits.hpp"
#include "core/TextReader.hpp"
#include "image/Image.hpp"

namespace pex {

namespace {

constexpr int32_t kLevelCount = 7;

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

// From dark to light.
constexpr char16_t kAsciiRamp[] = u"#$%&03V|/:\".^ ";
static_assert(sizeof(kAsciiRamp) / sizeof(kAsciiRamp[0]) == 15);

}  // namespace

IPexilLogger* IPexilLogger::Create() { return new CLogger(); }

CLogger::~CLogger() {
    ready_ = false;
    std::lock_guard lock(fileLock_);
    if (!opened_) return;
    file_.write(LogCreditsBlock());
    if (!file_.close())
        OutputDebugText(u"[fail]ログファイルの書き込みに失敗しました。\n");
    opened_ = false;
}

bool CLogger::init() {
    IPexilConfig* config = PexilEngine::GetConfig();
    config->registerKey(u"Logger.MaxImageSize", u"256", IntegerValidator(&maxImageSize_, 1, 8192));
    config->registerKey(u"Logger.ImageQuality", u"75", IntegerValidator(&imageQuality_, 0, 100));
    config->registerKey(u"Logger.OutputLevel", u"1", IntegerValidator(&outputLevel_, 0, 2));
    config->registerKey(u"Logger.bAsciiArt", u"true", BoolValidator(&asciiArt_));

    // Relative, so the file lands in the working directory.
    const FilePath baseName = FileSystem::BaseName(FileSystem::ModulePath());
    const FilePath fileName = baseName + u"_log.html";
    {
        std::lock_guard lock(fileLock_);
        opened_ = file_.open(fileName, TextEncoding::UTF8, true);
        if (opened_) {
            file_.write(HeadText(baseName));
        }
    }
    if (!opened_) {
        // Every later message is dropped, so say so once where someone may see it.
        OutputDebugText(u"[fail]ログファイル \"" + fileName + u"\" を開けませんでした。\n");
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
        lineStarts_.push_back(uint32_t(catalogue_.size()));
        catalogue_ += line;
        catalogue_ += u'\0';
    }
    lineStarts_.push_back(uint32_t(catalogue_.size()));
    ready_ = true;
    return true;
}

bool CLogger::passes(LogLevel level) const {
    switch (outputLevel_) {
        case 0: return LevelIndex(level) <= int32_t(LogLevel::script);
        case 1: return LevelIndex(level) <= int32_t(LogLevel::info);
        default: return true;
    }
}

void CLogger::write(LogLevel level, const String& text) {
    if (!opened_ || !ready_) return;
    if (!passes(level)) return;
    const int32_t i = LevelIndex(level);

    String debug = kDebugTags[i];
    debug += text;
    debug += u'\n';
    OutputDebugText(debug);

    String paragraph = kParagraphOpenings[i];
    paragraph += HtmlEscape(text);
    paragraph += kParagraphClose;
    std::lock_guard lock(fileLock_);
    if (ready_) file_.write(paragraph);
}

void CLogger::writeRaw(const String& text) {
    std::lock_guard lock(fileLock_);
    if (opened_) file_.writeln(text);
}

void CLogger::writeOnce(LogLevel level, const String& text, int32_t id) {
    bool first;
    {
        std::lock_guard lock(fileLock_);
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
    const double s = std::min({160.0 / w, 40.0 / h * 2.17, 1.0});
    const Image small = image.scaled(int32_t(w * s), int32_t(h * s / 2.17));
    for (uint32_t y = 0; y < small.height(); ++y) {
        for (uint32_t x = 0; x < small.width(); ++x) {
            const Color& c = small(x, y);
            art += kAsciiRamp[(299 * c.r + 587 * c.g + 115 * c.b) / 19000];
        }
        art += u'\n';
    }
    return art;
}

void CLogger::writeImage(LogLevel level, const Image& image, const String& text) {
    if (!opened_ || !ready_) return;
    if (!passes(level)) return;
    const int32_t i = LevelIndex(level);

    String debug = kDebugTags[i];
    debug += text;
    if (asciiArt_) debug += AsciiArt(image);
    debug += u'\n';
    OutputDebugText(debug);

    if (image.isEmpty()) return;
    const int32_t maxSize = std::max(maxImageSize_, 1);
    const bool fit = image.width() > uint32_t(maxSize) || image.height() > uint32_t(maxSize);
    const Image fitted = fit ? image.fitted(maxSize, maxSize, true, Interpolation::Auto) : Image();
    const Image& encoded = fit ? fitted : image;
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
    std::lock_guard lock(fileLock_);
    if (ready_) file_.write(paragraph);
}

}  // namespace pex
