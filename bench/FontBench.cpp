// Cost of text in the application's face (UmePlus P Gothic at size 18, a
// 36-pixel cell) on the headless OpenGL engine (Mesa llvmpipe, EGL
// surfaceless), present pacing off:
//  - FontDrawParagraph: drawing a 200-character Japanese paragraph (five
//    lines of 40) whose glyphs are all cached: the text walk and its 200
//    textured rectangles recorded into the 2D renderer. The recording is
//    dropped after each draw (two counter resets), so nothing accumulates.
//  - FontDrawParagraphFrame: the same draw in a whole frame: record, render
//    (the 2D replay and the resolve into the back buffer), present and clear.
//    Its wall time less that of FrameEmpty/640/480 is the paragraph's share of
//    a frame; llvmpipe rasterises on threads of its own.
//  - FontCacheNewGlyphs: caching 1,000 distinct kanji (the first thousand of
//    JIS level 1) into a fresh font: FreeType rasterisation, shelf packing, one
//    atlas upload per glyph, and the atlas growing by half from 256 rows as it
//    fills (a growth empties the cache and re-caches the text at hand). The
//    argument is how many new glyphs each text brings: all 1,000 in one text,
//    or 25 per text as an application meets them line by line.

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "BenchEngine.hpp"
#include "core/Engine.hpp"
#include "core/EngineResource.hpp"
#include "core/Profiler.hpp"
#include "graphics/Font.hpp"
#include "graphics/FontComponent.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Renderer2DBatch.hpp"
#include "graphics/Shapes2D.hpp"

namespace pex {
namespace {

constexpr int32_t kFontSize = 18;
const Color kWhite(255, 255, 255, 255);

// The embedded faces are installed once per run into a cache folder of the
// run's own, removed at exit.
class FontCacheFolder {
public:
    FontCacheFolder() {
        char pattern[] = "/tmp/pexil-bench-fonts-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~FontCacheFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }

    // Starts the font component with the engine's cache folder in this one.
    // The variable is set only meanwhile: the GL driver would keep its shader
    // cache under it too.
    bool startFonts(IPexilFont* fonts) const {
        if (path_.empty()) return false;
        const char* old = std::getenv("XDG_CACHE_HOME");
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_CACHE_HOME", path_.c_str(), 1);
        EngineResourceSeam::ResetDirectory();
        const bool started = fonts->init();
        if (saved)
            setenv("XDG_CACHE_HOME", saved->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        return started;
    }

private:
    std::filesystem::path path_;
};

// The headless GL engine with its font component started, or null after
// reporting the error.
CFont* StartFonts(benchmark::State& state) {
    static FontCacheFolder folder;
    if (!bench::UseEngine(gpu::BackendKind::OpenGL, Size{640, 480})) {
        state.SkipWithError("the graphics component did not start on the OpenGL device");
        return nullptr;
    }
    auto* fonts = static_cast<CFont*>(PexilEngine::GetFont());
    // A fresh engine's font component has no null font yet.
    if (!fonts->data(0)->valid && !folder.startFonts(fonts)) {
        state.SkipWithError("the font component did not start");
        return nullptr;
    }
    return fonts;
}

// 200 characters in five lines of 40.
String Paragraph() {
    const String text =
        u"春の朝、小さな町の広場には色とりどりのタイルが並び、子どもたちは四つの色で模様を作って遊んでいた。"
        u"職人は古い設計図を広げ、隣り合う区画が同じ色にならないよう丁寧に塗り分ける方法を教えた。"
        u"やがて人々は、その単純な規則から驚くほど美しい図形が生まれることに気づき、毎年の祭りで新しい作品を披露するようになった。"
        u"町の図書館には、その歴史を記した本が今でも大切に保管され、訪れる旅人たちの目を楽しませている。";
    String out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && i % 40 == 0) out.push_back(u'\n');
        out.push_back(text[i]);
    }
    return out;
}
constexpr int64_t kParagraphCharacters = 200;

// Draws the paragraph once so every glyph is cached, then drops that
// recording. False after reporting the error.
bool CacheParagraph(benchmark::State& state, CFont* fonts, const Font& font, const String& text) {
    font.draw(text, {20, 20}, kWhite);
    PexilEngine::GetRenderer2D()->resetCommands();
    PexilEngine::GetRenderer2D()->shapes()->batch().reset();
    const auto d = fonts->data(font.id());
    for (char16_t c : text) {
        if (!d->glyphs.count(c)) {
            state.SkipWithError("a character of the paragraph was not cached");
            return false;
        }
    }
    return true;
}

void SetGlyphCounters(benchmark::State& state, int64_t glyphsPerIteration) {
    const double glyphs = double(glyphsPerIteration) * double(state.iterations());
    state.counters["glyphs/s"] = benchmark::Counter(glyphs, benchmark::Counter::kIsRate);
    state.counters["time/glyph"] =
        benchmark::Counter(glyphs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FontDrawParagraph(benchmark::State& state) {
    CFont* fonts = StartFonts(state);
    if (!fonts) return;
    const Font font(kFontSize, TypefaceNameUmePlusPGothic);
    const String text = Paragraph();
    if (!CacheParagraph(state, fonts, font, text)) return;
    IPexilRenderer2D* renderer = PexilEngine::GetRenderer2D();
    Renderer2DBatch& batch = renderer->shapes()->batch();
    const auto d = fonts->data(font.id());
    const size_t cached = d->glyphs.size();
    uint64_t vertices = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(font.draw(text, {20, 20}, kWhite));
        vertices += batch.vertexCount();
        renderer->resetCommands();
        batch.reset();
    }
    if (d->glyphs.size() != cached) state.SkipWithError("glyphs were cached while timing");
    if (vertices != uint64_t(state.iterations()) * kParagraphCharacters * 4)
        state.SkipWithError("not one rectangle per character");
    SetGlyphCounters(state, kParagraphCharacters);
}
BENCHMARK(BM_FontDrawParagraph)->Unit(benchmark::kMicrosecond);

// Every thread's CPU time (llvmpipe's rasteriser threads too).
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_FontDrawParagraphFrame(benchmark::State& state) {
    CFont* fonts = StartFonts(state);
    if (!fonts) return;
    const Font font(kFontSize, TypefaceNameUmePlusPGothic);
    const String text = Paragraph();
    if (!CacheParagraph(state, fonts, font, text)) return;
    IPexilGraphics* graphics = PexilEngine::GetGraphics();
    IPexilProfiler* profiler = PexilEngine::GetProfiler();
    auto frame = [&] {
        font.draw(text, {20, 20}, kWhite);
        const bool rendered = graphics->render();
        const bool presented = graphics->present();
        graphics->clear();
        return rendered && presented;
    };
    for (int i = 0; i < 3; ++i) frame();
    // The paragraph really reaches the GPU: the frame makes a 2D draw call.
    profiler->resetFrameStatistics();
    frame();
    profiler->resetFrameStatistics();
    if (profiler->getStatistics()->drawCalls2D < 1) {
        state.SkipWithError("the paragraph made no 2D draw call");
        return;
    }
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!frame()) {
            state.SkipWithError("render or present failed");
            break;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["process CPU/frame (us)"] = (ProcessCpuSeconds() - cpu0) * 1e6 / double(state.iterations());
}
BENCHMARK(BM_FontDrawParagraphFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The first `count` kanji of JIS X 0208 level 1 (rows 16 to 47), in order.
std::u16string LevelOneKanji(size_t count) {
    iconv_t cd = iconv_open("UTF-16LE", "EUC-JP");
    if (cd == iconv_t(-1)) return {};
    std::u16string out;
    for (int hi = 0xB0; hi <= 0xCF && out.size() < count; ++hi) {
        for (int lo = 0xA1; lo <= 0xFE && out.size() < count; ++lo) {
            char in[2] = {char(hi), char(lo)};
            unsigned char utf16[2] = {};
            char* ip = in;
            char* op = reinterpret_cast<char*>(utf16);
            size_t il = 2, ol = 2;
            if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && ol == 0)
                out.push_back(char16_t(utf16[0] | (utf16[1] << 8)));
        }
    }
    iconv_close(cd);
    return out;
}

void BM_FontCacheNewGlyphs(benchmark::State& state) {
    CFont* fonts = StartFonts(state);
    if (!fonts) return;
    constexpr size_t kGlyphs = 1000;
    const std::u16string kanji = LevelOneKanji(kGlyphs);
    if (kanji.size() != kGlyphs) {
        state.SkipWithError("no EUC-JP converter for the kanji list");
        return;
    }
    const size_t perText = size_t(state.range(0));
    std::optional<Font> font;
    int64_t growths = 0;
    for (auto _ : state) {
        state.PauseTiming();
        font.emplace(kFontSize, TypefaceNameUmePlusPGothic);  // an empty cache
        const auto d = fonts->data(font->id());
        state.ResumeTiming();
        bool ok = true;
        for (size_t i = 0; i < kGlyphs; i += perText)
            ok = fonts->cacheGlyphs(*d, StringView(kanji).substr(i, perText)) && ok;
        state.PauseTiming();
        // A growth keeps only the text at hand: the last one is all cached.
        for (char16_t c : StringView(kanji).substr(kGlyphs - perText))
            if (!d->glyphs.count(c) || d->glyphs.at(c).bufferSize == 0) ok = false;
        if (!ok) {
            state.SkipWithError("a kanji was not cached");
            break;
        }
        for (int32_t h = 256; h < d->atlasHeight; h += h / 2) ++growths;
        font.reset();
        state.ResumeTiming();
    }
    SetGlyphCounters(state, int64_t(kGlyphs));
    state.counters["atlas growths"] = double(growths) / double(state.iterations());
}
BENCHMARK(BM_FontCacheNewGlyphs)->ArgName("perText")->Arg(1000)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pex
