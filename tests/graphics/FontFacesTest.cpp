// The font component with the embedded faces: installation into the cache
// folder (and repair of a damaged cached file), registration messages, font
// creation limits, face resolution, and caching and drawing real glyphs.

#include "FontTestUtil.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/Demo.hpp"
#include "app/RandomSource.hpp"
#include "core/BinaryReader.hpp"
#include "core/Resource.hpp"
#include "image/Image.hpp"

namespace pex {
namespace {

using test::FontEngineTest;

// Points the engine's cache folder somewhere else, and back afterwards.
class CacheHome {
public:
    // Stores the current value before replacing it: the pointer getenv returns may stop being
    // valid once setenv changes the variable, so it is copied into a string first.
    explicit CacheHome(const std::string& path) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
        setenv("XDG_CACHE_HOME", path.c_str(), 1);
        // The reset comes after the variable is set, and again after it is put back, so that the
        // directory is next looked up under the new value.
        EngineResourceSeam::ResetDirectory();
    }
    ~CacheHome() {
        if (old_)
            setenv("XDG_CACHE_HOME", old_->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        EngineResourceSeam::ResetDirectory();
    }

private:
    // Empty when the variable was not set at all, which the destructor answers with unsetenv; a
    // variable set to an empty text is restored as empty.
    std::optional<std::string> old_;
};

class EmbeddedFonts : public FontEngineTest {
protected:
    // The cache folder is redirected before the engine is built, so init installs the faces into
    // the test's own folder. A failed ASSERT in the base SetUp returns from that function alone,
    // hence the check before fonts is used.
    void SetUp() override {
        home_.emplace(cache_.path().string());
        FontEngineTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fonts->init());
    }
    // The engine goes first, while the redirected folder is still in force, and the variable is
    // restored after it.
    void TearDown() override {
        FontEngineTest::TearDown();
        home_.reset();
    }
    // Path of the cached file of face i, an index into EmbeddedFontFileNames. The directory is
    // asked for on each call, so the path follows the current CacheHome.
    std::filesystem::path fontFile(int i) const {
        return std::filesystem::path(ToNative(GetEngineResourceDirectory())) / "fonts" /
               (EmbeddedFontFileNames[i].narrow() + ".ttf");
    }
    static std::string ToNative(const String& s) { return CharacterSet::ToUTF8(s); }
    // Starts a second engine over the same cache folder. It calls the base class's versions,
    // because this class's TearDown would drop home_ and lose the folder with the files under
    // test. The fonts pointer is replaced, so ids and data taken before belong to the engine that
    // is gone.
    void restart() {
        FontEngineTest::TearDown();
        FontEngineTest::SetUp();
        ASSERT_TRUE(fonts->init());
    }

    // Declared before home_, so it is destroyed after it: the variable no longer points at the
    // folder when the folder object goes.
    test::TempDir cache_;
    std::optional<CacheHome> home_;
};

// Tells a replaced file from an untouched one: writing into a file in place keeps its inode, while
// a new file moved over the name brings another.
ino_t Inode(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_ino;
}

// Records size and inode of each file after the first init, then compares them after a second one
// to see which files were rewritten.
TEST_F(EmbeddedFonts, InitInstallsTheEightFacesAndLaterStartsReuseThem) {
    std::vector<uintmax_t> sizes;
    std::vector<ino_t> inodes;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(std::filesystem::exists(fontFile(i))) << i;
        sizes.push_back(std::filesystem::file_size(fontFile(i)));
        inodes.push_back(Inode(fontFile(i)));
    }
    // Font 0 exists as soon as init returns, before the test creates a font.
    EXPECT_EQ(fonts->name(0), u"Meiryo");
    EXPECT_EQ(fonts->size(0), 24);
    // The engine's names reach the shipped files, whatever the names inside.
    EXPECT_EQ(font::Resolve(TypefaceNameUmePlusPGothic).fileName, u"umeplus-p-gothic.ttf");
    EXPECT_EQ(font::Resolve(TypefaceNameMplus1pMedium).fileName, u"mplus-1p-medium.ttf");
    EXPECT_EQ(font::Resolve(TypefaceNameMplus1pHeavy).fileName, u"mplus-1p-heavy.ttf");
    // A lower-case name and a name no face has both end at the same face, so Resolve gives a
    // usable result for unknown names too.
    EXPECT_EQ(font::Resolve(u"meiryo").fileName, u"umeplus-p-gothic.ttf");
    EXPECT_EQ(font::Resolve(u"No Such Face").fileName, u"umeplus-p-gothic.ttf");

    // A damaged cached file is written again; whole ones are left alone.
    std::filesystem::resize_file(fontFile(1), 1000);
    // File 1 is now 1000 bytes long, so its size alone gives the damage away.
    restart();
    EXPECT_EQ(std::filesystem::file_size(fontFile(1)), sizes[1]);
    // The size shows that the contents are complete again; the new inode shows that the file was
    // replaced, not extended in place.
    EXPECT_NE(Inode(fontFile(1)), inodes[1]);
    EXPECT_EQ(Inode(fontFile(0)), inodes[0]);
    EXPECT_EQ(Inode(fontFile(7)), inodes[7]);
    EXPECT_EQ(font::Resolve(TypefaceNameMplus1pThin).fileName, u"mplus-1p-thin.ttf");
}

// Reads raw bytes through the stream buffer, so whitespace bytes are kept. A file that cannot be
// opened gives an empty vector.
std::vector<char> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Covers damage that leaves the file size unchanged, which a comparison of sizes would miss, and
// the clean-up of temporary files at start.
TEST_F(EmbeddedFonts, ACachedFileUnlikeItsArchiveIsReplacedAndAbandonedTemporariesGo) {
    const std::vector<char> original = ReadAll(fontFile(0));
    const ino_t before = Inode(fontFile(0));
    {
        // Same size, damaged contents: the glyph tables in the middle.
        std::fstream f(fontFile(0), std::ios::binary | std::ios::in | std::ios::out);
        // The stream is open for both reading and writing, which keeps the existing bytes; opened
        // for output alone, the file would be emptied. Just 4096 bytes from the middle on are
        // replaced.
        f.seekp(std::streamoff(original.size() / 2));
        const std::string junk(4096, '\x5a');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    // Makes sure the damage did not change the length; otherwise the test would repeat the
    // truncated-file case.
    ASSERT_EQ(std::filesystem::file_size(fontFile(0)), original.size());

    // Temporary files of a process that has ended, and of one still running.
    const pid_t ended = fork();
    // The child leaves through _exit, so it runs none of the exit handlers or test code it
    // inherited.
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    // Until it is waited for, an ended child still holds its process id, so the id would not yet
    // count as gone.
    waitpid(ended, nullptr, 0);
    const auto folder = fontFile(0).parent_path();
    const auto abandoned = folder / (".pexil-" + std::to_string(ended) + "-3.tmp");
    // The parent of the test process is a different process that is still running, so a file
    // bearing its id must survive the restart.
    const auto inUse = folder / (".pexil-" + std::to_string(getppid()) + "-3.tmp");
    // Shares the .tmp ending but not the .pexil- prefix, so the clean-up has to leave it alone.
    const auto other = folder / "notes.tmp";
    for (const auto& p : {abandoned, inUse, other}) std::ofstream(p) << "partial";

    restart();
    EXPECT_NE(Inode(fontFile(0)), before);
    EXPECT_TRUE(ReadAll(fontFile(0)) == original);
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(inUse));
    EXPECT_TRUE(std::filesystem::exists(other));
    // Glyphs are drawn from the repaired file as a last check. glyphInk returns -1 for a glyph
    // that was not cached, so that fails the comparison too.
    Font app(18, TypefaceNameUmePlusPGothic);
    for (char16_t c : {u'押', u'直'}) EXPECT_GT(glyphInk(app, c), 20) << int(c);
}

// Checks return value and log line together: a path registered before is a success with a warning,
// while a missing file or an unopened reader is a failure.
TEST_F(EmbeddedFonts, RegistrationMessages) {
    const String path = GetEngineResourceDirectory() + u"fonts/umeplus-p-gothic.ttf";
    log_.clear();
    EXPECT_TRUE(fonts->registerFile(path));
    EXPECT_TRUE(log_.contains(LogLevel::warning, u"フォント \"" + path + u"\" はすでにシステムに登録されています。"));
    EXPECT_FALSE(fonts->registerFile(u"/nonexistent/x.ttf"));
    EXPECT_TRUE(log_.contains(LogLevel::fail,
                              u"システムに登録しようとしたフォント \"/nonexistent/x.ttf\" が見つかりませんでした。"));
    BinaryReader closed;
    EXPECT_FALSE(fonts->registerFromReader(closed));
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"IReader からのフォントのシステム登録に失敗しました。"));
    // Embedded data is registered from memory, each time it is asked for.
    std::vector<uint8_t> thin;
    {
        std::ifstream in(fontFile(1), std::ios::binary);
        thin.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Serves the bytes of the thin face as resource 64998, which registerFile reaches through the
    // path "/64998". The second call succeeds like the first, without the file path's "already
    // registered" rule turning it away.
    ResourceSeam::Override(64998, thin);
    EXPECT_TRUE(fonts->registerFile(u"/64998"));
    EXPECT_TRUE(fonts->registerFile(u"/64998"));
    ResourceSeam::Reset();
    // An archive is not font data.
    log_.clear();
    // The log was cleared just before because the closed reader already left this same message;
    // without that, the next check would pass on the old line.
    EXPECT_FALSE(fonts->registerFile(u"/64604"));
    EXPECT_TRUE(log_.contains(LogLevel::fail, u"IReader からのフォントのシステム登録に失敗しました。"));
}

// Walks both sides of each limit: names of 31 and 32 characters, sizes 0 and 1, and 128 and 129.
TEST_F(EmbeddedFonts, CreationLimits) {
    struct Case {
        String name;
        int32_t size;
        bool made;
        // The failure lines expected, in order. A bad length or size logs its cause and then the
        // general failure; an empty name logs a single line.
        std::vector<String> lines;
    } cases[] = {
        {String(31, u'x'), 12, true, {}},
        {String(32, u'x'), 12, false, {u"フォントの名前が長すぎるため、Font の作成に失敗しました。", u"CFont: Font の作成に失敗しました。"}},
        {u"UmePlus P Gothic", 0, false, {u"Font のサイズは 1 以上 128 以下にしてください。", u"CFont: Font の作成に失敗しました。"}},
        {u"UmePlus P Gothic", 129, false, {u"Font のサイズは 1 以上 128 以下にしてください。", u"CFont: Font の作成に失敗しました。"}},
        {u"UmePlus P Gothic", 1, true, {}},
        {u"UmePlus P Gothic", 128, true, {}},
        {u"", 12, false, {u"CFont: 空のフォント名です。"}},
    };
    for (const Case& c : cases) {
        log_.clear();
        // create returns 0 when no font was made. The name of 31 letters matches no face and still
        // gives a font.
        EXPECT_EQ(fonts->create(c.name, c.size, FontStyle::Regular) != 0, c.made) << c.size;
        std::vector<String> lines;
        // Lines of other levels are left out, so a warning does not upset the exact comparison.
        for (auto& l : log_.lines())
            if (l.level == int32_t(LogLevel::fail)) lines.push_back(l.text);
        EXPECT_EQ(lines, c.lines) << c.size;
    }
}

TEST_F(EmbeddedFonts, MetricsOfTheEmbeddedFaces) {
    Font app(18, TypefaceNameUmePlusPGothic);
    // The cell is twice the requested size: 18 gives 36, and 11 gives 22 below.
    EXPECT_EQ(app.height(), 36);
    EXPECT_EQ(fonts->metrics(app.id()).ascent, 31);
    EXPECT_EQ(fonts->data(app.id())->atlasHeight, 256);
    Font gui(11, TypefaceNameMplus1pMedium);
    EXPECT_EQ(gui.height(), 22);
    EXPECT_EQ(fonts->metrics(gui.id()).ascent, 18);
    Font outline(20, TypefaceNameUmePlusPGothic, FontStyle::Outline);
    // Outline glyphs are rasterised four times larger before they are reduced, so the height is 20
    // * 2 * 4 = 160.
    EXPECT_EQ(outline.height(), 160);
    Font unknown(12, u"No Such Face");
    EXPECT_NE(unknown.id(), 0u);
    // A Font handle adds one table entry, and the entry goes when the handle leaves its scope, so
    // the count returns to its earlier value.
    const size_t before = fonts->table().size();
    { Font dropped(12, TypefaceNameMplus1pBold); EXPECT_EQ(fonts->table().size(), before + 1); }
    EXPECT_EQ(fonts->table().size(), before);
}

TEST_F(EmbeddedFonts, RealGlyphsCacheAndDraw) {
    Font app(18, TypefaceNameUmePlusPGothic);
    auto d = fonts->data(app.id());
    // Two lines with a repeated "Aあ" and a blank at the start of the second, so reuse of records
    // and glyphs without ink are both covered.
    const RectF r = app.draw(u"Aあ漢\n Aあ", {10, 20});
    EXPECT_EQ(r.h, 2 * 36);
    EXPECT_GT(r.w, 0);
    EXPECT_EQ(d->glyphs.size(), 5u);  // the newline gets a record too
    for (char16_t c : {u'A', u'あ', u'漢'}) EXPECT_GT(d->glyphs.at(c).bufferSize, 0) << int(c);
    EXPECT_EQ(d->glyphs.at(u' ').bufferSize, 0);
    // One quad for each inked character: three on the first line and two on the second. The blank
    // and the newline draw nothing.
    EXPECT_EQ(test::RecordingRenderer2D::quads.size(), 5u);
    EXPECT_EQ(app.region(u"Aあ漢\n Aあ", {10, 20}), (Rect{10, 20, int32_t(r.w), 72}));

    // Every character of a Japanese paragraph caches at the application's sizes.
    const String text = u"ようこそ、モザイクの世界へ！四つの色でタイルを塗り分けてください。"
                        u"「スペース」キーで次の問題、ＥＳＣで終了します。0123456789ABCxyz,.!?";
    // A new font for each size, so the records counted below come from this one draw.
    for (int32_t size : {18, 14}) {
        Font f(size, TypefaceNameUmePlusPGothic);
        f.draw(text, {0, 0});
        for (char16_t c : text) EXPECT_EQ(fonts->data(f.id())->glyphs.count(c), 1u) << size << " " << int(c);
    }

    // Drawn through the handle helpers: centred on the region's middle.
    test::RecordingRenderer2D::quads.clear();
    const Rect region = app.region(u"漢");
    const RectF centred = app.drawCentered(u"漢", {100, 100});
    // region.w is an integer, so an odd width is halved downwards: a width of 37 would put x at
    // 100 - 18 = 82.
    EXPECT_EQ(centred.x, 100 - region.w / 2);
    EXPECT_EQ(centred.y, 100 - region.h / 2);
    EXPECT_EQ(app(u"漢").draw({5, 5}).w, region.w);
}

// Every character the demo shows: its instructions and the messages of its
// steps (run to the end of several problems, and every name a message can
// hold), at the sizes it draws them.
TEST_F(EmbeddedFonts, EveryCharacterOfTheDemoCachesWithInk) {
    // Gathers all text into one string. Repeats do no harm, since a character has one record per
    // font.
    String text = mosaro::kInstructions;
    mosaro::ResetRandom();
    mosaro::DemoState demo;
    for (int problem = 0; problem < 4; ++problem) {
        for (int step = 0; step < 200; ++step) {
            // The first flag takes one step of the problem; the second, after 200 steps, moves on
            // to the next problem.
            demo.react(true, false);
            text += demo.message;
        }
        demo.react(false, true);
    }
    mosaro::ResetRandom();
    for (const auto& c : demo.problem.contradictions()) text += c.name;
    for (const auto& p : demo.problem.propositions()) text += p.name;
    // Guards on the gathered text: if the steps had not reached the closing message or a placement
    // message, the loop below would pass on too few characters.
    ASSERT_NE(text.find(u"矛盾なく解き終わりました。"), String::npos);
    ASSERT_NE(text.find(u"をInに、"), String::npos);
    for (int32_t size : {mosaro::kInstructionFontSize, mosaro::kMessageFontSize}) {
        Font f(size, mosaro::kFontFace);
        f.draw(text, {0, 0});
        auto d = fonts->data(f.id());
        for (char16_t c : text) {
            ASSERT_EQ(d->glyphs.count(c), 1u) << size << " " << int(c);
            // Blank and newline have a record but no bitmap, so ink is not asked of them.
            if (c != u' ' && c != u'\n') {
                EXPECT_GT(d->glyphs.at(c).bufferSize, 0) << size << " " << int(c);
            }
        }
    }
}

TEST_F(EmbeddedFonts, OutlineStyleIsFixedOnceAGlyphIsCached) {
    Font outline(20, TypefaceNameUmePlusPGothic, FontStyle::Outline);
    // The outline colour comes first and the fill colour second: red rim, blue inside.
    const OutlineStyle red{Color(255, 0, 0, 255), Color(0, 0, 255, 255), 2.0};
    fonts->setOutlineStyle(outline.id(), red);
    EXPECT_EQ(fonts->outlineStyle(outline.id()).thickness, 2.0);
    outline.draw(u"漢", {0, 0});
    auto d = fonts->data(outline.id());
    ASSERT_EQ(d->glyphs.count(u'漢'), 1u);
    // A glyph with the first style is already in the atlas, so this call has no effect and the
    // thickness stays at 2.0.
    fonts->setOutlineStyle(outline.id(), OutlineStyle{});
    EXPECT_EQ(fonts->outlineStyle(outline.id()).thickness, 2.0);
    // The reduced glyph holds fill and outline colours.
    const GlyphInfo& g = d->glyphs.at(u'漢');
    auto bytes = atlasBytes(*d);
    int outlineRed = 0, fillBlue = 0;
    for (int y = g.y; y < g.y + g.height; ++y)
        for (int x = g.x; x < g.x + g.width; ++x) {
            // An outline atlas holds four bytes a pixel, red first and alpha last, in rows of 1024
            // pixels.
            const uint8_t* p = &bytes[(size_t(y) * 1024 + x) * 4];
            // Counts pure, fully opaque colours; pixels where rim and fill mix, or where the rim
            // fades out, match neither test.
            if (p[0] == 255 && p[2] == 0 && p[3] == 255) ++outlineRed;
            if (p[2] == 255 && p[0] == 0 && p[3] == 255) ++fillBlue;
        }
    EXPECT_GT(outlineRed, 10);
    EXPECT_GT(fillBlue, 0);
}

// A cache folder that cannot be made: the faces come from memory, and the
// log says why the folder failed.
class UnusableFontCache : public FontEngineTest {};

TEST_F(UnusableFontCache, FacesAreRegisteredFromMemoryAndTheCauseIsLogged) {
    test::TempDir dir;
    // A plain file stands where a folder is needed, so creating anything below it fails whatever
    // the user's permissions are.
    std::ofstream(dir.path() / "file") << "x";
    struct Case {
        std::string home;  // XDG_CACHE_HOME
        String cause;
    } cases[] = {
        {(dir.path() / "file").string(), u"フォルダではないファイルがパスの途中にあります"},
        {"/dev/null", u"フォルダではないファイルがパスの途中にあります"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        CacheHome home(c.home);
        // The fixture has already built an engine under the usual folder; it is replaced by one
        // that starts under the unusable one. The Font below is declared after home, so it is
        // released before the variable is restored.
        FontEngineTest::TearDown();
        FontEngineTest::SetUp();
        log_.clear();
        ASSERT_TRUE(fonts->init());
        const String folder = GetEngineResourceDirectory() + u"fonts/";
        EXPECT_TRUE(log_.contains(LogLevel::warning, u"フォントのキャッシュ フォルダ \"" + folder +
                                                         u"\" を使用できません (" + c.cause +
                                                         u")。フォントはメモリから登録します。"));
        // Falling back to memory is reported as a warning, so any line of level fail here is an
        // error.
        for (auto& l : log_.lines()) EXPECT_NE(l.level, int32_t(LogLevel::fail)) << l.text.narrow();
        // Each engine name still reaches its own face.
        const String gothic = font::Resolve(TypefaceNameUmePlusPGothic).family;
        const String medium = font::Resolve(TypefaceNameMplus1pMedium).family;
        EXPECT_FALSE(gothic.empty());
        EXPECT_FALSE(medium.empty());
        // Different families prove that the two names did not both fall back to the default face.
        EXPECT_NE(gothic, medium);
        EXPECT_EQ(font::Resolve(u"Meiryo").family, gothic);
        Font app(18, TypefaceNameUmePlusPGothic);
        EXPECT_EQ(app.height(), 36);
        for (char16_t c : {u'A', u'押', u'直'}) EXPECT_GT(glyphInk(app, c), 20) << int(c);
    }
}

TEST_F(EmbeddedFonts, TextIntoAnImage) {
    Font app(18, TypefaceNameUmePlusPGothic);
    Image image(120, 40, Color(0, 0, 0, 0));
    // The returned width matches region for the same text, so the start at x = 2 moves the
    // rectangle without widening it.
    const Rect r = fonts->overwrite(app.id(), image, u"漢字", {2, 0}, 1.0, Color(10, 200, 30, 255));
    EXPECT_EQ(r.h, 36);
    EXPECT_EQ(r.w, app.region(u"漢字").w);
    int opaque = 0;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 120; ++x)
            if (image(x, y) == Color(10, 200, 30, 255)) ++opaque;
    // Pixels at the edges of strokes get the same colour with a lower alpha, so this counts fully
    // covered pixels alone.
    EXPECT_GT(opaque, 50);
}

}  // namespace
}  // namespace pex
