#pragma once
// PLACEHOLDERS: minimal stand-ins for the engine core components that are not built yet.
// Each interface carries only the operations the engine already calls, and each
// stand-in succeeds and does nothing. When a component is built, its interface
// moves to its own header and its stand-in is removed from here.

#include "core/Engine.hpp"

namespace pex {

namespace platform {
struct DropFiles;
}

class IPexilSplash : public IPexilComponent {
public:
    static IPexilSplash* Create();
    virtual void start() = 0;
    virtual void close() = 0;
};

class IPexilFileMonitor : public IPexilComponent {
public:
    static IPexilFileMonitor* Create();
    virtual bool init() = 0;
    virtual void update() = 0;
};

class IPexilSIMD : public IPexilComponent {
public:
    static IPexilSIMD* Create();
    virtual bool init() = 0;
};

class IPexilInternet : public IPexilComponent {
public:
    static IPexilInternet* Create();
};

class IPexilNetwork : public IPexilComponent {
public:
    static IPexilNetwork* Create();
};

class IPexilClipboard : public IPexilComponent {
public:
    static IPexilClipboard* Create();
    virtual bool init() = 0;
};

class IPexilDragdrop : public IPexilComponent {
public:
    static IPexilDragdrop* Create();
    virtual bool init() = 0;
    // Window thread: files were dropped on the main window.
    virtual void onDropFiles(const platform::DropFiles* drop) = 0;
};

class IPexilEffect : public IPexilComponent {
public:
    static IPexilEffect* Create();
    virtual bool init() = 0;
};

class IPexilAsset : public IPexilComponent {
public:
    static IPexilAsset* Create();
    virtual void update() = 0;
};

class IPexilAddon : public IPexilComponent {
public:
    static IPexilAddon* Create();
    virtual bool update() = 0;
};

}  // namespace pex
