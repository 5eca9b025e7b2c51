#include "platform/window/X11Selection.hpp"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstring>

namespace pex::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long another program's answer is waited for, in all, and the most we
// take from it.
constexpr auto kReadTimeout = std::chrono::milliseconds(1500);
constexpr size_t kMaxReadBytes = size_t(256) << 20;

struct Connection {
    Display* display = nullptr;
    ::Window window = 0;
    Atom clipboard = 0, targets = 0, incr = 0, property = 0;
    // An owner that let a question go unanswered is not asked again.
    ::Window silentOwner = 0;
    // What we hold while we own the clipboard.
    Atom target = 0;
    std::vector<uint8_t> data;
};

Connection& TheConnection() {
    static Connection c;
    return c;
}

// Errors on our connection (a requestor whose window went away before we
// answered, for one) are ignored; Xlib's own handler would end the process.
// Errors of other connections go to the handler that was there before.
std::atomic<Display*> g_ourDisplay{nullptr};
XErrorHandler g_previousHandler = nullptr;

int IgnoreOurErrors(Display* d, XErrorEvent* e) {
    if (d == g_ourDisplay.load()) return 0;
    return g_previousHandler ? g_previousHandler(d, e) : 0;
}

bool SdlOnX11() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

bool Open() {
    Connection& c = TheConnection();
    if (c.display) return true;
    if (!SdlOnX11()) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    c.display = d;
    g_ourDisplay = d;
    g_previousHandler = XSetErrorHandler(IgnoreOurErrors);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    c.window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    c.clipboard = XInternAtom(d, "CLIPBOARD", False);
    c.targets = XInternAtom(d, "TARGETS", False);
    c.incr = XInternAtom(d, "INCR", False);
    c.property = XInternAtom(d, "PEXIL_SELECTION", False);
    XFlush(d);
    return true;
}

// The most one property may carry in one request.
size_t MaxServedBytes(Display* d) {
    long units = XExtendedMaxRequestSize(d);
    if (units <= 0) units = XMaxRequestSize(d);
    return units > 1024 ? size_t(units - 1024) * 4 : 0;
}

void Answer(const XSelectionRequestEvent& request) {
    Connection& c = TheConnection();
    // Old clients name no property: the target is the property then.
    Atom property = request.property != 0 ? request.property : request.target;
    const bool ours = request.selection == c.clipboard && request.owner == c.window && c.target != 0;
    if (ours && request.target == c.targets) {
        const Atom offered[] = {c.targets, c.target};
        XChangeProperty(c.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (ours && request.target == c.target && c.data.size() <= MaxServedBytes(c.display)) {
        XChangeProperty(c.display, request.requestor, property, c.target, 8, PropModeReplace, c.data.data(),
                        int(c.data.size()));
    } else {
        property = 0;  // refused
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(c.display, request.requestor, False, NoEventMask, &reply);
}

// Handles one event of the connection that is not an answer being waited for.
void Handle(const XEvent& e) {
    Connection& c = TheConnection();
    if (e.type == SelectionRequest) {
        Answer(e.xselectionrequest);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == c.clipboard) {
        c.target = 0;
        c.data.clear();
        c.data.shrink_to_fit();
    }
}

// Waits for an event of the connection that `match` accepts, answering
// other programs meanwhile and letting SDL answer for its own windows (the
// owner may be one of them); false at the deadline.
template <class Match>
bool WaitFor(Clock::time_point deadline, XEvent& out, Match match) {
    Connection& c = TheConnection();
    for (;;) {
        while (XPending(c.display) > 0) {
            XNextEvent(c.display, &out);
            if (match(out)) return true;
            Handle(out);
        }
        const auto now = Clock::now();
        if (now >= deadline) return false;
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
        pollfd fd{ConnectionNumber(c.display), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        poll(&fd, 1, int(std::clamp<long long>(left, 1, 10)));
    }
}

struct Property {
    Atom type = 0;
    int format = 0;
    std::vector<uint8_t> bytes;
};

// Reads and deletes our window's property; nothing when it is missing or
// larger than `room`.
std::optional<Property> TakeProperty(size_t room) {
    Connection& c = TheConnection();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The size first, so that an oversized property is never fetched.
    if (XGetWindowProperty(c.display, c.window, c.property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
        return std::nullopt;
    if (data) XFree(data);
    if (type == 0) return std::nullopt;
    if (after > room) {
        XDeleteProperty(c.display, c.window, c.property);
        return std::nullopt;
    }
    data = nullptr;
    if (XGetWindowProperty(c.display, c.window, c.property, 0, long((after + 3) / 4), True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return std::nullopt;
    Property p;
    p.type = type;
    p.format = format;
    if (data) {
        const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
        // Xlib hands 32-bit items as longs; keep them as 32-bit values.
        if (format == 32) {
            for (unsigned long i = 0; i < count; ++i) {
                const auto v = uint32_t(reinterpret_cast<const unsigned long*>(data)[i]);
                const auto* b = reinterpret_cast<const uint8_t*>(&v);
                p.bytes.insert(p.bytes.end(), b, b + 4);
            }
        } else {
            p.bytes.assign(data, data + count * unit);
        }
        XFree(data);
    }
    return p;
}

// Asks the clipboard's owner for `target` and reads the answer, taking it
// in pieces when the owner sends it so (INCR).
std::optional<Property> Convert(Atom target) {
    Connection& c = TheConnection();
    Display* d = c.display;
    XDeleteProperty(d, c.window, c.property);
    XConvertSelection(d, c.clipboard, target, c.property, c.window, CurrentTime);
    XFlush(d);
    const auto deadline = Clock::now() + kReadTimeout;
    XEvent e{};
    const bool answered = WaitFor(deadline, e, [&](const XEvent& ev) {
        return ev.type == SelectionNotify && ev.xselection.requestor == c.window &&
               ev.xselection.selection == c.clipboard;
    });
    if (!answered) c.silentOwner = XGetSelectionOwner(d, c.clipboard);
    if (!answered || e.xselection.property == 0) return std::nullopt;
    std::optional<Property> first = TakeProperty(kMaxReadBytes);
    if (!first || first->type != c.incr) return first;

    // Deleting the INCR property (done by TakeProperty) asks for the first
    // piece; each piece is a new value of the property, the last one empty.
    Property whole;
    for (;;) {
        const bool piece = WaitFor(deadline, e, [&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == c.window && ev.xproperty.atom == c.property &&
                   ev.xproperty.state == PropertyNewValue;
        });
        if (!piece) return std::nullopt;
        std::optional<Property> part = TakeProperty(kMaxReadBytes - whole.bytes.size());
        if (!part) return std::nullopt;
        if (part->bytes.empty()) return whole;
        whole.type = part->type;
        whole.format = part->format;
        whole.bytes.insert(whole.bytes.end(), part->bytes.begin(), part->bytes.end());
    }
}

// Whether another program owns the clipboard and may answer.
bool OtherOwnerAnswers() {
    Connection& c = TheConnection();
    const ::Window owner = XGetSelectionOwner(c.display, c.clipboard);
    return owner != 0 && owner != c.silentOwner;
}

bool OwnedNow() {
    Connection& c = TheConnection();
    return c.display && c.target != 0 && XGetSelectionOwner(c.display, c.clipboard) == c.window;
}

}  // namespace

bool SelectionAvailable() { return Open(); }

bool SelectionOwned() { return OwnedNow(); }

bool SelectionOffers(std::initializer_list<const char*> targets) {
    if (!Open()) return false;
    Connection& c = TheConnection();
    std::vector<Atom> wanted;
    for (const char* t : targets) wanted.push_back(XInternAtom(c.display, t, False));
    auto isWanted = [&](Atom a) { return std::find(wanted.begin(), wanted.end(), a) != wanted.end(); };
    if (OwnedNow()) return isWanted(c.target);
    if (!OtherOwnerAnswers()) return false;
    const std::optional<Property> list = Convert(c.targets);
    if (!list || list->format != 32) return false;
    for (size_t i = 0; i + 4 <= list->bytes.size(); i += 4) {
        uint32_t atom = 0;
        std::memcpy(&atom, list->bytes.data() + i, 4);
        if (isWanted(atom)) return true;
    }
    return false;
}

std::optional<std::vector<uint8_t>> ReadSelection(const char* target) {
    if (!Open()) return std::nullopt;
    Connection& c = TheConnection();
    const Atom wanted = XInternAtom(c.display, target, False);
    if (OwnedNow()) {
        if (c.target != wanted) return std::nullopt;
        return c.data;
    }
    if (!OtherOwnerAnswers()) return std::nullopt;
    std::optional<Property> p = Convert(wanted);
    if (!p || p->format != 8) return std::nullopt;
    return std::move(p->bytes);
}

bool OwnSelection(const char* target, std::vector<uint8_t> data) {
    if (!Open()) return false;
    Connection& c = TheConnection();
    c.target = XInternAtom(c.display, target, False);
    c.data = std::move(data);
    XSetSelectionOwner(c.display, c.clipboard, c.window, CurrentTime);
    if (XGetSelectionOwner(c.display, c.clipboard) != c.window) {
        c.target = 0;
        c.data.clear();
        return false;
    }
    return true;
}

void DisownSelection() {
    Connection& c = TheConnection();
    if (!OwnedNow()) return;
    XSetSelectionOwner(c.display, c.clipboard, 0, CurrentTime);
    XFlush(c.display);
    c.target = 0;
    c.data.clear();
}

void ServeSelection() {
    Connection& c = TheConnection();
    if (!c.display) return;
    while (XPending(c.display) > 0) {
        XEvent e;
        XNextEvent(c.display, &e);
        Handle(e);
    }
    XFlush(c.display);
}

int SelectionDescriptor() {
    const Connection& c = TheConnection();
    return c.display ? ConnectionNumber(c.display) : -1;
}

void CloseSelection() {
    Connection& c = TheConnection();
    if (!c.display) return;
    XDestroyWindow(c.display, c.window);
    XCloseDisplay(c.display);
    // Puts back the handler that was there before, unless another one took
    // our place meanwhile.
    const XErrorHandler current = XSetErrorHandler(g_previousHandler);
    if (current != IgnoreOurErrors) XSetErrorHandler(current);
    g_ourDisplay = nullptr;
    c = Connection();
}

std::string UriListFromPaths(const std::vector<std::string>& paths) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string list;
    for (const std::string& path : paths) {
        list += "file://";
        for (const unsigned char ch : path) {
            if (std::isalnum(ch) || std::strchr("-._~/", ch)) {
                list += char(ch);
            } else {
                list += '%';
                list += kHex[ch >> 4];
                list += kHex[ch & 15];
            }
        }
        list += "\r\n";
    }
    return list;
}

std::vector<std::string> PathsFromUriList(const std::string& list) {
    auto hexValue = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("file://", 0) != 0) continue;  // comments, other schemes
        // "file:///path" or "file://localhost/path"; another host is not ours.
        std::string rest = line.substr(7);
        if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
        if (rest.empty() || rest[0] != '/') continue;
        std::string path;
        bool bad = false;
        for (size_t i = 0; i < rest.size() && !bad; ++i) {
            if (rest[i] != '%') {
                path += rest[i];
                continue;
            }
            const int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
            const int lo = hi >= 0 ? hexValue(rest[i + 2]) : -1;
            if (lo < 0 || (hi == 0 && lo == 0)) {
                bad = true;
            } else {
                path += char(hi * 16 + lo);
                i += 2;
            }
        }
        if (!bad) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace pex::platform
