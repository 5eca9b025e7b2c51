#pragma once
// The desktop's clipboard (the X CLIPBOARD selection) for what SDL cannot
// carry: images and file lists, each under one MIME target ("image/png",
// "text/uri-list"). SDL answers requests for its own windows itself, so this
// uses a connection of its own, opened on first use while SDL runs on X11.
//
// Window thread only. The connection's requests from other programs are
// answered by ServeSelection, which the window thread calls every turn and
// whenever the descriptor (SelectionDescriptor) becomes readable.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace pex::platform {

// Whether the desktop's selection can be used (SDL's video runs on X11 and
// our connection is open); opens the connection the first time.
bool SelectionAvailable();
// Whether we own the clipboard with data of our own (an image or file list).
bool SelectionOwned();
// Whether the clipboard's owner offers one of the targets (asked of it
// through its list of targets, within a bounded time).
bool SelectionOffers(std::initializer_list<const char*> targets);
// The clipboard's data for `target`; nothing when it holds none, the owner
// did not answer in time or the data is larger than we take.
std::optional<std::vector<uint8_t>> ReadSelection(const char* target);
// Takes the clipboard with the data under `target`; false when the server
// did not give it to us.
bool OwnSelection(const char* target, std::vector<uint8_t> data);
// Gives up the clipboard when we own it.
void DisownSelection();
// Answers what other programs asked of us; does nothing without a connection.
void ServeSelection();
// The connection's descriptor, -1 when none is open.
int SelectionDescriptor();
// Closes the connection (the data we owned goes with it).
void CloseSelection();

// The text/uri-list form of paths (UTF-8, absolute) and back: "file://"
// URIs with every byte but the unreserved ones and '/' percent-encoded.
std::string UriListFromPaths(const std::vector<std::string>& paths);
// Lines that are not local file URIs (comments, other schemes, other hosts)
// are skipped.
std::vector<std::string> PathsFromUriList(const std::string& list);

}  // namespace pex::platform
