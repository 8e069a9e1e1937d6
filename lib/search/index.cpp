/*
 * Keeps the full text index of the archive's items: opens, creates, checks and repairs it, adds
 * and deletes items, and runs queries. Calls on an open index go through callEngine, which holds
 * the engine lock shared and turns a damage error into a report, while repairIfDamaged takes that
 * lock alone to swap the handle. Item adds and deletes first ask the updates window and then run,
 * are queued in a second database for executeDeferredUpdates, or are dropped. Queries rank in the
 * engine first and then have their rows checked against the archive and the results filter, at
 * once or page by page. Successful adds and deletes drop the cached results.
 */
#include "search/index.h"

#include "archive/databaseConn.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "misc/stringHelpers.h"
#include "platform/threadId.h"
#include "search/istring.h"
#include "search/query.h"
#include "search/registries.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "tools/timeIntervals.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <mutex>

namespace search {

namespace {

// The process-wide stop words: one buffer of NUL-terminated words and the
// pointers to their starts.
std::wstring& stopWordBuffer() {
    // The stop word pointers point into this buffer, so the two change together, and only in
    // loadStopWords.
    static std::wstring buffer;
    return buffer;
}
std::vector<const wchar_t*>& stopWordPointers() {
    static std::vector<const wchar_t*> pointers;
    return pointers;
}

// Not owned here: whoever installs a filter keeps it alive while queries run. Each query loads the
// pointer once and uses that same filter to parse, apply and destroy its criteria.
std::atomic<ISearchResultsFilter*> resultsFilter{nullptr};

std::mutex archivePathLock;
tools::FilePath& archivePath() {
    static tools::FilePath path;
    return path;
}

// Null for an empty list. The array is the vector's own storage, so it is good only until the stop
// words are loaded again.
const wchar_t* const* stopWordArray() { return stopWordPointers().empty() ? nullptr : stopWordPointers().data(); }
int32_t stopWordCount() { return static_cast<int32_t>(stopWordPointers().size()); }

void stripHtmlSafety(std::string& text) {
    if (indexSettings().disableIndexAddItemsHtmlSafety) return;
    tools::removeBlocks(text, "<![CDATA[", "]]>");
    tools::removeBlocks(text, "<!--", "-->");
}

// Accepts plain decimal digits up to 4294967295. A null or empty text, a sign, a blank or a larger
// number gives false and leaves value as it was. The range is tested after each digit, so v can't
// overflow on a long text either.
bool parseUnsigned(const char* text, uint32_t& value) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// A look at the stop event is a system call: loops over the hits take one
// every so many hits.
constexpr int32_t kStopCheckRows = 256;

// Throws a plain RuntimeError and not the module's Exception, so a handler for search::Exception
// does not catch a stopped search.
void checkStop() {
    if (internal::isSearchStopping()) throw RuntimeError(internal::istring(12221));
}

// Lines that start with optional blanks and '#' are emptied.
void removeCommentLines(std::string& text) {
    std::string out;
    size_t start = 0;
    // The line break of an emptied line stays: "a\n#b\nc" becomes "a\n\nc". At the last line end
    // is the text's size, so start moves one past it and the loop ends, also when the text ends in
    // a line break.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        const size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first == std::string_view::npos || line[first] != '#') out.append(line);
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    text.swap(out);
}

// A query text that names an existing file is replaced by the file's content; any other text, or a
// file that can't be opened, comes back unchanged.
std::string readQueryFile(const std::string& text) {
    tools::FilePath path(text);
    // With any engine setting but 1, a file of the same name with the extension .fts5 is
    // preferred, so one query can be kept in two syntaxes.
    if (indexSettings().searchImpl != 1) {
        tools::FilePath fts5(path.withExtension(".fts5"));
        if (tools::fileExists(fts5)) path = fts5;
    }
    if (!tools::fileExists(path)) return text;
    std::ifstream in(path.str(), std::ios::binary);
    if (!in) return text;
    std::string collected;
    std::string line;
    while (std::getline(in, line)) {
        misc::trim(line);
        // A byte order mark can only stand before the first text, and would otherwise become part
        // of the first search term. A line that held nothing else is then skipped as empty.
        if (collected.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (line.empty()) continue;
        // The lines are joined by blanks into one query: "cats" and "dogs" on two lines give "cats
        // dogs". The blank after the last one is trimmed below.
        collected += line + " ";
    }
    misc::trim(collected);
    XLOG(internal::externalFileQueryStringsGroup)
        << "EXTERNAL FILE QUERY STRING: " << path.str() << "\n  " << collected << std::endl;
    return collected;
}

// Called after the engine has taken a change. Called before it, a search running meanwhile could
// put old results back into the cache.
void invalidateCachedResults() { SearchResultsCache::instance().invalidate(); }

// True when the record was made, false when something of its name is
// there already. The creation is exclusive, which fails on any name that
// is there, a link too (dangling or not): a link planted at the name is
// never followed, and nothing outside the folder is made or written.
bool createOpenRecord(const tools::FilePath& path) {
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // Nothing is written into the record: that it exists is all that counts. The file is closed on
    // return, after errno has been looked at.
    std::unique_ptr<std::FILE, FileCloser> record(std::fopen(path.str().c_str(), "wx"));
    // A folder that takes no new file (read-only) has no record to leave
    // behind either: such a start is taken as clean.
    return record || errno != EEXIST;
}

}  // namespace

PerformanceLogger::PerformanceLogger(const std::string& label)
    : CPerformanceLogger(&internal::searchPerformanceGroup, "INDEX PERFORMANCE (" + label + ")") {}

// ---- Process-wide

void Index::setSearchImpl(internal::SearchImpl* engine) { internal::setInstalledEngine(engine); }

void Index::setResultsFilter(ISearchResultsFilter* filter) { resultsFilter = filter; }
ISearchResultsFilter* Index::getResultsFilter() { return resultsFilter.load(); }

// The path is read by defaultArchive, under the same lock, for queries that bring no archive of
// their own.
void Index::setArchivePath(const tools::FilePath& path) {
    std::lock_guard<std::mutex> lock(archivePathLock);
    archivePath() = path;
}

bool Index::isIndexPresent(const tools::DirPath& folder) { return internal::requireEngine().isIndexPresent(folder); }

void Index::unlockIndex(const tools::DirPath& folder) { internal::requireEngine().unlockIndex(folder); }

tools::FilePath Index::getIndexDbPath(const tools::DirPath& folder) {
    // The name is appended without a separator, so the folder's text has to end in one.
    return tools::FilePath(folder.str() + "index.db");
}

tools::FilePath Index::getOpenRecordPath(const tools::DirPath& folder) {
    return tools::FilePath(folder.str() + "index.open");
}

void Index::deleteIndexFiles(const tools::DirPath& folder) {
    // Only the files an index consists of: the folder setting may name a
    // folder that holds other things too.
    deleteEngineFiles(folder);
    // The suffixes are the companion files SQLite keeps beside a database. A journal left behind
    // could be applied to a new database of the same name.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        tools::deleteFile(tools::FilePath(folder.str() + "index.db" + suffix), false);
    }
    tools::deleteFile(getOpenRecordPath(folder), false);
}

// Removes the engine's files but leaves the queue and the open record, which is what
// repairIfDamaged needs while the index object lives on. No engine is asked, so the files go
// whichever engine is installed.
void Index::deleteEngineFiles(const tools::DirPath& folder) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        tools::deleteFile(tools::FilePath(folder.str() + "search.db" + suffix), false);
    }
    tools::deleteFiles(folder, "segments*", false);
}

// Works in three steps: open what is there; if that fails, check it and delete it when damaged;
// then open again, or create when nothing is left. The caller gets an open index or an exception,
// never null.
std::unique_ptr<Index> Index::openIndex(config::Store* store, const tools::DirPath& folder) {
    internal::SearchImpl& engine = internal::requireEngine();
    // An index that is there opens unchecked: the check reads every page,
    // which the start would wait for, and the maintenance that follows the
    // start makes it on its own thread (repairIfDamaged) before it fills
    // the index. Damage met before that is reported and repaired as during
    // use. Only an index that does not open is checked here, and made anew
    // when damaged.
    if (engine.isIndexPresent(folder)) {
        try {
            engine.unlockIndex(folder);
            return std::make_unique<Index>(folder, store);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't open the search index: " << e.what() << std::endl;
        }
    }
    // Becomes true only when the check ran and found no damage. A check that threw leaves it
    // false, so that the maintenance still makes its own.
    bool checked = false;
    if (engine.isIndexPresent(folder)) {
        bool damaged = false;
        try {
            damaged = engine.isIndexDamaged(folder, false);
            checked = !damaged;
        } catch (const std::exception& e) {
            // A check that could not look (a lock held elsewhere) leaves
            // the index as it is; the open below has its say.
            XLOG_ALWAYS() << "Can't check the search index: " << e.what() << std::endl;
        }
        if (damaged) {
            // Its queue goes too: the rebuild from the archive covers every
            // add it held, and the deletes it held have nothing to remove.
            XLOG_ALWAYS() << "The search index is damaged and is made anew: {" << folder.str() << "}" << std::endl;
            deleteIndexFiles(folder);
        }
    }
    bool created = false;
    // Asked anew, since the step above may have deleted the index.
    if (engine.isIndexPresent(folder)) {
        engine.unlockIndex(folder);
    } else {
        try {
            tools::createDirectories(folder);
            createIndex(folder, store);
        } catch (...) {
            // A creation that broke off may leave some of the files, which the next start would
            // take for an index. They go, and the error is passed on.
            deleteIndexFiles(folder);
            throw;
        }
        created = true;
    }
    auto index = std::make_unique<Index>(folder, store);
    // A new index knows nothing of the archive there may be.
    if (created) index->requestRebuild();
    // Tells the first repairIfDamaged that it can leave out its ordinary check: the index was just
    // checked or has just been made.
    index->checkedAtOpen_ = checked || created;
    return index;
}

// Makes the engine's index and an empty queue next to it, and refuses when an index is there
// already. It opens nothing: that is the constructor's part.
void Index::createIndex(const tools::DirPath& folder, config::Store* store) {
    internal::SearchImpl& engine = internal::requireEngine();
    if (engine.isIndexPresent(folder)) throw Exception(internal::istring(12202));
    engine.createIndex(folder, stopWordArray(), stopWordCount(), store);
    const tools::FilePath queuePath = getIndexDbPath(folder);
    // A queue without its index is left from an earlier one. Its operations belong to that index
    // and must not run against the new one.
    if (tools::fileExists(queuePath)) {
        tools::deleteFile(queuePath, true);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            tools::deleteFile(tools::FilePath(queuePath.str() + suffix), false);
        }
    }
    internal::IndexDb::create(queuePath);
}

// Reads one word per line in UTF-8, trimmed and in lower case. Empty lines and lines starting with
// #, an apostrophe or // are skipped. A file that can't be opened throws before the present list
// is touched. The engine gets the list when an index is created or opened, so load the words
// before that.
void Index::loadStopWords(const tools::FilePath& path) {
    std::ifstream in(path.str(), std::ios::binary);
    if (!in) throw Exception(internal::istring(12206));
    std::wstring buffer;
    std::string line;
    while (std::getline(in, line)) {
        std::wstring word = misc::utf8ToWide(line);
        size_t first = 0;
        while (first < word.size() && std::iswspace(word[first])) ++first;
        size_t last = word.size();
        while (last > first && std::iswspace(word[last - 1])) --last;
        word = word.substr(first, last - first);
        if (word.empty() || word[0] == L'#' || word[0] == L'\'' || word.compare(0, 2, L"//") == 0) continue;
        for (wchar_t c : word) buffer += static_cast<wchar_t>(std::towlower(c));
        buffer += L'\0';
    }
    // The pointers are taken only now that the buffer is in its final place, since appending or
    // swapping can move the characters. Pointers from an earlier getStopWords are no longer valid
    // after this.
    stopWordBuffer().swap(buffer);
    std::vector<const wchar_t*>& pointers = stopWordPointers();
    pointers.clear();
    const std::wstring& words = stopWordBuffer();
    // Each word ends in NUL, so find always succeeds and the next word starts one further. For
    // "a\0the\0" the starts are 0 and 2, and the loop ends at 6, the buffer's size.
    for (size_t p = 0; p < words.size(); p = words.find(L'\0', p) + 1) pointers.push_back(words.data() + p);
}

const std::vector<const wchar_t*>& Index::getStopWords() { return stopWordPointers(); }

// Puts a backslash before each character that has a meaning in the query syntax, so "a+b" becomes
// "a\+b". The backslash is in the list itself, so a text escaped twice is not the same as one
// escaped once.
std::string Index::escapeSpecialChars(const std::string& text) {
    static const std::string special = ":?*[]{}~^!+-|&()\\\"";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// ---- The object

Index::Index(const tools::DirPath& folder, config::Store* store) : folder_(folder), store_(store) {
    internal::SearchImpl& engine = internal::requireEngine();
    // The constructor never creates an index: openIndex does that first, and a direct caller must
    // have one there.
    if (!engine.isIndexPresent(folder_)) throw Exception(internal::istring(12201));
    handle_ = engine.openIndex(folder_, stopWordArray(), stopWordCount(), store_);
    // Made only after the engine has opened the index, so a failed open leaves no new record
    // behind. A record that is there already means that the last run did not get to remove it.
    thoroughCheckPending_ = !createOpenRecord(getOpenRecordPath(folder_));
    if (thoroughCheckPending_) {
        XLOG_ALWAYS() << "The search index was not closed by the last run; it gets the full check: {" << folder_.str()
                      << "}" << std::endl;
    }
}

Index::~Index() {
    bool closed = true;
    // The handle is 0 when a repair closed the old index and did not get as far as opening the new
    // one; there is nothing to close then.
    if (handle_ != 0) {
        if (internal::SearchImpl* engine = internal::installedEngine()) {
            // An exception leaving a destructor would end the process, so a failed close is logged
            // and remembered for the record below.
            try {
                engine->closeIndex(handle_.load());
            } catch (const std::exception& e) {
                closed = false;
                XLOG_ALWAYS() << "Closing the search index failed: " << e.what() << std::endl;
            }
        }
    }
    // A close that failed may have left the files half written: the next
    // start checks them whole.
    if (closed) tools::deleteFile(getOpenRecordPath(folder_), false);
    std::lock_guard<std::mutex> lock(mapLock_);
    connections_.clear();
}

Index::UpdatesWindowType Index::getUpdatesWindowType() const {
    CThreadSafetyExSharedLock lock(&windowLock_);
    return windowType_;
}

void Index::setDeferredRunListener(DeferredRunListener listener, void* context) {
    // No lock guards these two fields, so the listener is to be set before another thread runs
    // deferred updates.
    listener_ = listener;
    listenerContext_ = context;
}

// ---- Damage and repair

void Index::setDamageListener(DamageListener listener, void* context) {
    // reportDamage calls the listener with this lock held. Once this returns, the old listener is
    // no longer running and won't be called again; a listener must not set a new one from inside
    // its own call, which would deadlock.
    std::lock_guard<std::mutex> lock(damageListenerLock_);
    damageListener_ = listener;
    damageListenerContext_ = context;
}

// The way to the open index for the other methods. The shared lock lets calls run side by side and
// keeps a repair from closing the handle under them, so the handle is read only once the lock is
// held. Damage errors reach the caller as an Exception after the report; other errors pass through
// unchanged.
template <class Call>
void Index::callEngine(Call&& call) {
    std::shared_lock<std::shared_mutex> lock(engineLock_);
    try {
        call(internal::requireEngine(), handle_.load());
    } catch (const std::exception& e) {
        if (!internal::isIndexDamageError(e)) throw;
        // Released before the report, because a listener that repairs at once takes this lock
        // exclusively and would wait for its own thread.
        lock.unlock();
        reportDamage(e);
        throw Exception(internal::istring(12253));
    }
}

void Index::reportDamage(const std::exception& e) {
    // Only the first error logs and calls the listener. Later ones return here until a repair
    // clears the flag, so many failing calls make one report.
    if (damaged_.exchange(true)) return;
    XLOG_ALWAYS() << "The search index is damaged: " << e.what() << std::endl;
    std::lock_guard<std::mutex> lock(damageListenerLock_);
    if (damageListener_) damageListener_(damageListenerContext_);
}

// Returns true when the index was made anew. Known damage goes straight to the repair; otherwise
// the engine checks the files first, thoroughly if asked to or if the last run did not close the
// index. An exception from the check leaves the pending full check in place.
bool Index::repairIfDamaged(bool thorough) {
    internal::SearchImpl& engine = internal::requireEngine();
    // Taken only once the full check has answered: one that could not
    // look (a lock held elsewhere) is made by the next maintenance.
    const bool pending = thoroughCheckPending_.load();
    if (pending) thorough = true;
    // The exchange uses up the result of the check at the start, so it saves one check at most. A
    // thorough request is made in any case, even right after the start.
    const bool justChecked = checkedAtOpen_.exchange(false) && !thorough;
    if (!damaged_ && (justChecked || !engine.isIndexDamaged(folder_, thorough))) {
        if (pending) thoroughCheckPending_ = false;
        return false;
    }
    XLOG_ALWAYS() << "Making the damaged search index anew: {" << folder_.str() << "}" << std::endl;
    {
        // Waits for running engine calls to end and holds new ones back until the new handle is
        // there.
        std::unique_lock<std::shared_mutex> lock(engineLock_);
        // The handle is set to 0 as it is handed over, so if a later step throws, the destructor
        // does not close the same handle again.
        if (handle_ != 0) engine.closeIndex(handle_.exchange(0));
        // The queue is a database of its own, and other threads hold their
        // connections to it: it stays, and what it holds still runs.
        deleteEngineFiles(folder_);
        engine.createIndex(folder_, stopWordArray(), stopWordCount(), store_);
        handle_ = engine.openIndex(folder_, stopWordArray(), stopWordCount(), store_);
        damaged_ = false;
        thoroughCheckPending_ = false;
    }
    // The new index is empty, so its content has to come from the archive again, and results
    // cached from the old one no longer fit it.
    requestRebuild();
    invalidateCachedResults();
    return true;
}

// Reads and clears the request in one step, so of several callers only one gets true and does the
// rebuild.
bool Index::takeRebuildRequest() { return rebuildRequested_.exchange(false); }

// Returns whether the engine could tell; itemId has a meaning only when it did. Damage throws, as
// in every call through callEngine.
bool Index::getHighestItemId(uint32_t parentId, uint32_t& itemId) {
    bool known = false;
    callEngine([&](internal::SearchImpl& engine, int32_t handle) {
        known = engine.getHighestItemId(handle, parentId, itemId);
    });
    return known;
}

std::string Index::prepareTitle(archive::Item& item) {
    std::string title = item.plainTitleOnce();
    // An item without a title is indexed under its URL. This is decided before the stripping, so a
    // title that consists of nothing but removed blocks ends up empty and does not fall back.
    if (title.empty()) title = item.getUrl();
    stripHtmlSafety(title);
    return title;
}

std::string Index::prepareDescription(archive::Item& item) {
    std::string description = item.plainTextSummaryOnce();
    stripHtmlSafety(description);
    return description;
}

// False means that the caller has nothing to do now: the add was either queued or refused. Only
// the ids and the parent go into the queue, not the texts, so a queued add has to get its items
// from elsewhere when it runs.
template <class Items, class IdOf>
bool Index::allowsAdd(uint32_t parentId, const Items& items, IdOf idOf) {
    // The usual window lets everything through: a set of the ids for it
    // was a tree node made and freed for every item added.
    if (getUpdatesWindowType() == UpdatesImmediate) return true;
    AddRequest request;
    request.parentId = parentId;
    for (const auto& item : items) request.itemIds.insert(idOf(item));
    // This reads the window again, so a window changed since the test above is judged by its new
    // state.
    return isUpdateAllowedNow(internal::OpAdd, &request);
}

// A write from any thread but the span's owner is counted while it runs,
// so that an owner about to open or keep a span sees it, and the owner of
// an open span is told at once.
class Index::OtherWriter {
public:
    explicit OtherWriter(Index& index) : index_(index) {
        const uint32_t owner = index.spanThread_.load();
        // The owner's own adds are what the span is made of; counting them would make it give way
        // to itself.
        if (owner != 0 && owner == platform::currentThreadId()) return;
        counted_ = true;
        // Counted before the listener is called, so an owner that looks at the count when told
        // already finds this writer.
        ++index.otherWriters_;
        if (owner == 0) return;
        // The listener runs under this lock, on the writer's thread. It must not write to the
        // index or replace itself from there, since both can need the same lock.
        std::lock_guard<std::mutex> lock(index.spanListenerLock_);
        if (index.spanWantedListener_) index.spanWantedListener_();
    }
    ~OtherWriter() {
        // Goes by what the constructor did and not by the present owner, who may have changed
        // meanwhile; the count would drift otherwise.
        if (counted_) --index_.otherWriters_;
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

private:
    Index& index_;
    bool counted_ = false;
};

// Adds the items now if the updates window allows it. The methods ending in Now don't ask the
// window.
void Index::addItems(const std::vector<archive::Item*>& items, uint32_t parentId, int32_t immediate) {
    if (items.empty()) return;
    if (allowsAdd(parentId, items, [](const archive::Item* item) { return item->getItemId(); }))
        addItemsNow(items, parentId, immediate);
}

// The window is asked for each batch, so some may be queued while others go on. Those allowed
// share one engine call, and with none left the call below returns without reaching the engine.
void Index::addItemBatches(const std::vector<ItemBatch>& batches, int32_t immediate) {
    std::vector<ItemBatch> allowed;
    for (const ItemBatch& batch : batches) {
        if (!batch.items || batch.items->empty()) continue;
        if (allowsAdd(batch.parentId, *batch.items, [](const archive::Item* item) { return item->getItemId(); }))
            allowed.push_back(batch);
    }
    addItemsToEngine(allowed, immediate);
}

// Turns the items into documents of C strings and hands them to the engine in one call. The window
// is not asked here: the callers have done that or mean to pass it by.
void Index::addItemsToEngine(const std::vector<ItemBatch>& batches, int32_t immediate) {
    size_t count = 0;
    for (const ItemBatch& batch : batches) count += batch.items ? batch.items->size() : 0;
    if (count == 0) return;
    PerformanceLogger logger("Add items (" + std::to_string(count) + ")");
    tools::ElapsedTimeStatTimer timer(&internal::addItemsStat, &internal::searchIndexStatsGroup);
    // The texts the documents point into, until the engine call returns;
    // reserved whole, so that no string moves while pointed into.
    std::vector<std::string> pool;
    // One string for each batch's parent and three for each item: two batches with five items in
    // all reserve 2 + 5 * 3 = 17. A further text per item must be added to this sum, or the pool
    // grows and the pointers taken so far dangle.
    pool.reserve(batches.size() + count * 3);
    std::vector<internal::IndexDocument> documents;
    documents.reserve(count);
    for (const ItemBatch& batch : batches) {
        if (!batch.items) continue;
        pool.push_back(std::to_string(batch.parentId));
        const char* parent = pool.back().c_str();
        for (archive::Item* item : *batch.items) {
            pool.push_back(std::to_string(item->getItemId()));
            const char* itemId = pool.back().c_str();
            pool.push_back(prepareDescription(*item));
            const char* description = pool.back().c_str();
            pool.push_back(prepareTitle(*item));
            const char* title = pool.back().c_str();
            documents.push_back({parent, itemId, description, title, item->getUrl().c_str(), item->getTimeCreated()});
        }
    }
    // Counted only after the texts are ready, so the owner of an open span is not asked to make
    // way while this thread is still preparing them.
    OtherWriter writer(*this);
    callEngine([&](internal::SearchImpl& engine, int32_t handle) {
        engine.addDocuments(handle, documents.data(), static_cast<int32_t>(documents.size()), immediate);
    });
    invalidateCachedResults();
}

// Copies what the index needs out of the item, with the texts already stripped. addPreparedBatches
// then works from these copies alone and no longer touches the item.
Index::PreparedItem Index::prepareItem(archive::Item& item) {
    PreparedItem prepared;
    prepared.itemId = item.getItemId();
    prepared.timeCreated = item.getTimeCreated();
    prepared.url = item.getUrl();
    prepared.title = prepareTitle(item);
    prepared.description = prepareDescription(item);
    return prepared;
}

void Index::addPreparedItems(const std::vector<PreparedItem>& items, uint32_t parentId, int32_t immediate) {
    // The temporary batch list holds a pointer to the caller's items and lives until the call
    // returns, which is long enough, as nothing is kept after it.
    addPreparedBatches({{parentId, &items}}, immediate);
}

// Like addItemBatches, but the documents point straight into the prepared items, so the caller
// must leave the batches and their items unchanged until this returns. Only the ids are turned
// into text here.
void Index::addPreparedBatches(const std::vector<PreparedBatch>& batches, int32_t immediate) {
    size_t count = 0;
    std::vector<const PreparedBatch*> allowed;
    for (const PreparedBatch& batch : batches) {
        if (!batch.items || batch.items->empty()) continue;
        if (!allowsAdd(batch.parentId, *batch.items, [](const PreparedItem& item) { return item.itemId; })) continue;
        // Only a pointer into the caller's list is kept, and count covers just the allowed
        // batches, so it is exact for the reserves below.
        allowed.push_back(&batch);
        count += batch.items->size();
    }
    if (count == 0) return;
    PerformanceLogger logger("Add items (" + std::to_string(count) + ")");
    tools::ElapsedTimeStatTimer timer(&internal::addItemsStat, &internal::searchIndexStatsGroup);
    // The texts the documents point into, until the engine call returns.
    std::vector<std::string> parents;
    // Both reserves are needed for more than speed: short strings hold their characters inside
    // themselves, so a growing vector would move the texts the documents point to.
    parents.reserve(allowed.size());
    std::vector<std::string> ids;
    ids.reserve(count);
    std::vector<internal::IndexDocument> documents;
    documents.reserve(count);
    for (const PreparedBatch* batch : allowed) {
        parents.push_back(std::to_string(batch->parentId));
        for (const PreparedItem& item : *batch->items) {
            ids.push_back(std::to_string(item.itemId));
            documents.push_back({parents.back().c_str(), ids.back().c_str(), item.description.c_str(),
                                 item.title.c_str(), item.url.c_str(), item.timeCreated});
        }
    }
    OtherWriter writer(*this);
    callEngine([&](internal::SearchImpl& engine, int32_t handle) {
        engine.addDocuments(handle, documents.data(), static_cast<int32_t>(documents.size()), immediate);
    });
    invalidateCachedResults();
}

void Index::addItemsNow(const std::vector<archive::Item*>& items, uint32_t parentId, int32_t immediate) {
    addItemsToEngine({{parentId, &items}}, immediate);
}

// Deletes now, or leaves the ids in the queue when the window says so; with updates disabled
// nothing is deleted and nothing kept.
void Index::deleteItems(const ItemIdSet& itemIds) {
    if (itemIds.empty()) return;
    if (isUpdateAllowedNow(internal::OpDelete, &itemIds)) deleteItemsNow(itemIds, 1);
}

void Index::deleteItemsNow(const ItemIdSet& itemIds, int32_t immediate) {
    if (itemIds.empty()) return;
    PerformanceLogger logger("Delete items (" + std::to_string(itemIds.size()) + ")");
    tools::ElapsedTimeStatTimer timer(&internal::deleteItemsStat, &internal::searchIndexStatsGroup);
    // The engine takes an array and a count, and a set has no storage in one piece.
    const std::vector<uint32_t> ids(itemIds.begin(), itemIds.end());
    OtherWriter writer(*this);
    callEngine([&](internal::SearchImpl& engine, int32_t handle) {
        engine.deleteItems(handle, ids.data(), static_cast<int32_t>(ids.size()), immediate);
    });
    invalidateCachedResults();
}

void Index::deleteItemsForParent(uint32_t parentId) {
    // The address of the parameter is enough, as the queue call reads the value before it returns.
    if (isUpdateAllowedNow(internal::OpDeleteForParent, &parentId)) deleteItemsForParentNow(parentId, 1);
}

void Index::deleteItemsForParentNow(uint32_t parentId, int32_t immediate) {
    PerformanceLogger logger("Delete items for parent");
    tools::ElapsedTimeStatTimer timer(&internal::deleteItemsForParentStat, &internal::searchIndexStatsGroup);
    OtherWriter writer(*this);
    callEngine([&](internal::SearchImpl& engine, int32_t handle) {
        engine.deleteItemsForParentId(handle, parentId, immediate);
    });
    invalidateCachedResults();
}

// Does not ask the updates window, so everything is deleted even while updates are deferred or
// disabled.
void Index::deleteAllItems() { deleteAllItemsNow(1); }

void Index::deleteAllItemsNow(int32_t immediate) {
    PerformanceLogger logger("Delete all items");
    tools::ElapsedTimeStatTimer timer(&internal::deleteAllItemsStat, &internal::searchIndexStatsGroup);
    OtherWriter writer(*this);
    callEngine([&](internal::SearchImpl& engine, int32_t handle) { engine.deleteAllItems(handle, immediate); });
    invalidateCachedResults();
}

void Index::setBulkFill(bool on) {
    // Switching the bulk fill counts as a write, so the owner of an open span is told about it as
    // about an add.
    OtherWriter writer(*this);
    callEngine([&](internal::SearchImpl& engine, int32_t handle) { engine.setBulkFill(handle, on); });
}

void Index::setAddSpan(bool on) {
    // The owner is known before its first add takes the write lock.
    if (on) spanThread_ = platform::currentThreadId();
    try {
        callEngine([&](internal::SearchImpl& engine, int32_t handle) { engine.setAddSpan(handle, on); });
    } catch (...) {
        // A failed call, on or off, leaves no owner. A thread id left here would keep that
        // thread's later writes from being counted.
        spanThread_ = 0;
        throw;
    }
    // The owner stays known until the engine has ended the span, so its writes are not counted as
    // foreign before that.
    if (!on) spanThread_ = 0;
}

void Index::setAddSpanWantedListener(std::function<void()> listener) {
    // This is the lock OtherWriter calls the listener under, so once this returns the old listener
    // is no longer running. An empty function takes the listener off.
    std::lock_guard<std::mutex> lock(spanListenerLock_);
    spanWantedListener_ = std::move(listener);
}

// Not counted as another writer, unlike setBulkFill, so this call does not ask a span's owner to
// make way.
void Index::commitBulkFill() {
    callEngine([&](internal::SearchImpl& engine, int32_t handle) { engine.commitBulkFill(handle); });
}

bool Index::bulkFillKept() {
    bool kept = true;
    callEngine([&](internal::SearchImpl& engine, int32_t handle) { kept = engine.bulkFillKept(handle); });
    return kept;
}

void Index::optimize() {
    PerformanceLogger logger("Optimize index");
    tools::ElapsedTimeStatTimer timer(&internal::optimizeIndexStat, &internal::searchIndexStatsGroup);
    callEngine([&](internal::SearchImpl& engine, int32_t handle) { engine.optimizeIndex(handle); });
}

// The intervals are copied, so the caller's object may go away. The interval type without
// intervals has no active time, and every update is then queued.
void Index::setUpdatesWindow(UpdatesWindowType type, const tools::TimeIntervals* intervals) {
    CThreadSafetyExLock lock(&windowLock_);
    windowType_ = type;
    intervals_.reset();
    if (type == UpdatesInIntervals && intervals) intervals_ = std::make_unique<tools::TimeIntervals>(*intervals);
}

// True means that the caller does the update now. Otherwise it has been queued (deferred, or
// outside the intervals) or dropped (disabled, or an unknown type), and the caller can't tell
// which.
bool Index::isUpdateAllowedNow(internal::DeferredOp op, const void* argument) {
    bool allowed = false;
    bool queue = false;
    {
        CThreadSafetyExSharedLock lock(&windowLock_);
        switch (windowType_) {
            case UpdatesImmediate:
                allowed = true;
                break;
            case UpdatesDisabled:
                break;
            case UpdatesInIntervals:
                if (intervals_ && intervals_->isActiveNow()) {
                    allowed = true;
                } else {
                    queue = true;
                }
                break;
            case UpdatesDeferred:
                queue = true;
                break;
            default:
                break;
        }
    }
    // Queued only after the window lock is released, so that a slow write to the queue's database
    // does not hold up other threads asking for the window.
    if (queue) queueDeferredUpdate(op, argument);
    return allowed;
}

// The operation decides what the untyped argument points to: an AddRequest for an add, an
// ItemIdSet for a delete and a uint32_t for a parent. A caller that pairs them differently gets
// garbage, as nothing here can check it.
void Index::queueDeferredUpdate(internal::DeferredOp op, const void* argument) {
    internal::IndexDb& queue = getIndexDb();
    switch (op) {
        case internal::OpAdd: {
            const auto* request = static_cast<const AddRequest*>(argument);
            queue.queueAdd(request->itemIds, request->parentId);
            break;
        }
        case internal::OpDelete:
            queue.queueDelete(*static_cast<const ItemIdSet*>(argument));
            break;
        case internal::OpDeleteForParent:
            queue.queueDeleteForParent(*static_cast<const uint32_t*>(argument));
            break;
        default:
            break;
    }
}

int32_t Index::executeDeferredUpdates(archive::DatabaseConn* archive, ProgressCallback callback, void* userData) {
    const int32_t executed = getIndexDb().executeAll(*this, archive, callback, userData);
    // The listener is called on this thread, after the run, and for any result but 0.
    if (executed != 0 && listener_) listener_(listenerContext_);
    return executed;
}

// Each thread gets a connection of its own, opened at its first use and kept until the index is
// destroyed. The reference stays good after the lock is released, because the map owns the
// connection by pointer and entries are removed only in the destructor.
internal::IndexDb& Index::getIndexDb() {
    std::lock_guard<std::mutex> lock(mapLock_);
    const uint32_t thread = platform::currentThreadId();
    auto found = connections_.find(thread);
    if (found != connections_.end()) return *found->second;
    auto db = internal::IndexDb::open(getIndexDbPath(folder_));
    internal::IndexDb& result = *db;
    connections_.emplace(thread, std::move(db));
    return result;
}

int32_t Index::countDeferredUpdates() { return getIndexDb().countDeferredUpdateOps(); }

// ---- Queries

std::string Index::engineQueryText(const Query& query, std::vector<const char*>& fields,
                                   ISearchResultsFilter* filter, SearchCriteria*& criteria) {
    const IndexSettings& settings = indexSettings();
    std::string text = query.getQueryString();
    // Comes before the escaping, which would put backslashes into the file's name.
    if (settings.allowExternalFileQueryStrings) text = readQueryFile(text);
    if (settings.searchImpl == 1 && query.getEscapeSpecialChars()) text = escapeSpecialChars(text);
    // The filter takes its criteria out of the text.
    criteria = filter ? filter->parseCriteria(text) : nullptr;
    if (text.find('\n') != std::string::npos) removeCommentLines(text);
    // The engines take C strings: a NUL would end the query early.
    std::replace(text.begin(), text.end(), '\0', ' ');
    // The fields to search follow the query's locations, content before title. A query that names
    // neither can't be run.
    fields.clear();
    if (query.getSearchLocations() & Query::kLocationContent) fields.push_back(internal::kFieldDescription);
    if (query.getSearchLocations() & Query::kLocationTitle) fields.push_back(internal::kFieldTitle);
    if (fields.empty()) {
        // The caller has no handle on the criteria yet when this throws, so they have to be
        // released here.
        if (filter && criteria) filter->destroy(criteria);
        throw Exception(internal::istring(12203));
    }
    return text;
}

std::unique_ptr<SearchResultList> Index::executeQuery(const Query& query, uint32_t parentId, int32_t queryKind,
                                                      uint32_t maxResults, float minScore,
                                                      const std::string& highlightBegin,
                                                      const std::string& highlightEnd, archive::DatabaseConn* archive,
                                                      int32_t order) {
    return runQuery(query, parentId, queryKind, maxResults, minScore, highlightBegin, highlightEnd, archive, order,
                    true);
}

std::unique_ptr<SearchResultList> Index::executeRankedQuery(const Query& query, uint32_t parentId, int32_t queryKind,
                                                            uint32_t maxResults, float minScore, size_t checkedRows) {
    // No archive is passed, so runQuery takes the default one. Only the first checkedRows rows are
    // checked now; checkResults does more when a page needs them.
    return runQuery(query, parentId, queryKind, maxResults, minScore, std::string(), std::string(), nullptr,
                    internal::OrderRanked, false, checkedRows);
}

// Returns a copy of the list with at least the first checkedRows rows checked, or null when the
// given list will do. With 20 rows checked, 50 wanted and 30 in the list, the target is min(50,
// 30) = 30, so there is work to do.
std::unique_ptr<SearchResultList> Index::checkResults(const Query& query, const SearchResultList& results,
                                                      size_t checkedRows) {
    if (results.getCheckedCount() >= std::min(checkedRows, results.getCount())) return nullptr;
    checkStop();
    std::vector<const char*> fields;
    ISearchResultsFilter* filter = resultsFilter.load();
    SearchCriteria* parsed = nullptr;
    // The text is not used here. The call is made for the criteria, which the filter needs again
    // for the new rows.
    engineQueryText(query, fields, filter, parsed);
    const SearchCriteriaHandle criteria(filter, parsed);
    // The given list is const and may be in use elsewhere, so the rows are dropped from a copy.
    std::unique_ptr<SearchResultList> list = results.clone();
    checkRows(*list, checkedRows, defaultArchive(), filter, criteria.get());
    return list;
}

archive::DatabaseConn* Index::defaultArchive() {
    std::lock_guard<std::mutex> lock(archivePathLock);
    // Null when no path was set: rows are then not compared with an archive at all.
    return archivePath().isEmpty() ? nullptr : archive2::getArchiveDb(archivePath());
}

void Index::checkRows(SearchResultList& list, size_t checkedRows, archive::DatabaseConn* archive,
                      ISearchResultsFilter* filter, const SearchCriteria* criteria) {
    // Rows that are dropped move the later ones up, so one pass may end with too few checked. With
    // 20 wanted and 3 dropped, 17 are left and the next pass takes rows 17 to 19, until enough are
    // checked or the list is used up.
    while (list.getCheckedCount() < std::min(checkedRows, list.getCount())) {
        const size_t from = list.getCheckedCount();
        const size_t end = std::min(checkedRows, list.getCount());
        std::vector<SearchResult> rows;
        rows.reserve(end - from);
        for (size_t i = from; i < end; ++i) rows.push_back(list.getResult(i));
        // Every row's id once, ascending, for the lookups.
        std::vector<uint32_t> ids;
        ids.reserve(rows.size());
        // The same item may stand in several rows; the lookups need its id just once.
        for (const SearchResult& r : rows) ids.push_back(r.itemId);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        const auto byId = [](const auto& entry, uint32_t id) { return entry.first < id; };

        // The parents the ranking left out come with the archive's check
        // of the rows, from the item's own row; without an archive, from
        // the index, where a row it no longer holds has none and goes.
        std::vector<std::pair<uint32_t, std::string>> urls;
        std::vector<uint32_t> urlParents;
        // A negative parent marks a row that came from the ranking with its id alone.
        const bool unreadParents =
            std::any_of(rows.begin(), rows.end(), [](const SearchResult& r) { return r.localChannelId < 0; });
        if (archive) {
            // The parents are asked for only when some row lacks one; their list then runs
            // parallel to urls.
            archive->getItemUrls(ids, urls, internal::searchStopEvent(), unreadParents ? &urlParents : nullptr);
        } else if (unreadParents) {
            std::vector<uint32_t> unread;
            for (const SearchResult& r : rows)
                if (r.localChannelId < 0) unread.push_back(r.itemId);
            std::sort(unread.begin(), unread.end());
            unread.erase(std::unique(unread.begin(), unread.end()), unread.end());
            std::vector<std::pair<uint32_t, uint32_t>> parents;
            bool read = false;
            callEngine([&](internal::SearchImpl& engine, int32_t handle) {
                read = engine.readParentIds(handle, unread, parents);
            });
            // When the engine did not read the parents, the rows stay as they are with their
            // negative mark. Only after a real answer does a missing parent mean that the item is
            // gone.
            if (read) {
                std::sort(parents.begin(), parents.end());
                for (SearchResult& r : rows) {
                    if (r.localChannelId >= 0) continue;
                    const auto parent = std::lower_bound(parents.begin(), parents.end(), r.itemId, byId);
                    if (parent != parents.end() && parent->first == r.itemId)
                        r.localChannelId = static_cast<int32_t>(parent->second);
                }
                rows.erase(std::remove_if(rows.begin(), rows.end(),
                                          [](const SearchResult& r) { return r.localChannelId < 0; }),
                           rows.end());
            }
        }

        std::vector<SearchResult> kept;
        kept.reserve(rows.size());
        int32_t n = 0;
        for (SearchResult& r : rows) {
            const std::string* url = nullptr;
            if (archive) {
                // The binary search relies on urls being in ascending order of their ids.
                const auto found = std::lower_bound(urls.begin(), urls.end(), r.itemId, byId);
                // An item the archive no longer has drops out of the results here, even if the
                // index still finds it.
                if (found == urls.end() || found->first != r.itemId) continue;
                url = &found->second;
                // The sizes differ when no parents were asked for or not all came back; the
                // positions would not match then, and the row keeps its mark.
                if (r.localChannelId < 0 && urlParents.size() == urls.size())
                    r.localChannelId = static_cast<int32_t>(urlParents[static_cast<size_t>(found - urls.begin())]);
            }
            if (filter) {
                // Tests the stop at rows 0, 256, 512 and so on of each pass.
                if (n++ % kStopCheckRows == 0) checkStop();
                if (!filter->acceptItem(criteria, r, url ? *url : std::string())) continue;
            }
            kept.push_back(r);
        }
        // end refers to the list before this pass: the rows up to it are replaced by those kept.
        list.keepChecked(end, std::move(kept));
    }
}

// Makes highlights for count rows from first on, after the ranking is done, so that only the rows
// a page shows cost the work. Returns null when the engine made none.
std::unique_ptr<HighlightedFields> Index::highlightResults(const Query& query, const SearchResultList& results,
                                                           size_t first, size_t count,
                                                           const std::string& highlightBegin,
                                                           const std::string& highlightEnd, uint32_t parentId) {
    checkStop();
    std::vector<const char*> fields;
    ISearchResultsFilter* filter = resultsFilter.load();
    SearchCriteria* parsed = nullptr;
    // The text as the query had it, its criteria taken out.
    const std::string text = engineQueryText(query, fields, filter, parsed);
    const SearchCriteriaHandle criteria(filter, parsed);
    internal::QueryParams params;
    params.queryText = text.c_str();
    params.fields = fields.data();
    params.fieldCount = static_cast<int32_t>(fields.size());
    // The list's total counts the matches of its parent and time window
    // alone, the highlights' match runs over every parent and time: the
    // total tells the engine how many matches it meets only without them.
    if (parentId == 0 &&
        (query.getWindowType() == Query::WindowNone || indexSettings().forceUnlimitedSearchQueryTimestamps))
        params.knownMatches = static_cast<int64_t>(std::min<uint64_t>(results.getTotal(), INT64_MAX));
    std::vector<uint32_t> ids;
    // Subtracting first instead of adding count to it can't overflow, even with a huge count. A
    // first beyond the end gives no ids.
    for (size_t i = first; i < results.getCount() && i - first < count; ++i) ids.push_back(results.getResult(i).itemId);
    auto highlights = std::make_unique<HighlightedFields>();
    bool made = false;
    callEngine([&](internal::SearchImpl& engine, int32_t handle) {
        made = engine.highlightItems(handle, params, ids, highlightBegin, highlightEnd, *highlights);
    });
    if (!made) return nullptr;
    return highlights;
}

// Runs the query in the engine, turns the raw rows into results, has the first checkedRows of them
// checked, and asks the engine again with a higher limit if too many were dropped. With highlights
// every row is checked, without them just as many as asked for.
std::unique_ptr<SearchResultList> Index::runQuery(const Query& query, uint32_t parentId, int32_t queryKind,
                                                  uint32_t maxResults, float minScore,
                                                  const std::string& highlightBegin, const std::string& highlightEnd,
                                                  archive::DatabaseConn* archive, int32_t order, bool withHighlights,
                                                  size_t checkedRows) {
    PerformanceLogger logger("Execute query");
    tools::ElapsedTimeStatTimer timer(&internal::executeQueryStat, &internal::searchIndexStatsGroup);
    checkStop();
    std::vector<const char*> fields;
    ISearchResultsFilter* filter = resultsFilter.load();
    SearchCriteria* parsed = nullptr;
    const std::string text = engineQueryText(query, fields, filter, parsed);
    const SearchCriteriaHandle criteria(filter, parsed);

    if (!archive) archive = defaultArchive();

    // params holds plain pointers, so this string, the query text and the fields must live until
    // the last engine call of the loop.
    const std::string parentText = std::to_string(parentId);
    internal::QueryParams params;
    params.queryText = text.c_str();
    params.fields = fields.data();
    params.fieldCount = static_cast<int32_t>(fields.size());
    if (!indexSettings().forceUnlimitedSearchQueryTimestamps) {
        params.windowStart = query.getWindowStart();
        params.windowEnd = query.getWindowEnd();
    }
    // Parent 0 stands for a search over all parents.
    params.parentId = parentId > 0 ? parentText.c_str() : nullptr;
    params.minScore = minScore;
    params.order = order;
    // Rows past those checked now are checked when a page shows them:
    // their parents too are read then.
    params.idsOnly = !withHighlights && checkedRows < maxResults;
    // The rows checked now are the ones a page shows next: their
    // highlights come from what the ranking saw of them.
    constexpr size_t kMaxKeptInstances = 200;
    if (params.idsOnly) params.keepInstances = static_cast<int32_t>(std::min(checkedRows, kMaxKeptInstances));
    // Asking the engine for the wanted rows only keeps highlighting and
    // the archive check to them; hits of items that left the archive make
    // it ask again for more.
    int32_t engineLimit = static_cast<int32_t>(std::min<uint32_t>(maxResults, 0x7FFFFFFF));
    if (withHighlights) checkedRows = SIZE_MAX;
    // The rows that must be there after the check, or the engine is asked
    // for more.
    const size_t needed = std::min<size_t>(maxResults, checkedRows);

    // Each round starts over with a new list and new highlights; nothing is carried over from the
    // round before but the limit.
    while (true) {
        params.maxResults = engineLimit;
        // Stays -1 when the engine does not tell the number of matches.
        int64_t matches = -1;
        params.matchCount = &matches;
        auto highlights = withHighlights ? std::make_unique<HighlightedFields>() : nullptr;
        internal::RawSearchResult* raw = nullptr;
        int32_t count = 0;
        // Owns the raw rows and the texts they point to, so these can be read only until the reset
        // below.
        std::unique_ptr<internal::QueryResultsHolder> holder;
        callEngine([&](internal::SearchImpl&, int32_t handle) {
            internal::SearchImpl::runQuery(handle, params, queryKind, raw, count, holder, highlightBegin, highlightEnd,
                                           highlights.get());
        });

        PerformanceLogger prepareLogger("Prepare search results (" + std::to_string(count) + ")");
        tools::ElapsedTimeStatTimer prepareTimer(&internal::prepareSearchResultsStat, &internal::searchIndexStatsGroup);
        auto list = std::make_unique<SearchResultList>();
        list->setCheckedCount(0);
        for (int32_t i = 0; i < count; ++i) {
            if (i % kStopCheckRows == 0) checkStop();
            SearchResult r;
            // An id that is no number ends the whole query with an error; the row is not just
            // skipped.
            if (!parseUnsigned(raw[i].itemId, r.itemId)) {
                throw Exception(internal::istring(12204).format(raw[i].itemId));
            }
            uint32_t parent = 0;
            if (params.idsOnly && raw[i].parentId[0] == '\0') {
                r.localChannelId = -1;  // read when the row is checked
            } else if (!parseUnsigned(raw[i].parentId, parent)) {
                throw Exception(internal::istring(12205).format(raw[i].parentId));
            } else {
                r.localChannelId = static_cast<int32_t>(parent);
            }
            r.score = raw[i].score;
            list->addResult(r);
        }
        // Everything needed has been copied into the list, so the engine's results are released
        // before the checks, which may take a while.
        holder.reset();
        const size_t ranked = list->getCount();
        checkRows(*list, checkedRows, archive, filter, criteria.get());
        const size_t dropped = ranked - list->getCount();
        // Asking again makes sense only if rows were dropped, too few are left, and the engine
        // filled its limit and so may have more. With 50 wanted, 50 found and 3 dropped, 47 remain
        // and the next limit is 200. The upper bound keeps the multiplication in range: 0x1FFFFFFE
        // * 4 is 0x7FFFFFF8, which still fits.
        if (engineLimit > 0 && dropped > 0 && count == engineLimit && list->getCount() < needed &&
            engineLimit < 0x1FFFFFFF) {
            engineLimit *= 4;
            continue;
        }
        // A list of the best rows knows how many there are in all, less
        // the rows dropped on the way (an estimate beyond its own rows);
        // one cut to the rows asked for knows how many it held.
        const uint64_t total = matches >= 0 && static_cast<uint64_t>(matches) > ranked
                                   ? std::max<uint64_t>(list->getCount(), static_cast<uint64_t>(matches) - dropped)
                                   : list->getCount();
        // Comes after the total was worked out, which would otherwise miss the rows cut off here.
        // A maxResults of 0 cuts nothing.
        if (maxResults > 0) list->truncate(maxResults);
        // With 1000 matches, 200 rows ranked and 5 dropped, 195 remain and the total is 1000 - 5 =
        // 995. When the engine told no number, the total is those 195, and it is set only if the
        // list was cut below that.
        if (total > list->getCount()) list->setTotal(total);
        if (highlights) list->setHighlightedFields(std::move(highlights));
        // The group is tested first, so the dump of the whole list is made only when somebody logs
        // it.
        if (internal::searchResultsHighlightedContentGroup.enabled()) {
            xlog::Statement statement(&internal::searchResultsHighlightedContentGroup, __FILE__, __LINE__);
            statement.stream() << "Search results: " << list->getCount() << "\n";
            list->dump(statement.stream());
            statement.stream() << std::flush;
        }
        return list;
    }
}

}  // namespace search
