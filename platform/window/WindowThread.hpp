#pragma once
// Work handed to the window thread (the process's first thread, which makes
// every SDL video and event call). The window thread runs queued work once per
// turn of its loop; between turns it sleeps until it is woken (see
// WaitForWindowMessages), so everything that hands it work wakes it.

#include <functional>

namespace pex::platform {

// Runs fn on the window thread and waits for it; runs it at once when called
// on the window thread itself, or when no window thread is running (tests).
void RunOnWindowThread(const std::function<void()>& fn);
// Queues fn for the window thread's next turn and returns at once.
void PostToWindowThread(std::function<void()> fn);
// Called by the window thread once per turn: runs what was queued.
void RunQueuedWindowWork();
// Whether work waits in the queue.
bool WindowWorkPending();
// Wakes the window thread from its wait for messages (any thread): called
// whenever something is handed to it.
void WakeWindowThread();
// The descriptor that becomes readable once the window thread is woken, and
// the reset of it (window thread, after waiting on it).
int WindowWakeHandle();
void ClearWindowWake();
// Marks the calling thread as the window thread (once, at start-up).
void SetWindowThread();
// No thread is the window thread any more (tests that played it).
void ClearWindowThread();
bool IsWindowThread();
// Forgets the window thread: RunOnWindowThread runs work at once again (for
// tests that play the window thread for a while).
void ClearWindowThread();

}  // namespace pex::platform
