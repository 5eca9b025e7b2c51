/*
 * Tests processor detection, browser launching and the local address lookup, mostly with the
 * outside world replaced. Fake cpuid, launcher, counter and resolver functions go in through
 * seams, and they answer from and record into globals that a test sets beforehand and inspects
 * afterwards. The two fixtures install their fakes before building the engine and destroy the
 * engine before taking them out again. The remaining tests use the real processor, a real script
 * found through PATH and the system lookup, so they claim only what holds whatever the machine
 * answers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.hpp"
#include "core/Clock.hpp"
#include "core/Config.hpp"
#include "core/Format.hpp"
#include "core/Internet.hpp"
#include "core/Network.hpp"
#include "core/SIMD.hpp"
#include "platform/net/Net.hpp"

namespace pex {
namespace {

// ---------------------------------------------------------------------------
// CPU features.

struct FakeCpu {
    uint32_t highest = 0;
    uint32_t leaf1ecx = 0;
    uint32_t leaf7ebx = 0;
    // Leaves queried so far, in order; lets a test prove that a leaf was not read.
    std::vector<uint32_t> asked;
};
FakeCpu g_cpu;

// Answers leaf 7 even when highest is lower, as the caller must do the range check itself. A
// caller that skips it picks up features the test did not expect.
CpuidRegisters FakeCpuid(uint32_t leaf, uint32_t subleaf) {
    g_cpu.asked.push_back(leaf);
    CpuidRegisters r;
    if (leaf == 0) r.eax = g_cpu.highest;
    if (leaf == 1) r.ecx = g_cpu.leaf1ecx;
    if (leaf == 7 && subleaf == 0) r.ebx = g_cpu.leaf7ebx;
    return r;
}

// The first four are bits of ecx in leaf 1, while kAVX2 is a bit of ebx in leaf 7, so they must
// not be mixed in one register.
constexpr uint32_t kSSE3 = 1u << 0, kSSE41 = 1u << 19, kSSE42 = 1u << 20, kAVX = 1u << 28, kAVX2 = 1u << 5;

class SIMDTest : public ::testing::Test {
protected:
    void SetUp() override {
        // g_cpu is global, so the features and queries of the previous test are wiped before a new
        // engine can ask.
        g_cpu = {};
        SIMDSeam::SetCpuid(FakeCpuid);
        engine_ = std::make_unique<PexilEngine>();
    }
    void TearDown() override {
        engine_.reset();
        SIMDSeam::SetCpuid(nullptr);
    }
    // Fetched anew on each call, because a test may replace engine_ and a kept reference would
    // then dangle.
    static CSIMD& simd() { return *static_cast<CSIMD*>(PexilEngine::GetSIMD()); }
    // The catalogue lines logged, by number.
    std::vector<uint32_t> loggedLines() const {
        // Keeps the order of logging. A line that matches none of the texts 54 to 58 is dropped
        // here, which is why the detection test also compares the total number of lines.
        std::vector<uint32_t> out;
        for (const auto& l : log_.lines())
            for (uint32_t n = 54; n <= 58; ++n)
                if (l.level == int32_t(LogLevel::info) && l.text == Logger::MessageText(n)) out.push_back(n);
        return out;
    }

    test::LogCapture log_;
    std::unique_ptr<PexilEngine> engine_;
};

TEST_F(SIMDTest, DetectsLevelsAndLogsThem) {
    struct Case {
        // ecx is for leaf 1 and ebx for leaf 7. Levels are the version times ten: 42 for SSE4.2,
        // 41 for SSE4.1, 30 for SSE3, and 20 when none of these bits is seen.
        uint32_t highest, ecx, ebx;
        int32_t sse, avx;
        std::vector<uint32_t> lines;
    };
    // The highest SSE bit decides. In the fifth row no SSE bit is set, so the level stays at 20
    // without an SSE line, while AVX2 alone still gives 20 although kAVX is missing.
    const Case cases[] = {
        {7, kSSE3 | kSSE41 | kSSE42 | kAVX, kAVX2, 42, 20, {54, 57}},
        {7, kSSE3 | kSSE41, 0, 41, 0, {55}},
        {1, kSSE3 | kAVX, kAVX2, 30, 10, {56, 58}},  // leaf 7 is beyond the highest: not read
        {6, kSSE42, kAVX2, 42, 0, {54}},
        {7, 0, kAVX2, 20, 20, {57}},
        {0, kSSE42 | kAVX, kAVX2, 20, 0, {}},  // no leaf 1 either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highest);
        // The old engine goes before the log is cleared, so nothing it writes while ending is
        // counted for the new case. The braces two lines down also empty the list of asked leaves.
        engine_.reset();
        log_.clear();
        g_cpu = {c.highest, c.ecx, c.ebx, {}};
        engine_ = std::make_unique<PexilEngine>();
        simd().init();
        EXPECT_EQ(simd().getDetectedSSE(), c.sse);
        EXPECT_EQ(simd().getCurrentSSE(), c.sse);
        EXPECT_EQ(simd().detectedAVX(), c.avx);
        EXPECT_EQ(simd().currentAVX(), c.avx);
        EXPECT_EQ(loggedLines(), c.lines);
        EXPECT_EQ(log_.lines().size(), c.lines.size());
        if (c.highest < 7) {
            EXPECT_EQ(std::count(g_cpu.asked.begin(), g_cpu.asked.end(), 7u), 0);
        }
        // The settings show the levels that init() found, as text.
        EXPECT_EQ(Config::Get()->get(u"SIMD.CurrentSSE"), Format(c.sse));
        EXPECT_EQ(Config::Get()->get(u"SIMD.CurrentAVX"), Format(c.avx));
    }
}

TEST_F(SIMDTest, SettingsLowerTheLevelsButNeverRaiseThem) {
    g_cpu = {7, kSSE3 | kSSE41 | kSSE42 | kAVX, kAVX2, {}};
    simd().init();
    // The rows run in order on one engine, so a refused text must leave the level set by the row
    // before it.
    struct Case {
        const char16_t* text;
        bool accepted;
        int32_t level;  // the current level afterwards
    };
    // A number is accepted when it does not exceed the detected 42, with no lower limit; text
    // without a leading number is refused. Cut to 32 bits, both -4294967276 and 4294967316 would
    // become 20, a plausible level. Clamped, the first is INT32_MIN and accepted, the second is
    // INT32_MAX and refused.
    const Case sse[] = {
        {u"30", true, 30},
        {u"50", false, 30},
        {u"42", true, 42},
        {u"0x1e", true, 30},
        {u"abc", false, 30},
        {u"", false, 30},
        {u" 41 and more", true, 41},
        {u"043", true, 35},  // octal
        {u"-5", true, -5},
        // The 32-bit conversion clamps; it never wraps into a valid level.
        {u"-4294967276", true, INT32_MIN},
        {u"4294967316", false, INT32_MIN},
    };
    for (const Case& c : sse) {
        // The texts are plain ASCII, so narrowing each char16_t to char is enough for a label.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const bool accepted = Config::Get()->setString(u"SIMD.CurrentSSE", c.text);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(simd().getCurrentSSE(), c.level);
    }
    // The ceiling itself is not moved by the settings.
    EXPECT_EQ(simd().getDetectedSSE(), 42);

    EXPECT_TRUE(Config::Get()->setString(u"SIMD.CurrentAVX", u"10"));
    EXPECT_EQ(simd().currentAVX(), 10);
    // One above the detected 20: refused, and the 10 stays.
    EXPECT_FALSE(Config::Get()->setString(u"SIMD.CurrentAVX", u"21"));
    EXPECT_EQ(simd().currentAVX(), 10);
    EXPECT_TRUE(Config::Get()->setString(u"SIMD.CurrentAVX", u"0"));
    EXPECT_EQ(simd().currentAVX(), 0);
}

// Uses no fixture and relies on SIMDTest having put nullptr back as the cpuid function.
TEST(SIMDProcessor, RealProcessorGivesKnownLevels) {
    PexilEngine engine;
    auto& simd = *static_cast<CSIMD*>(PexilEngine::GetSIMD());
    simd.init();
    EXPECT_TRUE(simd.getDetectedSSE() == 20 || simd.getDetectedSSE() == 30 || simd.getDetectedSSE() == 41 ||
                simd.getDetectedSSE() == 42);
    EXPECT_TRUE(simd.detectedAVX() == 0 || simd.detectedAVX() == 10 || simd.detectedAVX() == 20);
#if defined(__x86_64__)
    // Every x86-64 processor this engine runs on has SSE3.
    EXPECT_GE(simd.getDetectedSSE(), 30);
#endif
}

// ---------------------------------------------------------------------------
// Internet.

std::vector<std::string> g_launched;
bool g_launchResult = true;
// Notes the address before answering, so a launch that is made to fail still appears in
// g_launched.
bool RecordingLauncher(const std::string& url) {
    g_launched.push_back(url);
    return g_launchResult;
}

// The time the fake counter reports. At 1000 ticks per second, one unit is a millisecond.
std::atomic<uint64_t> g_nowMs{0};

class InternetTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_launched.clear();
        g_launchResult = true;
        g_nowMs = 5000;
        ClockSeam::SetCounter([] { return g_nowMs.load(); }, 1000);
        InternetSeam::SetLauncher(RecordingLauncher);
        engine_ = std::make_unique<PexilEngine>();
    }
    void TearDown() override {
        // The engine ends while the fake clock and launcher are still in place.
        engine_.reset();
        InternetSeam::SetLauncher(nullptr);
        ClockSeam::Reset();
    }
    std::unique_ptr<PexilEngine> engine_;
};

TEST_F(InternetTest, OnlyLowerCaseWebSchemesReachTheLauncher) {
    const char16_t* refused[] = {u"ftp://example.com/",   u"HTTP://example.com/", u"Https://example.com/",
                                 u"http:/example.com/",   u"http//example.com",   u" http://example.com/",
                                 u"javascript:alert(1)",  u"file:///etc/passwd",  u"",
                                 u"mailto:a@example.com", u"-http://example.com"};
    for (const char16_t* url : refused) {
        // Moves well past the one-second limit, so a refusal can only come from the address.
        g_nowMs += 2000;
        EXPECT_FALSE(Internet::OpenInBrowser(url));
    }
    EXPECT_TRUE(g_launched.empty());
    // A refused address does not use up the throttle.
    EXPECT_TRUE(Internet::OpenInBrowser(u"https://example.com/a b?x=1&y=\"2\";rm -rf"));
    g_nowMs += 2000;
    // The length 24 covers 19 characters of address, the NUL and the four letters behind it.
    // Without it the String would end at the NUL and look like a valid address.
    EXPECT_FALSE(Internet::OpenInBrowser(String(u"http://example.com/\0evil", 24)));
    EXPECT_TRUE(Internet::OpenInBrowser(u"http://例え.jp/パス"));
    // Accepted addresses arrive as UTF-8 and otherwise unchanged: the space, the quotes and the
    // semicolon are not escaped.
    const std::vector<std::string> expected = {"https://example.com/a b?x=1&y=\"2\";rm -rf",
                                               "http://例え.jp/パス"};
    EXPECT_EQ(g_launched, expected);
}

TEST_F(InternetTest, AtMostOneLaunchPerSecond) {
    EXPECT_TRUE(Internet::OpenInBrowser(u"http://a/"));
    EXPECT_FALSE(Internet::OpenInBrowser(u"http://b/"));
    // The second runs from the last launch, not from the last attempt: the try at 999 ms is
    // refused and does not delay the one at 1000 ms.
    g_nowMs += 999;
    EXPECT_FALSE(Internet::OpenInBrowser(u"http://c/"));
    g_nowMs += 1;
    EXPECT_TRUE(Internet::OpenInBrowser(u"http://d/"));
    g_nowMs += 500;
    EXPECT_FALSE(Internet::OpenInBrowser(u"http://e/"));
    // A launcher that fails still counts as the launch of this second.
    g_nowMs += 500;
    g_launchResult = false;
    EXPECT_FALSE(Internet::OpenInBrowser(u"http://f/"));
    g_launchResult = true;
    EXPECT_FALSE(Internet::OpenInBrowser(u"http://g/"));
    EXPECT_EQ(g_launched, (std::vector<std::string>{"http://a/", "http://d/", "http://f/"}));

    // The clock wrapping at 2^32 ms does not stop launches.
    IPexilInternet* internet = PexilEngine::GetInternet();
    // From 0xFFFFFF00 to 0x100000300 is 0x400, or 1024 ms, so the launch is due. The low 32 bits
    // alone go backwards, from 0xFFFFFF00 to 0x300.
    g_nowMs = 0xFFFFFF00ull;
    EXPECT_TRUE(internet->throttleLaunch());
    g_nowMs = 0x100000000ull + 0x300;
    EXPECT_TRUE(internet->throttleLaunch());
    EXPECT_FALSE(internet->throttleLaunch());
}

TEST_F(InternetTest, NoOtherBrowserIsLaunched) {
    // Refused even for an address that OpenInBrowser would accept.
    EXPECT_FALSE(PexilEngine::GetInternet()->launchInternetExplorer(u"http://example.com/"));
    EXPECT_FALSE(PexilEngine::GetInternet()->launchInternetExplorer(u"calc.exe"));
    EXPECT_TRUE(g_launched.empty());
}

// The desktop's launcher, played by a script that writes its arguments down.
class EnvPath {
public:
    explicit EnvPath(const std::string& value) {
        // Copied before setenv, which may invalidate the text getenv returned.
        if (const char* v = getenv("PATH")) saved_ = v;
        setenv("PATH", value.c_str(), 1);
    }
    ~EnvPath() {
        if (saved_)
            setenv("PATH", saved_->c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    // Empty when PATH was not set at all, so the destructor can tell that from a PATH that was set
    // but empty.
    std::optional<std::string> saved_;
};

TEST(OpenURL, StartsTheLauncherWithTheURLAsItsOnlyArgument) {
    test::TempDir dir;
    const auto out = dir.path() / "args";
    const auto script = dir.path() / "xdg-open";
    {
        // Closed at the end of the block: Linux refuses to execute a file that is still open for
        // writing.
        std::ofstream s(script);
        // The script writes to a temporary name and then renames it, so once the file exists it is
        // complete. mv needs its full path because PATH holds just the test's directories.
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string() << ".tmp\"\n/bin/mv \""
          << out.string() << ".tmp\" \"" << out.string() << "\"\n";
    }
    chmod(script.c_str(), 0755);
    // A shell would expand the substitutions and split at the semicolon; a direct start passes the
    // text through as it is.
    const std::string url = "http://example.com/?q=$(touch pwned);x`id`&y='z'";
    {
        // The relative entry comes first and must not stop the search before the absolute one.
        EnvPath path("relative/dir:" + dir.path().string());
        ASSERT_TRUE(platform::OpenURL(url));
    }
    // The script runs on its own; wait for its file (bounded).
    for (int i = 0; i < 3000 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the 30 seconds of waiting ran out, this reads nothing and the comparison fails.
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    // The script prints one line per argument, so a single line means a single argument.
    EXPECT_EQ(got.str(), url + "\n");
    // The two directories in which an expanded touch would most plausibly have run.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(OpenURL, MissingLauncherFails) {
    test::TempDir dir;
    // Only relative directories and one without the launcher: nothing to run.
    EnvPath path(".:bin:" + dir.path().string());
    EXPECT_FALSE(platform::OpenURL("http://example.com/"));
    EXPECT_FALSE(platform::OpenURL(""));
}

// ---------------------------------------------------------------------------
// Network.

int g_lookups = 0;
// The three resolvers stand for a failed lookup, a lookup that finds no address and one that finds
// an address. Each counts its call first.
bool FailingResolver(std::optional<uint32_t>&) { return ++g_lookups, false; }
bool EmptyResolver(std::optional<uint32_t>& a) { return ++g_lookups, a.reset(), true; }
bool AddressResolver(std::optional<uint32_t>& a) {
    ++g_lookups;
    // On a little-endian machine the lowest byte, 0xC0 or 192, comes first, and 0x0A or 10 comes
    // last.
    a = 0x0A01A8C0u;  // 192.168.1.10 as it lies in memory
    return true;
}

TEST(NetworkTest, LooksUpOnceAndRemembersFailure) {
    struct Case {
        NetworkSeam::Resolver resolver;
        bool has;
    };
    for (const Case& c : {Case{FailingResolver, false}, Case{EmptyResolver, false}, Case{AddressResolver, true}}) {
        g_lookups = 0;
        NetworkSeam::SetResolver(c.resolver);
        // A new object for each resolver, since the result is remembered inside it.
        CNetwork network;
        EXPECT_EQ(network.getLocalIPv4().has_value(), c.has);
        if (c.has) {
            EXPECT_EQ(*network.getLocalIPv4(), 0x0A01A8C0u);
        }
        EXPECT_EQ(network.getLocalIPv4().has_value(), c.has);
        // The same object each time.
        EXPECT_EQ(&network.getLocalIPv4(), &network.getLocalIPv4());
        // The repeated calls above cost one lookup, also when that lookup failed.
        EXPECT_EQ(g_lookups, 1);
    }
    NetworkSeam::SetResolver(nullptr);
}

TEST(NetworkTest, SystemLookupAndConnectionState) {
    std::optional<uint32_t> address;
    // A machine without a network may have no address, so just the value of a found one is
    // checked. The calls below merely have to return.
    if (platform::LookupLocalIPv4(address) && address) {
        EXPECT_NE(*address, 0u);
    }
    CNetwork network;
    (void)network.getLocalIPv4();
    CInternet internet;
    (void)internet.isConnected();
}

}  // namespace
}  // namespace pex
