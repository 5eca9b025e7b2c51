/*
 * Builds and tears down the whole set of engine components, each held in a numbered slot. The
 * PEXIL_COMPONENTS list is expanded with a different macro for creation, destruction and lookup,
 * so the three agree on slot numbers, names and interfaces. Construction fills the slots,
 * publishes the global engine pointer and then opens handle releases. Destruction closes and
 * deletes slot by slot from the top, and withdraws the pointer once all are gone.
 */
#include "core/Engine.hpp"

#include <atomic>

#include "audio/FFT.hpp"
#include "audio/MF.hpp"
#include "audio/MP3.hpp"
#include "audio/MediaPlayer.hpp"
#include "audio/Midi.hpp"
#include "audio/Sound.hpp"
#include "audio/SoundTouch.hpp"
#include "core/Addon.hpp"
#include "core/Asset.hpp"
#include "core/CommandLine.hpp"
#include "core/Clipboard.hpp"
#include "core/Config.hpp"
#include "core/Dialog.hpp"
#include "core/Dragdrop.hpp"
#include "core/Effect.hpp"
#include "core/FileMonitor.hpp"
#include "core/Handle.hpp"
#include "core/IME.hpp"
#include "core/Input.hpp"
#include "core/Internet.hpp"
#include "core/LoggerComponent.hpp"
#include "core/MessageBoxComponent.hpp"
#include "core/Network.hpp"
#include "core/Notifier.hpp"
#include "core/Profiler.hpp"
#include "core/SIMD.hpp"
#include "core/Splash.hpp"
#include "core/System.hpp"
#include "core/Window.hpp"
#include "graphics/Cursor.hpp"
#include "graphics/DebugText.hpp"
#include "graphics/Font.hpp"
#include "graphics/GUI.hpp"
#include "graphics/InputLayout.hpp"
#include "graphics/Shader.hpp"
#include "graphics/Graphics.hpp"
#include "graphics/FullScreenTriangle.hpp"
#include "graphics/PostEffect.hpp"
#include "graphics/Renderer2D.hpp"
#include "graphics/Texture.hpp"
#include "image/GDIPlus.hpp"
#include "image/ObjectDetection.hpp"
#include "image/QR.hpp"
#include "render3d/DeferredRenderer.hpp"
#include "render3d/ForwardRenderer.hpp"
#include "render3d/Mesh.hpp"
#include "render3d/Model.hpp"
#include "render3d/Primitive.hpp"
#include "sensors/KinectV1.hpp"
#include "sensors/KinectV2.hpp"
#include "sensors/TobiiEyeX.hpp"
#include "sensors/Webcam.hpp"

namespace pex {

// Null until the constructor has filled the slots, and null again after the destructor has emptied
// them.
PexilEngine* g_engine = nullptr;

namespace {
std::atomic<EngineSeam::SlotHook> g_slotHook{nullptr};
std::atomic<EngineSeam::Factory> g_factories[kComponentCount];

// The hook hears true once a slot has been filled and false just before its component is deleted.
void NotifySlot(int32_t slot, bool created) {
    if (auto hook = g_slotHook.load()) hook(slot, created);
}
}  // namespace

namespace EngineSeam {
void SetSlotHook(SlotHook hook) { g_slotHook = hook; }
// Factories are read only while an engine is being constructed, so one set later affects the next
// engine, not the current one. An index outside the slot range is ignored, and a null factory
// brings back the slot's own Create.
void SetFactory(int32_t slot, Factory factory) {
    if (slot >= 0 && slot < kComponentCount) g_factories[slot] = factory;
}
}  // namespace EngineSeam

PexilEngine::PexilEngine() {
    // Slot order; each slot is stored before the next factory runs. The engine
    // pointer stays null meanwhile, so no constructor can reach another component.
#define PEXIL_CREATE(slot, name, iface)                                                 \
    if (auto factory = g_factories[slot].load())                                        \
        m_##name = static_cast<iface*>(factory());                                      \
    else                                                                                \
        m_##name = iface::Create();                                                     \
    NotifySlot(slot, true);
    // The cast from a factory's result is unchecked, so a replacement must really implement the
    // interface of the slot it is set for.
    PEXIL_COMPONENTS(PEXIL_CREATE)
#undef PEXIL_CREATE
    g_engine = this;
    bool live[kComponentCount];
    // Records which slots hold a component, since a factory may return null, and hands that to the
    // release queue.
    for (int32_t i = 0; i < kComponentCount; ++i) live[i] = slot(i) != nullptr;
    HandleRelease::OpenEngine(live);
}

PexilEngine::~PexilEngine() {
    // The destroying thread owns the components from here on. Top slot first,
    // so a destructor may still use the components below it; handle releases
    // still queued for a component run before it goes.
    HandleRelease::ClaimOwnerThread();
    for (int32_t slot = kComponentCount - 1; slot >= 0; --slot) {
        // The slot is closed while its component still exists, because pending releases need it to
        // run on.
        HandleRelease::CloseSlot(slot);
        // Components are separate named members, not an array, so a switch with one generated case
        // per slot turns the running index into a member. Each member becomes null only after its
        // delete: during its own destructor a component still counts as alive, while those in
        // higher slots no longer do.
        switch (slot) {
#define PEXIL_DESTROY(index, name, iface) \
    case index:                           \
        if (m_##name) {                   \
            NotifySlot(index, false);     \
            delete m_##name;              \
        }                                 \
        m_##name = nullptr;               \
        break;
            PEXIL_COMPONENTS(PEXIL_DESTROY)
#undef PEXIL_DESTROY
        }
    }
    // Cleared after the loop, because destructors reach lower components through this pointer.
    g_engine = nullptr;
    HandleRelease::CloseEngine();
}

// An index without a component in the list gives null, so IsAlive can be asked about any number.
IPexilComponent* PexilEngine::slot(int32_t index) const {
    switch (index) {
#define PEXIL_SLOT(i, name, iface) \
    case i:                        \
        return m_##name;
        PEXIL_COMPONENTS(PEXIL_SLOT)
#undef PEXIL_SLOT
        default:
            return nullptr;
    }
}

// False for every slot while the engine is under construction, since the global pointer is not yet
// set. Code that may run during start-up or shutdown can test a slot here before using its
// component.
bool PexilEngine::IsAlive(int32_t index) { return g_engine != nullptr && g_engine->slot(index) != nullptr; }

}  // namespace pex
