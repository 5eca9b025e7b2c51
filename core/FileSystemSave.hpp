#pragma once
// Saving a whole file so that a failure harms nothing that was there before.

#include <functional>

#include "core/IWriter.hpp"
#include "core/String.hpp"

namespace pex::FileSystem {

// Writes the file at `path` through `write`, which returns false when it
// failed. Links are followed to the file they finally name and stay links. A
// new or regular file is written in a private folder made beside it and
// renamed into place only when `write`, every byte and the close succeeded,
// so a failure leaves the old contents whole and removes only what this call
// made. Anything else (a device, a pipe) is written in place and never
// removed. Missing parent folders are created. Logs nothing: callers report
// failures in their own words.
bool SaveFile(const FilePath& path, const std::function<bool(IWriter&)>& write);

}  // namespace pex::FileSystem
