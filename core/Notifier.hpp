#pragma once
// The window-request mailbox (engine slot 18). Message boxes and the common
// dialogs must run on the window thread, while the application runs on the
// main thread: the main thread stores a request's parameters in the message
// box or dialog component, posts the request's kind and polls for the result;
// the window thread serves one request per turn of its loop.

#include <cstdint>

#include "core/Engine.hpp"
#include "core/Optional.hpp"

namespace pex {

enum class WindowRequestKind : int32_t {
    None = 0,
    MessageBox = 1,
    OpenFile = 2,
    SaveFile = 3,
    ChooseColor = 4,
    SelectFolder = 5,
    ChooseFont = 6,
};

class IPexilNotifier : public IPexilComponent {
public:
    static IPexilNotifier* Create();
    // Main thread: posts a request (its parameters are already stored).
    virtual void post(WindowRequestKind kind) = 0;
    // Window thread: the pending request's kind, None when nothing waits.
    virtual WindowRequestKind getRequest() = 0;
    // Window thread: ends the pending request with its result.
    virtual void complete(int32_t result) = 0;
    // Main thread: the result once the request is complete, empty before.
    virtual Optional<int32_t> getResult() = 0;
};

// The mailbox itself lives in three process-wide words; the component has no
// data of its own.
class CNotifier final : public IPexilNotifier {
public:
    void post(WindowRequestKind kind) override;
    WindowRequestKind getRequest() override;
    void complete(int32_t result) override;
    Optional<int32_t> getResult() override;
};

// Window thread, once per turn: runs the pending request, if any, and
// completes it (the message box's answer, 0 for the dialogs and for kinds
// nobody knows).
void ServiceWindowRequest();

// Main thread: posts `kind` and waits for its completion, looking every 25 ms;
// returns the result. Called on the window thread it serves the request at once.
int32_t RunWindowRequest(WindowRequestKind kind);

namespace NotifierSeam {
// Called by post() at the instant its request has become visible, before
// post() goes on: a test answers there as the fastest window thread would.
// Null (the default) calls nothing.
void SetOnRequestVisible(void (*hook)());
}  // namespace NotifierSeam

}  // namespace pex
