/*
 * Checks how a numbered engine resource becomes a file in the user's cache folder: which folder
 * the environment selects, when a resource is unpacked or copied there, and what remains after a
 * failure. The environment, the remembered folder and the embedded resources belong to the whole
 * process, so the fixture restores or resets them after its tests. The folder is computed once and
 * kept, so a test that changes XDG_CACHE_HOME or HOME must call ResetDirectory before asking
 * again. The test that needs another working directory runs in a forked child and reports through
 * its exit code.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TestUtil.hpp"
#include "core/EngineResource.hpp"
#include "core/FileSystem.hpp"
#include "core/Logger.hpp"
#include "core/Resource.hpp"

namespace pex {
namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr const char16_t* kFamily = u"x64";
#elif defined(__i386__)
constexpr const char16_t* kFamily = u"x86";
#else
// With no expected name for the processor, the folder test is skipped and SetUp puts "?" in the
// path instead.
constexpr const char16_t* kFamily = nullptr;
#endif

// Keeps an unset variable (nullopt) apart from one set to an empty string, so that TearDown can
// restore either state exactly.
std::optional<std::string> GetEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void SetEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// A file that cannot be opened reads as an empty string, so the comparisons fail instead of
// crashing.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory_iterator gives no particular order. A missing folder gives an empty
// list, which lets a test list the folder before anything has created it.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> result;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir)) result.push_back(e.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

// Points the cache folder at a fresh temporary folder and puts the
// environment, the kept folder and the resources back afterwards.
class EngineResourceCache : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CACHE_HOME", FileSystem::ToNative(root_.str()).c_str(), 1);
        // Must come after setenv: the folder is worked out from the environment at the next
        // request and then kept.
        EngineResourceSeam::ResetDirectory();
        folder_ = root_.path() / "Pexil" / "20160310" / CharacterSet::ToUTF8(StringView(kFamily ? kFamily : u"?"));
    }
    // The variables go back before the folder is forgotten, so the next request sees the original
    // environment. Resetting the resources withdraws whatever a test has overridden or hidden,
    // even if it stopped early at a failed assertion.
    void TearDown() override {
        SetEnv("XDG_CACHE_HOME", xdg_);
        SetEnv("HOME", home_);
        EngineResourceSeam::ResetDirectory();
        ResourceSeam::Reset();
    }
    String folderPath() const { return FileSystem::FromNative(folder_.string()) + u"/"; }

    // Initialised while the fixture is constructed, before SetUp changes the variable, so these
    // two hold the values from outside the test.
    std::optional<std::string> xdg_ = GetEnv("XDG_CACHE_HOME");
    std::optional<std::string> home_ = GetEnv("HOME");
    test::TempDir root_;
    fs::path folder_;
};

TEST(EngineResourceTable, OnlyTheCascadesAreNamed) {
    const auto table = EngineResourceTable();
    ASSERT_EQ(table.size(), 42u);
    for (uint32_t n = 0; n < table.size(); ++n) {
        if (n == 40 || n == 41) continue;
        EXPECT_FALSE(table[n].isZip) << n;
        EXPECT_TRUE(table[n].path.empty()) << n;
    }
    EXPECT_TRUE(table[40].isZip);
    EXPECT_EQ(table[40].path, u"facePhoto.xml");
    EXPECT_TRUE(table[41].isZip);
    EXPECT_EQ(table[41].path, u"faceAnime.xml");
}

TEST_F(EngineResourceCache, FolderFollowsTheEnvironment) {
    if (!kFamily) GTEST_SKIP() << "no expected processor family for this build";
    const String tail = String(u"/Pexil/20160310/") + kFamily + u"/";
    // A null pointer stands for an unset variable. The rows show that trailing slashes are dropped
    // and that a relative or empty XDG_CACHE_HOME gives way to HOME plus "/.cache". A byte that is
    // not valid UTF-8 becomes a lone surrogate: 0xDC00 + 0xE9 = 0xDCE9.
    struct Case {
        const char* xdg;
        const char* home;
        String expected;
    } cases[] = {
        {"/x/cache", "/h", u"/x/cache" + tail},
        {"/x/cache//", nullptr, u"/x/cache" + tail},
        {"relative/cache", "/h/", u"/h/.cache" + tail},
        {"", "/h", u"/h/.cache" + tail},
        {nullptr, "/home/ユーザー", u"/home/ユーザー/.cache" + tail},
        {"/x/lat\xE9n", nullptr, u"/x/lat\xDCE9n" + tail},  // Latin-1, kept for the system as it came
        {nullptr, nullptr, u"_TEMP/"},
        {"", "", u"_TEMP/"},
    };
    for (const auto& c : cases) {
        SetEnv("XDG_CACHE_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
        SetEnv("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        // Without this, each row would get the answer of the row before it.
        EngineResourceSeam::ResetDirectory();
        EXPECT_EQ(GetEngineResourceDirectory(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
    // Kept for the life of the process: a later change of the environment is not seen.
    setenv("XDG_CACHE_HOME", "/elsewhere", 1);
    // There is no reset after the last row, so its answer must still stand. That row therefore has
    // to be one whose result differs from "/elsewhere".
    EXPECT_EQ(GetEngineResourceDirectory(), u"_TEMP/");
}

TEST_F(EngineResourceCache, ExtractsOnceThenUsesTheFile) {
    EXPECT_EQ(GetEngineResourceDirectory(), folderPath());
    // Asking for the folder's name does not create it; extraction does.
    ASSERT_FALSE(fs::exists(folder_));

    const FilePath path = GetEngineResourcePath(40);
    EXPECT_EQ(path, folderPath() + u"facePhoto.xml");
    // An XML start shows that the member was unpacked, not that the ZIP itself was copied.
    EXPECT_EQ(ReadText(folder_ / "facePhoto.xml").substr(0, 5), "<?xml");
    // The exact listing also shows that no temporary file was left beside the result.
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"facePhoto.xml"});

    // A file already there is used as it is.
    std::ofstream(folder_ / "facePhoto.xml", std::ios::trunc) << "marker";
    EXPECT_EQ(GetEngineResourcePath(40), path);
    // A second extraction would have replaced the marker with XML.
    EXPECT_EQ(ReadText(folder_ / "facePhoto.xml"), "marker");

    EXPECT_EQ(GetEngineResourcePath(41), folderPath() + u"faceAnime.xml");
    EXPECT_EQ(ReadText(folder_ / "faceAnime.xml").substr(0, 5), "<?xml");
}

TEST_F(EngineResourceCache, EmptyEntryAndOutOfRange) {
    {
        // Table index and resource number differ by 64000: entry 5 is resource 64005, entry 40 is
        // 64040.
        test::LogCapture log;
        // Resource 64005 does not exist, and neither does the folder.
        EXPECT_EQ(GetEngineResourcePath(5), u"");
        EXPECT_TRUE(log.contains(LogLevel::fail, u"BinaryReader \"/64005\" のロードに失敗しました。"));
    }
    fs::create_directories(folder_);
    // Entry 5 has an empty name, so its path is the folder itself. Now that this exists, the path
    // is returned without an extraction.
    EXPECT_EQ(GetEngineResourcePath(5), folderPath());

    test::LogCapture log;
    // The table has 42 entries, so 42 is the first index past its end.
    EXPECT_EQ(GetEngineResourcePath(42), u"");
    EXPECT_EQ(GetEngineResourcePath(UINT32_MAX), u"");
    EXPECT_FALSE(ExtractEngineResource(42, true));
    // Entry 0 names no file: the catalogue is not written over the folder.
    EXPECT_FALSE(ExtractEngineResource(0, false));
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{});
}

TEST_F(EngineResourceCache, FailedExtractionLeavesNothingTrusted) {
    const auto photo = FindEmbeddedResource(64040);
    const auto font = FindEmbeddedResource(64600);
    ASSERT_TRUE(photo && font);
    // The cascade with one byte of its compressed data changed.
    std::vector<uint8_t> damaged(photo->begin(), photo->end());
    // XOR with a nonzero value is certain to change the byte. The middle of the archive lies in
    // the member's data, away from the headers at either end.
    damaged[damaged.size() / 2] ^= 0x55;
    const std::vector<uint8_t> garbage(400, 0x3C);

    struct Case {
        const char* what;
        // The spans only view damaged, garbage and the embedded font, so those must outlive the
        // loop.
        std::optional<std::span<const uint8_t>> bytes;  // none: hidden
    } cases[] = {
        {"missing", std::nullopt},
        {"not a ZIP", std::span<const uint8_t>(garbage)},
        {"damaged member", std::span<const uint8_t>(damaged)},
        {"ZIP without the member", *font},
    };
    for (const auto& c : cases) {
        if (c.bytes)
            ResourceSeam::Override(64040, *c.bytes);
        else
            ResourceSeam::Hide(64040);
        test::LogCapture log;
        EXPECT_EQ(GetEngineResourcePath(40), u"") << c.what;
        EXPECT_FALSE(fs::exists(folder_ / "facePhoto.xml")) << c.what;
        // Temporary files carry ".pexil-" in their names; none may remain, whichever step failed.
        for (const auto& name : Listing(folder_)) EXPECT_EQ(name.find(".pexil-"), std::string::npos) << c.what << ": " << name;
    }

    // A later run with the sound resource extracts afresh.
    ResourceSeam::Reset();
    // Success here shows that the failures above were not remembered.
    EXPECT_EQ(GetEngineResourcePath(40), folderPath() + u"facePhoto.xml");
    EXPECT_EQ(ReadText(folder_ / "facePhoto.xml").substr(0, 5), "<?xml");
}

TEST_F(EngineResourceCache, PlainResourceIsSavedWhole) {
    const auto photo = FindEmbeddedResource(64040);
    ASSERT_TRUE(photo);
    // Entry 40 taken as a plain file: the archive's bytes themselves.
    ASSERT_TRUE(ExtractEngineResource(40, false));
    const std::string saved = ReadText(folder_ / "facePhoto.xml");
    EXPECT_EQ(saved, std::string(photo->begin(), photo->end()));
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"facePhoto.xml"});

    // A target that cannot be replaced: false, and no temporary file stays.
    fs::remove(folder_ / "facePhoto.xml");
    // A directory that is not empty cannot be replaced by renaming a file onto it, so the last
    // step of the save fails.
    fs::create_directories(folder_ / "facePhoto.xml" / "inside");
    test::LogCapture log;
    EXPECT_FALSE(ExtractEngineResource(40, false));
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"facePhoto.xml"});
}

TEST(EngineResourceFallback, WithoutHomeFilesGoBelowTheWorkingDirectory) {
    test::TempDir dir;
    // The working directory and environment belong to the process, so the child can change them
    // without disturbing later tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own working directory and environment.
        if (chdir(dir.path().c_str()) != 0) _exit(10);
        unsetenv("XDG_CACHE_HOME");
        unsetenv("HOME");
        EngineResourceSeam::ResetDirectory();
        if (GetEngineResourceDirectory() != u"_TEMP/") _exit(11);
        if (GetEngineResourcePath(40) != u"_TEMP/facePhoto.xml") _exit(12);
        // _exit runs no destructors or exit handlers, so the child neither cleans up dir nor
        // reports as a second test runner. Codes 10 to 13 tell the parent which step failed.
        _exit(fs::is_regular_file("_TEMP/facePhoto.xml") ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Separates a child ended by a signal from one that returned a code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadText(dir.path() / "_TEMP" / "facePhoto.xml").substr(0, 5), "<?xml");
}

}  // namespace
}  // namespace pex
