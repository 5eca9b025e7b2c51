/*
 * Turns SDL, scripted and injected events into Windows-style messages and hands them out one at a
 * time. PeekWindowMessage takes posted messages first, then messages left over from an earlier
 * event, and only then pulls new events, which Translate turns into InputState updates and zero or
 * more queued messages. The state sits in one Pump: a mutex guards the queues other threads fill,
 * and the window thread's part has no lock. A message's wParam or lParam may point at a payload
 * that lives only until the next peek or a reset. TranslateWindowMessage puts its character at the
 * front of the queue, so it belongs between a peek and the next one.
 */
#include "platform/window/MessagePump.hpp"

#include <SDL.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/window/InputState.hpp"
#include "platform/window/NativeWindow.hpp"
#include "platform/window/WindowThread.hpp"
#include "platform/window/X11Selection.hpp"

namespace pex::platform {

namespace {

// ---------------------------------------------------------------------------
// Virtual-key codes by scancode (USB usage id). Letters and digits are taken
// from the keycode first, so they follow the layout as virtual keys do.

uint8_t VirtualKeyFromScancode(int32_t sc) {
    // The range checks rely on SDL numbering these keys consecutively, in the same order as the
    // virtual-key codes. F12 gives 0x70 + 11 = 0x7B, and F13 starts the next range at 0x7C.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return uint8_t(0x41 + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return uint8_t(0x31 + (sc - SDL_SCANCODE_1));
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return uint8_t(0x70 + (sc - SDL_SCANCODE_F1));
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return uint8_t(0x7C + (sc - SDL_SCANCODE_F13));
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return uint8_t(0x61 + (sc - SDL_SCANCODE_KP_1));
    switch (sc) {
        // The USB table puts 0 after 9, while virtual keys put it before 1, so it can't join the
        // digit range above. The keypad's 0 has its own case for the same reason.
        case SDL_SCANCODE_0: return 0x30;
        case SDL_SCANCODE_RETURN: return VK_RETURN;
        case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
        case SDL_SCANCODE_BACKSPACE: return VK_BACK;
        case SDL_SCANCODE_TAB: return VK_TAB;
        case SDL_SCANCODE_SPACE: return VK_SPACE;
        case SDL_SCANCODE_MINUS: return 0xBD;         // VK_OEM_MINUS
        case SDL_SCANCODE_EQUALS: return 0xBB;        // VK_OEM_PLUS
        case SDL_SCANCODE_LEFTBRACKET: return 0xDB;   // VK_OEM_4
        case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;  // VK_OEM_6
        case SDL_SCANCODE_BACKSLASH: return 0xDC;     // VK_OEM_5
        case SDL_SCANCODE_NONUSHASH: return 0xDC;
        case SDL_SCANCODE_SEMICOLON: return 0xBA;     // VK_OEM_1
        case SDL_SCANCODE_APOSTROPHE: return 0xDE;    // VK_OEM_7
        case SDL_SCANCODE_GRAVE: return 0xC0;         // VK_OEM_3
        case SDL_SCANCODE_COMMA: return 0xBC;         // VK_OEM_COMMA
        case SDL_SCANCODE_PERIOD: return 0xBE;        // VK_OEM_PERIOD
        case SDL_SCANCODE_SLASH: return 0xBF;         // VK_OEM_2
        case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
        case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
        case SDL_SCANCODE_SCROLLLOCK: return 0x91;
        case SDL_SCANCODE_PAUSE: return VK_PAUSE;
        case SDL_SCANCODE_INSERT: return 0x2D;
        case SDL_SCANCODE_HOME: return 0x24;
        case SDL_SCANCODE_PAGEUP: return 0x21;
        case SDL_SCANCODE_DELETE: return 0x2E;
        case SDL_SCANCODE_END: return 0x23;
        case SDL_SCANCODE_PAGEDOWN: return 0x22;
        case SDL_SCANCODE_RIGHT: return 0x27;
        case SDL_SCANCODE_LEFT: return 0x25;
        case SDL_SCANCODE_DOWN: return 0x28;
        case SDL_SCANCODE_UP: return 0x26;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 0x90;
        case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
        case SDL_SCANCODE_KP_MINUS: return 0x6D;
        case SDL_SCANCODE_KP_PLUS: return 0x6B;
        case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
        case SDL_SCANCODE_KP_0: return 0x60;
        case SDL_SCANCODE_KP_PERIOD: return 0x6E;
        case SDL_SCANCODE_KP_COMMA: return 0x6C;  // VK_SEPARATOR
        case SDL_SCANCODE_NONUSBACKSLASH: return 0xE2;  // VK_OEM_102
        case SDL_SCANCODE_INTERNATIONAL1: return 0xE2;  // the Japanese "ろ" key
        case SDL_SCANCODE_INTERNATIONAL3: return 0xDC;  // yen
        case SDL_SCANCODE_INTERNATIONAL4: return 0x1C;  // VK_CONVERT
        case SDL_SCANCODE_INTERNATIONAL5: return 0x1D;  // VK_NONCONVERT
        case SDL_SCANCODE_LANG1: return 0x15;           // VK_KANA
        case SDL_SCANCODE_LANG2: return 0x19;           // VK_KANJI
        case SDL_SCANCODE_APPLICATION: return 0x5D;
        case SDL_SCANCODE_MENU: return 0x5D;
        case SDL_SCANCODE_EXECUTE: return 0x2B;
        case SDL_SCANCODE_HELP: return 0x2F;
        case SDL_SCANCODE_SELECT: return 0x29;
        case SDL_SCANCODE_CANCEL: return VK_CANCEL;
        case SDL_SCANCODE_CLEAR: return VK_CLEAR;
        case SDL_SCANCODE_MUTE: return 0xAD;
        case SDL_SCANCODE_AUDIOMUTE: return 0xAD;
        case SDL_SCANCODE_VOLUMEUP: return 0xAF;
        case SDL_SCANCODE_VOLUMEDOWN: return 0xAE;
        case SDL_SCANCODE_AUDIONEXT: return 0xB0;
        case SDL_SCANCODE_AUDIOPREV: return 0xB1;
        case SDL_SCANCODE_AUDIOSTOP: return 0xB2;
        case SDL_SCANCODE_AUDIOPLAY: return 0xB3;
        case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
        case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
        case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
        case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
        case SDL_SCANCODE_LALT: return VK_LMENU;
        case SDL_SCANCODE_RALT: return VK_RMENU;
        case SDL_SCANCODE_LGUI: return 0x5B;
        case SDL_SCANCODE_RGUI: return 0x5C;
        // TranslateKey does not filter this code, so a key without a mapping still produces key
        // messages that carry it.
        default: return VK_UNMAPPED;
    }
}

// The code a key message carries for a modifier: the generic one.
uint8_t MessageKey(uint8_t vk) {
    switch (vk) {
        case VK_LSHIFT:
        case VK_RSHIFT: return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL: return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU: return VK_MENU;
        default: return vk;
    }
}

// UTF-8 to code points; a broken sequence gives U+FFFD and resumes at the
// next byte.
std::vector<char32_t> DecodeUTF8(const std::string& s) {
    // Each lead byte gives the sequence length and the first bits of the code point; each
    // following byte adds six more. E3 82 8D starts with 3, becomes 0xC2 after 82, and ends as
    // 0x308D.
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = uint8_t(s[i]);
        int len = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            len = 1, cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07;
        }
        // A length of 0 means a stray continuation byte or an invalid lead byte. The size test
        // keeps the loop below from reading past the end when the text stops inside a sequence.
        bool ok = len > 0 && i + size_t(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto c = uint8_t(s[i + size_t(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point allowed for each length, indexed by len; entry 0 is a filler, since
        // a length of 0 has failed already. It rejects overlong forms: C0 80 decodes to 0, which
        // is below 0x80, so each of its two bytes yields a U+FFFD. Surrogates and values above
        // 0x10FFFF fail in the same test.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            // Skips only the lead byte, so a valid character right after a cut sequence survives:
            // E3 41 gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The SDL source.

class SdlEventSource final : public EventSource {
public:
    bool poll(Event& e) override {
        // Without SDL's event subsystem there is nothing to poll, so the pump can run before SDL
        // starts or after it has quit.
        if (!SDL_WasInit(SDL_INIT_EVENTS)) return false;
        SDL_Event ev;
        // Events that convert refuses are consumed and skipped, so false means SDL's queue is
        // empty, not that one event was uninteresting.
        while (SDL_PollEvent(&ev)) {
            if (convert(ev, e)) return true;
        }
        return false;
    }

private:
    // False as well when there is no main window, so window events that arrive late, after it is
    // destroyed, are dropped.
    static bool ForMainWindow(Uint32 windowId) {
        auto* window = static_cast<SDL_Window*>(MainWindowHandle());
        return window && SDL_GetWindowID(window) == windowId;
    }

    static bool convert(SDL_Event& ev, Event& e) {
        // The caller reuses one Event across polls, so it is cleared first; otherwise text or
        // flags from the previous event would linger in fields this kind does not set.
        e = Event();
        switch (ev.type) {
            case SDL_QUIT: e.kind = EventKind::Quit; return true;
            case SDL_WINDOWEVENT:
                if (!ForMainWindow(ev.window.windowID)) return false;
                switch (ev.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: e.kind = EventKind::Close; return true;
                    case SDL_WINDOWEVENT_MOVED:
                        e.kind = EventKind::Moved, e.x = ev.window.data1, e.y = ev.window.data2;
                        return true;
                    // SDL sends this for every size change, whether the user or the program caused
                    // it. SDL_WINDOWEVENT_RESIZED is left to the default case, because it
                    // accompanies this event and would report a user's resize twice.
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        e.kind = EventKind::Resized, e.x = ev.window.data1, e.y = ev.window.data2;
                        return true;
                    case SDL_WINDOWEVENT_MINIMIZED: e.kind = EventKind::Minimized; return true;
                    case SDL_WINDOWEVENT_MAXIMIZED: e.kind = EventKind::Maximized; return true;
                    case SDL_WINDOWEVENT_RESTORED: e.kind = EventKind::Restored; return true;
                    case SDL_WINDOWEVENT_ENTER: e.kind = EventKind::Enter; return true;
                    case SDL_WINDOWEVENT_LEAVE: e.kind = EventKind::Leave; return true;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: e.kind = EventKind::FocusGained; return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST: e.kind = EventKind::FocusLost; return true;
                    default: return false;
                }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                e.kind = ev.type == SDL_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp;
                e.scancode = ev.key.keysym.scancode;
                e.keycode = ev.key.keysym.sym;
                e.repeat = ev.key.repeat != 0;
                return true;
            case SDL_TEXTINPUT: e.kind = EventKind::TextInput, e.text = ev.text.text; return true;
            case SDL_TEXTEDITING: e.kind = EventKind::TextEditing, e.text = ev.edit.text; return true;
            case SDL_MOUSEMOTION:
                e.kind = EventKind::MouseMotion, e.x = ev.motion.x, e.y = ev.motion.y;
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                e.kind = ev.type == SDL_MOUSEBUTTONDOWN ? EventKind::MouseButtonDown : EventKind::MouseButtonUp;
                e.button = ev.button.button, e.x = ev.button.x, e.y = ev.button.y;
                return true;
            case SDL_MOUSEWHEEL:
                e.kind = EventKind::MouseWheel, e.x = ev.wheel.x, e.y = ev.wheel.y;
                e.flipped = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
                return true;
            case SDL_FINGERDOWN:
            case SDL_FINGERUP:
            case SDL_FINGERMOTION:
                e.kind = ev.type == SDL_FINGERDOWN ? EventKind::FingerDown
                         : ev.type == SDL_FINGERUP ? EventKind::FingerUp
                                                   : EventKind::FingerMotion;
                e.finger = int64_t(ev.tfinger.fingerId), e.fx = ev.tfinger.x, e.fy = ev.tfinger.y;
                return true;
            case SDL_DROPBEGIN: e.kind = EventKind::DropBegin; return true;
            case SDL_DROPCOMPLETE: e.kind = EventKind::DropComplete; return true;
            case SDL_DROPFILE:
            case SDL_DROPTEXT: {
                // SDL passes ownership of the string for dropped files and dropped text alike, so
                // both must reach the SDL_free below. A path is copied into e.text before that;
                // dropped text is freed and reported as no event.
                const bool file = ev.type == SDL_DROPFILE && ev.drop.file;
                if (file) e.kind = EventKind::DropFile, e.text = ev.drop.file;
                SDL_free(ev.drop.file);
                return file;
            }
            case SDL_JOYDEVICEADDED: e.kind = EventKind::DeviceAdded; return true;
            case SDL_JOYDEVICEREMOVED: e.kind = EventKind::DeviceRemoved; return true;
            case SDL_DISPLAYEVENT: e.kind = EventKind::DisplayChanged; return true;
            default: return false;
        }
    }
};

// ---------------------------------------------------------------------------
// The pump.

struct Queued {
    // A message waiting in the window thread's queue, together with the memory its handle points
    // to, if it has any.
    WindowMessage message;
    // Type-erased so that touch records and dropped files can share one queue; shared_ptr still
    // remembers the right deleter. Null for messages that carry plain values.
    std::shared_ptr<void> payload;
};

// The state shared by the functions below. The mutex covers the two queues and the quit fields;
// source and procedure are atomics, so they are read without it.
struct Pump {
    // Any thread.
    std::mutex mutex;
    // Holds no payloads: whoever posts a pointer in wParam or lParam must keep its target alive
    // until the message has been handled.
    std::deque<WindowMessage> posted;
    std::deque<Event> injected;
    // A flag instead of a queued message, so that WM_QUIT can be held back until the waiting input
    // has been handed out.
    bool quitPosted = false;
    int32_t quitCode = 0;

    std::atomic<EventSource*> source{nullptr};
    std::atomic<WindowProcedure> procedure{nullptr};

    // Window thread only.
    std::deque<Queued> input;
    std::shared_ptr<void> current;  // the payload of the message last taken
    // Does not own anything: it equals current.get() while the message last taken is a WM_TOUCH,
    // and is null otherwise. GetTouchInputInfo checks handles against it, so it must be cleared
    // whenever current is.
    const void* currentTouch = nullptr;
    // True from the first non-empty composition text until text is committed or the composition
    // becomes empty.
    bool composing = false;
    bool maximized = false;
    // Client size and screen position in pixels, last set by SetPumpGeometry or by a Moved or
    // Resized event. They turn client positions into screen positions and scale touch positions.
    int32_t clientWidth = 0, clientHeight = 0, originX = 0, originY = 0;
    // Paths collected between DropBegin and DropComplete; ownership then moves to the WM_DROPFILES
    // message.
    std::shared_ptr<DropFiles> drop;
    // The fingers now down. The set decides whether a new touch is the first one and so becomes
    // the primary.
    std::set<int64_t> fingers;
    // -1 while no primary finger is down.
    int64_t primaryFinger = -1;
};

Pump& ThePump() {
    static Pump pump;
    return pump;
}

SdlEventSource& TheSdlSource() {
    static SdlEventSource source;
    return source;
}

// Appends to the window thread's queue without a lock, so other threads must use PostWindowMessage
// instead.
void Emit(Pump& p, uint32_t message, uint64_t wParam, int64_t lParam, std::shared_ptr<void> payload = nullptr) {
    p.input.push_back({{message, wParam, lParam}, std::move(payload)});
}

// Records a key and, for a left or right modifier, recomputes the generic code from both sides.
// Releasing the right Shift while the left one is held therefore leaves VK_SHIFT down.
void SetModifierState(InputState& in, uint8_t vk, bool down) {
    in.setKey(vk, down);
    const uint8_t generic = MessageKey(vk);
    if (generic == vk) return;
    bool any = false;
    switch (generic) {
        case VK_SHIFT: any = in.keyDown(VK_LSHIFT) || in.keyDown(VK_RSHIFT); break;
        case VK_CONTROL: any = in.keyDown(VK_LCONTROL) || in.keyDown(VK_RCONTROL); break;
        default: any = in.keyDown(VK_LMENU) || in.keyDown(VK_RMENU); break;
    }
    in.setKey(generic, any);
}

// InputState keeps the sided code of a modifier (VK_LSHIFT), while the message carries the generic
// one (VK_SHIFT). The order of reads and updates matters here, because the message flags describe
// the keyboard at a particular moment.
void TranslateKey(Pump& p, const Event& e) {
    InputState& in = InputState::Get();
    const bool down = e.kind == EventKind::KeyDown;
    // Read before this event changes anything, so pressing Ctrl itself while Alt is held still
    // counts as Alt without Ctrl.
    const bool ctrl = in.keyDown(VK_LCONTROL) || in.keyDown(VK_RCONTROL);
    const uint8_t vk = VirtualKeyFromKey(e.scancode, e.keycode, ctrl);
    const uint8_t key = MessageKey(vk);
    // Must be read before SetModifierState below, which would make every press look like a repeat.
    const bool wasDown = in.keyDown(vk);
    // Alt as it stands when the message is made: held before a release, held
    // after a press.
    if (down) SetModifierState(in, vk, true);
    const bool alt = in.keyDown(VK_LMENU) || in.keyDown(VK_RMENU);
    if (!down) SetModifierState(in, vk, false);
    // Keys with Alt (but not Ctrl: AltGr) and F10 are system keys.
    const bool system = key == VK_F10 || (alt && !ctrl);

    // The low word is the repeat count, fixed at 1, since each repeat gets its own message. Bits
    // 16 to 23 hold the low byte of the scancode: Escape, usage 0x29, gives 0x00290001 before the
    // flags are added.
    int64_t lParam = 1 | (int64_t(e.scancode & 0xFF) << 16);
    if (alt) lParam |= kKeyAltDown;
    if (down) {
        if (wasDown || e.repeat) lParam |= kKeyPreviouslyDown;
        Emit(p, system ? WM_SYSKEYDOWN : WM_KEYDOWN, key, lParam);
    } else {
        // A release always reports the key as previously down, even if InputState never saw the
        // press.
        lParam |= kKeyPreviouslyDown | kKeyReleased;
        Emit(p, system ? WM_SYSKEYUP : WM_KEYUP, key, lParam);
    }
}

// Updates the button and cursor in InputState before the message is queued, so the window
// procedure finds both already current when it handles the click.
void TranslateButton(Pump& p, const Event& e) {
    const bool down = e.kind == EventKind::MouseButtonDown;
    uint8_t vk = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    switch (e.button) {
        case 1: vk = VK_LBUTTON, message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case 2: vk = VK_MBUTTON, message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        case 3: vk = VK_RBUTTON, message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        case 4:
            // The two side buttons share one message; the high word of wParam tells them apart.
            vk = VK_XBUTTON1, message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP, wParam = uint64_t(XBUTTON1) << 16;
            break;
        case 5:
            vk = VK_XBUTTON2, message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP, wParam = uint64_t(XBUTTON2) << 16;
            break;
        // Buttons above 5 have no message, and leaving here keeps them out of InputState too.
        default: return;
    }
    InputState& in = InputState::Get();
    in.setKey(vk, down);
    in.setMouse(e.x, e.y, e.x + p.originX, e.y + p.originY);
    Emit(p, message, wParam, MakeLParam(e.x, e.y));
}

// The x and y of a wheel event are steps, not a position, so the cursor position comes from
// InputState. It is given in screen coordinates, unlike the client coordinates of the button and
// move messages.
void TranslateWheel(Pump& p, const Event& e) {
    const InputState& in = InputState::Get();
    const int64_t at = MakeLParam(in.mouseScreenX(), in.mouseScreenY());
    // SDL marks the event as flipped when the system reverses the scroll direction; negating the
    // steps undoes that.
    const int32_t y = e.flipped ? -e.y : e.y;
    const int32_t x = e.flipped ? -e.x : e.x;
    // One message per notch, as a wheel sends them.
    for (int32_t i = 0, n = std::min(std::abs(y), 100); i < n; ++i)
        Emit(p, WM_MOUSEWHEEL, uint64_t(uint16_t(int16_t(y > 0 ? 120 : -120))) << 16, at);
    // The cap of 100 messages per axis keeps an extreme step count from flooding the queue. The
    // delta sits in the high word as a signed 16-bit value: x = -2 gives two messages with wParam
    // 0xFF880000, where 0xFF88 is -120.
    for (int32_t i = 0, n = std::min(std::abs(x), 100); i < n; ++i)
        Emit(p, WM_MOUSEHWHEEL, uint64_t(uint16_t(int16_t(x > 0 ? 120 : -120))) << 16, at);
}

// Sends one WM_TOUCH with a single record per finger event; wParam is that record count. The
// record vector is the payload, and its address is the handle the window procedure passes to
// GetTouchInputInfo.
void TranslateFinger(Pump& p, const Event& e) {
    auto records = std::make_shared<std::vector<TouchInputRecord>>(1);
    TouchInputRecord& r = records->front();
    // Touch positions are screen positions in hundredths of a pixel. With fx = 0.5, a width of
    // 1280 and an origin of 100, the result is (640 + 100) * 100 = 74000.
    r.x = int32_t((double(e.fx) * p.clientWidth + p.originX) * 100.0);
    r.y = int32_t((double(e.fy) * p.clientHeight + p.originY) * 100.0);
    r.id = uint32_t(e.finger);
    if (e.kind == EventKind::FingerDown) {
        // Only a finger that lands while no other is down becomes primary. When the primary lifts
        // and others stay, none of them takes its place until all have lifted and a new touch
        // begins.
        if (p.fingers.empty()) p.primaryFinger = e.finger;
        p.fingers.insert(e.finger);
        r.flags = TOUCHEVENTF_DOWN;
    } else if (e.kind == EventKind::FingerUp) {
        p.fingers.erase(e.finger);
        r.flags = TOUCHEVENTF_UP;
    } else {
        r.flags = TOUCHEVENTF_MOVE;
    }
    if (e.finger == p.primaryFinger) r.flags |= TOUCHEVENTF_PRIMARY;
    // Comes after the flag is set, so the primary's own release is still marked as primary.
    if (e.kind == EventKind::FingerUp && e.finger == p.primaryFinger) p.primaryFinger = -1;
    // Taken before the move, because records is null afterwards. Moving a shared_ptr leaves the
    // vector where it is, so the address stays valid as a handle.
    const int64_t handle = int64_t(reinterpret_cast<intptr_t>(records.get()));
    Emit(p, WM_TOUCH, 1, handle, std::move(records));
}

void TranslateText(Pump& p, const std::string& text) {
    for (char32_t cp : DecodeUTF8(text)) {
        // WM_CHAR carries one UTF-16 unit, so code points above 0xFFFF go out as a high and a low
        // surrogate in two messages. U+1F600 becomes 0xF600 after the subtraction, giving 0xD83D
        // and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            Emit(p, WM_CHAR, 0xD800 + (cp >> 10), 1);
            Emit(p, WM_CHAR, 0xDC00 + (cp & 0x3FF), 1);
        } else {
            Emit(p, WM_CHAR, cp, 1);
        }
    }
}

// Applies one event to InputState and the pump, and queues its messages. Moved, Leave and the
// first drop stages queue nothing, so callers must not expect a message for every event.
void Translate(Pump& p, const Event& e) {
    InputState& in = InputState::Get();
    switch (e.kind) {
        case EventKind::Quit:
        // A request to end the process takes the same path as the close button, so the window
        // procedure can handle both. WM_QUIT comes only from PostQuitMessage.
        case EventKind::Close: Emit(p, WM_CLOSE, 0, 0); break;
        case EventKind::Moved:
            p.originX = e.x, p.originY = e.y;
            InvalidateDisplayMetrics();  // it may have moved to another display
            break;
        case EventKind::Resized:
            // The size is stored even while maximized, because the Maximized and Restored messages
            // report the stored size rather than one of their own.
            p.clientWidth = e.x, p.clientHeight = e.y;
            Emit(p, WM_SIZE, p.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, MakeLParam(e.x, e.y));
            break;
        // Reports size 0 but leaves clientWidth and clientHeight alone, so the Restored message
        // can still give the real size.
        case EventKind::Minimized: Emit(p, WM_SIZE, SIZE_MINIMIZED, 0); break;
        case EventKind::Maximized:
            p.maximized = true;
            Emit(p, WM_SIZE, SIZE_MAXIMIZED, MakeLParam(p.clientWidth, p.clientHeight));
            break;
        case EventKind::Restored:
            p.maximized = false;
            Emit(p, WM_SIZE, SIZE_RESTORED, MakeLParam(p.clientWidth, p.clientHeight));
            break;
        case EventKind::Enter: Emit(p, WM_SETCURSOR, 0, MakeLParam(HTCLIENT, WM_MOUSEMOVE)); break;
        case EventKind::Leave: break;
        case EventKind::FocusGained:
            in.setFocused(true);
            Emit(p, WM_SETFOCUS, 0, 0);
            break;
        case EventKind::FocusLost:
            in.setFocused(false);
            Emit(p, WM_KILLFOCUS, 0, 0);
            break;
        case EventKind::KeyDown:
        case EventKind::KeyUp: TranslateKey(p, e); break;
        case EventKind::TextInput:
            p.composing = false;
            TranslateText(p, e.text);
            break;
        case EventKind::TextEditing:
            // Only the start of a composition is announced; later changes to its text queue
            // nothing. Empty text means the composition was cancelled or cleared, so the next
            // non-empty one counts as a new start.
            if (e.text.empty()) {
                p.composing = false;
            } else if (!p.composing) {
                p.composing = true;
                Emit(p, WM_IME_STARTCOMPOSITION, 0, 0);
            }
            break;
        case EventKind::MouseMotion:
            in.setMouse(e.x, e.y, e.x + p.originX, e.y + p.originY);
            Emit(p, WM_SETCURSOR, 0, MakeLParam(HTCLIENT, WM_MOUSEMOVE));
            Emit(p, WM_MOUSEMOVE, 0, MakeLParam(e.x, e.y));
            break;
        case EventKind::MouseButtonDown:
        case EventKind::MouseButtonUp: TranslateButton(p, e); break;
        case EventKind::MouseWheel: TranslateWheel(p, e); break;
        case EventKind::FingerDown:
        case EventKind::FingerUp:
        case EventKind::FingerMotion: TranslateFinger(p, e); break;
        case EventKind::DropBegin: p.drop.reset(); break;
        case EventKind::DropFile:
            if (!p.drop) p.drop = std::make_shared<DropFiles>();
            p.drop->paths.push_back(e.text);
            break;
        case EventKind::DropComplete:
            if (p.drop && !p.drop->paths.empty()) {
                // Read before p.drop is moved into the message, since it is null afterwards. The
                // window procedure must copy the paths it needs, because the list goes at the next
                // peek.
                const uint64_t handle = uint64_t(reinterpret_cast<uintptr_t>(p.drop.get()));
                Emit(p, WM_DROPFILES, handle, 0, std::move(p.drop));
            }
            p.drop.reset();
            break;
        case EventKind::DeviceAdded:
        case EventKind::DeviceRemoved: Emit(p, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0); break;
        case EventKind::DisplayChanged:
            InvalidateDisplayMetrics();
            Emit(p, WM_DISPLAYCHANGE, 32, 0);
            break;
    }
}

// Hands out the oldest queued message and parks its payload in current, so the pointer inside the
// message stays valid while the window procedure runs.
bool TakeInput(Pump& p, WindowMessage& message) {
    if (p.input.empty()) return false;
    Queued q = std::move(p.input.front());
    p.input.pop_front();
    message = q.message;
    p.current = std::move(q.payload);
    p.currentTouch = message.message == WM_TOUCH ? p.current.get() : nullptr;
    return true;
}

// The lock is released before the source is polled, so a slow source does not block posting
// threads, and a source that calls InjectEvent does not deadlock on the mutex.
bool NextEvent(Pump& p, Event& e) {
    {
        std::lock_guard lock(p.mutex);
        if (!p.injected.empty()) {
            e = std::move(p.injected.front());
            p.injected.pop_front();
            return true;
        }
    }
    EventSource* source = p.source.load();
    return (source ? source : &TheSdlSource())->poll(e);
}

}  // namespace

void ScriptedEventSource::push(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

// Leaves event untouched when nothing waits.
bool ScriptedEventSource::poll(Event& event) {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

// NextEvent polls through this raw pointer, so the source must stay alive until it has been
// replaced.
void SetEventSource(EventSource* source) { ThePump().source = source; }

void InjectEvent(Event event) {
    Pump& p = ThePump();
    {
        std::lock_guard lock(p.mutex);
        p.injected.push_back(std::move(event));
    }
    // Wakes after the event is queued, so the window thread finds it, and after the lock is
    // released, so the woken thread does not stall on the mutex.
    WakeWindowThread();
}

void SetWindowProcedure(WindowProcedure procedure) { ThePump().procedure = procedure; }

// A nested call made while a message is being handled also drops that message's payload, so
// handlers must read touch records or dropped paths before they peek again.
bool PeekWindowMessage(WindowMessage& message) {
    Pump& p = ThePump();
    // The previous message is handled: its payload goes.
    p.current.reset();
    p.currentTouch = nullptr;
    {
        std::lock_guard lock(p.mutex);
        if (!p.posted.empty()) {
            message = p.posted.front();
            p.posted.pop_front();
            return true;
        }
    }
    // One event can queue several messages, such as a wheel turn of many notches. They are used up
    // before another event is translated, so InputState does not run ahead of them.
    if (TakeInput(p, message)) return true;
    Event e;
    while (NextEvent(p, e)) {
        Translate(p, e);
        if (TakeInput(p, message)) return true;
    }
    std::lock_guard lock(p.mutex);
    if (p.quitPosted) {
        // Cleared as it is delivered, so each request yields one WM_QUIT. The cast through
        // uint32_t keeps a negative code to 32 bits: -1 arrives as 0xFFFFFFFF.
        p.quitPosted = false;
        message = {WM_QUIT, uint64_t(uint32_t(p.quitCode)), 0};
        return true;
    }
    return false;
}

void TranslateWindowMessage(const WindowMessage& message) {
    // System key messages are left out, so Alt+Enter produces no character.
    if (message.message != WM_KEYDOWN) return;
    char16_t c = 0;
    switch (message.wParam) {
        case VK_BACK: c = 0x08; break;
        case VK_TAB: c = 0x09; break;
        case VK_RETURN: c = 0x0D; break;
        case VK_ESCAPE: c = 0x1B; break;
        default: return;
    }
    // Goes to the front so the character is taken ahead of input already queued behind its key,
    // though posted messages still come first. It keeps the key's lParam, including the repeat
    // flag.
    ThePump().input.push_front({{WM_CHAR, c, message.lParam}, nullptr});
}

int64_t DispatchWindowMessage(const WindowMessage& message) {
    return SendWindowMessage(message.message, message.wParam, message.lParam);
}

// Bypasses the queues and returns the procedure's answer. The pointer is loaded once, so the test
// and the call use the same procedure even if it is replaced in between.
int64_t SendWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (WindowProcedure proc = ThePump().procedure.load()) return proc(message, wParam, lParam);
    return DefWindowProcedure(message, wParam, lParam);
}

void PostWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    Pump& p = ThePump();
    {
        std::lock_guard lock(p.mutex);
        p.posted.push_back({message, wParam, lParam});
    }
    WakeWindowThread();
}

// A second call before WM_QUIT is delivered only replaces the exit code; it does not add another
// message.
void PostQuitMessage(int32_t exitCode) {
    Pump& p = ThePump();
    {
        std::lock_guard lock(p.mutex);
        p.quitPosted = true;
        p.quitCode = exitCode;
    }
    WakeWindowThread();
}

void WaitForWindowMessages(int32_t idleMs) {
    Pump& p = ThePump();
    // Other programs asking for the image or files we put on the clipboard.
    ServeSelection();
    // Anything already waiting must prevent the long sleep below, since only new activity on a
    // descriptor would end it. These checks run from the pump's own state outwards to SDL and the
    // display.
    bool busy = !p.input.empty() || WindowWorkPending();
    if (!busy) {
        std::lock_guard lock(p.mutex);
        busy = !p.posted.empty() || !p.injected.empty() || p.quitPosted;
    }
    // SDL's own queue (events left for the next turn, or made by our own
    // calls), and game pads, which SDL reads only when it is pumped.
    if (!busy && SDL_WasInit(SDL_INIT_EVENTS))
        busy = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 ||
               (SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_NumJoysticks() > 0);
    std::vector<int> handles;
    // When the display offers no handles to wait on, the turn falls back to the 1 ms sleep, and
    // events are found by polling.
    if (!busy) busy = !DisplayWaitHandles(handles);
    if (busy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    // The wake handle is always in the set, so a post or an injected event can cut the sleep
    // short.
    std::vector<pollfd> fds = {{WindowWakeHandle(), POLLIN, 0}};
    for (const int h : handles) fds.push_back({h, POLLIN, 0});
    if (const int selection = SelectionDescriptor(); selection >= 0) fds.push_back({selection, POLLIN, 0});
    // poll takes a negative timeout as waiting without limit, so a negative idleMs is raised to 0.
    poll(fds.data(), nfds_t(fds.size()), std::max(idleMs, 0));
    // Cleared only after the sleep. An event posted between poll and this call is not lost: it is
    // already in a queue that the next call checks before it sleeps.
    ClearWindowWake();
}

int64_t DefWindowProcedure(uint32_t message, uint64_t wParam, int64_t) {
    switch (message) {
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a WM_SYSCOMMAND code internally, so they are
            // masked off first: 0xF022 compares as 0xF020.
            switch (wParam & 0xFFF0) {
                case SC_MINIMIZE: MinimizeMainWindow(); break;
                case SC_MAXIMIZE: MaximizeMainWindow(); break;
                case SC_RESTORE: RestoreMainWindow(); break;
                // Goes through the window procedure instead of destroying the window here, so a
                // program that handles WM_CLOSE itself can still ask or refuse.
                case SC_CLOSE: SendWindowMessage(WM_CLOSE, 0, 0); break;
                default: break;
            }
            return 0;
        case WM_CLOSE: DestroyMainWindow(); return 0;
        default: return 0;
    }
}

// The event source and the window procedure stay set. Only the part under the lock may race with
// other threads; the rest must run on the window thread.
void ResetMessagePump() {
    Pump& p = ThePump();
    {
        std::lock_guard lock(p.mutex);
        p.posted.clear();
        p.injected.clear();
        p.quitPosted = false;
        p.quitCode = 0;
    }
    p.input.clear();
    p.current.reset();
    p.currentTouch = nullptr;
    p.composing = false;
    p.maximized = false;
    p.clientWidth = p.clientHeight = p.originX = p.originY = 0;
    p.drop.reset();
    p.fingers.clear();
    p.primaryFinger = -1;
}

// Called by the window when it is created or moves, so touch positions and
// the cursor's screen position use the right origin.
void SetPumpGeometry(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Queues no WM_SIZE and leaves the cursor position in InputState as it is; the new origin
    // applies from the next event translated.
    Pump& p = ThePump();
    p.originX = x, p.originY = y, p.clientWidth = w, p.clientHeight = h;
}

// The handle is compared with the touch message now being handled before anything is read through
// it, so a stale handle fails instead of reaching freed memory. A count of 0, or one above the
// records held, fails too, and out is written only on success.
bool GetTouchInputInfo(int64_t handle, uint32_t count, TouchInputRecord* out) {
    Pump& p = ThePump();
    if (handle == 0 || !out || p.currentTouch == nullptr ||
        reinterpret_cast<const void*>(intptr_t(handle)) != p.currentTouch)
        return false;
    const auto* records = static_cast<const std::vector<TouchInputRecord>*>(p.currentTouch);
    if (count == 0 || count > records->size()) return false;
    std::copy_n(records->begin(), count, out);
    return true;
}

// Closing twice, or closing an old handle, has no effect, and the records can still be read after
// closing.
void CloseTouchInputHandle(int64_t) {
    // The records live until the next message is taken.
}

// The keycode comes first so letters follow the layout: on a French keyboard the key in the US Q
// position reports 'a' and gives 0x41. Where the layout yields neither a letter nor a digit, as on
// that keyboard's number row, the scancode decides by position.
uint8_t VirtualKeyFromKey(int32_t scancode, int32_t keycode, bool ctrlDown) {
    if (keycode >= 'a' && keycode <= 'z') return uint8_t('A' + (keycode - 'a'));
    if (keycode >= '0' && keycode <= '9') return uint8_t(keycode);
    if (scancode == SDL_SCANCODE_PAUSE && ctrlDown) return VK_CANCEL;
    return VirtualKeyFromScancode(scancode);
}

int32_t ScancodeFromName(const char* name) { return int32_t(SDL_GetScancodeFromName(name)); }

// Fills in the keycode because VirtualKeyFromKey looks at it before the scancode, so a scripted
// key takes the same path as a real one.
Event KeyEvent(EventKind kind, const char* name, bool repeat) {
    Event e;
    e.kind = kind;
    e.scancode = ScancodeFromName(name);
    e.repeat = repeat;
    const int32_t sc = e.scancode;
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
        e.keycode = 'a' + (sc - SDL_SCANCODE_A);
    } else if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
        e.keycode = '1' + (sc - SDL_SCANCODE_1);
    } else if (sc == SDL_SCANCODE_0) {
        // Needs its own branch because SDL numbers the 0 key after 9.
        e.keycode = '0';
    } else {
        switch (sc) {
            case SDL_SCANCODE_RETURN: e.keycode = SDLK_RETURN; break;
            case SDL_SCANCODE_ESCAPE: e.keycode = SDLK_ESCAPE; break;
            case SDL_SCANCODE_BACKSPACE: e.keycode = SDLK_BACKSPACE; break;
            case SDL_SCANCODE_TAB: e.keycode = SDLK_TAB; break;
            case SDL_SCANCODE_SPACE: e.keycode = SDLK_SPACE; break;
            // SDL's code for keys without a character is the scancode with bit 30 set, which can't
            // be mistaken for a letter or digit: F1, scancode 58, gives 0x4000003A.
            default: e.keycode = SDL_SCANCODE_TO_KEYCODE(sc); break;
        }
    }
    return e;
}

}  // namespace pex::platform
