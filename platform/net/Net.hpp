#pragma once
// Network state and the desktop's URL launcher, for the internet and network
// components.

#include <cstdint>
#include <optional>
#include <string>

namespace pex::platform {

// Whether some network interface other than loopback is up, running and has
// an address.
bool HasNetworkConnection();

// This computer's IPv4 address (the four bytes in network order) by its host
// name. When the name resolves to a loopback address (as Debian's hosts file
// makes it), the first address of an interface that is up and not loopback
// is taken instead, when there is one. False when the host name could not be
// read or resolved; true with no address when it resolved to none.
bool LookupLocalIPv4(std::optional<uint32_t>& address);

// Hands the URL to the desktop's launcher (xdg-open, found on an absolute
// directory of PATH, started with the URL as its only argument; no shell).
// False when the launcher is missing or could not be started.
bool OpenURL(const std::string& url);

}  // namespace pex::platform
