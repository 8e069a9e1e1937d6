#pragma once
// Questions about what a path names on disk. None of them throws: a path the
// system cannot even look up (empty, too long, with a NUL inside) simply
// names nothing.

#include "tools/path.h"

namespace tools {

// True when stat succeeds and the item is not a folder.
bool fileExists(const Path& path);

// True when the item is a folder; trailing '/' are ignored ('/' stays '/').
bool dirExists(const Path& path);

// True when the path names a folder, or names nothing and ends with '/'.
// Used to reject a folder where a file is asked for.
bool isFolderPath(const Path& path);

// The file of a module loaded with dlopen, or of the program itself when
// handle is null; empty when the system cannot tell.
FilePath getModuleFilePath(void* handle = nullptr);

}  // namespace tools
