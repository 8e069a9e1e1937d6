#pragma once
// A file mapped read-only into memory, or a named block of shared memory
// that several processes of the same user see.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/fileDescriptor.h"
#include "tools/path.h"

namespace win32tools {

class MappedFileView {
public:
    MappedFileView();
    // The form that maps an existing file at once (see open).
    explicit MappedFileView(const tools::Path& path);
    ~MappedFileView();
    MappedFileView(const MappedFileView&) = delete;
    MappedFileView& operator=(const MappedFileView&) = delete;

    // Maps the whole file read-only, replacing what the view held. An empty
    // file gives a null view of size 0. Raises 11230 when the file cannot be
    // opened, 11233 when its size cannot be read, 11232 when it cannot be
    // mapped.
    void open(const tools::Path& path);

    // A writable block of shared memory of size bytes under the name, opened
    // when it exists (it then keeps its larger size) and else made, readable
    // and writable by this user only. The first form fills it with a copy of
    // size bytes from data. An empty name gives a block of this process
    // alone. Raises 11231 when the block cannot be made, 11232 when it
    // cannot be mapped. A block stays until removeShared, as such blocks
    // outlive the processes that use them here.
    void createShared(const std::string& name, uint64_t size, const void* data);
    void createShared(const std::string& name, uint64_t size);
    // Removes the named block; views already mapped keep their memory.
    static bool removeShared(const std::string& name);

    void* view() const { return view_; }
    uint64_t size() const { return size_; }

    // Unmaps and closes; what a failure part-way left open goes too.
    void close();

private:
    // Maps length bytes of fd (or anonymous memory when fd is -1).
    void mapView(int fd, uint64_t length, bool writable);

    tools::FileDescriptor file_;  // the file, or the shared-memory object
    void* view_ = nullptr;        // owned mapping of mappedLength_ bytes
    uint64_t mappedLength_ = 0;
    uint64_t size_ = 0;
};

}  // namespace win32tools
