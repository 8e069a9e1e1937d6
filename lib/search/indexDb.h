#pragma once
// The deferred index update queue: the file "index.db" in the index folder,
// one row per update that arrived while the index's update window did not
// allow it, run later by a job or at the user's request. Every thread uses
// its own IndexDb, that is its own connection.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace archive {
class DatabaseConn;
}
namespace tools {
class FilePath;
}
namespace xsqlite {
class DatabaseConn;
}

namespace search {

class Index;

// The progress of a deferred run: the range of operations found at its
// start, the running one's position and its message.
class IndexProgress {
public:
    int32_t lower = 0;
    int32_t upper = 0;
    int32_t position = 0;
    std::string text;
};

// Returns false to ask the run to stop.
using ProgressCallback = bool (*)(const IndexProgress& progress, void* userData);

namespace internal {

enum DeferredOp : int16_t { OpAdd = 1, OpDelete = 2, OpDeleteForParent = 3 };

class IndexDb {
public:
    static constexpr const char* kCreateTableSql =
        "CREATE TABLE deferred_update_op(    update_op  SHORT ,    op_info    BLOB)";

    // Opens an existing file.
    explicit IndexDb(const tools::FilePath& path);
    explicit IndexDb(std::unique_ptr<xsqlite::DatabaseConn> conn);
    virtual ~IndexDb();
    IndexDb(const IndexDb&) = delete;
    IndexDb& operator=(const IndexDb&) = delete;

    // The file when it exists, else a new one.
    static std::unique_ptr<IndexDb> open(const tools::FilePath& path);
    // A new file; an existing one is an error.
    static std::unique_ptr<IndexDb> create(const tools::FilePath& path);

    virtual void queueAdd(const std::set<uint32_t>& itemIds, uint32_t parentId);
    virtual void queueDelete(const std::set<uint32_t>& itemIds);
    virtual void queueDeleteForParent(uint32_t parentId);
    int32_t countDeferredUpdateOps();
    // The item ids of every queued add.
    void getQueuedAddIds(std::set<uint32_t>& itemIds);

    virtual int32_t executeAll(Index& index, archive::DatabaseConn* archive, ProgressCallback callback, void* userData);
    virtual int32_t executeQueuedOps(Index& index, archive::DatabaseConn* archive, bool inBatch,
                                     IndexProgress& progress, ProgressCallback callback, void* userData);
    virtual bool executeAddOp(Index& index, archive::DatabaseConn* archive, const std::vector<uint8_t>& opInfo,
                              bool inBatch, IndexProgress& progress, ProgressCallback callback, void* userData);
    virtual bool executeDeleteOp(Index& index, const std::vector<uint8_t>& opInfo, bool inBatch,
                                 IndexProgress& progress, ProgressCallback callback, void* userData);
    virtual bool executeDeleteForParentOp(Index& index, const std::vector<uint8_t>& opInfo, bool inBatch,
                                          IndexProgress& progress, ProgressCallback callback, void* userData);

    xsqlite::DatabaseConn& connection() { return *conn_; }

    // The op_info bytes of the three operations.
    static std::vector<uint8_t> encodeAdd(const std::set<uint32_t>& itemIds, uint32_t parentId);
    static std::vector<uint8_t> encodeIds(const std::set<uint32_t>& itemIds);
    static std::vector<uint8_t> encodeParent(uint32_t parentId);

private:
    void queue(DeferredOp op, const std::vector<uint8_t>& info);

    std::unique_ptr<xsqlite::DatabaseConn> conn_;
};

}  // namespace internal
}  // namespace search
