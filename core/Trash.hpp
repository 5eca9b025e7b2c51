#pragma once
// The user's trash can, after the freedesktop.org trash layout: a trashed
// entry moves to Trash/files and a Trash/info/<name>.trashinfo file records
// where it came from and when, so a file manager can put it back.
//
// The home trash lives in $XDG_DATA_HOME/Trash (else ~/.local/share/Trash).
// An entry on another file system goes to $topdir/.Trash-<uid> of its own
// mount, since a rename cannot cross file systems.

#include <string>

namespace pex::Trash {

// Moves the file, link or directory tree at `absolutePath` (UTF-8, absolute,
// no trailing "/") into the trash. False when nothing was moved.
bool MoveToTrash(const std::string& absolutePath);

}  // namespace pex::Trash
