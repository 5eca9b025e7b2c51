#pragma once
// The message-box component (engine slot 19): a modal box asked for by the
// main thread and shown by the window thread through the request mailbox.

#include <cstdint>

#include "core/Engine.hpp"
#include "core/String.hpp"

namespace pex {

class IPexilMessageBox : public IPexilComponent {
public:
    static IPexilMessageBox* Create();
    // Window thread: shows the stored box (no owner window); its answer.
    virtual int32_t run() = 0;
    // Main thread: stores the box, has the window thread show it and returns
    // the answer (0 when no box could be shown). `type` takes the Windows
    // message box flags.
    virtual int32_t show(const String& caption, const String& text, uint32_t type) = 0;
};

class CMessageBox final : public IPexilMessageBox {
public:
    int32_t run() override;
    int32_t show(const String& caption, const String& text, uint32_t type) override;

private:
    String caption_;
    String text_;
    uint32_t type_ = 0;
};

}  // namespace pex
