/*
 * Supplies the shared vocabulary of the graphics layer: status values, raw-valued enumerations,
 * flag bits and plain description structs. A caller starts from a default-built description,
 * changes the members it needs and passes it on. The structs own nothing, so a pointer placed in
 * one stays the caller's to keep alive. Many members carry the same name as their type, which is
 * why those types are written with gpu:: inside the structs.
 */
#pragma once
// Result codes, enumerations and descriptions of the graphics layer.
//
// The numeric values are the ones the engine's graphics code stores and logs
// (packed pipeline-state keys hold raw enumeration values, failure lines print
// result codes in hexadecimal), so they are fixed here and must not change.

#include <cstdint>

namespace pex::gpu {

// A forward declaration is enough because SwapChainDesc stores just a pointer to it.
class PresentTarget;

// ---------------------------------------------------------------------------
// Results. Negative values are failures.
using HResult = int32_t;

// Success is any value of zero or more, so code that compares with kOk alone also turns away
// kFalse and kOccluded.
constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;
// The top bit is clear, so this counts as a success. It differs from kInvalidCall (0x887A0001) in
// that bit alone.
constexpr HResult kOccluded = 0x087A0001;                 // present: nothing visible
// Failure codes are written as unsigned literals and cast, since they lie above the range of
// int32_t: 0x80004001 becomes -2147467263, and the sign is what Failed tests.
constexpr HResult kNotImplemented = int32_t(0x80004001u);
constexpr HResult kNoInterface = int32_t(0x80004002u);
constexpr HResult kFail = int32_t(0x80004005u);
constexpr HResult kInvalidArg = int32_t(0x80070057u);
constexpr HResult kOutOfMemory = int32_t(0x8007000Eu);
constexpr HResult kInvalidCall = int32_t(0x887A0001u);
constexpr HResult kNotFound = int32_t(0x887A0002u);
constexpr HResult kUnsupported = int32_t(0x887A0004u);
constexpr HResult kDeviceRemoved = int32_t(0x887A0005u);
constexpr HResult kWasStillDrawing = int32_t(0x887A000Au);

// Looks at the sign alone, so exactly one of Failed and Succeeded holds for every value, including
// codes not listed above.
constexpr bool Failed(HResult r) { return r < 0; }
constexpr bool Succeeded(HResult r) { return r >= 0; }

// ---------------------------------------------------------------------------
// Enumerations (raw values are what descriptions hold).

enum class Format : uint32_t {
    // Descriptions start with this value, so a caller that forgets the format passes Unknown. The
    // numbers have wide gaps, so they do not suit a dense array index.
    Unknown = 0,
    R32G32B32A32_Float = 2,
    R32G32B32_Float = 6,
    R16G16B16A16_Float = 10,
    R32G32_Float = 16,
    D32_Float_S8X24_Uint = 20,
    R8G8B8A8_Unorm = 28,
    R8G8B8A8_Unorm_SRGB = 29,
    R16G16_Float = 34,
    D32_Float = 40,
    R32_Float = 41,
    R32_Uint = 42,
    D24_Unorm_S8_Uint = 45,
    R16_Float = 54,
    R16_Uint = 57,
    R8_Unorm = 61,
    A8_Unorm = 65,
};

// Default is zero and is also what the texture and buffer descriptions start with.
enum class Usage : uint32_t { Default = 0, Immutable = 1, Dynamic = 2, Staging = 3 };

namespace BindFlag {
// Bits to be combined: a texture that is rendered to and then sampled carries 0x20 | 0x8 = 0x28.
// The value 0x10 is not used here.
constexpr uint32_t VertexBuffer = 0x1;
constexpr uint32_t IndexBuffer = 0x2;
constexpr uint32_t ConstantBuffer = 0x4;
constexpr uint32_t ShaderResource = 0x8;
constexpr uint32_t RenderTarget = 0x20;
constexpr uint32_t DepthStencil = 0x40;
}  // namespace BindFlag

namespace CpuAccess {
constexpr uint32_t Write = 0x10000;
constexpr uint32_t Read = 0x20000;
}  // namespace CpuAccess

// Compare these by equality, not by bit. ReadWrite happens to be Read | Write, but
// WriteNoOverwrite is 5 and would pass a test for the Read bit.
enum class MapType : uint32_t { Read = 1, Write = 2, ReadWrite = 3, WriteDiscard = 4, WriteNoOverwrite = 5 };
namespace MapFlag {
constexpr uint32_t DoNotWait = 0x100000;
}

namespace ClearFlag {
// Both bits together (3) clear depth and stencil in one call.
constexpr uint32_t Depth = 1;
constexpr uint32_t Stencil = 2;
}  // namespace ClearFlag

// Numbering starts at 1 and skips 12 and 13, so a zero-filled description holds no valid factor.
enum class Blend : uint32_t {
    Zero = 1, One = 2, SrcColor = 3, InvSrcColor = 4, SrcAlpha = 5, InvSrcAlpha = 6,
    DestAlpha = 7, InvDestAlpha = 8, DestColor = 9, InvDestColor = 10, SrcAlphaSat = 11,
    BlendFactor = 14, InvBlendFactor = 15, Src1Color = 16, InvSrc1Color = 17, Src1Alpha = 18, InvSrc1Alpha = 19,
};
enum class BlendOp : uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };
namespace ColorWrite {
// All is the sum of the four bits, 1 + 2 + 4 + 8 = 15.
constexpr uint8_t Red = 1, Green = 2, Blue = 4, Alpha = 8, All = 15;
}

// Each value less one is a mask of less (1), equal (2) and greater (4). LessEqual gives 4 - 1 = 3,
// which is less and equal, and NotEqual gives 6 - 1 = 5, which is less and greater.
enum class ComparisonFunc : uint32_t {
    Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5, NotEqual = 6, GreaterEqual = 7, Always = 8,
};
// The Sat forms stop at the ends of the stencil range, while Incr and Decr wrap around.
enum class StencilOp : uint32_t { Keep = 1, Zero = 2, Replace = 3, IncrSat = 4, DecrSat = 5, Invert = 6, Incr = 7, Decr = 8 };
enum class DepthWriteMask : uint32_t { Zero = 0, All = 1 };
enum class FillMode : uint32_t { Wireframe = 2, Solid = 3 };
enum class CullMode : uint32_t { None = 1, Front = 2, Back = 3 };

// Filter is a bit field: 0x01 linear mip, 0x04 linear magnification, 0x10
// linear minification, 0x40 anisotropic, 0x80 comparison.
enum class Filter : uint32_t {
    // The named values are sums of those bits: MinMagMipLinear is 0x10 + 0x04 + 0x01 = 0x15, and
    // Anisotropic adds 0x40 to give 0x55. No comparison filter has a name here.
    MinMagMipPoint = 0x00,
    MinMagPointMipLinear = 0x01,
    MinMagMipLinear = 0x15,
    Anisotropic = 0x55,
};
enum class TextureAddressMode : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };

enum class PrimitiveTopology : uint32_t {
    Undefined = 0, PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5,
};
enum class InputClassification : uint32_t { PerVertexData = 0, PerInstanceData = 1 };

enum class DriverType : uint32_t { Unknown = 0, Hardware = 1, Reference = 2, Null = 3, Software = 4, Warp = 5 };
enum class FeatureLevel : uint32_t { Level10_0 = 0xA000, Level10_1 = 0xA100, Level11_0 = 0xB000 };
namespace CreateDeviceFlag {
constexpr uint32_t SingleThreaded = 0x1;
constexpr uint32_t Debug = 0x2;
constexpr uint32_t PreventInternalThreadingOptimizations = 0x8;
}  // namespace CreateDeviceFlag
constexpr uint32_t kSdkVersion = 7;

// The view dimensions are numbered apart from each other: 4 is a plain 2D texture here but a
// multisampled one in DsvDimension, so never cast between them.
enum class RtvDimension : uint32_t { Unknown = 0, Texture2D = 4, Texture2DMS = 6 };
enum class DsvDimension : uint32_t { Unknown = 0, Texture2D = 3, Texture2DMS = 4 };
enum class SrvDimension : uint32_t { Unknown = 0, Texture2D = 4, Texture2DMS = 6 };

// ---------------------------------------------------------------------------
// Descriptions.

struct SampleDesc {
    // One sample per pixel means no multisampling.
    uint32_t Count = 1;
    uint32_t Quality = 0;
};

// The default is not yet a texture: size and format must be filled in before it is used.
struct Texture2DDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MipLevels = 1;  // 0: the full chain
    uint32_t ArraySize = 1;
    gpu::Format Format = gpu::Format::Unknown;
    gpu::SampleDesc SampleDesc;
    gpu::Usage Usage = gpu::Usage::Default;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
};

struct BufferDesc {
    uint32_t ByteWidth = 0;
    gpu::Usage Usage = gpu::Usage::Default;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
    uint32_t StructureByteStride = 0;
};

// One entry describes one mip level. Rows start SysMemPitch bytes apart, which may exceed the
// pixel bytes: a row of 5 four-byte pixels takes 20 bytes even when the pitch is 32.
struct SubresourceData {
    const void* pSysMem = nullptr;
    uint32_t SysMemPitch = 0;
    uint32_t SysMemSlicePitch = 0;
};

// Step from row to row by RowPitch, not by width times pixel size, because rows may be padded.
struct MappedSubresource {
    void* pData = nullptr;
    uint32_t RowPitch = 0;
    uint32_t DepthPitch = 0;
};

// Right and bottom are exclusive, so left 8 and right 24 cover 16 pixels. The default has a depth
// of one slice but no width or height.
struct Box {
    uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1;
};

struct Viewport {
    float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The default factors, One and Zero with Add, write the source colour unchanged even if blending
// is switched on.
struct RenderTargetBlendDesc {
    bool BlendEnable = false;
    gpu::Blend SrcBlend = gpu::Blend::One;
    gpu::Blend DestBlend = gpu::Blend::Zero;
    gpu::BlendOp BlendOp = gpu::BlendOp::Add;
    gpu::Blend SrcBlendAlpha = gpu::Blend::One;
    gpu::Blend DestBlendAlpha = gpu::Blend::Zero;
    gpu::BlendOp BlendOpAlpha = gpu::BlendOp::Add;
    uint8_t RenderTargetWriteMask = ColorWrite::All;
};

struct BlendDesc {
    bool AlphaToCoverageEnable = false;
    bool IndependentBlendEnable = false;
    RenderTargetBlendDesc RenderTarget[8];
};

struct RasterizerDesc {
    gpu::FillMode FillMode = gpu::FillMode::Solid;
    gpu::CullMode CullMode = gpu::CullMode::Back;
    bool FrontCounterClockwise = false;
    int32_t DepthBias = 0;
    float DepthBiasClamp = 0;
    float SlopeScaledDepthBias = 0;
    bool DepthClipEnable = true;
    bool ScissorEnable = false;
    bool MultisampleEnable = false;
    bool AntialiasedLineEnable = false;
};

// With these defaults the test passes for every pixel and the stored stencil value stays as it
// was.
struct DepthStencilOpDesc {
    gpu::StencilOp StencilFailOp = gpu::StencilOp::Keep;
    gpu::StencilOp StencilDepthFailOp = gpu::StencilOp::Keep;
    gpu::StencilOp StencilPassOp = gpu::StencilOp::Keep;
    gpu::ComparisonFunc StencilFunc = gpu::ComparisonFunc::Always;
};

struct DepthStencilDesc {
    bool DepthEnable = true;
    gpu::DepthWriteMask DepthWriteMask = gpu::DepthWriteMask::All;
    gpu::ComparisonFunc DepthFunc = gpu::ComparisonFunc::Less;
    bool StencilEnable = false;
    uint8_t StencilReadMask = 0xFF;
    uint8_t StencilWriteMask = 0xFF;
    gpu::DepthStencilOpDesc FrontFace;
    gpu::DepthStencilOpDesc BackFace;
};

struct SamplerDesc {
    gpu::Filter Filter = gpu::Filter::MinMagMipLinear;
    TextureAddressMode AddressU = TextureAddressMode::Clamp;
    TextureAddressMode AddressV = TextureAddressMode::Clamp;
    TextureAddressMode AddressW = TextureAddressMode::Clamp;
    float MipLODBias = 0;
    uint32_t MaxAnisotropy = 1;
    gpu::ComparisonFunc ComparisonFunc = gpu::ComparisonFunc::Never;
    float BorderColor[4] = {0, 0, 0, 0};
    float MinLOD = 0;
    // The largest finite float, which leaves the level of detail without an upper limit.
    float MaxLOD = 3.402823466e+38f;
};

struct InputElementDesc {
    // Not owned: the string must stay alive for as long as the description is read.
    const char* SemanticName = nullptr;
    uint32_t SemanticIndex = 0;
    gpu::Format Format = gpu::Format::Unknown;
    uint32_t InputSlot = 0;
    uint32_t AlignedByteOffset = 0;
    gpu::InputClassification InputSlotClass = gpu::InputClassification::PerVertexData;
    uint32_t InstanceDataStepRate = 0;
};
// A marker for AlignedByteOffset rather than a distance, so test for it before doing arithmetic on
// the offset.
constexpr uint32_t kAppendAlignedElement = 0xFFFFFFFFu;

// A view covers a single level. The null backend indexes the texture's levels with MipSlice
// directly, so it must be below the level count.
struct RenderTargetViewDesc {
    gpu::Format Format = gpu::Format::Unknown;
    gpu::RtvDimension ViewDimension = gpu::RtvDimension::Texture2D;
    uint32_t MipSlice = 0;
};

struct DepthStencilViewDesc {
    gpu::Format Format = gpu::Format::Unknown;
    gpu::DsvDimension ViewDimension = gpu::DsvDimension::Texture2D;
    uint32_t Flags = 0;
    uint32_t MipSlice = 0;
};

struct ShaderResourceViewDesc {
    gpu::Format Format = gpu::Format::Unknown;
    gpu::SrvDimension ViewDimension = gpu::SrvDimension::Texture2D;
    uint32_t MostDetailedMip = 0;
    // Check for the marker before adding to it: 2 + 0xFFFFFFFF wraps around to 1 in 32 bits.
    uint32_t MipLevels = 0xFFFFFFFFu;  // all levels from MostDetailedMip on
};

// DXGI side.

struct AdapterLuid {
    uint32_t LowPart = 0;
    int32_t HighPart = 0;
};

struct AdapterDesc {
    // Room for 127 UTF-16 units and the closing zero.
    char16_t Description[128] = {};
    uint32_t VendorId = 0;
    uint32_t DeviceId = 0;
    uint32_t SubSysId = 0;
    uint32_t Revision = 0;
    uint64_t DedicatedVideoMemory = 0;
    uint64_t DedicatedSystemMemory = 0;
    uint64_t SharedSystemMemory = 0;
    gpu::AdapterLuid AdapterLuid;
};

// The default is 0/0, so look at the denominator before dividing.
struct Rational {
    uint32_t Numerator = 0;
    uint32_t Denominator = 0;
};

struct ModeDesc {
    uint32_t Width = 0;
    uint32_t Height = 0;
    Rational RefreshRate;
    gpu::Format Format = gpu::Format::Unknown;
    uint32_t ScanlineOrdering = 0;
    uint32_t Scaling = 0;  // 0 unspecified, 1 centred, 2 stretched
};

struct SwapChainDesc {
    gpu::ModeDesc BufferDesc;
    gpu::SampleDesc SampleDesc;
    uint32_t BufferUsage = 0;   // 0x20 shader input, 0x10 render-target output
    uint32_t BufferCount = 1;
    // The swap chain description does not own the target.
    PresentTarget* OutputWindow = nullptr;  // null: headless, presenting shows nothing
    bool Windowed = true;
    uint32_t SwapEffect = 0;
    uint32_t Flags = 0;
};

struct OutputDesc {
    char16_t DeviceName[32] = {};
    gpu::Rect DesktopCoordinates;
    bool AttachedToDesktop = true;
};

// ---------------------------------------------------------------------------
// Format facts the layer and the engine share.

// Bytes of one element as the CPU sees it (staging rows, uploads); 0 for
// formats the layer cannot create.
uint32_t BytesPerPixel(Format format) noexcept;
bool IsDepthFormat(Format format) noexcept;
bool IsSrgbFormat(Format format) noexcept;
// True for the colour formats a texture can be made in.
bool IsTextureFormat(Format format) noexcept;

}  // namespace pex::gpu
