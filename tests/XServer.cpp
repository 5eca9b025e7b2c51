/*
 * Starts an Xvfb process, manages its windows from a thread and inspects the server through short
 * connections. VirtualX spawns the server and reads the display number from a pipe; the name made
 * of it, such as ":1", is what the other classes and functions open their own connections with, so
 * the server has to outlive them. FakeWindowManager's thread keeps its Display to itself and
 * shares only atomics and the fixed frame with the object. The X error handler belongs to the
 * whole process and is replaced only while a FakeWindowManager lives.
 */
#include "XServer.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status...) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace pex::test {

namespace {

std::optional<std::string> FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Races between the window manager and the windows it handles (a window gone
// before its request is served) are no reason to end the test process.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

VirtualX::VirtualX() {
    const auto xvfb = FindProgram("Xvfb");
    // Leaving early keeps display_ empty, which makes ok() false, and pid_ at -1, which gives the
    // destructor nothing to end.
    if (!xvfb) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    // Xvfb picks the first free display and writes its number to the pipe.
    std::vector<std::string> args = {*xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                     "-ac", "-screen", "0", "1280x800x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open, read would never report the end of the pipe if Xvfb died, and the loop
    // below would wait out its whole deadline.
    close(fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        // End of file before the newline means no complete number came: display_ stays empty even
        // if digits were read. For 1, 2, newline the name becomes :12.
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') {
            display_ = ":" + number;
            break;
        }
        number += c;
    }
    close(fds[0]);
}

VirtualX::~VirtualX() {
    // kill with -1 would signal every process it may, and with 0 the whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

FakeWindowManager::FakeWindowManager(const std::string& display, FrameExtents frame) : frame_(frame) {
    // Xlib's default handler ends the process. This one is in place before the thread can send its
    // first request.
    XSetErrorHandler(&IgnoreXErrors);
    thread_ = std::thread(&FakeWindowManager::run, this, display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // run sets stop_ before ready_ when it cannot open the display, so a failure is visible here
    // as soon as ready_ is.
    ok_ = ready_.load() && !stop_.load();
}

FakeWindowManager::~FakeWindowManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    XSetErrorHandler(nullptr);
}

void FakeWindowManager::run(std::string name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) {
        stop_ = true;
        ready_ = true;
        return;
    }
    const ::Window root = DefaultRootWindow(d);
    // Redirection hands map and configure requests for the root's children to this connection
    // instead of carrying them out; client messages sent to the root with these masks arrive here
    // too.
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    const Atom supportedAtom = XInternAtom(d, "_NET_SUPPORTED", False);
    const Atom requestAtom = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extentsAtom = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    const Atom checkAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom nameAtom = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8Atom = XInternAtom(d, "UTF8_STRING", False);
    ::Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    // Clients recognise a live manager by this pair: the property on the root names a window whose
    // own property names itself.
    XChangeProperty(d, root, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    XChangeProperty(d, check, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
    XChangeProperty(d, check, nameAtom, utf8Atom, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("fake"),
                    4);
    Atom supported[] = {supportedAtom, requestAtom, extentsAtom, checkAtom};
    XChangeProperty(d, root, supportedAtom, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(supported),
                    4);
    // The server has handled the properties before ready_ is set, so a client started afterwards
    // finds them.
    XSync(d, False);
    ready_ = true;

    auto setExtents = [&](::Window w) {
        // Properties of format 32 are passed to Xlib as an array of long, also where long has 64
        // bits.
        long v[4] = {frame_.left, frame_.right, frame_.top, frame_.bottom};
        XChangeProperty(d, w, extentsAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v), 4);
    };
    while (!stop_.load()) {
        // Drained before polling, because events already in Xlib's queue would not wake poll. The
        // 10 ms limit there lets an idle loop notice stop_.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == requestAtom) {
                setExtents(e.xclient.window);
                ++requests_;
            } else if (e.type == MapRequest) {
                // The frame is set before the window is mapped, so it can be read as soon as the
                // window shows. A redirected window stays hidden until this map call.
                setExtents(e.xmaprequest.window);
                XMapWindow(d, e.xmaprequest.window);
            } else if (e.type == ConfigureRequest) {
                const XConfigureRequestEvent& r = e.xconfigurerequest;
                XWindowChanges wc{};
                // With the frame {4, 4, 24, 4}, a request for (100, 50) puts the window at (104,
                // 74), its size unchanged. value_mask passes on which fields count, so a pure
                // resize does not move the window.
                wc.x = r.x + frame_.left;
                wc.y = r.y + frame_.top;
                wc.width = r.width;
                wc.height = r.height;
                wc.border_width = r.border_width;
                wc.sibling = r.above;
                wc.stack_mode = r.detail;
                XConfigureWindow(d, r.window, static_cast<unsigned int>(r.value_mask), &wc);
            }
        }
        XFlush(d);
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 10);
    }
    // Properties on the root outlive the connection and would announce a manager that is gone.
    XDeleteProperty(d, root, checkAtom);
    XDeleteProperty(d, root, supportedAtom);
    XDestroyWindow(d, check);
    XCloseDisplay(d);
}

SilentSelectionOwner::SilentSelectionOwner(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    display_ = d;
    // Never mapped, it exists only to own the selection. Requests sent to it stay unread on this
    // connection, as nothing here takes events from it.
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    // XSetSelectionOwner reports no failure, so the server is asked who owns the clipboard now.
    owns_ = XGetSelectionOwner(d, clipboard) == w;
}

SilentSelectionOwner::~SilentSelectionOwner() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool AskForSelectionFromNoWindow(const std::string& display, const char* target) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const ::Window owner = XGetSelectionOwner(d, clipboard);
    if (owner != 0) {
        XEvent e{};
        e.xselectionrequest.type = SelectionRequest;
        e.xselectionrequest.owner = owner;
        // Ids of clients are handed out from the top of the range down;
        // this one is never used.
        e.xselectionrequest.requestor = 0x1FFFFFFF;
        e.xselectionrequest.selection = clipboard;
        e.xselectionrequest.target = XInternAtom(d, target, False);
        e.xselectionrequest.property = XInternAtom(d, "ANSWER", False);
        e.xselectionrequest.time = CurrentTime;
        XSendEvent(d, owner, False, NoEventMask, &e);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return owner != 0;
}

// Only direct children of the root are looked at, which suffices under FakeWindowManager, as it
// does not reparent. XQueryTree lists them from the bottom of the stack, so the lowest match wins.
std::optional<TopLevel> FindTopLevel(const std::string& display, int32_t width, int32_t height) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    std::optional<TopLevel> found;
    ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, children[i], &a) || a.width != width || a.height != height) continue;
            int x = 0, y = 0;
            ::Window child = 0;
            XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
            found = TopLevel{uint64_t(children[i]), x, y, a.width, a.height, a.map_state == IsViewable};
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

std::vector<uint32_t> WindowPixels(const std::string& display, uint64_t window, int32_t width, int32_t height) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    std::vector<uint32_t> pixels;
    // The rectangle must lie within a viewable window; otherwise the server answers with an error,
    // the image is null and the result stays empty.
    if (XImage* image = XGetImage(d, ::Window(window), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
        pixels.resize(size_t(width) * size_t(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // A 24-bit TrueColor server: the masks are 0xFF0000, 0xFF00, 0xFF.
                pixels[size_t(y) * size_t(width) + size_t(x)] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return pixels;
}

bool WarpPointer(const std::string& display, int32_t x, int32_t y) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // As a device's motion (through the XTEST extension), which is what
    // clients that follow raw input see; a plain warp is not.
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    // Loaded once and kept for later calls; without the library or the function, the plain warp
    // below is used.
    static void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    const auto fake = xtst ? reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
    if (fake)
        fake(d, DefaultScreen(d), x, y, 0);
    else
        XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

}  // namespace pex::test
