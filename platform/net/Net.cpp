/*
 * Answers questions about the machine's network from its interface list and host name, and starts
 * the desktop's URL launcher as a child process. The two interface queries share one usability
 * test. Launcher pids stay in a mutex-guarded list, and each later launch attempt reaps those that
 * have ended.
 */
#include "platform/net/Net.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/process/ProgramPath.hpp"

extern char** environ;

namespace pex::platform {

namespace {

bool IsLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

bool InterfaceUsable(const ifaddrs* ifa) {
    // An interface without an address has a null ifa_addr, so this test must come before callers
    // read sa_family.
    return ifa->ifa_addr && (ifa->ifa_flags & IFF_UP) && (ifa->ifa_flags & IFF_RUNNING) &&
           !(ifa->ifa_flags & IFF_LOOPBACK);
}

std::optional<uint32_t> FirstInterfaceIPv4() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<uint32_t> found;
    for (const ifaddrs* ifa = list; ifa && !found; ifa = ifa->ifa_next) {
        if (InterfaceUsable(ifa) && ifa->ifa_addr->sa_family == AF_INET) {
            sockaddr_in in{};
            std::memcpy(&in, ifa->ifa_addr, sizeof in);
            found = in.sin_addr.s_addr;
        }
    }
    freeifaddrs(list);
    return found;
}

// Launchers started earlier; reaped once they have ended.
std::mutex g_childMutex;
std::vector<pid_t> g_children;

void ReapChildren() {
    // The caller holds g_childMutex. With WNOHANG, waitpid gives 0 while the child runs; its pid
    // or an error both drop the entry.
    std::erase_if(g_children, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

bool HasNetworkConnection() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (const ifaddrs* ifa = list; ifa && !connected; ifa = ifa->ifa_next)
        connected = InterfaceUsable(ifa) &&
                    (ifa->ifa_addr->sa_family == AF_INET || ifa->ifa_addr->sa_family == AF_INET6);
    freeifaddrs(list);
    return connected;
}

bool LookupLocalIPv4(std::optional<uint32_t>& address) {
    address.reset();
    char name[256] = {};
    // One byte is held back so that the name stays terminated even if it is truncated.
    if (gethostname(name, 255) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0) return false;
    for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, ai->ai_addr, sizeof in);
            address = in.sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(result);
    // Without a usable LAN interface the loopback address is kept and the call still succeeds.
    if (address && IsLoopback(*address))
        if (const auto lan = FirstInterfaceIPv4()) address = lan;
    return true;
}

bool OpenURL(const std::string& url) {
    // An embedded zero byte would cut the argument short when it is passed as a C string.
    if (url.empty() || url.find('\0') != std::string::npos) return false;
    const std::string program = FindProgram("xdg-open");
    if (program.empty()) return false;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The launcher inherits no descriptor of ours beyond the standard three.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string arg0 = "xdg-open", arg1 = url;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);

    // Reaping happens here, even when the spawn failed, because OpenURL never waits for a
    // launcher; an ended one remains a zombie until the next call gets this far.
    std::lock_guard lock(g_childMutex);
    ReapChildren();
    if (rc != 0) return false;
    g_children.push_back(pid);
    return true;
}

}  // namespace pex::platform
