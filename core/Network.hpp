#pragma once
// The network component (engine slot 15): this computer's local IPv4
// address, looked up once per process. Main thread.

#include <cstdint>

#include "core/Engine.hpp"
#include "core/Optional.hpp"

namespace pex {

class IPexilNetwork : public IPexilComponent {
public:
    static IPexilNetwork* Create();
    // The address (its four bytes in network order), empty when none was
    // found. The first call looks it up (and blocks meanwhile); a failed
    // lookup is not tried again.
    virtual Optional<uint32_t>& getLocalIPv4() = 0;
};

class CNetwork final : public IPexilNetwork {
public:
    Optional<uint32_t>& getLocalIPv4() override;

private:
    Optional<uint32_t> address_;
    bool failed_ = false;
    bool done_ = false;
};

// Test seam: the lookup behind getLocalIPv4 (see platform::LookupLocalIPv4);
// null restores the system's.
namespace NetworkSeam {
using Resolver = bool (*)(std::optional<uint32_t>& address);
void SetResolver(Resolver resolver);
}  // namespace NetworkSeam

}  // namespace pex
