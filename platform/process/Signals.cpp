#include "platform/process/Signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

namespace pex::platform {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The recorded stop signal and the forked child a stop signal ends. The page
// is shared with that child: the child stores its pid and then reads the
// signal, the handler stores the signal and then reads the pid, so at least
// one of the two sees the other and the child never outlives a stop.
struct SignalShare {
    std::atomic<int> signal{0};   // the recorded stop signal, 0 when none
    std::atomic<pid_t> child{0};  // the child tied to the run, 0 when none
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// Used until the shared page is mapped (and should mapping it ever fail).
constinit SignalShare g_localShare;
constinit std::atomic<SignalShare*> g_share{&g_localShare};
constinit std::atomic<bool> g_prepared{false};

// The program's pid while a fork is tied to the run; the child compares it
// with its parent to learn whether the program ended before the tie held.
pid_t g_tyingParent = 0;
// Set on the thread whose forks are tied to the run; a child inherits this
// thread's copy.
thread_local bool t_tieForks = false;

void OnStopSignal(int signal) {
    const int savedErrno = errno;
    SignalShare* share = g_share.load();
    share->signal.store(signal);
    const pid_t child = share->child.load();
    if (child > 0) kill(-child, SIGKILL);
    errno = savedErrno;
}

// In the new child (only calls that are safe after a fork).
void AfterForkInChild() {
    if (!t_tieForks) return;
    t_tieForks = false;
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != g_tyingParent) _exit(1);  // the program already ended
    SignalShare* share = g_share.load();
    share->child.store(getpid());
    if (share->signal.load() != 0) _exit(1);  // a stop came before the tie held
}

void OpenClosedStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace

void PrepareProcess() {
    if (g_prepared.exchange(true)) return;
    OpenClosedStandardStreams();

    void* page = mmap(nullptr, sizeof(SignalShare), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) g_share.store(new (page) SignalShare());

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : kStopSignals) {
        struct sigaction previous {};
        if (signal == SIGHUP && sigaction(SIGHUP, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;  // started to outlive its terminal (nohup)
        sigaction(signal, &stop, nullptr);
    }
}

int TakeStopSignal() { return g_share.load()->signal.exchange(0); }

int PendingStopSignal() { return g_share.load()->signal.load(); }

StopEndsForkedChild::StopEndsForkedChild() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, AfterForkInChild); });
    g_tyingParent = getpid();
    g_share.load()->child.store(0);
    t_tieForks = true;
}

StopEndsForkedChild::~StopEndsForkedChild() {
    t_tieForks = false;
    childEnded();
}

void StopEndsForkedChild::childEnded() { g_share.load()->child.store(0); }

}  // namespace pex::platform
