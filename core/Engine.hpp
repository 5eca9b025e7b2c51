#pragma once
// The engine object: one owner of every component, in a fixed slot order.
// Components reach each other only through the engine pointer, a slot and a
// virtual operation of the slot's interface.

#include <cstdint>

namespace pex {

// Every component interface derives from this; the first virtual operation
// of each is its destructor.
class IPexilComponent {
public:
    virtual ~IPexilComponent() = default;
};

// slot, accessor name (PexilEngine::Get<name>), interface.
#define PEXIL_COMPONENTS(X)                                   \
    X(0, CommandLine, IPexilCommandLine)                      \
    X(1, Config, IPexilConfig)                                \
    X(2, Logger, IPexilLogger)                                \
    X(3, System, IPexilSystem)                                \
    X(4, Splash, IPexilSplash)                                \
    X(5, FileMonitor, IPexilFileMonitor)                      \
    X(6, SIMD, IPexilSIMD)                                    \
    X(7, GDIPlus, IPexilGDIPlus)                              \
    X(8, ObjectDetection, IPexilObjectDetection)              \
    X(9, QR, IPexilQR)                                        \
    X(10, SoundTouch, IPexilSoundTouch)                       \
    X(11, MF, IPexilMF)                                       \
    X(12, MP3, IPexilMP3)                                     \
    X(13, FFT, IPexilFFT)                                     \
    X(14, Internet, IPexilInternet)                           \
    X(15, Network, IPexilNetwork)                             \
    X(16, Midi, IPexilMidi)                                   \
    X(17, Window, IPexilWindow)                               \
    X(18, Notifier, IPexilNotifier)                           \
    X(19, MessageBox, IPexilMessageBox)                       \
    X(20, Clipboard, IPexilClipboard)                         \
    X(21, Dragdrop, IPexilDragdrop)                           \
    X(22, Dialog, IPexilDialog)                               \
    X(23, Profiler, IPexilProfiler)                           \
    X(24, IME, IPexilIME)                                     \
    X(25, Input, IPexilInput)                                 \
    X(26, KinectV1, IPexilKinectV1)                           \
    X(27, KinectV2, IPexilKinectV2)                           \
    X(28, TobiiEyeX, IPexilTobiiEyeX)                         \
    X(29, Sound, IPexilSound)                                 \
    X(30, MediaPlayer, IPexilMediaPlayer)                     \
    X(31, Graphics, IPexilGraphics)                           \
    X(32, Texture, IPexilTexture)                             \
    X(33, Shader, IPexilShader)                               \
    X(34, InputLayout, IPexilInputLayout)                     \
    X(35, Renderer2D, IPexilRenderer2D)                       \
    X(36, FullScreenTriangle, IPexilFullScreenTriangle)       \
    X(37, Font, IPexilFont)                                   \
    X(38, GUI, IPexilGUI)                                     \
    X(39, Cursor, IPexilCursor)                               \
    X(40, Webcam, IPexilWebcam)                               \
    X(41, Mesh, IPexilMesh)                                   \
    X(42, Primitive, IPexilPrimitive)                         \
    X(43, Model, IPexilModel)                                 \
    X(44, DeferredRenderer, IDeferredRenderer)                \
    X(45, ForwardRenderer, IForwardRenderer)                  \
    X(46, PostEffect, IPexilPostEffect)                       \
    X(47, Effect, IPexilEffect)                               \
    X(48, Asset, IPexilAsset)                                 \
    X(49, ApplicationUtility, IPexilApplicationUtility)       \
    X(50, Addon, IPexilAddon)

#define PEXIL_DECLARE_INTERFACE(slot, name, iface) class iface;
PEXIL_COMPONENTS(PEXIL_DECLARE_INTERFACE)
#undef PEXIL_DECLARE_INTERFACE

inline constexpr int32_t kComponentCount = 51;

class PexilEngine;
// The engine pointer: set from the end of construction to the end of destruction.
extern PexilEngine* g_engine;

class PexilEngine {
public:
    PexilEngine();
    ~PexilEngine();
    PexilEngine(const PexilEngine&) = delete;
    PexilEngine& operator=(const PexilEngine&) = delete;

    // Accessors: the engine pointer and one slot, neither tested.
#define PEXIL_ACCESSOR(slot, name, iface) \
    static iface* Get##name() { return g_engine->m_##name; }
    PEXIL_COMPONENTS(PEXIL_ACCESSOR)
#undef PEXIL_ACCESSOR

    // The slot's component as the common base (null when the slot is empty).
    IPexilComponent* slot(int32_t index) const;
    // True while the engine object exists and slot `index` is set (to be asked
    // on the thread that runs the engine; handles keep their own record).
    static bool IsAlive(int32_t index);

private:
#define PEXIL_MEMBER(slot, name, iface) iface* m_##name = nullptr;
    PEXIL_COMPONENTS(PEXIL_MEMBER)
#undef PEXIL_MEMBER
};

// Test seam: called after each component is created and before each is
// destroyed, with the slot number.
namespace EngineSeam {
using SlotHook = void (*)(int32_t slot, bool created);
void SetSlotHook(SlotHook hook);
// Replaces the factory of one slot (null restores it). The factory must
// return an object of the slot's interface.
using Factory = IPexilComponent* (*)();
void SetFactory(int32_t slot, Factory factory);
}  // namespace EngineSeam

}  // namespace pex
