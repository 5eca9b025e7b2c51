/*
 * Looks up the local IPv4 address on first use and caches the outcome, failure included, so the
 * lookup runs once. A resolver set through NetworkSeam replaces the platform lookup.
 */
#include "core/Network.hpp"

#include <atomic>

#include "platform/net/Net.hpp"

namespace pex {

namespace {
std::atomic<NetworkSeam::Resolver> g_resolver{nullptr};
}  // namespace

IPexilNetwork* IPexilNetwork::Create() { return new CNetwork(); }

Optional<uint32_t>& CNetwork::getLocalIPv4() {
    if (done_ || failed_) return address_;
    std::optional<uint32_t> found;
    const auto resolver = g_resolver.load();
    if (resolver ? resolver(found) : platform::LookupLocalIPv4(found)) {
        // A lookup can succeed without finding an address, and that also counts as done.
        if (found) address_ = *found;
        done_ = true;
    } else {
        address_.reset();
        failed_ = true;
    }
    return address_;
}

namespace NetworkSeam {
void SetResolver(Resolver resolver) { g_resolver = resolver; }
}  // namespace NetworkSeam

}  // namespace pex
