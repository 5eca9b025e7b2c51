#pragma once
// The message pump of the main window. Events come from an event source (SDL
// by default; a scripted source in tests) and are turned into window messages
// (platform/window/Messages.hpp) that the window thread takes one at a time
// and hands to the window procedure. The pump also publishes what the events
// tell about keys, buttons, cursor and focus into InputState.
//
// Everything here runs on the window thread, except PostWindowMessage,
// PostQuitMessage, InjectEvent and the scripted source's push, which any
// thread may call (and which wake the window thread).

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/window/Messages.hpp"

namespace pex::platform {

// What a source reports, in the layer's own terms.
enum class EventKind : int32_t {
    Quit,           // the process was asked to end (SIGINT, SIGTERM)
    Close,          // the close button
    Moved,          // x, y: the client area's top-left on the screen
    Resized,        // x, y: the client size
    Minimized,
    Maximized,
    Restored,
    Enter,          // the cursor entered the window
    Leave,
    FocusGained,
    FocusLost,
    KeyDown,        // scancode, keycode, repeat
    KeyUp,
    TextInput,      // text (UTF-8)
    TextEditing,    // text (UTF-8): the composition so far
    MouseMotion,    // x, y: client position
    MouseButtonDown,  // button (1 left, 2 middle, 3 right, 4 and 5 the side buttons), x, y
    MouseButtonUp,
    MouseWheel,     // x, y: steps (y > 0 away from the user), flipped
    FingerDown,     // finger, fx, fy (0..1 of the client area)
    FingerUp,
    FingerMotion,
    DropBegin,
    DropFile,       // text: the path (UTF-8)
    DropComplete,
    DeviceAdded,    // a game pad or joystick
    DeviceRemoved,
    DisplayChanged,
};

struct Event {
    EventKind kind = EventKind::Quit;
    int32_t x = 0, y = 0;
    // Keys: the USB usage id of the key (the scancode) and the key's
    // character or code under the current layout (0 when unknown).
    int32_t scancode = 0, keycode = 0;
    bool repeat = false;
    uint8_t button = 0;
    bool flipped = false;
    float fx = 0, fy = 0;
    int64_t finger = 0;
    std::string text;
};

class EventSource {
public:
    virtual ~EventSource() = default;
    // The next waiting event; false when none waits.
    virtual bool poll(Event& event) = 0;
};

// A source a test fills, from any thread.
class ScriptedEventSource : public EventSource {
public:
    void push(Event event);
    bool poll(Event& event) override;

private:
    std::mutex mutex_;
    std::deque<Event> events_;
};

// Replaces the event source (not owned; null restores SDL's).
void SetEventSource(EventSource* source);
// Queues an event ahead of the source's (any thread).
void InjectEvent(Event event);

// The window procedure the pump dispatches to.
using WindowProcedure = int64_t (*)(uint32_t message, uint64_t wParam, int64_t lParam);
void SetWindowProcedure(WindowProcedure procedure);

// Takes one message: posted messages first, then the messages of waiting
// events; WM_QUIT only once nothing else waits. False when nothing waits.
bool PeekWindowMessage(WindowMessage& message);
// Adds the characters of Backspace, Tab, Enter and Esc after their key
// messages, as the system's translation does (the layout's text comes as
// text input events).
void TranslateWindowMessage(const WindowMessage& message);
// Hands the message to the window procedure (DefWindowProcedure when none is set).
int64_t DispatchWindowMessage(const WindowMessage& message);
// Calls the window procedure at once (window thread).
int64_t SendWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);
// Queues a message for the window thread (any thread).
void PostWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);
// Queues WM_QUIT.
void PostQuitMessage(int32_t exitCode);
// Ends a turn of the window thread's loop. While messages, events or window
// work wait, or a device needs SDL to poll it, the turn lasts 1 ms; otherwise
// the thread sleeps until the display has events for it or it is woken
// (WakeWindowThread), at most `idleMs`.
void WaitForWindowMessages(int32_t idleMs);
// Default processing: system commands move the window (minimise, maximise,
// restore), WM_CLOSE destroys it; everything else answers 0.
int64_t DefWindowProcedure(uint32_t message, uint64_t wParam, int64_t lParam);

// Forgets every queued message and the pump's state (tests, start-up).
void ResetMessagePump();
// Where the client area lies on the screen (x, y) and its size: the origin of
// the cursor's screen position and of touch positions. The window sets it.
void SetPumpGeometry(int32_t x, int32_t y, int32_t w, int32_t h);

// Keys: the virtual-key code of a key (a scancode as the USB usage id and
// its keycode, see Event). Left and right modifiers give their own codes
// (0xA0..0xA5); Ctrl+Pause gives VK_CANCEL.
uint8_t VirtualKeyFromKey(int32_t scancode, int32_t keycode, bool ctrlDown);
// Tests: the scancode of a key by its name ("Escape", "A", "Left Alt", "F10"),
// 0 when unknown; and the key event for it with the keycode of a US layout.
int32_t ScancodeFromName(const char* name);
Event KeyEvent(EventKind kind, const char* name, bool repeat = false);

}  // namespace pex::platform
