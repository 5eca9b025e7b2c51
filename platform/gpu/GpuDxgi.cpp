// Factory, adapters, outputs, swap chain, the entry points and the module shim.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "platform/gpu/GpuInternal.hpp"
#include "platform/window/NativeWindow.hpp"

namespace pex::gpu {

namespace {

// Process-wide overrides that steer the backend, the adapter list, module lookup, display modes
// and present pacing. The mutex guards every other field; readers copy what they need under it and
// let go before calling a hook or another function that locks, because the mutex is not recursive.
// Reset() repeats the initial values by hand, so a new field or a changed default has to be edited
// there too.
struct Seams {
    std::mutex mutex;
    BackendKind backend = BackendKind::OpenGL;
    std::vector<AdapterDesc> adapters;
    std::function<HResult(const RuntimeSeam::CreateDeviceCall&)> createHook;
    std::vector<std::u16string> hiddenModules;
    std::vector<std::string> hiddenProcs;
    std::vector<uint32_t> nullSampleCounts{1, 4};
    std::vector<ModeDesc> modes;
    bool pacing = true;
    std::function<int64_t()> now;
    std::function<void(int64_t)> sleep;
    std::optional<std::u16string> rendererName;
};

// The function-local static is built on first use, so a seam can be set even from another file's
// static initialiser.
Seams& S() {
    static Seams s;
    return s;
}

std::vector<ModeDesc> DefaultModes() {
    ModeDesc m;
    m.Width = 640;
    m.Height = 480;
    m.RefreshRate = {60, 1};
    m.Format = Format::R8G8B8A8_Unorm;
    return {m};
}

// The display's own modes, as the window system lists them, from the
// smallest up; the one synthetic mode when it lists none (no video yet, or
// a driver without modes).
std::vector<ModeDesc> SystemModes() {
    std::vector<ModeDesc> modes;
    for (const platform::DisplayMode& d : platform::DisplayModes()) {
        ModeDesc m;
        m.Width = uint32_t(d.width);
        m.Height = uint32_t(d.height);
        // A negative rate is clamped before the cast, which would otherwise wrap it to a huge
        // unsigned value.
        m.RefreshRate = {uint32_t(std::max(d.refreshRate, 0)), 1};
        m.Format = Format::R8G8B8A8_Unorm;
        modes.push_back(m);
    }
    // Format is left out of the key because every mode built above has the same one.
    const auto key = [](const ModeDesc& m) { return std::tuple(m.Width, m.Height, m.RefreshRate.Numerator); };
    std::sort(modes.begin(), modes.end(), [&](const ModeDesc& a, const ModeDesc& b) { return key(a) < key(b); });
    // std::unique drops only neighbouring duplicates and therefore relies on the sort. 1920x1080
    // at 60, 1280x720 at 60 and 1920x1080 at 60 again end as two modes, the 1280x720 one first.
    modes.erase(std::unique(modes.begin(), modes.end(), [&](const ModeDesc& a, const ModeDesc& b) {
                    return key(a) == key(b);
                }),
                modes.end());
    return modes.empty() ? DefaultModes() : modes;
}

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CopyName(char16_t (&dst)[128], std::u16string_view name) {
    // At most 127 units are copied, which leaves the last slot for the terminator: a name of 200
    // units is cut to 127 and the zero goes to index 127.
    size_t n = std::min<size_t>(name.size(), 127);
    std::copy_n(name.begin(), n, dst);
    dst[n] = 0;
}

// The renderer the backend draws with: the seam's name, "Null Device" for the
// null backend, else the GL renderer's own (asked once per process: it needs
// a context). Empty when no GL context can be made.
std::u16string RendererName() {
    {
        // The lock has its own scope because GetBackend() below takes the same mutex and would
        // deadlock inside it. The seam's name is looked up before the cached one on every call, so
        // it takes effect even after a probe has run.
        std::lock_guard lock(S().mutex);
        if (S().rendererName) return *S().rendererName;
    }
    if (RuntimeSeam::GetBackend() == BackendKind::Null) return u"Null Device";
    static std::mutex mutex;
    static std::optional<std::u16string> name;
    // Held across the probe, so that threads arriving together create one context and the later
    // ones read its cached name.
    std::lock_guard lock(mutex);
    if (!name) {
        HResult r = kOk;
        auto probe = detail::MakeGlBackend(DriverType::Hardware, &r);
        // A failed probe is not cached: name stays unset and the next call tries again.
        if (!probe) return {};
        name = probe->rendererName();
    }
    return *name;
}

// The adapter list of a new factory: the scripted one, or the one device we render with.
std::vector<AdapterDesc> CurrentAdapters() {
    {
        std::lock_guard lock(S().mutex);
        if (!S().adapters.empty()) return S().adapters;
    }
    const std::u16string name = RendererName();
    // With an empty list, EnumAdapters1 answers kNotFound already at index 0.
    if (name.empty()) return {};
    AdapterDesc d;
    CopyName(d.Description, name);
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 when it has no answer, and the memory field then keeps its default. Both
    // factors are widened before multiplying; 4194304 pages of 4096 bytes make 16 GiB, of which
    // half, 8 GiB, is reported.
    if (pages > 0 && pageSize > 0) d.SharedSystemMemory = uint64_t(pages) * uint64_t(pageSize) / 2;
    return {d};
}

}  // namespace

// ---------------------------------------------------------------------------
// Seams.

namespace RuntimeSeam {

void SetBackend(BackendKind kind) {
    std::lock_guard lock(S().mutex);
    S().backend = kind;
}
BackendKind GetBackend() {
    std::lock_guard lock(S().mutex);
    return S().backend;
}
// An empty list brings back the adapter derived from the renderer. The list is read when a Factory
// is constructed, so set it before creating the factory that should show it.
void SetAdapters(std::vector<AdapterDesc> adapters) {
    std::lock_guard lock(S().mutex);
    S().adapters = std::move(adapters);
}
// CreateDevice runs the hook ahead of its own argument checks. A failing result is returned to the
// caller as it is; any other result lets normal creation go on.
void SetCreateDeviceHook(std::function<HResult(const CreateDeviceCall&)> hook) {
    std::lock_guard lock(S().mutex);
    S().createHook = std::move(hook);
}
// Hidden names add up until Reset(). Module names are matched without regard to ASCII case,
// procedure names exactly.
void HideModule(std::u16string_view name) {
    std::lock_guard lock(S().mutex);
    S().hiddenModules.emplace_back(name);
}
void HideProc(std::string_view name) {
    std::lock_guard lock(S().mutex);
    S().hiddenProcs.emplace_back(name);
}
void SetNullSampleCounts(std::vector<uint32_t> counts) {
    std::lock_guard lock(S().mutex);
    S().nullSampleCounts = std::move(counts);
}
std::vector<uint32_t> NullSampleCounts() {
    std::lock_guard lock(S().mutex);
    return S().nullSampleCounts;
}
void SetDisplayModes(std::vector<ModeDesc> modes) {
    std::lock_guard lock(S().mutex);
    S().modes = std::move(modes);
}
void SetPresentPacing(bool on) {
    std::lock_guard lock(S().mutex);
    S().pacing = on;
}
// Both functions work in nanoseconds. Leaving one empty keeps the real steady clock or the real
// thread sleep for that half.
void SetPacingClock(std::function<int64_t()> now, std::function<void(int64_t)> sleep) {
    std::lock_guard lock(S().mutex);
    S().now = std::move(now);
    S().sleep = std::move(sleep);
}
void ResetNullAnswers();

void Reset() {
    // Runs before the lock is taken, which leaves it free to call functions that lock the same
    // mutex.
    ResetNullAnswers();
    std::lock_guard lock(S().mutex);
    S().backend = BackendKind::OpenGL;
    S().adapters.clear();
    S().createHook = nullptr;
    S().hiddenModules.clear();
    S().hiddenProcs.clear();
    S().nullSampleCounts = {1, 4};
    S().modes.clear();
    S().pacing = true;
    S().now = nullptr;
    S().sleep = nullptr;
    S().rendererName.reset();
}

void SetRendererName(std::u16string name) {
    std::lock_guard lock(S().mutex);
    S().rendererName = std::move(name);
}
}  // namespace RuntimeSeam

// Looks for known software renderer names anywhere in the string, after folding ASCII capitals, so
// "LLVMPIPE (256 bits)" matches. An empty name, which RendererName() gives when no context can be
// made, counts as not software; CreateDevice then goes on and gets its error from MakeGlBackend.
bool IsSoftwareRasterizer(std::u16string_view renderer) {
    std::u16string lower(renderer);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    for (std::u16string_view word : {u"llvmpipe", u"softpipe", u"swrast", u"software rasterizer"})
        if (lower.find(word) != std::u16string::npos) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Module shim.

struct Module {
    std::u16string name;
};

namespace {
// The addresses of these two objects are the module handles. GetModuleProc compares pointers, so a
// handle has to come from LoadModule.
Module g_d3d11{u"d3d11.dll"};
Module g_dxgi{u"dxgi.dll"};

// Only A to Z are folded; other characters must be identical. The length check comes first so that
// one index is valid for both strings.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
        if (x != y) return false;
    }
    return true;
}
}  // namespace

// The name is first resolved to one of the two static modules, and the hidden list is compared
// with that module's own spelling. A hidden module looks the same to the caller as an unknown one:
// null.
Module* LoadModule(std::u16string_view name) {
    Module* m = nullptr;
    if (SameName(name, g_d3d11.name)) m = &g_d3d11;
    else if (SameName(name, g_dxgi.name)) m = &g_dxgi;
    if (!m) return nullptr;
    std::lock_guard lock(S().mutex);
    for (auto& h : S().hiddenModules)
        if (SameName(h, m->name)) return nullptr;
    return m;
}

// Hidden procedure names apply to both modules. The two factory names lead to the same function,
// and the caller has to cast the pointer back to that function's exact type before calling it.
void* GetModuleProc(Module* module, std::string_view name) {
    if (!module) return nullptr;
    {
        std::lock_guard lock(S().mutex);
        for (auto& h : S().hiddenProcs)
            if (h == name) return nullptr;
    }
    if (module == &g_d3d11 && name == "D3D11CreateDevice") return reinterpret_cast<void*>(&CreateDevice);
    if (module == &g_dxgi && (name == "CreateDXGIFactory1" || name == "CreateDXGIFactory"))
        return reinterpret_cast<void*>(&CreateFactory);
    return nullptr;
}

// Modules are static objects, so there is nothing to free and handles and procedure pointers stay
// valid afterwards.
void FreeModule(Module*) {}

// ---------------------------------------------------------------------------
// Entry points.

HResult CreateFactory(Factory** factory) {
    if (!factory) return kInvalidArg;
    *factory = new Factory();
    return kOk;
}

// Creation runs in stages: hook, argument checks, renderer check, feature level, backend, then the
// Device itself. The order decides which error a caller sees when several things are wrong, and
// nothing is allocated for the device until all the checks have passed.
HResult CreateDevice(Adapter* adapter, DriverType driverType, void* software, uint32_t flags,
                     const FeatureLevel* levels, uint32_t levelCount, uint32_t sdkVersion, Device** device,
                     FeatureLevel* featureLevel, DeviceContext** context) {
    // Cleared first, so each later failure leaves the caller with null pointers; featureLevel is
    // written only once a level has been chosen.
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    std::function<HResult(const RuntimeSeam::CreateDeviceCall&)> hook;
    BackendKind kind;
    {
        // Hook and backend kind are copied out because the hook may call seam functions, and
        // RendererName() below locks this mutex as well.
        std::lock_guard lock(S().mutex);
        hook = S().createHook;
        kind = S().backend;
    }
    if (hook) {
        RuntimeSeam::CreateDeviceCall call;
        call.adapterIndex = adapter ? int32_t(adapter->index()) : -1;
        call.driverType = driverType;
        call.flags = flags;
        if (HResult r = hook(call); Failed(r)) return r;
    }
    if (sdkVersion != kSdkVersion || software) return kInvalidArg;
    // An explicit adapter goes only with DriverType::Unknown, and no adapter only with the other
    // types. Passing an adapter together with Hardware is therefore rejected.
    if ((adapter != nullptr) != (driverType == DriverType::Unknown)) return kInvalidArg;
    if (driverType != DriverType::Unknown && driverType != DriverType::Hardware && driverType != DriverType::Warp)
        return kUnsupported;
    // A renderer that rasterises in software is no graphics card: it is made
    // only as the software device, as on a machine without one.
    if (driverType != DriverType::Warp && IsSoftwareRasterizer(RendererName())) return kUnsupported;
    // The backend renders at feature level 11_0; the first requested level it covers is reported.
    FeatureLevel chosen = FeatureLevel::Level11_0;
    if (levels && levelCount) {
        bool found = false;
        for (uint32_t i = 0; i < levelCount && !found; ++i) {
            // Levels outside 10_0 to 11_0 are skipped rather than refused, and the caller's order
            // decides, not the highest value. A list of 10_1, 11_0 gives 10_1; a list with no
            // level in the range ends in kInvalidArg.
            if (uint32_t(levels[i]) <= uint32_t(FeatureLevel::Level11_0) &&
                uint32_t(levels[i]) >= uint32_t(FeatureLevel::Level10_0)) {
                chosen = levels[i];
                found = true;
            }
        }
        if (!found) return kInvalidArg;
    }
    // With neither output requested this is only a query: the chosen level is reported and kFalse
    // returned without building a device.
    if (!device && !context) {
        if (featureLevel) *featureLevel = chosen;
        return kFalse;
    }
    auto core = std::make_shared<detail::DeviceCore>();
    if (kind == BackendKind::Null) {
        core->backend = detail::MakeNullBackend();
    } else {
        HResult r = kFail;
        // Where the default renderer already rasterises in software it is the
        // software device; elsewhere WARP asks EGL for its software device.
        const bool softwareDevice = driverType == DriverType::Warp && !IsSoftwareRasterizer(RendererName());
        core->backend = detail::MakeGlBackend(softwareDevice ? DriverType::Warp : DriverType::Hardware, &r);
        if (!core->backend) return Failed(r) ? r : kFail;
    }
    auto* dev = new Device(std::move(core), chosen, adapter);
    if (featureLevel) *featureLevel = chosen;
    // The context is fetched while the creating reference is still held. That reference then
    // passes to the caller, or is released when only the context was wanted, after which dev must
    // not be touched.
    if (context) dev->GetImmediateContext(context);
    if (device) *device = dev;
    else dev->Release();
    return kOk;
}

// ---------------------------------------------------------------------------
// Factory, adapters, outputs.

Factory::Factory() : adapters_(CurrentAdapters()) {}
Factory::~Factory() = default;

// Callers count the index up until kNotFound. Each call makes a new Adapter, so asking twice for
// one index gives two objects with the same description.
HResult Factory::EnumAdapters1(uint32_t index, Adapter** adapter) {
    if (!adapter) return kInvalidArg;
    *adapter = nullptr;
    if (index >= adapters_.size()) return kNotFound;
    *adapter = new Adapter(this, adapters_[index], index);
    return kOk;
}

// Accepts the two 8-bit RGBA formats, a single sample and 1 to 16 buffers. The count is only
// recorded; the chain renders to one back buffer. If init() fails, the half-built chain is
// released and the output stays null.
HResult Factory::CreateSwapChain(Device* device, SwapChainDesc* desc, SwapChain** swapChain) {
    if (!device || !desc || !swapChain) return kInvalidArg;
    *swapChain = nullptr;
    if (desc->BufferDesc.Format != Format::R8G8B8A8_Unorm && desc->BufferDesc.Format != Format::R8G8B8A8_Unorm_SRGB)
        return kInvalidArg;
    if (desc->SampleDesc.Count != 1 || desc->SampleDesc.Quality != 0 || desc->BufferCount == 0 ||
        desc->BufferCount > 16)
        return kInvalidArg;
    auto* sc = new SwapChain(device, *desc);
    if (HResult r = sc->init(); Failed(r)) {
        sc->Release();
        return r;
    }
    *swapChain = sc;
    return kOk;
}

HResult Factory::MakeWindowAssociation(PresentTarget*, uint32_t) { return kOk; }

// The adapter holds a reference on its factory until it is destroyed, so GetParent works even
// after the caller has released the factory.
Adapter::Adapter(Factory* factory, const AdapterDesc& desc, uint32_t index) : factory_(factory), desc_(desc), index_(index) {
    factory_->AddRef();
}
Adapter::~Adapter() { factory_->Release(); }

HResult Adapter::GetDesc(AdapterDesc* desc) {
    if (!desc) return kInvalidArg;
    *desc = desc_;
    return kOk;
}

HResult Adapter::EnumOutputs(uint32_t index, Output** output) {
    if (!output) return kInvalidArg;
    *output = nullptr;
    if (index != 0) return kNotFound;
    *output = new Output();
    return kOk;
}

HResult Adapter::GetParent(Factory** factory) {
    if (!factory) return kInvalidArg;
    *factory = factory_;
    factory_->AddRef();
    return kOk;
}

// Meant to be called twice: with null modes it stores the number of matches in count, then with an
// array it takes count as the capacity and overwrites it with the number written.
HResult Output::GetDisplayModeList(Format format, uint32_t, uint32_t* count, ModeDesc* modes) {
    if (!count) return kInvalidArg;
    std::vector<ModeDesc> all;
    {
        std::lock_guard lock(S().mutex);
        all = S().modes;
    }
    if (all.empty()) all = SystemModes();
    std::vector<ModeDesc> match;
    for (auto& m : all)
        if (m.Format == format) match.push_back(m);
    if (!modes) {
        *count = uint32_t(match.size());
        return kOk;
    }
    uint32_t n = std::min<uint32_t>(*count, uint32_t(match.size()));
    std::copy_n(match.begin(), n, modes);
    // Compared before count is overwritten. With three matches and room for two, two are copied,
    // count stays 2 and the more-data code is returned.
    bool more = *count < match.size();
    *count = n;
    return more ? int32_t(0x887A0003u) : kOk;  // more data
}

HResult Output::GetDesc(OutputDesc* desc) {
    if (!desc) return kInvalidArg;
    *desc = OutputDesc();
    const char16_t name[] = u"Output0";
    // std::end of the array lies past the terminator, so the closing zero is copied too.
    std::copy(std::begin(name), std::end(name), desc->DeviceName);
    return kOk;
}

DxgiDevice::DxgiDevice(Device* device, Adapter* adapter) : device_(device), adapter_(adapter) {}
DxgiDevice::~DxgiDevice() = default;

HResult DxgiDevice::GetAdapter(Adapter** adapter) {
    if (!adapter) return kInvalidArg;
    *adapter = adapter_.get();
    if (!*adapter) return kNotFound;
    (*adapter)->AddRef();
    return kOk;
}

// ---------------------------------------------------------------------------
// Swap chain.

void UseX11WindowSystem(bool on) { detail::UseX11Display(on); }

// Asks for the name only to fill the cache, so that the cost of the probing context is paid here
// and not in the first device or factory creation.
void PrepareRenderer() { RendererName(); }

void SetSoftwareRasterizerDefaults() {
    constexpr unsigned kThreads = 3;
    // The last argument 0 keeps a value the user has already set. On 8 hardware threads the
    // variable becomes 3; with 3 or fewer, or when the count is unknown and reported as 0, it is
    // left alone. llvmpipe reads it on start-up, so call this before any context is made.
    if (std::thread::hardware_concurrency() > kThreads) setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 0);
}

SwapChain::SwapChain(Device* device, const SwapChainDesc& desc) : device_(device), desc_(desc) {}
SwapChain::~SwapChain() {
    if (windowSurface_) device_->core().backend->detachWindow();
}

// A zero width or height falls back to 640 or 480. If the window cannot be attached, init() still
// succeeds and windowSurface_ stays false, which sends Present down the pixel copy path.
HResult SwapChain::init() {
    uint32_t w = desc_.BufferDesc.Width ? desc_.BufferDesc.Width : 640;
    uint32_t h = desc_.BufferDesc.Height ? desc_.BufferDesc.Height : 480;
    if (HResult r = makeBackBuffer(w, h, desc_.BufferDesc.Format); Failed(r)) return r;
    if (PresentTarget* target = desc_.OutputWindow)
        windowSurface_ = device_->core().backend->attachWindow(target->nativeWindow());
    return kOk;
}

HResult SwapChain::makeBackBuffer(uint32_t w, uint32_t h, Format format) {
    if (w == 0 || h == 0 || w > 16384 || h > 16384) return kInvalidArg;
    Texture2DDesc d;
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.Format = format;
    d.BindFlags = BindFlag::RenderTarget | BindFlag::ShaderResource;
    // Made without the device's counters and injected failures: it is the swap chain's own.
    auto* tex = new Texture2D(device_->sharedCore(), d);
    tex->backBuffer_ = true;
    if (HResult r = device_->core().backend->createTexture(*tex, nullptr); Failed(r)) {
        tex->Release();
        return r;
    }
    // Adopting takes over the creating reference without adding one, so the count is 1 while
    // nobody else holds the buffer; ResizeBuffers depends on that. The description is updated only
    // now, so a failed attempt leaves the old size and format in it.
    backBuffer_ = Ref<Texture2D>::adopt(tex);
    desc_.BufferDesc.Width = w;
    desc_.BufferDesc.Height = h;
    desc_.BufferDesc.Format = format;
    return kOk;
}

// Holds presents to about 60 a second by sleeping for what is left of the frame, 16,666,666 ns
// long. If the last present was 10,000,000 ns ago, it sleeps 6,666,666 ns. The functions are
// copied so that the sleep happens without the seam lock.
void SwapChain::pace() {
    std::function<int64_t()> now;
    std::function<void(int64_t)> sleep;
    {
        std::lock_guard lock(S().mutex);
        if (!S().pacing) return;
        now = S().now;
        sleep = S().sleep;
    }
    if (!now) now = SteadyNowNs;
    if (!sleep) sleep = [](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); };
    constexpr int64_t kFrameNs = 1'000'000'000 / 60;
    int64_t t = now();
    // Zero means nothing has been presented yet. The last test skips the sleep when a scripted
    // clock has gone backwards.
    if (lastPresentNs_ != 0 && t - lastPresentNs_ < kFrameNs && t >= lastPresentNs_) {
        sleep(kFrameNs - (t - lastPresentNs_));
        // Read again so that the next interval counts from the real wake-up time, including any
        // oversleep.
        t = now();
    }
    lastPresentNs_ = t;
}

// A frame goes out in one of three ways: swapped to an attached window surface, read back and
// handed to the target as pixels, or just flushed when there is no target. An occluded window
// skips the swap but still reaches pace(), so a render loop does not spin while hidden.
HResult SwapChain::Present(uint32_t syncInterval, uint32_t) {
    HResult injected = device_->core().enter(Call::Present);
    if (Failed(injected)) return injected;
    if (syncInterval > 4) return kInvalidCall;
    HResult result = kOk;
    if (PresentTarget* target = desc_.OutputWindow; target && windowSurface_) {
        result = target->state();
        if (Failed(result)) return result;
        // Nothing is shown while the window cannot show it.
        if (result != kOccluded) {
            if (!device_->core().backend->presentToWindow(*backBuffer_, syncInterval)) return kFail;
            device_->core().count(Call::WindowSwap);
        }
    } else if (target) {
        // Both permitted formats take 4 bytes a pixel, so rows are tightly packed: 1920x1080 gives
        // a pitch of 7680 and 8,294,400 bytes. pixels_ is a member, so its memory is reused from
        // frame to frame.
        auto& lv = backBuffer_->levels_[0];
        uint32_t w = lv.width, h = lv.height, pitch = w * 4;
        pixels_.resize(size_t(pitch) * h);
        device_->core().backend->readTexture(*backBuffer_, 0, Box{0, 0, 0, w, h, 1}, pixels_.data(), pitch);
        result = target->present(pixels_.data(), w, h, pitch);
        if (Failed(result)) return result;
    } else {
        device_->core().backend->flushFrame(*backBuffer_);
    }
    if (syncInterval > 0) pace();
    // An injected occlusion changes only the returned code; the frame has been presented and paced
    // as usual.
    if (injected == kOccluded) result = kOccluded;
    return result;
}

HResult SwapChain::GetBuffer(uint32_t index, Texture2D** buffer) {
    if (!buffer) return kInvalidArg;
    *buffer = nullptr;
    if (index != 0 || !backBuffer_) return kInvalidArg;
    *buffer = backBuffer_.get();
    backBuffer_->AddRef();
    return kOk;
}

// Zero width, height or count and an Unknown format each mean "keep the current value". All
// argument checks on count and format come before the old buffer is dropped, so a call refused by
// them leaves the chain as it was.
HResult SwapChain::ResizeBuffers(uint32_t bufferCount, uint32_t width, uint32_t height, Format format, uint32_t) {
    if (HResult r = device_->core().enter(Call::ResizeBuffers); Failed(r)) return r;
    // Every reference to the back buffer (views included) must be gone.
    if (backBuffer_ && backBuffer_->RefCount() > 1) return kInvalidCall;
    if (bufferCount > 16) return kInvalidArg;
    if (format == Format::Unknown) format = desc_.BufferDesc.Format;
    if (format != Format::R8G8B8A8_Unorm && format != Format::R8G8B8A8_Unorm_SRGB) return kInvalidArg;
    if (width == 0) width = desc_.BufferDesc.Width;
    if (height == 0) height = desc_.BufferDesc.Height;
    // The chain holds the last reference here, so this frees the old texture before the new one is
    // allocated and the two never exist together.
    backBuffer_.reset();
    HResult r = makeBackBuffer(width, height, format);
    if (Failed(r)) return r;
    if (bufferCount) desc_.BufferCount = bufferCount;
    return kOk;
}

HResult SwapChain::ResizeTarget(const ModeDesc* mode) { return mode ? kOk : kInvalidArg; }

HResult SwapChain::SetFullscreenState(bool, Output*) { return kOk; }

HResult SwapChain::GetDesc(SwapChainDesc* desc) {
    if (!desc) return kInvalidArg;
    *desc = desc_;
    return kOk;
}

}  // namespace pex::gpu
