#pragma once
// What the process sets up before anything else runs: its standard streams
// and its signals. SIGTERM, SIGINT and SIGHUP ask the program to stop: their
// handler only records the signal (and closes a message box that is up), and
// the window thread acts on it. SIGPIPE and SIGXFSZ are ignored, so a write to
// a closed pipe or past the file size limit fails with its error instead of
// ending the process.

namespace pex::platform {

// First thing in the process, before any library starts (the program calls it
// from its pre-initialisation; RunEngine calls it too, and later calls do
// nothing):
// - each of descriptors 0, 1 and 2 that is closed is opened on /dev/null, so
//   no file or connection opened later takes the place of a standard stream;
// - SIGPIPE and SIGXFSZ are ignored;
// - the stop handlers are installed (SIGHUP stays ignored when the program was
//   started ignoring it, as under nohup).
// Only calls that are safe before the C library's own start-up are made here.
void PrepareProcess();

// The stop signal recorded since it was last taken, 0 when none; taking it
// clears it. A signal's handler is reset when it runs, so a second one of the
// same kind ends the process at once (for a run that no longer reaches the
// place that takes it).
int TakeStopSignal();
// The recorded stop signal, left in place.
int PendingStopSignal();

// While it lives, each child that the constructing thread forks (a box
// program started for a message box, or the processes a library forks to show
// its box) is tied to the run: it gets a process group of its own, the system
// kills it when that thread ends (so a program that dies leaves no box
// behind), and a stop signal kills its group at once. A stop signal that came
// before the fork ends the child before it shows anything. The children come
// one after another (each is waited for before the next), on one thread.
class StopEndsForkedChild {
public:
    StopEndsForkedChild();
    ~StopEndsForkedChild();
    StopEndsForkedChild(const StopEndsForkedChild&) = delete;
    StopEndsForkedChild& operator=(const StopEndsForkedChild&) = delete;

    // Call once the child has ended (its exit status taken or not): a later
    // stop signal no longer reaches its process group.
    void childEnded();
};

}  // namespace pex::platform
