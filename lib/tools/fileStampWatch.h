#pragma once
// The modification time of a file a thread asks for again and again (the
// template of every answer of the local interface), without a look at the
// file each time: each look walked the whole path in the kernel, a tenth
// of a small answer's time. The thread watches the file's folder and the
// folders above it, and looks at the file again only once something in
// them may have changed it: the file written, touched or replaced, or a
// folder of its path renamed, removed or given other rights. The kernel
// queues those changes before the call that makes them returns, so an
// answer begun after a change sees it, as it did with a look each time.
//
// Where the watch cannot tell (a path through a symbolic link, a file
// system of another machine, no watch to be had), every call looks at the
// file as FileCache::regularFileStamp does.

#include <cstdint>

#include "tools/path.h"

namespace tools {

// What FileCache::regularFileStamp gives for the path: false when it names
// no regular file.
bool watchedRegularFileStamp(const Path& path, int64_t& stamp);

}  // namespace tools
