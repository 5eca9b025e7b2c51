/*
 * Carries one window request at a time to the window thread and brings an int32_t answer back, by
 * polling atomics instead of taking a lock. RunWindowRequest posts a kind and polls;
 * ServiceWindowRequest picks the kind up, runs the matching box or dialog and completes the
 * request. The pending word is the hand-over: post sets it last and complete clears it last. With
 * a single slot, a request must be completed before the next is posted.
 */
#include "core/Notifier.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Dialog.hpp"
#include "core/MessageBoxComponent.hpp"
#include "platform/window/WindowThread.hpp"

namespace pex {

namespace {
// The mailbox words; every change is an exchange.
std::atomic<int32_t> g_pending{0};
std::atomic<int32_t> g_kind{0};
std::atomic<int32_t> g_result{0};
std::atomic<void (*)()> g_onRequestVisible{nullptr};
}  // namespace

namespace NotifierSeam {
void SetOnRequestVisible(void (*hook)()) { g_onRequestVisible.store(hook); }
}  // namespace NotifierSeam

IPexilNotifier* IPexilNotifier::Create() { return new CNotifier(); }

void CNotifier::post(WindowRequestKind kind) {
    // The result is cleared before the request becomes visible: a window
    // thread that answers at once cannot have its answer overwritten.
    g_result.exchange(0);
    g_kind.exchange(int32_t(kind));
    g_pending.exchange(1);
    if (void (*hook)() = g_onRequestVisible.load()) hook();
    platform::WakeWindowThread();
}

WindowRequestKind CNotifier::getRequest() {
    return g_pending.load() == 1 ? WindowRequestKind(g_kind.load()) : WindowRequestKind::None;
}

void CNotifier::complete(int32_t result) {
    // Kind and result first, so a reader that sees pending 0 finds the result.
    g_kind.exchange(0);
    g_result.exchange(result);
    g_pending.exchange(0);
}

Optional<int32_t> CNotifier::getResult() {
    // Empty only while a request is pending: before the first post this returns the initial 0.
    if (g_pending.load() == 1) return none;
    return g_result.load();
}

void ServiceWindowRequest() {
    if (!PexilEngine::IsAlive(18)) return;
    IPexilNotifier* notifier = PexilEngine::GetNotifier();
    const WindowRequestKind kind = notifier->getRequest();
    if (kind == WindowRequestKind::None) return;
    int32_t result = 0;
    // Null when slot 22 is not alive; the dialog cases then do nothing and the request ends with
    // 0.
    IPexilDialog* dialog = PexilEngine::IsAlive(22) ? PexilEngine::GetDialog() : nullptr;
    switch (kind) {
        case WindowRequestKind::MessageBox:
            if (PexilEngine::IsAlive(19)) result = PexilEngine::GetMessageBox()->run();
            break;
        case WindowRequestKind::OpenFile:
            if (dialog) dialog->runOpenFile();
            break;
        case WindowRequestKind::SaveFile:
            if (dialog) dialog->runSaveFile();
            break;
        case WindowRequestKind::ChooseColor:
            if (dialog) dialog->runChooseColor();
            break;
        case WindowRequestKind::SelectFolder:
            if (dialog) dialog->runSelectFolder();
            break;
        case WindowRequestKind::ChooseFont:
            if (dialog) dialog->runChooseFont();
            break;
        default: break;
    }
    // Reached even when the component needed is not alive, because RunWindowRequest has no timeout
    // and would poll forever.
    notifier->complete(result);
}

int32_t RunWindowRequest(WindowRequestKind kind) {
    IPexilNotifier* notifier = PexilEngine::GetNotifier();
    notifier->post(kind);
    // The window thread cannot wait for itself.
    if (platform::IsWindowThread()) ServiceWindowRequest();
    for (;;) {
        // Tests for presence, not value, so an answer of 0 also ends the wait. A request served
        // just above is found on the first look, without sleeping.
        if (const Optional<int32_t> result = notifier->getResult()) return *result;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace pex
