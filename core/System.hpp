#pragma once
// The system component: starts the components in their fixed order, runs one
// engine frame per System::Update, and decides when the application ends
// (the exit events).

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/Engine.hpp"

namespace pex {

// Exit events, merged into one process-wide word.
enum ExitEvent : int32_t {
    CloseButton = 0x01,
    EscapeKey = 0x02,
    LeftClick = 0x04,
    RightClick = 0x08,
    Unfocus = 0x10,
    AnyKey = 0x20,
    ExitRequested = 0x10000000,
};

class IPexilSystem : public IPexilComponent {
public:
    static IPexilSystem* Create();
    virtual bool init() = 0;
    virtual void exit() = 0;
    virtual bool update(bool unused) = 0;
    virtual void reportEvent(int32_t events) = 0;
    virtual void setExitEvent(int32_t mask) = 0;
    virtual int32_t getLastExitEvent() const = 0;
    virtual void shutdown() = 0;
    virtual uint32_t getFrameCount() const = 0;
};

class CSystem final : public IPexilSystem {
public:
    ~CSystem() override;
    bool init() override;
    void exit() override;
    bool update(bool unused) override;
    void reportEvent(int32_t events) override;
    void setExitEvent(int32_t mask) override { exitMask_ = mask; }
    int32_t getLastExitEvent() const override { return lastExitEvent_; }
    void shutdown() override;
    uint32_t getFrameCount() const override { return frameCount_; }

    // The exit check of one frame: true when the application must end.
    bool checkExit();

private:
    int32_t exitMask_ = CloseButton | EscapeKey;
    int32_t lastExitEvent_ = 0;
    uint32_t frameCount_ = 0;
    int32_t state_ = 0;
};

// The process-wide exit-event word.
extern std::atomic<int32_t> g_exitEventWord;

// Public functions over the system component.
namespace System {
// One engine frame; false tells the application to leave its loop.
bool Update();
// Sleeps that many milliseconds (a negative value counts as 0).
void Sleep(int32_t milliseconds);
// Ends the application at the next frame.
void Exit();
}  // namespace System

namespace SystemSeam {
// Called on the frame's thread with the frame's number just before the frame
// samples its input: a scripted run hands the window thread its key events
// in step with the frames there. Set while no frame runs; null removes it.
void SetBeforeInputSample(std::function<void(uint32_t frame)> hook);
// Called by the exit check between its read of the event word and its
// clearing of what it read: a test reports an event there, as another
// thread may at that instant. Null (the default) calls nothing.
void SetDuringExitCheck(void (*hook)());
}  // namespace SystemSeam

}  // namespace pex
