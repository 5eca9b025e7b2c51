#pragma once
// The graphics device: binds the runtime by name, lists and sorts the
// adapters, honours the configured adapter and driver type, and creates the
// device and its immediate context. D3D11Multisample then chooses the sample
// count of the multisampled 2D scene target.

#include <cstdint>
#include <vector>

#include "core/String.hpp"
#include "platform/gpu/Gpu.hpp"

namespace pex {

// Name of a feature level as the log shows it ("11_0", "10_1", "10_0", "UNKNOWN").
const char16_t* FeatureLevelName(gpu::FeatureLevel level);

// True for the adapter vendors that may use multisampling (0x10DE, 0x1002, 0x8086).
bool IsKnownAdapterVendor(uint32_t vendorId);

struct AdapterEntry {
    gpu::Ref<gpu::Adapter> adapter;
    gpu::AdapterDesc desc;
};

// The adapter list; lives only while the device is made.
class AdapterSelector {
public:
    // Enumerates and logs the adapters, then sorts them, most dedicated video
    // memory first (equal amounts keep their enumeration order).
    bool init();
    const std::vector<AdapterEntry>& adapters() const { return adapters_; }

private:
    std::vector<AdapterEntry> adapters_;
};

class D3D11Device {
public:
    D3D11Device() = default;
    ~D3D11Device();
    D3D11Device(const D3D11Device&) = delete;
    D3D11Device& operator=(const D3D11Device&) = delete;

    bool init();

    // No reference added.
    gpu::Device* device() const { return device_; }
    gpu::DeviceContext* context() const { return context_; }
    gpu::FeatureLevel featureLevel() const { return featureLevel_; }
    bool allowsMultisample() const { return allowsMultisample_; }

private:
    // Releases what an earlier attempt left and makes one attempt.
    bool tryCreate(gpu::CreateDeviceFunction create, gpu::Adapter* adapter, gpu::DriverType driverType,
                   uint32_t flags);
    void releaseDevice();

    gpu::Module* module_ = nullptr;
    gpu::Device* device_ = nullptr;
    gpu::DeviceContext* context_ = nullptr;
    gpu::FeatureLevel featureLevel_{};
    bool allowsMultisample_ = false;
};

class D3D11Multisample {
public:
    // Chooses 1, 2 or 4 samples for the device (at most 1 unless the device
    // allows multisampling).
    void init();
    // The same choice for a given device.
    void init(gpu::Device* device, bool allowsMultisample);

    uint32_t sampleCount() const { return sampleCount_; }
    uint32_t quality() const { return quality_; }
    gpu::SampleDesc sampleDesc() const { return {sampleCount_, quality_}; }

private:
    uint32_t sampleCount_ = 1;
    uint32_t quality_ = 0;
};

}  // namespace pex
