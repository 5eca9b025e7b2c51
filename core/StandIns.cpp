// PLACEHOLDERS: see StandIns.hpp.
#include "core/StandIns.hpp"

namespace pex {

namespace {

class CSplash final : public IPexilSplash {
public:
    void start() override {}
    void close() override {}
};

class CFileMonitor final : public IPexilFileMonitor {
public:
    bool init() override { return true; }
    void update() override {}
};

class CSIMD final : public IPexilSIMD {
public:
    bool init() override { return true; }
};

class CInternet final : public IPexilInternet {
};

class CNetwork final : public IPexilNetwork {
};

class CClipboard final : public IPexilClipboard {
public:
    bool init() override { return true; }
};

class CDragdrop final : public IPexilDragdrop {
public:
    bool init() override { return true; }
    void onDropFiles(const platform::DropFiles*) override {}
};

class CEffect final : public IPexilEffect {
public:
    bool init() override { return true; }
};

class CAsset final : public IPexilAsset {
public:
    void update() override {}
};

class CAddon final : public IPexilAddon {
public:
    bool update() override { return true; }
};

}  // namespace

IPexilSplash* IPexilSplash::Create() { return new CSplash(); }
IPexilFileMonitor* IPexilFileMonitor::Create() { return new CFileMonitor(); }
IPexilSIMD* IPexilSIMD::Create() { return new CSIMD(); }
IPexilInternet* IPexilInternet::Create() { return new CInternet(); }
IPexilNetwork* IPexilNetwork::Create() { return new CNetwork(); }
IPexilClipboard* IPexilClipboard::Create() { return new CClipboard(); }
IPexilDragdrop* IPexilDragdrop::Create() { return new CDragdrop(); }
IPexilEffect* IPexilEffect::Create() { return new CEffect(); }
IPexilAsset* IPexilAsset::Create() { return new CAsset(); }
IPexilAddon* IPexilAddon::Create() { return new CAddon(); }

}  // namespace pex
