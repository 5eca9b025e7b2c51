#pragma once
// Constant buffers: a byte size fixed by the user, right after construction,
// to the size of its constant block, and a dynamic buffer of exactly that
// size made on first use and rewritten whole (with discard) by every update.
// Copies share one buffer; the last copy releases it.

#include <cstdint>
#include <memory>

#include "platform/gpu/Gpu.hpp"

namespace pex {

// The programmable stages. Anything but Pixel binds to the vertex stage.
enum class ShaderStage : uint32_t { Vertex = 0, Pixel = 1 };

class ConstantBufferBase {
public:
    static constexpr uint32_t kMaxSize = 65536;

    struct ConstantBufferDetail {
        gpu::Ref<gpu::Buffer> buffer;  // null until made
        uint32_t byteSize = 0;         // 0 until set
    };

    ConstantBufferBase();

    // False above 65,536 bytes. A new size drops a buffer made at the old one,
    // so a buffer is never written past its end.
    bool setSize(uint32_t bytes);

    // Writes `size` bytes, which must be the set size; false when they are
    // not, when the buffer cannot be made (size 0 included) or mapped. Uses
    // the graphics component's device.
    bool update(const void* data, uint32_t size);
    // The same on a given device and immediate context.
    bool update(gpu::Device* device, gpu::DeviceContext* context, const void* data, uint32_t size);

    // The buffer, made on `device` when it does not exist yet; null when it
    // cannot be made.
    gpu::Buffer* getBuffer(gpu::Device* device) const;

private:
    std::shared_ptr<ConstantBufferDetail> detail_;
};

}  // namespace pex
