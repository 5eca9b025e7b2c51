/*
 * Checks how the graphics device comes to be: which adapter and driver type the settings lead to,
 * which fallbacks follow a failed attempt, what is logged on the way and how many samples the
 * result allows. The runtime is the null backend with made-up adapters, and a hook records the
 * CreateDevice calls and can make the first ones fail. Tests that need settings write the ini
 * before making the engine, and the table tests then clear the records so that only the device's
 * own init is compared. In those tests the device lives in an inner block and is gone before the
 * engine is reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphicsTestUtil.hpp"
#include "core/CharacterSet.hpp"
#include "graphics/D3D11Device.hpp"

namespace pex {
namespace {

using gpu::RuntimeSeam::CreateDeviceCall;

// 64 bits wide, because 4 * kGiB does not fit in 32.
constexpr uint64_t kGiB = 1ull << 30;

// Copies at most 127 characters of the name. The memory sizes not given here keep their defaults,
// which the log tests expect to see as 0B.
gpu::AdapterDesc Adapter(const char16_t* name, uint32_t vendor, uint64_t vram) {
    gpu::AdapterDesc desc;
    for (size_t i = 0; name[i] != 0 && i < 127; ++i) desc.Description[i] = name[i];
    desc.VendorId = vendor;
    desc.DedicatedVideoMemory = vram;
    return desc;
}

class DeviceTest : public test::GraphicsEngineTest {
protected:
    void SetUp() override {
        GraphicsEngineTest::SetUp();
        gpu::RuntimeSeam::SetBackend(gpu::BackendKind::Null);
        calls_.clear();
        gpu::RuntimeSeam::SetCreateDeviceHook([this](const CreateDeviceCall& call) {
            calls_.push_back(call);
            // Counts down and fails while failures_ is above zero, so a value of 2 fails the first
            // two calls and lets the third through. The call is recorded either way.
            return failures_ > 0 ? (--failures_, gpu::kFail) : gpu::kOk;
        });
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it has to go before the fixture does.
        gpu::RuntimeSeam::SetCreateDeviceHook(nullptr);
        GraphicsEngineTest::TearDown();
    }

    // The log lines from the loading of the runtime on.
    std::vector<std::u16string> deviceLog() const {
        // Each line becomes its level as one digit, a colon and the text, so one string comparison
        // covers both. The digit is made by adding to '0', which works for levels 0 to 9 only.
        std::vector<std::u16string> lines;
        bool started = false;
        for (const auto& line : log_.lines()) {
            // Stays true once the load message is met; lines logged before it are dropped and that
            // message is the first one kept.
            started = started || line.text == u"d3d11.dll をロードしました。";
            if (started) lines.push_back(std::u16string(1, char16_t(u'0' + line.level)) + u":" + line.text.str());
        }
        return lines;
    }

    std::vector<CreateDeviceCall> calls_;
    int failures_ = 0;
};

TEST_F(DeviceTest, AdapterChoiceFollowsTheConfiguration) {
    // The configured index is a position in the list sorted by size, while CreateDevice gets the
    // enumeration index, so uAdapterIndex=1 leads to 0. The number is read with its base prefix
    // and stops at the first character that does not fit: 0x2, 02 and 2abc all mean 2. Text
    // without a number, a negative number or a position past the end chooses no adapter, and the
    // default hardware device is made.
    struct Case {
        const char* ini;
        int32_t expectedAdapter;  // enumeration index given to CreateDevice, -1 for none
        gpu::DriverType driverType;
        bool allowsMultisample;
        bool logsUserChoice;
    };
    // Enumerated: [0] vendor 0x10DE 2 GiB, [1] vendor 0x1234 4 GiB, [2] vendor 0x8086 1 GiB.
    // Sorted: position 0 = [1], position 1 = [0], position 2 = [2].
    const Case cases[] = {
        {"", -1, gpu::DriverType::Hardware, true, false},
        {"[D3D11]\nuAdapterIndex=1\n", 0, gpu::DriverType::Unknown, true, true},
        {"[D3D11]\nuAdapterIndex=0\n", 1, gpu::DriverType::Unknown, false, true},  // unknown vendor
        {"[D3D11]\nuAdapterIndex=0x2\n", 2, gpu::DriverType::Unknown, true, true},
        {"[D3D11]\nuAdapterIndex=02\n", 2, gpu::DriverType::Unknown, true, true},   // octal
        {"[D3D11]\nuAdapterIndex=010\n", -1, gpu::DriverType::Hardware, true, false},  // 8: out of range
        {"[D3D11]\nuAdapterIndex=2abc\n", 2, gpu::DriverType::Unknown, true, true},
        {"[D3D11]\nuAdapterIndex=abc\n", -1, gpu::DriverType::Hardware, true, false},
        {"[D3D11]\nuAdapterIndex=3\n", -1, gpu::DriverType::Hardware, true, false},
        {"[D3D11]\nuAdapterIndex=-1\n", -1, gpu::DriverType::Hardware, true, false},
        {"[D3D11]\neDriverType=WARP\n", -1, gpu::DriverType::Warp, false, false},
        {"[D3D11]\neDriverType=warp\n", -1, gpu::DriverType::Hardware, true, false},
        {"[D3D11]\nuAdapterIndex=1\neDriverType=WARP\n", -1, gpu::DriverType::Warp, false, true},
    };
    // WARP is matched with its case, so "warp" changes nothing. With both keys set the adapter
    // choice is still logged, but the device is made as WARP with no adapter. Multisampling is
    // refused for WARP and for the chosen adapter with vendor 0x1234.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        gpu::RuntimeSeam::SetAdapters({Adapter(u"A", 0x10DE, 2 * kGiB), Adapter(u"B", 0x1234, 4 * kGiB),
                                       Adapter(u"C", 0x8086, 1 * kGiB)});
        writeIni(c.ini);
        makeEngine();
        // Comes after makeEngine(), so that nothing from starting the engine is counted.
        calls_.clear();
        log_.clear();
        {
            D3D11Device device;
            ASSERT_TRUE(device.init());
            // One attempt is enough when nothing fails; the assertion also guards the calls_[0]
            // reads below.
            ASSERT_EQ(calls_.size(), 1u);
            EXPECT_EQ(calls_[0].adapterIndex, c.expectedAdapter);
            EXPECT_EQ(calls_[0].driverType, c.driverType);
            EXPECT_EQ(calls_[0].flags, 0u);
            EXPECT_EQ(device.allowsMultisample(), c.allowsMultisample);
            ASSERT_NE(device.device(), nullptr);
            ASSERT_NE(device.context(), nullptr);
            EXPECT_EQ(device.featureLevel(), gpu::FeatureLevel::Level11_0);
            bool logged = false;
            for (const auto& line : log_.lines()) {
                // Only the start of the message is compared, since the index after the bracket
                // differs between cases.
                logged = logged || line.text.view().starts_with(u"ユーザによって指定されたグラフィックスアダプター: [");
            }
            EXPECT_EQ(logged, c.logsUserChoice);
        }
        // Drops this round's engine so that the next one starts from its own ini.
        engine_.reset();
    }
}

TEST_F(DeviceTest, AdaptersAreLoggedInEnumerationOrderAndChosenBySize) {
    // Counting all its memory, Small has 10.5 GiB against 4 GiB for Large, yet Large must sort
    // first: only the dedicated video memory decides. The two system sizes are there for the log
    // line, where 512 << 20 bytes appear as 512MiB.
    gpu::AdapterDesc small = Adapter(u"Small", 0x1002, 2 * kGiB);
    small.DedicatedSystemMemory = 512 << 20;
    small.SharedSystemMemory = 8 * kGiB;
    gpu::RuntimeSeam::SetAdapters({small, Adapter(u"Large", 0x10DE, 4 * kGiB), Adapter(u"Same", 0x8086, 2 * kGiB)});
    writeIni("[D3D11]\nuAdapterIndex=0\n");
    makeEngine();
    D3D11Device device;
    ASSERT_TRUE(device.init());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].adapterIndex, 1);  // the 4 GiB adapter
    // The adapter lines are numbered by enumeration, but the line on the user's choice repeats the
    // configured position. It says [0] although adapter 1, the largest, is the one used.
    const std::vector<std::u16string> expected = {
        u"5:d3d11.dll をロードしました。",
        u"5:グラフィックスアダプター:",
        u"5:[0] Small (VRAM: 2GiB, System: 512MiB, Shared: 8GiB)",
        u"5:[1] Large (VRAM: 4GiB, System: 0B, Shared: 0B)",
        u"5:[2] Same (VRAM: 2GiB, System: 0B, Shared: 0B)",
        u"5:ユーザによって指定されたグラフィックスアダプター: [0]",
        u"5:グラフィックスデバイスを作成します。",
        u"5:Direct3D 11 driver type: Hardware (feature level: 11_0)",
    };
    EXPECT_EQ(deviceLog(), expected);
}

TEST_F(DeviceTest, EqualMemoryKeepsEnumerationOrder) {
    // With equal memory the sort must not swap the two, so position 1 stays the second adapter.
    // The vendors tell them apart once more: choosing the first one, 0x1234, would refuse
    // multisampling.
    gpu::RuntimeSeam::SetAdapters({Adapter(u"First", 0x1234, kGiB), Adapter(u"Second", 0x10DE, kGiB)});
    writeIni("[D3D11]\nuAdapterIndex=1\n");
    makeEngine();
    D3D11Device device;
    ASSERT_TRUE(device.init());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].adapterIndex, 1);
    EXPECT_TRUE(device.allowsMultisample());
}

TEST_F(DeviceTest, FailedAttemptsFallBackToTheDefaultAdapterThenWarp) {
    struct Case {
        // Up to three steps are tried, each with two calls: the chosen adapter, the default
        // hardware adapter, then WARP. Only the second call of the first step has flags other than
        // 0. A new step is logged once, not per call, so 2 and 3 failures leave the same log. With
        // 4 failures the fifth call makes a WARP device, and with 6 all calls are used up and init
        // fails.
        int failures;
        std::vector<std::pair<int32_t, gpu::DriverType>> attempts;
        std::vector<uint32_t> flags;
        bool created;
        bool allowsMultisample;
        std::vector<std::u16string> log;  // after the adapter lines
    };
    const auto unknown = gpu::DriverType::Unknown, hardware = gpu::DriverType::Hardware, warp = gpu::DriverType::Warp;
    const std::u16string chosen = u"5:グラフィックスデバイスを作成します。";
    const std::u16string byDefault = u"5:デフォルトのグラフィックスアダプターのグラフィックスデバイスを作成します。";
    const std::u16string tryWarp = u"5:D3D_DRIVER_TYPE_WARP デバイスの作成を試みます。";
    const Case cases[] = {
        {1, {{0, unknown}, {0, unknown}}, {0, 9}, true, true,
         {chosen, u"5:Direct3D 11 driver type: Hardware (feature level: 11_0)"}},
        {2, {{0, unknown}, {0, unknown}, {-1, hardware}}, {0, 9, 0}, true, true,
         {chosen, byDefault, u"5:Direct3D 11 driver type: Hardware (feature level: 11_0)"}},
        {3, {{0, unknown}, {0, unknown}, {-1, hardware}, {-1, hardware}}, {0, 9, 0, 0}, true, true,
         {chosen, byDefault, u"5:Direct3D 11 driver type: Hardware (feature level: 11_0)"}},
        {4, {{0, unknown}, {0, unknown}, {-1, hardware}, {-1, hardware}, {-1, warp}}, {0, 9, 0, 0, 0}, true, false,
         {chosen, byDefault, tryWarp, u"5:Direct3D 11 driver type: WARP (feature level: 11_0)"}},
        {6,
         {{0, unknown}, {0, unknown}, {-1, hardware}, {-1, hardware}, {-1, warp}, {-1, warp}},
         {0, 9, 0, 0, 0, 0},
         false,
         false,
         {chosen, byDefault, tryWarp, u"1:D3D11 デバイスの作成に失敗しました。"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        gpu::RuntimeSeam::SetAdapters({Adapter(u"Only", 0x10DE, kGiB)});
        writeIni("[D3D11]\nuAdapterIndex=0\n");
        makeEngine();
        calls_.clear();
        log_.clear();
        // Set after makeEngine() and used up by the hook during init, so each case sets its own
        // number again.
        failures_ = c.failures;
        {
            D3D11Device device;
            EXPECT_EQ(device.init(), c.created);
            // Must hold before the loop, which reads attempts and flags with the index of the
            // recorded call; the two lists have the same length in each case.
            ASSERT_EQ(calls_.size(), c.attempts.size());
            for (size_t i = 0; i < calls_.size(); ++i) {
                EXPECT_EQ(calls_[i].adapterIndex, c.attempts[i].first) << i;
                EXPECT_EQ(calls_[i].driverType, c.attempts[i].second) << i;
                EXPECT_EQ(calls_[i].flags, c.flags[i]) << i;
            }
            // Also false when no device was made, as in the case with 6 failures.
            EXPECT_EQ(device.allowsMultisample(), c.allowsMultisample);
            EXPECT_EQ(device.device() != nullptr, c.created);
            EXPECT_EQ(device.context() != nullptr, c.created);
            std::vector<std::u16string> expected = {u"5:d3d11.dll をロードしました。", u"5:グラフィックスアダプター:",
                                                    u"5:[0] Only (VRAM: 1GiB, System: 0B, Shared: 0B)",
                                                    u"5:ユーザによって指定されたグラフィックスアダプター: [0]"};
            // The load and adapter lines are the same for all cases, so the table holds only what
            // follows them.
            expected.insert(expected.end(), c.log.begin(), c.log.end());
            EXPECT_EQ(deviceLog(), expected);
        }
        engine_.reset();
    }
}

// A renderer that rasterises on the CPU is the software device: hardware
// creation fails as on a machine without a graphics card, the WARP device is
// made and the 2D scene gets one sample.
TEST_F(DeviceTest, SoftwareRasterizerIsTheWarpDevice) {
    // The hook fails nothing here, so the further attempts come from the renderer's name alone.
    // Without an ini the adapter step is left out: hardware is tried twice, then WARP. With
    // uAdapterIndex=0 two attempts on the adapter come first. A hardware renderer is accepted at
    // the first call.
    struct Case {
        const char16_t* renderer;
        const char* ini;
        std::vector<gpu::DriverType> attempts;
        const char16_t* driverLine;
        uint32_t sampleCount;
    };
    const auto unknown = gpu::DriverType::Unknown, hardware = gpu::DriverType::Hardware, warp = gpu::DriverType::Warp;
    const Case cases[] = {
        {u"llvmpipe (LLVM 15.0.6, 256 bits)", "", {hardware, hardware, warp}, u"WARP", 1},
        {u"softpipe", "[D3D11]\nuAdapterIndex=0\n", {unknown, unknown, hardware, hardware, warp}, u"WARP", 1},
        {u"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "", {hardware}, u"Hardware", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CharacterSet::ToUTF8(StringView(c.renderer)));
        gpu::RuntimeSeam::SetAdapters({Adapter(c.renderer, 0x8086, kGiB)});
        gpu::RuntimeSeam::SetRendererName(c.renderer);
        // Four samples are on offer in every case, so a count of 1 can only come from the device
        // refusing multisampling.
        gpu::RuntimeSeam::SetNullSampleCounts({1, 2, 4});
        writeIni(c.ini);
        makeEngine();
        calls_.clear();
        log_.clear();
        {
            D3D11Device device;
            ASSERT_TRUE(device.init());
            std::vector<gpu::DriverType> attempts;
            for (const auto& call : calls_) attempts.push_back(call.driverType);
            EXPECT_EQ(attempts, c.attempts);
            EXPECT_TRUE(log_.contains(LogLevel::info, std::u16string(u"Direct3D 11 driver type: ") + c.driverLine +
                                                          u" (feature level: 11_0)"));
            D3D11Multisample multisample;
            multisample.init(device.device(), device.allowsMultisample());
            EXPECT_EQ(multisample.sampleCount(), c.sampleCount);
        }
        engine_.reset();
    }
}

TEST_F(DeviceTest, MissingRuntimePartsFailWithTheirMessages) {
    // Each case hides either a module or a function and leaves the other null. A missing D3D11
    // part logs one error line; a missing DXGI part logs its own failure and then that of the
    // adapter selector.
    struct Case {
        const char16_t* module;
        const char* proc;
        std::vector<std::pair<LogLevel, const char16_t*>> lines;
    };
    const Case cases[] = {
        {u"d3d11.dll", nullptr, {{LogLevel::error, u"d3d11.dll が見つかりませんでした。"}}},
        {nullptr, "D3D11CreateDevice", {{LogLevel::error, u"D3D11CreateDevice が見つかりませんでした。"}}},
        {u"dxgi.dll",
         nullptr,
         {{LogLevel::fail, u"dxgi.dll のロードに失敗"}, {LogLevel::fail, u"failed : adapterSelector.init()"}}},
        {nullptr,
         "CreateDXGIFactory1",
         {{LogLevel::fail, u"CreateDXGIFactory1 のロードに失敗"}, {LogLevel::fail, u"failed : adapterSelector.init()"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc ? c.proc : "module");
        // Brings back what the round before hid; otherwise the first missing part would end every
        // later round as well. The null backend is chosen again after it.
        gpu::RuntimeSeam::Reset();
        gpu::RuntimeSeam::SetBackend(gpu::BackendKind::Null);
        if (c.module) gpu::RuntimeSeam::HideModule(c.module);
        if (c.proc) gpu::RuntimeSeam::HideProc(c.proc);
        makeEngine();
        log_.clear();
        calls_.clear();
        {
            D3D11Device device;
            EXPECT_FALSE(device.init());
            EXPECT_EQ(device.device(), nullptr);
        }
        EXPECT_TRUE(calls_.empty());
        // Only looks for the expected lines, so other lines in the log do not fail the test.
        for (const auto& [level, text] : c.lines) EXPECT_TRUE(log_.contains(level, text)) << CharacterSet::ToUTF8(StringView(text));
        engine_.reset();
    }
}

TEST_F(DeviceTest, MultisampleChoosesTheLastSupportedCountUpToTheLimit) {
    struct Case {
        std::vector<uint32_t> counts;
        bool allows;
        uint32_t sampleCount;
        // What the depth format the targets are made in supports, when it
        // differs from the others.
        std::vector<uint32_t> depthCounts = {};
    };
    // The limit is 4, so 8 is passed over, and 3 is not taken, which leaves {1, 3} at 1. The count
    // must be supported by the depth format as well: {1, 2, 4} with depth {1, 2} gives 2, and so
    // does the reverse. Without permission the count is 1 whatever is supported.
    const Case cases[] = {
        {{1, 2, 4}, true, 4},  {{1, 2, 4, 8}, true, 4}, {{1, 2}, true, 2},
        {{1, 3}, true, 1},     {{1, 2, 4}, false, 1},   {{1}, true, 1},
        {{1, 2, 4}, true, 2, {1, 2}},
        {{1, 2}, true, 2, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        // Packs the case into one number: three counts, allowed, with two depth counts give 30 + 1
        // + 200 = 231.
        SCOPED_TRACE(c.counts.size() * 10 + c.allows + 100 * c.depthCounts.size());
        gpu::RuntimeSeam::SetNullSampleCounts(c.counts);
        // Set in every round, also when it equals the others, so that no depth counts from an
        // earlier case remain.
        gpu::RuntimeSeam::SetNullFormatSampleCounts(gpu::Format::D32_Float_S8X24_Uint,
                                                    c.depthCounts.empty() ? c.counts : c.depthCounts);
        gpu::Ref<gpu::Device> device;
        gpu::Ref<gpu::DeviceContext> context;
        gpu::FeatureLevel level{};
        // Made directly rather than through D3D11Device, so permission comes from the table and
        // not from an adapter or driver type.
        ASSERT_TRUE(gpu::Succeeded(gpu::CreateDevice(nullptr, gpu::DriverType::Hardware, nullptr, 0, nullptr, 0,
                                                     gpu::kSdkVersion, device.out(), &level, context.out())));
        D3D11Multisample multisample;
        multisample.init(device.get(), c.allows);
        EXPECT_EQ(multisample.sampleCount(), c.sampleCount);
        EXPECT_EQ(multisample.quality(), 0u);
    }
}

TEST_F(DeviceTest, FeatureLevelNames) {
    EXPECT_EQ(StringView(FeatureLevelName(gpu::FeatureLevel::Level11_0)), u"11_0");
    EXPECT_EQ(StringView(FeatureLevelName(gpu::FeatureLevel::Level10_1)), u"10_1");
    EXPECT_EQ(StringView(FeatureLevelName(gpu::FeatureLevel::Level10_0)), u"10_0");
    // A value outside the three named levels gets a fallback name rather than a null or empty one.
    // StringView makes these comparisons of text, not of pointers.
    EXPECT_EQ(StringView(FeatureLevelName(gpu::FeatureLevel(0x9300))), u"UNKNOWN");
}

}  // namespace
}  // namespace pex
