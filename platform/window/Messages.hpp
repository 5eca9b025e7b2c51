#pragma once
// Window messages of our window layer. The engine's window procedure was
// written against the Windows message set, so the layer turns its events into
// messages of the same shape: an id, a wParam and an lParam with the Windows
// meanings. Only the ids and constants the engine uses are here.

#include <cstdint>
#include <string>
#include <vector>

namespace pex::platform {

// Message ids.
enum : uint32_t {
    WM_NULL = 0x0000,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SETCURSOR = 0x0020,
    WM_DISPLAYCHANGE = 0x007E,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_UNICHAR = 0x0109,
    WM_IME_STARTCOMPOSITION = 0x010D,
    WM_SYSCOMMAND = 0x0112,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MOUSEWHEEL = 0x020A,
    WM_XBUTTONDOWN = 0x020B,
    WM_XBUTTONUP = 0x020C,
    WM_MOUSEHWHEEL = 0x020E,
    WM_SIZING = 0x0214,
    WM_DEVICECHANGE = 0x0219,
    WM_DROPFILES = 0x0233,
    WM_TOUCH = 0x0240,
    WM_APP = 0x8000,
};

// WM_SIZE wParam.
enum : uint32_t { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
// WM_SYSCOMMAND wParam (the low four bits are the system's own).
enum : uint32_t {
    SC_MINIMIZE = 0xF020,
    SC_MAXIMIZE = 0xF030,
    SC_CLOSE = 0xF060,
    SC_KEYMENU = 0xF100,
    SC_RESTORE = 0xF120,
    SC_SCREENSAVE = 0xF140,
    SC_MONITORPOWER = 0xF170,
};
// WM_SETCURSOR hit test (low word of lParam).
inline constexpr uint32_t HTCLIENT = 1;
// WM_UNICHAR: the query whether Unicode characters are accepted.
inline constexpr uint32_t UNICODE_NOCHAR = 0xFFFF;
// WM_DEVICECHANGE wParam.
inline constexpr uint32_t DBT_DEVNODES_CHANGED = 0x0007;
// WM_SIZING wParam: the edge dragged.
inline constexpr uint32_t WMSZ_BOTTOMRIGHT = 8;

// Virtual-key codes the layer and the window procedure name.
enum : uint8_t {
    VK_LBUTTON = 0x01,
    VK_RBUTTON = 0x02,
    VK_CANCEL = 0x03,
    VK_MBUTTON = 0x04,
    VK_XBUTTON1 = 0x05,
    VK_XBUTTON2 = 0x06,
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_CLEAR = 0x0C,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_PAUSE = 0x13,
    VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_SNAPSHOT = 0x2C,
    VK_F10 = 0x79,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4,
    VK_RMENU = 0xA5,
    // Given to keys that have no code of their own, so they still count as keys.
    VK_UNMAPPED = 0xFF,
};

// Key message lParam bits.
inline constexpr int64_t kKeyExtended = int64_t(1) << 24;
inline constexpr int64_t kKeyAltDown = int64_t(1) << 29;
inline constexpr int64_t kKeyPreviouslyDown = int64_t(1) << 30;
inline constexpr int64_t kKeyReleased = int64_t(1) << 31;

// XBUTTON numbers (high word of wParam of WM_XBUTTON*).
inline constexpr uint32_t XBUTTON1 = 1;
inline constexpr uint32_t XBUTTON2 = 2;

// One message.
struct WindowMessage {
    uint32_t message = WM_NULL;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

// Packing helpers.
constexpr uint16_t LowWord(uint64_t v) { return uint16_t(v & 0xFFFF); }
constexpr uint16_t HighWord(uint64_t v) { return uint16_t((v >> 16) & 0xFFFF); }
constexpr int64_t MakeLParam(int32_t low, int32_t high) {
    return int64_t((uint32_t(uint16_t(low)) | (uint32_t(uint16_t(high)) << 16)));
}

// The rectangle WM_SIZING points to (lParam).
struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One touch contact of a WM_TOUCH message: positions in hundredths of a
// screen pixel.
struct TouchInputRecord {
    int32_t x = 0, y = 0;
    uint32_t id = 0;
    uint32_t flags = 0;
};
enum : uint32_t {
    TOUCHEVENTF_MOVE = 0x0001,
    TOUCHEVENTF_DOWN = 0x0002,
    TOUCHEVENTF_UP = 0x0004,
    TOUCHEVENTF_PRIMARY = 0x0010,
};
// The contacts of a WM_TOUCH message (its lParam) into `out`, which holds
// `count` records; false when the handle is not a live touch message or it
// holds fewer contacts than asked. The handle stays valid while the message
// is handled.
bool GetTouchInputInfo(int64_t handle, uint32_t count, TouchInputRecord* out);
void CloseTouchInputHandle(int64_t handle);

// The files of a WM_DROPFILES message (its wParam points to this; valid while
// the message is handled). Paths are UTF-8.
struct DropFiles {
    std::vector<std::string> paths;
};

}  // namespace pex::platform
