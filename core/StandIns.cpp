// PLACEHOLDERS: see StandIns.hpp.
#include "core/StandIns.hpp"

namespace pex {

namespace {

class CCommandLine final : public IPexilCommandLine {
};

class CLogger final : public IPexilLogger {
};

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

class CWindow final : public IPexilWindow {
public:
    bool init() override { return true; }
    void show() override {}
    bool update() override { return true; }
    void destroy() override {}
};

class CNotifier final : public IPexilNotifier {
};

class CMessageBox final : public IPexilMessageBox {
};

class CClipboard final : public IPexilClipboard {
public:
    bool init() override { return true; }
};

class CDragdrop final : public IPexilDragdrop {
public:
    bool init() override { return true; }
};

class CDialog final : public IPexilDialog {
public:
    bool init() override { return true; }
};

class CIME final : public IPexilIME {
public:
    bool init() override { return true; }
};

class CInput final : public IPexilInput {
public:
    bool init() override { return true; }
    void update() override {}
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

IPexilCommandLine* IPexilCommandLine::Create() { return new CCommandLine(); }
IPexilLogger* IPexilLogger::Create() { return new CLogger(); }
IPexilSplash* IPexilSplash::Create() { return new CSplash(); }
IPexilFileMonitor* IPexilFileMonitor::Create() { return new CFileMonitor(); }
IPexilSIMD* IPexilSIMD::Create() { return new CSIMD(); }
IPexilInternet* IPexilInternet::Create() { return new CInternet(); }
IPexilNetwork* IPexilNetwork::Create() { return new CNetwork(); }
IPexilWindow* IPexilWindow::Create() { return new CWindow(); }
IPexilNotifier* IPexilNotifier::Create() { return new CNotifier(); }
IPexilMessageBox* IPexilMessageBox::Create() { return new CMessageBox(); }
IPexilClipboard* IPexilClipboard::Create() { return new CClipboard(); }
IPexilDragdrop* IPexilDragdrop::Create() { return new CDragdrop(); }
IPexilDialog* IPexilDialog::Create() { return new CDialog(); }
IPexilIME* IPexilIME::Create() { return new CIME(); }
IPexilInput* IPexilInput::Create() { return new CInput(); }
IPexilEffect* IPexilEffect::Create() { return new CEffect(); }
IPexilAsset* IPexilAsset::Create() { return new CAsset(); }
IPexilAddon* IPexilAddon::Create() { return new CAddon(); }

}  // namespace pex
