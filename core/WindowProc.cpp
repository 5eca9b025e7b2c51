// The window procedure: each message of the main window goes to the
// component that owns the matter. Runs on the window thread.

#include <vector>

#include "audio/MediaPlayer.hpp"
#include "core/Dragdrop.hpp"
#include "core/IME.hpp"
#include "core/Input.hpp"
#include "core/System.hpp"
#include "core/Window.hpp"
#include "graphics/Cursor.hpp"
#include "platform/window/Messages.hpp"
#include "platform/window/MessagePump.hpp"
#include "platform/window/NativeWindow.hpp"

namespace pex {

namespace {

using namespace platform;

// Slots the procedure reaches; a message that arrives while the engine is
// made or taken down finds them empty and is left alone.
enum : int32_t { kSystem = 3, kWindow = 17, kDragdrop = 21, kIME = 24, kInput = 25, kMediaPlayer = 30, kCursor = 39 };

// Takes one or more event bits joined with |. They are dropped when the system component is
// absent.
void Report(int32_t events) {
    if (PexilEngine::IsAlive(kSystem)) PexilEngine::GetSystem()->reportEvent(events);
}

// Gives null while the input slot is empty, so each caller tests the pointer before using it.
IPexilInput* Input() { return PexilEngine::IsAlive(kInput) ? PexilEngine::GetInput() : nullptr; }

// Feeds one full code point to onChar as UTF-16. Values above 0x10FFFF are refused because their
// high unit would run past 0xDBFF, the last high surrogate.
void OnCodePoint(uint32_t cp) {
    IPexilInput* input = Input();
    if (!input || cp > 0x10FFFF) return;
    if (cp >= 0x10000) {
        // Above the basic plane: a surrogate pair, one unit per call.
        cp -= 0x10000;
        // U+1F600, for example, leaves 0xF600 after the subtraction and is sent as 0xD83D, then
        // 0xDE00. The high unit has to go first.
        input->onChar(char16_t(0xD800 + (cp >> 10)));
        input->onChar(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
        input->onChar(char16_t(cp));
    }
}

}  // namespace

// A case that returns has settled the message. A case that breaks still hands it to
// DefWindowProcedure at the end, so the default behaviour follows the engine's own. Choose between
// the two deliberately when adding a case.
int64_t WindowProc(uint32_t message, uint64_t wParam, int64_t lParam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            break;
        case WM_SIZE:
            // A minimise is left out, so its empty client area never becomes a pending resize.
            if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) {
                if (PexilEngine::IsAlive(kWindow))
                    PexilEngine::GetWindow()->onResize({LowWord(uint64_t(lParam)), HighWord(uint64_t(lParam))});
                // The client size comes packed in lParam, width in the low word and height in the
                // high word. onResize leaves it for update, which runs on the main thread.
                return 0;
            }
            break;
        case WM_KILLFOCUS:
            Report(Unfocus);
            break;
        case WM_CLOSE:
            // The window stays: the application decides whether to end.
            Report(CloseButton);
            return 0;
        case WM_SETCURSOR:
            // Outside the client area the default procedure picks the cursor, which keeps the
            // sizing arrows on the frame.
            if (LowWord(uint64_t(lParam)) == HTCLIENT) {
                if (PexilEngine::IsAlive(kCursor)) PexilEngine::GetCursor()->applyStyle();
                return 0;
            }
            break;
        case WM_DISPLAYCHANGE:
            // This only sets an atomic flag; update acts on it later on the main thread.
            if (PexilEngine::IsAlive(kWindow)) PexilEngine::GetWindow()->onDisplayChange();
            break;
        case WM_KEYDOWN:
            // Escape raises its own bit as well as AnyKey. Codes below 8, where the mouse buttons
            // lie, raise nothing.
            if (wParam == VK_ESCAPE)
                Report(EscapeKey | AnyKey);
            else if (wParam >= 8)
                Report(AnyKey);
            break;
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            // Alt and F10 would open the window menu.
            if (wParam == VK_MENU || wParam == VK_F10) return 0;
            break;
        case WM_CHAR:
            if (IPexilInput* input = Input()) input->onChar(char16_t(wParam));
            return 0;
        case WM_UNICHAR:
            // This value is a query whether the window takes WM_UNICHAR, not a character; 1
            // answers yes.
            if (wParam == UNICODE_NOCHAR) return 1;
            OnCodePoint(uint32_t(wParam));
            return 0;
        case WM_IME_STARTCOMPOSITION:
            if (PexilEngine::IsAlive(kIME)) PexilEngine::GetIME()->onStartComposition();
            break;
        case WM_SYSCOMMAND: {
            // The low four bits are for the system's own use and must be masked off before
            // comparing: 0xF142 becomes 0xF140.
            const uint64_t command = wParam & 0xFFF0;
            // No screen saver and no display power-off while the program runs.
            if (command == SC_SCREENSAVE || command == SC_MONITORPOWER) return 0;
            break;
        }
        case WM_LBUTTONDOWN:
            Report(LeftClick);
            // Capture keeps the mouse messages coming when a drag leaves the window, so the
            // release is still seen.
            CaptureMouse(true);
            return 0;
        case WM_RBUTTONDOWN:
            Report(RightClick);
            CaptureMouse(true);
            return 0;
        case WM_MBUTTONDOWN:
            // The middle button takes capture like the others but reports no event.
            CaptureMouse(true);
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            CaptureMouse(false);
            return 0;
        case WM_MOUSEWHEEL:
            // Only the direction counts, not the distance. A negative vertical delta gives 1 and a
            // positive one -1, while the horizontal wheel below keeps the sign of its delta.
            if (IPexilInput* input = Input()) input->onMouseWheel(int16_t(HighWord(wParam)) < 0 ? 1 : -1);
            return 0;
        case WM_MOUSEHWHEEL:
            if (IPexilInput* input = Input()) input->onMouseHWheel(int16_t(HighWord(wParam)) < 0 ? -1 : 1);
            return 0;
        case WM_SIZING:
            if (auto* r = reinterpret_cast<WindowRect*>(intptr_t(lParam))) {
                // The outer window stays at least 20 wide and 80 high. Right and bottom give way
                // whichever edge is dragged: left 100 and right 110 become 100 and 120.
                if (r->right - r->left < 20) r->right = r->left + 20;
                if (r->bottom - r->top < 80) r->bottom = r->top + 80;
            }
            break;
        case WM_DEVICECHANGE:
            if (IPexilInput* input = Input()) input->onDeviceChange();
            break;
        case WM_DROPFILES:
            if (PexilEngine::IsAlive(kDragdrop))
                PexilEngine::GetDragdrop()->onDropFiles(reinterpret_cast<const DropFiles*>(uintptr_t(wParam)));
            return 0;
        case WM_TOUCH: {
            const uint32_t count = LowWord(wParam);
            std::vector<TouchInputRecord> records(count);
            // No touch, or a failed read, delivers nothing. Otherwise all touches of the message
            // go out in one onTouch call, from arrays that live only until this case ends.
            if (count > 0 && GetTouchInputInfo(lParam, count, records.data())) {
                std::vector<TouchInput> inputs(count);
                for (uint32_t i = 0; i < count; ++i)
                    inputs[i] = {records[i].x, records[i].y, records[i].id, records[i].flags};
                if (IPexilInput* input = Input()) input->onTouch(inputs.data(), count);
                CloseTouchInputHandle(lParam);
            }
            break;
        }
        case WM_ERASEBKGND:
            // Returning here keeps the default procedure from erasing the background.
            return 0;
        case WM_APP + 1:
            if (PexilEngine::IsAlive(kMediaPlayer)) PexilEngine::GetMediaPlayer()->onPlayerEvent(wParam);
            break;
        default:
            break;
    }
    return DefWindowProcedure(message, wParam, lParam);
}

}  // namespace pex
