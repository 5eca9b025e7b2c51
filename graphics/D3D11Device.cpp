/*
 * Creates the Direct3D 11 device by working down a list of fallbacks, then picks a sample count
 * the device supports. D3D11Device::init loads the runtime, has AdapterSelector list the adapters
 * and reads the configuration. It then tries the configured adapter, the default hardware adapter
 * and finally the WARP software driver, stopping at the first success. The stage that succeeds
 * also decides whether multisampling is allowed, and D3D11Multisample reads that afterwards, so
 * the device must be initialised before it.
 */
#include "graphics/D3D11Device.hpp"

#include <algorithm>

#include "core/Config.hpp"
#include "core/Format.hpp"
#include "core/Logger.hpp"
#include "graphics/Graphics.hpp"

namespace pex {

namespace {

// Highest first: the runtime goes through the list in order and takes the first level the adapter
// supports.
constexpr gpu::FeatureLevel kFeatureLevels[] = {gpu::FeatureLevel::Level11_0, gpu::FeatureLevel::Level10_1,
                                                gpu::FeatureLevel::Level10_0};
// Used only for the second attempt on a configured adapter; the other stages pass no flags.
constexpr uint32_t kSecondAttemptFlags =
    gpu::CreateDeviceFlag::SingleThreaded | gpu::CreateDeviceFlag::PreventInternalThreadingOptimizations;

// The description is a fixed array, so the scan stops at its end even when no terminator is found.
String DescriptionText(const gpu::AdapterDesc& desc) {
    const char16_t* text = desc.Description;
    size_t length = 0;
    while (length < std::size(desc.Description) && text[length] != u'\0') ++length;
    return String(text, length);
}

// The configuration's INI data; null while no engine or configuration exists.
const INIReader* ConfigINI() {
    if (g_engine == nullptr || PexilEngine::GetConfig() == nullptr) return nullptr;
    return &PexilEngine::GetConfig()->getINI();
}

}  // namespace

const char16_t* FeatureLevelName(gpu::FeatureLevel level) {
    switch (level) {
        case gpu::FeatureLevel::Level11_0:
            return u"11_0";
        case gpu::FeatureLevel::Level10_1:
            return u"10_1";
        case gpu::FeatureLevel::Level10_0:
            return u"10_0";
    }
    return u"UNKNOWN";
}

bool IsKnownAdapterVendor(uint32_t vendorId) {
    return vendorId == 0x10DE || vendorId == 0x1002 || vendorId == 0x8086;
}

// ---------------------------------------------------------------------------

bool AdapterSelector::init() {
    gpu::Module* dxgi = gpu::LoadModule(u"dxgi.dll");
    if (dxgi == nullptr) {
        Logger::WriteLiteral(LogLevel::fail, u"dxgi.dll のロードに失敗");
        return false;
    }
    auto create = reinterpret_cast<gpu::CreateFactoryFunction>(gpu::GetModuleProc(dxgi, "CreateDXGIFactory1"));
    if (create == nullptr) {
        Logger::WriteLiteral(LogLevel::fail, u"CreateDXGIFactory1 のロードに失敗");
        return false;
    }
    gpu::Ref<gpu::Factory> factory;
    if (gpu::Failed(create(factory.out()))) {
        Logger::WriteLiteral(LogLevel::fail, u"failed : CreateDXGIFactory1()");
        return false;
    }

    Logger::WriteLiteral(LogLevel::info, u"グラフィックスアダプター:");
    for (uint32_t i = 0;; ++i) {
        gpu::Ref<gpu::Adapter> adapter;
        // The only way out of the loop: the index has passed the last adapter.
        if (factory->EnumAdapters1(i, adapter.out()) == gpu::kNotFound) break;
        if (!adapter) continue;
        AdapterEntry entry;
        // Read before the move below, which leaves the local adapter empty.
        adapter->GetDesc(&entry.desc);
        entry.adapter = std::move(adapter);
        Logger::Write(LogLevel::info,
                      FormatPlaceholders(u"[{}] {} (VRAM: {}, System: {}, Shared: {})", i,
                                         DescriptionText(entry.desc),
                                         FormatDataSize(int64_t(entry.desc.DedicatedVideoMemory)),
                                         FormatDataSize(int64_t(entry.desc.DedicatedSystemMemory)),
                                         FormatDataSize(int64_t(entry.desc.SharedSystemMemory))));
        adapters_.push_back(std::move(entry));
    }

    // Adapters with 2, 8 and 8 GB, enumerated as 0, 1 and 2, end up in the order 1, 2, 0.
    std::stable_sort(adapters_.begin(), adapters_.end(), [](const AdapterEntry& a, const AdapterEntry& b) {
        return a.desc.DedicatedVideoMemory > b.desc.DedicatedVideoMemory;
    });

    // The factory goes before the module that made it.
    factory.reset();
    gpu::FreeModule(dxgi);
    return true;
}

// ---------------------------------------------------------------------------

D3D11Device::~D3D11Device() { releaseDevice(); }

// Both pointers are set to null, so calling this again, as tryCreate and the destructor do,
// releases nothing twice.
void D3D11Device::releaseDevice() {
    if (context_ != nullptr) {
        context_->Release();
        context_ = nullptr;
    }
    if (device_ != nullptr) {
        device_->Release();
        device_ = nullptr;
    }
}

bool D3D11Device::tryCreate(gpu::CreateDeviceFunction create, gpu::Adapter* adapter, gpu::DriverType driverType,
                            uint32_t flags) {
    releaseDevice();
    // The call overwrites device_ and context_; whatever they held has to be released before it,
    // or the reference would be lost.
    const gpu::HResult result = create(adapter, driverType, nullptr, flags, kFeatureLevels,
                                       uint32_t(std::size(kFeatureLevels)), gpu::kSdkVersion, &device_,
                                       &featureLevel_, &context_);
    return gpu::Succeeded(result);
}

bool D3D11Device::init() {
    module_ = gpu::LoadModule(u"d3d11.dll");
    if (module_ == nullptr) {
        Logger::WriteLiteral(LogLevel::error, u"d3d11.dll が見つかりませんでした。");
        return false;
    }
    Logger::WriteLiteral(LogLevel::info, u"d3d11.dll をロードしました。");
    auto create = reinterpret_cast<gpu::CreateDeviceFunction>(gpu::GetModuleProc(module_, "D3D11CreateDevice"));
    if (create == nullptr) {
        Logger::WriteLiteral(LogLevel::error, u"D3D11CreateDevice が見つかりませんでした。");
        return false;
    }

    AdapterSelector selector;
    if (!selector.init()) {
        Logger::WriteLiteral(LogLevel::fail, u"failed : adapterSelector.init()");
        return false;
    }

    const INIReader* ini = ConfigINI();
    gpu::Ref<gpu::Adapter> chosen;
    bool vendorKnown = false;
    if (ini != nullptr) {
        const Optional<uint32_t> index = ini->getUint32(u"D3D11.uAdapterIndex");
        // The index is a position in the sorted list, so 0 is the adapter with the most dedicated
        // memory. A missing index or one past the end leaves `chosen` empty, and the default
        // adapter is tried instead.
        if (index && *index < selector.adapters().size()) {
            Logger::Write(LogLevel::info,
                          Format(u"ユーザによって指定されたグラフィックスアダプター: [", *index, u"]"));
            const AdapterEntry& entry = selector.adapters()[*index];
            chosen = entry.adapter;
            vendorKnown = IsKnownAdapterVendor(entry.desc.VendorId);
        }
    }
    bool wantWarp = false;
    if (ini != nullptr) {
        const Optional<String> driverType = ini->getValue(u"D3D11.eDriverType");
        // Only the exact text "WARP" has an effect. It skips both hardware stages, even when an
        // adapter was configured.
        wantWarp = driverType && *driverType == u"WARP";
    }

    // With a configured adapter there are up to six attempts: two on it, two on the default
    // hardware and two with WARP.
    bool created = false;
    const char16_t* driverName = u"Hardware";
    if (chosen && !wantWarp) {
        Logger::WriteLiteral(LogLevel::info, u"グラフィックスデバイスを作成します。");
        for (uint32_t flags : {0u, kSecondAttemptFlags}) {
            // Direct3D requires the Unknown driver type when an adapter is passed; naming Hardware
            // together with an adapter is an invalid call.
            if (tryCreate(create, chosen.get(), gpu::DriverType::Unknown, flags)) {
                created = true;
                // A configured adapter may use multisampling only when its vendor is on the known
                // list.
                allowsMultisample_ = vendorKnown;
                break;
            }
        }
    }
    if (!created && !wantWarp) {
        Logger::WriteLiteral(LogLevel::info, u"デフォルトのグラフィックスアダプターのグラフィックスデバイスを作成します。");
        for (int attempt = 0; attempt < 2 && !created; ++attempt) {
            if (tryCreate(create, nullptr, gpu::DriverType::Hardware, 0)) {
                created = true;
                // No vendor check here: the default hardware adapter may always use multisampling.
                allowsMultisample_ = true;
            }
        }
    }
    if (!created) {
        Logger::WriteLiteral(LogLevel::info, u"D3D_DRIVER_TYPE_WARP デバイスの作成を試みます。");
        for (int attempt = 0; attempt < 2 && !created; ++attempt) {
            if (tryCreate(create, nullptr, gpu::DriverType::Warp, 0)) {
                // allowsMultisample_ stays false for WARP, so D3D11Multisample settles on one
                // sample.
                created = true;
                driverName = u"WARP";
            }
        }
        if (!created) {
            // Drops anything the last failed attempt may have left, so device() and context()
            // return null after a failure.
            releaseDevice();
            Logger::WriteLiteral(LogLevel::fail, u"D3D11 デバイスの作成に失敗しました。");
            return false;
        }
    }
    Logger::Write(LogLevel::info, Format(u"Direct3D 11 driver type: ", driverName, u" (feature level: ",
                                         FeatureLevelName(featureLevel_), u")"));
    return true;
}

// ---------------------------------------------------------------------------

void D3D11Multisample::init() {
    IPexilGraphics* graphics = g_engine != nullptr ? PexilEngine::GetGraphics() : nullptr;
    D3D11Device* device = graphics != nullptr ? graphics->getDevice() : nullptr;
    // Without a device the defaults stand: one sample, quality 0.
    if (device == nullptr) return;
    init(device->device(), device->allowsMultisample());
}

void D3D11Multisample::init(gpu::Device* device, bool allowsMultisample) {
    if (device == nullptr) return;
    const uint32_t maxSamples = allowsMultisample ? 4 : 1;
    // Each supported count within the limit overwrites the one before, so the largest wins. Counts
    // above maxSamples are queried but never chosen.
    for (uint32_t n = 1; n <= 32; ++n) {
        uint32_t colour = 0, depth = 0;
        // Both the colour format and the depth format the 2D scene is really
        // made in must support the count.
        if (gpu::Failed(device->CheckMultisampleQualityLevels(gpu::Format::R8G8B8A8_Unorm, n, &colour))) continue;
        if (gpu::Failed(device->CheckMultisampleQualityLevels(gpu::Format::D32_Float_S8X24_Uint, n, &depth))) continue;
        // The number of quality levels both formats offer; 0 means that at least one of them does
        // not support this count.
        const uint32_t q = std::min(colour, depth);
        if (q != 0 && n <= maxSamples) {
            sampleCount_ = n;
            // Valid qualities run from 0 to q - 1, and the value is also capped at the sample
            // count. With n = 4, q = 1 gives quality 0 and q = 17 gives min(4, 16) = 4.
            quality_ = std::min(n, q - 1);
        }
    }
    // When 4 samples are unsupported but 3 are, the choice falls back to a single sample, not to
    // 2.
    if (sampleCount_ == 3 || sampleCount_ == 0) {
        sampleCount_ = 1;
        quality_ = 0;
    }
}

}  // namespace pex
