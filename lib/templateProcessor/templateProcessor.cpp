#include "templateProcessor/templateProcessor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "misc/runtimeError.h"
#include "misc/threadSpares.h"
#include "platform/event.h"
#include "templateProcessor/istring.h"
#include "tools/istring.h"
#include "tools/textUtils.h"

namespace templateProcessor {

namespace {

using internal::istring;

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && misc::startsWithNoCaseRef(a, b);
}

// The part ends with the literal, compared without regard to case.
bool endsWith(std::string_view part, std::string_view literal) {
    return part.size() >= literal.size() && misc::endsWithNoCaseRef(part, literal);
}

bool isTrue(const tools::TextVal& value) {
    bool b = false;
    return tools::parseBool(value.text(), b) && b;
}

}  // namespace

// A repeated block's body is read again for every item, and its tokens and
// conditionals parse the same each time. Each parse is kept by the address
// where it starts, with a copy of the bytes it read: it is taken again only
// where the same bytes stand (a text read before may have been freed and
// its memory given to another), and one that ran to the end of its text
// only where the text ends at the same place. The views it holds point
// into those same bytes.
struct TemplateProcessor::ParseCache {
    struct Read {
        std::string bytes;
        bool endsText = false;

        void remember(std::string_view text, std::size_t from, std::size_t to) {
            bytes.assign(text.substr(from, to - from));
            endsText = to >= text.size();
        }
        bool matches(std::string_view text, std::size_t from) const {
            return fits(text, from) && std::memcmp(text.data() + from, bytes.data(), bytes.size()) == 0;
        }
        // The same where the bytes are known to be the same: whether the
        // text ends where it did.
        bool fits(std::string_view text, std::size_t from) const {
            if (text.size() - from < bytes.size()) return false;
            return !endsText || text.size() - from == bytes.size();
        }
    };
    // What a token does, told from its name once.
    enum class Kind : uint8_t { value, repeat, include, conditional };
    struct Token : Read {
        std::string_view name;
        ParamArgs args;
        Kind kind = Kind::value;
        // A conditional's '?' or '!', and whether "??"/"!!" parse the value
        // as a truth value.
        char mark = 0;
        bool parseAsBool = false;
        // The name a value or a conditional looks up; mutable so a kept
        // token keeps what its look-ups found.
        mutable PreparedName lookup;
        PreparedArgs prepared;

        void prepare() {
            if (equalsNoCase(name, "REPEAT")) {
                kind = Kind::repeat;
            } else if (equalsNoCase(name, "INCLUDE")) {
                kind = Kind::include;
            } else if (!name.empty() && (name.front() == '?' || name.front() == '!')) {
                kind = Kind::conditional;
                mark = name.front();
                parseAsBool = name.size() > 2 && name[1] == mark;
                lookup.name = name.substr(parseAsBool ? 2 : 1);
            } else {
                lookup.name = name;
            }
        }
    };
    struct Conditional : Read {
        std::size_t thenFrom = 0, thenSize = 0, elseFrom = 0, elseSize = 0, end = 0;  // offsets from the start
    };
    // Past this many of either kind, or this many bytes kept in all,
    // nothing more is kept; nor is a parse that read more than a block of
    // a page holds (a conditional without its ENDIF reads the rest of the
    // text, and a template of many such would keep the text many times).
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    static constexpr std::size_t kMaxEntryBytes = 16 * 1024;

    bool canKeep(std::size_t entries, std::size_t bytes) const {
        return entries < kMaxEntries && bytes <= kMaxEntryBytes && bytesKept + bytes <= kMaxBytes;
    }

    std::unordered_map<const char*, Token> tokens;
    std::unordered_map<const char*, Conditional> conditionals;
    std::size_t bytesKept = 0;

    // The template file text this parse is kept with, if any: its bytes
    // stay what they were while the parse is kept beside it, so what was
    // kept for a place inside it needs no compare of the bytes there.
    const char* sameBegin = nullptr;
    const char* sameEnd = nullptr;
    bool holdsSameBytes(const char* at, std::size_t size) const {
        const std::less_equal<const char*> notAfter;
        return sameBegin && notAfter(sameBegin, at) && notAfter(at + size, sameEnd);
    }

    // What places of the kept file's text were read as (see Walk).
    std::unordered_map<const char*, std::unique_ptr<Walk>> walks;
    static constexpr std::size_t kMaxWalks = 256;
    static constexpr std::size_t kMaxSteps = 1024;
    std::size_t stepsKept = 0;
    // The token the walk has found for the directive it starts.
    const char* nextTokenAt = nullptr;
    const Token* nextToken = nullptr;
};

// What a text of a kept file was read as, from a place to its end (the
// file's whole text, a conditional's part, a repeated block's body): its
// literal runs, each up to a token, a lone character or the end. A later
// read of the same place walks the steps instead of searching the text,
// and hands each token over without a look-up.
struct TemplateProcessor::Walk {
    struct Step {
        enum class After : uint8_t { end, token, lone };
        uint32_t from = 0, stop = 0;  // the literal, as offsets from the place
        After after = After::end;
        const ParseCache::Token* token = nullptr;
    };
    std::size_t size = 0;  // from the place to the end of its text
    std::vector<Step> steps;
    // False once a token was met that is not kept: the text is read again.
    bool walkable = true;
};

// What a template file parses to, kept by each thread across processors:
// a request of the local interface, a report or a page of search results
// makes a processor of its own for every run of the same file, and parsed
// the file's every token again. A thread keeps the parses of the last few
// files it ran, each beside the file cache's text it was made from (kept
// alive, so that its addresses stay that text's). A file changed on disk
// comes back from the file cache as another text, and the parse of the
// old one is dropped. While a processor runs a file it holds that file's
// parse alone; a run of the same file nested in it parses for itself.
class TemplateProcessor::KeptParse {
public:
    KeptParse(TemplateProcessor& processor, std::string_view path, tools::FileCache::Content text)
        : processor_(processor), text_(std::move(text)) {
        own_ = std::move(processor_.parseCache_);
        std::vector<Entry>& kept = entries();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->path != path) continue;
            if (it->text == text_) {
                processor_.parseCache_ = std::move(it->parse);
                handedTokens_ = processor_.parseCache_->tokens.size();
                handedConditionals_ = processor_.parseCache_->conditionals.size();
            }
            // The entry's own copy of the path serves again: a run of a
            // file this thread ran before copies nothing of it.
            path_ = std::move(it->path);
            kept.erase(it);
            markSameBytes();
            return;
        }
        path_.assign(path);
        markSameBytes();
    }
    ~KeptParse() {
        std::unique_ptr<ParseCache> parse = std::move(processor_.parseCache_);
        processor_.parseCache_ = std::move(own_);
        if (!parse) return;
        try {
            keep(std::move(parse));
        } catch (...) {
            // Out of memory: the parse is only not kept.
        }
    }
    KeptParse(const KeptParse&) = delete;
    KeptParse& operator=(const KeptParse&) = delete;

private:
    // The parse is this text's, made now or when it was kept beside it.
    void markSameBytes() {
        if (!text_) return;
        if (!processor_.parseCache_) processor_.parseCache_ = std::make_unique<ParseCache>();
        processor_.parseCache_->sameBegin = text_->data();
        processor_.parseCache_->sameEnd = text_->data() + text_->size();
    }

    // A few files a thread, of a bounded size each: with 32 server
    // threads at most some 16 MB in all, and a few KB for the usual.
    static constexpr std::size_t kMaxKept = 8;
    static constexpr std::size_t kMaxKeptBytes = 64 * 1024;

    struct Entry {
        std::string path;
        tools::FileCache::Content text;
        std::unique_ptr<ParseCache> parse;
    };
    static std::vector<Entry>& entries() {
        thread_local std::vector<Entry> kept;
        return kept;
    }

    void keep(std::unique_ptr<ParseCache> parse) {
        // What the run parsed of other texts (included files are copies of
        // their own) would never be found again.
        const char* const begin = text_->data();
        const char* const end = begin + text_->size();
        const auto dropOutside = [&](auto& parses) {
            const std::less<const char*> before;
            for (auto it = parses.begin(); it != parses.end();) {
                if (!before(it->first, begin) && before(it->first, end)) {
                    ++it;
                    continue;
                }
                parse->bytesKept -= it->second.bytes.size();
                it = parses.erase(it);
            }
        };
        // A parse kept before holds only places of the text: nothing was
        // added to it in the run, or only those were to look through.
        // (Nothing is taken out of a parse during a run.)
        if (parse->tokens.size() != handedTokens_) dropOutside(parse->tokens);
        if (parse->conditionals.size() != handedConditionals_) dropOutside(parse->conditionals);
        if (parse->bytesKept > kMaxKeptBytes) return;
        std::vector<Entry>& kept = entries();
        // A nested run of the same file kept its own parse meanwhile.
        std::erase_if(kept, [&](const Entry& e) { return e.path == path_; });
        kept.insert(kept.begin(), Entry{std::move(path_), std::move(text_), std::move(parse)});
        if (kept.size() > kMaxKept) kept.pop_back();
    }

    TemplateProcessor& processor_;
    std::string path_;
    tools::FileCache::Content text_;
    std::unique_ptr<ParseCache> own_;
    // What the parse held when it was handed over (none when it was made
    // in the run).
    std::size_t handedTokens_ = SIZE_MAX;
    std::size_t handedConditionals_ = SIZE_MAX;
};

// Counts the nested texts being processed; past the limit the text is
// replaced by a fixed note.
class TemplateProcessor::DepthGuard {
public:
    explicit DepthGuard(TemplateProcessor& p) : p_(p) { ++p_.depth_; }
    ~DepthGuard() { --p_.depth_; }
    bool tooDeep() const { return p_.depth_ > kMaxNestingDepth; }

private:
    TemplateProcessor& p_;
};

bool TemplateProcessor::PathLess::operator()(const std::string& a, const std::string& b) const {
    return tools::comparePaths(tools::Path(a), tools::Path(b)) < 0;
}

bool callRepeatBlockHandler(const RepeatBlock* table, std::string_view blockName, TemplateProcessor& processor,
                            int index, bool& answer) {
    if (!table) return false;
    for (const RepeatBlock* e = table; e->name; ++e) {
        if (equalsNoCase(e->name, blockName)) {
            answer = e->handler ? e->handler(processor, index) : false;
            return true;
        }
    }
    return false;
}

namespace {

// A map's storage kept for the thread's next map is cleared of its values;
// one that has grown past these sizes is freed instead, so that what a
// thread keeps stays small and a new map's heads are few to clear.
constexpr std::size_t kMaxSpareStorages = 8;
constexpr std::size_t kMaxSpareEntries = 256;
constexpr std::size_t kMaxSpareHeads = 256;
constexpr std::size_t kFirstHeads = 16;
// A kept entry keeps its value's room up to this size: what a request's
// answer sets (its folders' paths and addresses) fits, a page's body does
// not stay with the thread.
constexpr std::size_t kMaxSpareText = 512;

}  // namespace

ParamMap::Storage ParamMap::takeSpareStorage() {
    std::vector<Storage>* spares = misc::ThreadSpares<Storage>::existing();
    if (!spares || spares->empty()) {
        Storage made;
        made.heads.assign(kFirstHeads, -1);
        return made;
    }
    Storage storage = std::move(spares->back());
    spares->pop_back();
    return storage;
}

void ParamMap::keepSpareStorage(Storage& storage) {
    if (storage.entries.capacity() > kMaxSpareEntries || storage.heads.size() > kMaxSpareHeads) return;
    std::vector<Storage>* spares = misc::ThreadSpares<Storage>::list(kMaxSpareStorages);
    if (!spares || spares->size() >= kMaxSpareStorages) return;
    // The room stays, the entries' and that of their texts, all of them
    // free in their order (a processor of the same kind sets its names
    // into the same ones). A text stays in its room until the entry is
    // taken again: most are set to the very same text by the thread's next
    // map (an answer's folders, addresses and version), which finds it
    // there, where each was emptied here and copied in again. A value of
    // another type, with its plain form, goes now.
    int32_t next = -1;
    for (std::size_t i = storage.entries.size(); i-- > 0;) {
        Entry& e = storage.entries[i];
        if (e.value.text().capacity() > kMaxSpareText)
            e.value = tools::TextVal();
        else if (e.value.type() != tools::textValText)
            e.value.setText(std::string_view());
        e.name = std::string_view();
        e.hash = 0;
        e.live = false;
        e.next = next;
        next = static_cast<int32_t>(i);
    }
    storage.free = next;
    std::fill(storage.heads.begin(), storage.heads.end(), -1);
    spares->push_back(std::move(storage));
}

namespace {
std::atomic<uint64_t> nextParamMapId{1};
}  // namespace

ParamMap::ParamMap() : id_(nextParamMapId.fetch_add(1, std::memory_order_relaxed)) {
    Storage storage = takeSpareStorage();
    entries_ = std::move(storage.entries);
    heads_ = std::move(storage.heads);
    free_ = storage.free;
}

ParamMap::~ParamMap() {
    try {
        Storage storage{std::move(entries_), std::move(heads_)};
        keepSpareStorage(storage);
    } catch (...) {
        // No memory for the thread's list: the storage is freed here.
    }
}

void ParamMap::appendTo(std::string& key) const {
    // Measured first and copied into place: an append for each of a dozen
    // entries' five pieces checked room and wrote the end mark each time.
    std::size_t size = 0;
    for (const Entry& e : entries_)
        if (e.live) size += 3 * sizeof(std::size_t) + e.name.size() + e.value.text().size();
    const std::size_t from = key.size();
    key.resize(from + size);
    char* at = key.data() + from;
    const auto put = [&at](const void* bytes, std::size_t n) {
        if (n > 0) std::memcpy(at, bytes, n);
        at += n;
    };
    for (const Entry& e : entries_) {
        if (!e.live) continue;
        const std::size_t sizes[3] = {e.name.size(), static_cast<std::size_t>(e.value.type()), e.value.text().size()};
        put(&sizes[0], sizeof sizes[0]);
        put(e.name.data(), sizes[0]);
        put(&sizes[1], sizeof sizes[1] * 2);
        put(e.value.text().data(), sizes[2]);
    }
}

void ParamMap::emptyKeptValue(tools::TextVal& value) {
    if (!value.text().empty() || value.type() != tools::textValText) value.setText(std::string_view());
}

void ParamMap::setText(std::string_view name, std::string_view text) {
    bool inserted = false;
    const Position at = place(name, inserted);
    // An entry inserted is a change even where its room held the text.
    if (inserted) ++stamp_;
    tools::TextVal& value = entries_[at].value;
    if (value.type() == tools::textValText && value.text() == text) return;
    ++stamp_;
    value.setText(text);
}

ParamMap::Position ParamMap::place(std::string_view name, bool& inserted) {
    const uint32_t hash = hashName(name);
    if (const int32_t found = findAt(name, hash); found >= 0) {
        inserted = false;
        return static_cast<Position>(found);
    }
    inserted = true;
    if (live_ >= heads_.size()) growHeads();
    int32_t at = free_;
    if (at >= 0) {
        free_ = entries_[static_cast<std::size_t>(at)].next;
    } else {
        entries_.emplace_back();
        at = static_cast<int32_t>(entries_.size() - 1);
    }
    Entry& e = entries_[static_cast<std::size_t>(at)];
    // An entry taken from the free ones was emptied when it was erased; one
    // kept from an earlier map may hold that map's text (slotAt empties it).
    e.name = name;
    e.hash = hash;
    e.live = true;
    int32_t& head = heads_[hash & (heads_.size() - 1)];
    e.next = head;
    head = at;
    ++live_;
    return static_cast<Position>(at);
}

void ParamMap::erase(Position at) {
    Entry& e = entries_[at];
    if (!e.live) return;
    ++erasures_;
    ++stamp_;
    int32_t* link = &heads_[e.hash & (heads_.size() - 1)];
    while (*link != static_cast<int32_t>(at)) link = &entries_[static_cast<std::size_t>(*link)].next;
    *link = e.next;
    e.value = tools::TextVal();
    e.name = std::string_view();
    e.live = false;
    e.next = free_;
    free_ = static_cast<int32_t>(at);
    --live_;
}

void ParamMap::growHeads() {
    heads_.assign(heads_.size() * 2, -1);
    const std::size_t mask = heads_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (!e.live) continue;
        int32_t& head = heads_[e.hash & mask];
        e.next = head;
        head = static_cast<int32_t>(i);
    }
}

std::vector<std::pair<std::string_view, const tools::TextVal*>> ParamMap::inNameOrder() const {
    std::vector<std::pair<std::string_view, const tools::TextVal*>> all;
    all.reserve(live_);
    for (const Entry& e : entries_)
        if (e.live) all.emplace_back(e.name, &e.value);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return misc::lessNoCaseRef(a.first, b.first); });
    return all;
}

ScopedParam::ScopedParam(ParamMap& params, std::string_view name, tools::TextVal value) : params_(params), name_(name) {
    // One look-up; the value it replaces is moved aside, not copied.
    bool inserted = false;
    at_ = params.placeAt(name, inserted);
    erasures_ = params.erasures();
    tools::TextVal& slot = params.valueAt(at_);
    if (!inserted) previous_.emplace(std::move(slot));
    slot = std::move(value);
}

ScopedParam::~ScopedParam() {
    // With nothing erased since, the entry is where it was put; otherwise
    // (the block removed some parameter) it is looked up by its name.
    const bool inPlace = params_.erasures() == erasures_;
    if (previous_) {
        if (inPlace)
            params_.valueAt(at_) = std::move(*previous_);
        else
            params_.set(name_, std::move(*previous_));
    } else if (inPlace) {
        params_.erase(at_);
    } else {
        params_.remove(name_);
    }
}

TemplateProcessor::TemplateProcessor(uint32_t flags) : flags_(flags) {}

TemplateProcessor::TemplateProcessor(const RepeatBlock* repeatBlocks, uint32_t flags, const BuiltinParam* builtinParams)
    : builtinParams_(builtinParams), repeatBlocks_(repeatBlocks), flags_(flags) {}

TemplateProcessor::~TemplateProcessor() = default;

// ---------------------------------------------------------------------------
// Runs

void TemplateProcessor::run(std::string_view text, OutputKind kind, std::ostream& out, const std::string& baseFolder) {
    if (!baseFolder.empty()) setBaseDir(baseFolder);
    setOutputKind(kind);
    OutputStream stream(out, *this);
    TextCursor cursor(text);
    processText(cursor, stream);
}

namespace {

// A thread runs the same few template files again and again: the folder
// of the last one it ran and that folder's URL are kept with its path,
// instead of being worked out from the path at every run.
struct LastTemplateFolder {
    std::string path;
    std::string folder;
    std::string url;
    bool valid = false;
};

// What setBaseDir(templateFolder(filePath)) sets.
void setBaseDirOfFile(TemplateProcessor& processor, const std::string& filePath) {
    thread_local LastTemplateFolder last;
    if (!last.valid || last.path != filePath) {
        last.valid = false;
        last.folder = templateFolder(filePath);
        last.url = "file:///" + last.folder;
        last.path = filePath;
        last.valid = true;
    }
    processor.setParameterTextRef("BASE-DIR-URL", last.url);
    processor.setParameterTextRef("BASE-DIR", last.folder);
}

}  // namespace

void TemplateProcessor::runFile(const tools::Path& templatePath, std::ostream& out, OutputKind kind) {
    setBaseDirOfFile(*this, templatePath.str());
    tools::FileCache::Content text = templateFileCache().loadFile(templatePath);
    KeptParse kept(*this, templatePath.str(), text);
    run(*text, kind, out);
}

namespace {

// A thread's last runs that their inputs fix, each with the text of the
// file it ran (held, so that no other text can come to its address) and
// what it wrote. A few small ones: the answers of the local interface that
// a client asks for again and again.
struct KeptRun {
    tools::FileCache::Content text;
    std::string inputs;
    std::string output;
    std::string effects;
    // The inputs before the parameters' part.
    std::size_t ownInputs = 0;
    // A parameter map seen to hold the run's parameters, and its stamp
    // then: while the map keeps that stamp, they are not put together
    // and compared again.
    uint64_t mapId = 0;
    uint64_t mapStamp = 0;
};
struct KeptRuns {
    static constexpr std::size_t kRuns = 2;
    static constexpr std::size_t kMaxInputs = 2048;
    static constexpr std::size_t kMaxOutput = 8192;
    KeptRun runs[kRuns];
    std::size_t next = 0;
    // Made for each run, in room kept from the thread's earlier ones.
    std::string inputs;
};

}  // namespace

bool TemplateProcessor::appendRunInputs(std::string&) const { return false; }
void TemplateProcessor::appendRunEffects(std::string&) const {}
void TemplateProcessor::putBackRunEffects(std::string_view) {}

void TemplateProcessor::runFile(const tools::Path& templatePath, int64_t modifiedTime, std::string& out,
                                OutputKind kind) {
    runFileOrKept(templatePath, modifiedTime, out, kind, false);
}

bool TemplateProcessor::runFileIfKept(const tools::Path& templatePath, int64_t modifiedTime, std::string& out,
                                      OutputKind kind) {
    return runFileOrKept(templatePath, modifiedTime, out, kind, true);
}

bool TemplateProcessor::runFileOrKept(const tools::Path& templatePath, int64_t modifiedTime, std::string& out,
                                      OutputKind kind, bool keptOnly) {
    setBaseDirOfFile(*this, templatePath.str());
    tools::FileCache::Content text = templateFileCache().loadFile(templatePath, modifiedTime);
    setOutputKind(kind);
    // The inputs: the text itself (by the snapshot the cache handed out),
    // how it is written, the globals' version, the parameters and what
    // the subclass adds. The path and the time only tell the runs of a
    // file apart sooner.
    thread_local KeptRuns kept;
    // Taken from the thread's room, so that a run within this one (a
    // value that renders a file) cannot write over it.
    std::string inputs = std::move(kept.inputs);
    inputs.clear();
    struct GiveBack {
        std::string& room;
        std::string& inputs;
        ~GiveBack() {
            if (inputs.capacity() <= KeptRuns::kMaxInputs) room = std::move(inputs);
        }
    } giveBack{kept.inputs, inputs};
    bool keepable = false;
    std::size_t ownInputs = 0;
    if (appendRunInputs(inputs)) {
        // In one piece: an append for each word checked room and wrote
        // the end mark again.
        const uint64_t words[] = {reinterpret_cast<std::uintptr_t>(outputKind_),
                                  flags_,
                                  reinterpret_cast<std::uintptr_t>(htmlStripper_),
                                  static_cast<uint64_t>(depth_),
                                  globalParametersVersion(),
                                  static_cast<uint64_t>(modifiedTime)};
        inputs.append(reinterpret_cast<const char*>(words), sizeof words);
        inputs.append(templatePath.str());
        ownInputs = inputs.size();
        const auto answer = [&](const KeptRun& run) {
            out.append(run.output);
            putBackRunEffects(run.effects);
        };
        // A processor that serves request after request sets the same
        // parameters each time, which leaves its map's stamp as it was.
        for (KeptRun& run : kept.runs) {
            if (run.mapId != params_.id() || run.mapStamp != params_.stamp() || run.text != text ||
                run.ownInputs != ownInputs || run.inputs.compare(0, ownInputs, inputs) != 0)
                continue;
            answer(run);
            return true;
        }
        params_.appendTo(inputs);
        keepable = inputs.size() <= KeptRuns::kMaxInputs;
        for (KeptRun& run : kept.runs) {
            if (!keepable || run.text != text || run.inputs != inputs) continue;
            run.mapId = params_.id();
            run.mapStamp = params_.stamp();
            answer(run);
            return true;
        }
    }
    if (keptOnly) return false;
    // The map as its parameters were read: a run may change and put back
    // some of them, which leaves the map's stamp another.
    const uint64_t mapStamp = params_.stamp();
    const std::size_t from = out.size();
    bool runVolatile = false;
    {
        // A run within a run leaves the outer one volatile if it was.
        struct VolatileScope {
            bool& flag;
            bool& seen;
            const bool outer;
            VolatileScope(bool& f, bool& s) : flag(f), seen(s), outer(f) { flag = false; }
            ~VolatileScope() {
                seen = flag;
                flag = outer || flag;
            }
        } scope(runVolatile_, runVolatile);
        KeptParse parse(*this, templatePath.str(), text);
        OutputStream stream(out, *this);
        TextCursor cursor(*text);
        processText(cursor, stream);
    }
    if (!keepable || runVolatile || out.size() - from > KeptRuns::kMaxOutput) return true;
    KeptRun& run = kept.runs[kept.next];
    kept.next = (kept.next + 1) % KeptRuns::kRuns;
    // The entry answers nothing until it is whole: a copy that fails half
    // way leaves no inputs beside another run's text. The run itself has
    // succeeded; only its keeping is lost.
    run.text.reset();
    try {
        run.inputs.assign(inputs);
        run.output.assign(out, from, std::string::npos);
        run.effects.clear();
        appendRunEffects(run.effects);
        run.ownInputs = ownInputs;
        run.mapId = params_.id();
        run.mapStamp = mapStamp;
        run.text = std::move(text);
    } catch (...) {
        run.text.reset();
    }
    return true;
}

void TemplateProcessor::runFileToFile(const tools::Path& templatePath, const tools::Path& outputPath) {
    setBaseDirOfFile(*this, templatePath.str());
    tools::FileCache::Content text = templateFileCache().loadFile(templatePath);
    KeptParse kept(*this, templatePath.str(), text);
    runToFile(*text, outputPath);
}

void TemplateProcessor::runToFile(std::string_view text, const tools::Path& outputPath) {
    std::ofstream file(outputPath.str(), std::ios::binary | std::ios::trunc);
    if (!file) throw RuntimeError(istring(13101).format(outputPath.str()));
    setOutputKind(tools::outputFormatOfPath(outputPath));
    {
        OutputStream stream(file, *this);
        TextCursor cursor(text);
        processText(cursor, stream);
    }
    file.close();
}

void TemplateProcessor::setBaseDir(std::string folder) {
    setParameterRef("BASE-DIR-URL", tools::TextVal("file:///" + folder, tools::textValText));
    setParameterRef("BASE-DIR", tools::TextVal(std::move(folder), tools::textValText));
}

void TemplateProcessor::checkAbort() const {
    if (abortEvent_ && abortEvent_->isSet()) throw RuntimeError(istring(13105));
}

// ---------------------------------------------------------------------------
// Text and tokens

void TemplateProcessor::processText(TextCursor& cursor, OutputStream& out) {
    DepthGuard guard(*this);
    if (guard.tooDeep()) {
        out.writeRef(kNestingTooDeepText);
        return;
    }
    const std::string_view text = cursor.text();
    const std::size_t begin = cursor.position();
    ParseCache* const parse = parseCache_.get();
    const char* const place = text.data() + begin;
    // Only the places of a kept file's text are walked.
    const bool walkable = parse && parse->holdsSameBytes(place, text.size() - begin);
    if (walkable) {
        const auto found = parse->walks.find(place);
        if (found != parse->walks.end() && found->second->size == text.size() - begin) {
            if (walk(*found->second, cursor, out)) return;
            // A directive read on to elsewhere than before: read on as
            // text from there.
            processTextFrom(cursor, out, nullptr);
            return;
        }
    }
    std::unique_ptr<Walk> record;
    if (walkable && parse->walks.size() < ParseCache::kMaxWalks && parse->stepsKept < ParseCache::kMaxSteps &&
        text.size() - begin <= UINT32_MAX) {
        record = std::make_unique<Walk>();
        record->size = text.size() - begin;
    }
    processTextFrom(cursor, out, record.get());
    if (!record || !record->walkable) return;
    // A parse made in the run may have been replaced by a nested run.
    if (parseCache_.get() != parse || parse->walks.size() >= ParseCache::kMaxWalks) return;
    const std::size_t steps = record->steps.size();
    if (parse->walks.emplace(place, std::move(record)).second) parse->stepsKept += steps;
}

bool TemplateProcessor::walk(const Walk& kept, TextCursor& cursor, OutputStream& out) {
    const std::string_view text = cursor.text();
    const std::size_t begin = cursor.position();
    for (const Walk::Step& step : kept.steps) {
        if (cursor.position() != begin + step.from) return false;
        if (step.stop > step.from) out.writeRef(text.substr(begin + step.from, step.stop - step.from));
        cursor.setPosition(begin + step.stop);
        switch (step.after) {
        case Walk::Step::After::end:
            cursor.read();
            return true;
        case Walk::Step::After::lone:
            out.put(static_cast<char>(cursor.read()));
            break;
        case Walk::Step::After::token:
            cursor.setPosition(begin + step.stop + 2);
            parseCache_->nextTokenAt = text.data() + begin + step.stop + 2;
            parseCache_->nextToken = step.token;
            processDirective(cursor, out);
            break;
        }
    }
    return false;
}

// Reads the text as it stands from the cursor on; with record, notes each
// step there.
void TemplateProcessor::processTextFrom(TextCursor& cursor, OutputStream& out, Walk* record) {
    const std::string_view text = cursor.text();
    const std::size_t begin = cursor.position();
    // A text of more steps than a parse keeps is read as text every time.
    const auto note = [record](const Walk::Step& step) {
        if (!record || !record->walkable) return;
        if (record->steps.size() >= ParseCache::kMaxSteps) {
            record->walkable = false;
            record->steps = {};
            return;
        }
        record->steps.push_back(step);
    };
    for (;;) {
        // Literal text up to the next '{' or end mark goes out in one piece.
        // Two searches of the library (one for each byte) instead of a look
        // at every byte: a page's literal text is most of its bytes.
        const std::size_t from = cursor.position();
        std::size_t stop = from;
        if (from < text.size()) {
            const char* const begin = text.data() + from;
            const std::size_t rest = text.size() - from;
            const void* brace = std::memchr(begin, '{', rest);
            const std::size_t toBrace = brace ? static_cast<std::size_t>(static_cast<const char*>(brace) - begin) : rest;
            const void* mark = std::memchr(begin, 0xFF, toBrace);
            stop = from + (mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - begin) : toBrace);
        }
        if (stop > from) {
            out.writeRef(text.substr(from, stop - from));
            cursor.setPosition(stop);
        }
        Walk::Step step;
        step.from = static_cast<uint32_t>(from - begin);
        step.stop = static_cast<uint32_t>(stop - begin);
        int c = cursor.read();
        if (c == TextCursor::end) {
            note(step);
            return;
        }
        if (cursor.peek() == '%') {
            cursor.advance();
            const char* const key = text.data() + cursor.position();
            processDirective(cursor, out);
            if (record && record->walkable) {
                // The token as kept, if it is: one that is not is read
                // again at every use, and so is the text around it.
                const auto kept = parseCache_->tokens.find(key);
                if (kept == parseCache_->tokens.end()) {
                    record->walkable = false;
                    record->steps = {};
                } else {
                    step.after = Walk::Step::After::token;
                    step.token = &kept->second;
                    note(step);
                }
            }
            continue;
        }
        out.put(static_cast<char>(c));
        step.after = Walk::Step::After::lone;
        note(step);
    }
}

namespace {

// The value a token looks up, in room the thread keeps from one token to
// the next: a value is copied out of the parameters, and one past what a
// string holds in place (an address, a title, a user agent) was an
// allocation for every token of every page and answer. The thread's rooms
// stand in a row and a token takes the next free one, where they were
// moved out of a list and back for every token: a token looked up while
// another's value is in use (a value that renders a template) takes the
// one after it. Past the last, or once the thread's rooms are gone at its
// end, a value of its own.
struct ValueRooms {
    static constexpr std::size_t kRooms = 8;
    tools::TextVal values[kRooms];
    std::size_t used = 0;
};

class ValueRoom {
public:
    ValueRoom() {
        ValueRooms* rooms = misc::ThreadKept<ValueRooms>::get();
        if (rooms && rooms->used < ValueRooms::kRooms) {
            rooms_ = rooms;
            value_ = &rooms->values[rooms->used++];
        }
    }
    ~ValueRoom() {
        if (!rooms_) return;
        --rooms_->used;
        // As a new value for the next token: empty text. A large value's
        // room is not kept for every later token.
        if (value_->text().capacity() > kMaxKeptText)
            *value_ = tools::TextVal();
        else if (!value_->text().empty() || value_->type() != tools::textValText)
            value_->setText(std::string_view());
    }
    ValueRoom(const ValueRoom&) = delete;
    ValueRoom& operator=(const ValueRoom&) = delete;

    tools::TextVal& value() { return *value_; }

private:
    static constexpr std::size_t kMaxKeptText = 4096;
    ValueRooms* rooms_ = nullptr;
    tools::TextVal own_;
    tools::TextVal* value_ = &own_;
};

}  // namespace

void TemplateProcessor::processDirective(TextCursor& cursor, OutputStream& out) {
    const std::string_view text = cursor.text();
    const std::size_t start = cursor.position();
    if (!parseCache_) parseCache_ = std::make_unique<ParseCache>();
    const char* const key = text.data() + start;
    const ParseCache::Token* token = nullptr;
    // Made only for a token that is not kept yet: its lists and texts cost
    // a kept token's every use (an empty optional of one was some forty
    // instructions of every token's).
    std::unique_ptr<ParseCache::Token> parsed;
    // The walk of a kept text has found the token already; it stood where
    // the same bytes stand now.
    const ParseCache::Token* const walked = parseCache_->nextTokenAt == key ? parseCache_->nextToken : nullptr;
    parseCache_->nextTokenAt = nullptr;
    parseCache_->nextToken = nullptr;
    auto cached = parseCache_->tokens.end();
    if (walked && walked->fits(text, start)) {
        token = walked;
        cursor.setPosition(start + token->bytes.size());
    } else if (cached = parseCache_->tokens.find(key);
               cached != parseCache_->tokens.end() && cached->second.matches(text, start)) {
        token = &cached->second;
        cursor.setPosition(start + token->bytes.size());
    } else {
        for (;;) {
            int c = cursor.read();
            if (c == TextCursor::end) return;  // the token and its name are dropped
            if (c == '%') break;
        }
        parsed = std::make_unique<ParseCache::Token>();
        parsed->name = text.substr(start, cursor.position() - 1 - start);
        parsed->prepare();
        parsed->args.parse(cursor);
        parsed->prepared.read(parsed->args);
        parsed->remember(text, start, cursor.position());
        if (cached == parseCache_->tokens.end() &&
            parseCache_->canKeep(parseCache_->tokens.size(), parsed->bytes.size())) {
            parseCache_->bytesKept += parsed->bytes.size();
            ParseCache::Token& kept = parseCache_->tokens.emplace(key, std::move(*parsed)).first->second;
            // The views stay good: they point into the template text.
            kept.prepared.args = &kept.args;
            token = &kept;
            parsed.reset();
        } else {
            token = parsed.get();
        }
    }
    const std::string_view name = token->name;
    const ParamArgs& args = token->args;

    if (token->kind == ParseCache::Kind::repeat) {
        std::string_view blockName = args.bareWords.empty() ? std::string_view() : args.bareWords.front();
        processRepeat(cursor, out, blockName, args.getValueOr("header", {}), args.getValueOr("insert", {}),
                      args.getValueOr("footer", {}));
        return;
    }
    if (token->kind == ParseCache::Kind::include) {
        std::string_view fileName = args.bareWords.empty() ? std::string_view() : args.bareWords.front();
        processInclude(cursor, out, fileName, args);
        return;
    }
    // Only a kept token's look-ups are kept: one parsed for this use alone
    // goes through the processor's own slots. A value that renders a
    // template looks up tokens of its own meanwhile.
    PreparedName* const lookup = parsed ? nullptr : &token->lookup;
    struct PreparedNameScope {
        PreparedName*& current;
        PreparedName* const outer;
        PreparedNameScope(PreparedName*& at, PreparedName* token) : current(at), outer(at) { current = token; }
        ~PreparedNameScope() { current = outer; }
    };
    if (token->kind == ParseCache::Kind::conditional) {
        const char mark = token->mark;
        std::string_view paramName = token->lookup.name;
        tools::TextVal value(std::string(), tools::textValText);
        bool found = false;
        {
            PreparedNameScope prepared(preparedName_, lookup);
            found = getParameter(paramName, args, value);
        }
        bool condition = found && (token->parseAsBool ? isTrue(value) : !value.text().empty());
        if (mark == '?') {
            if (!found) value = tools::TextVal(std::string(), tools::textValText);
            ScopedParam at(params_, "@", std::move(value));
            processConditional(cursor, out, condition);
        } else {
            processConditional(cursor, out, !condition);
        }
        return;
    }

    ValueRoom room;
    tools::TextVal& value = room.value();
    bool found = false;
    {
        PreparedNameScope prepared(preparedName_, lookup);
        found = getParameter(name, args, value);
    }
    if (found) {
        struct PreparedArgsScope {
            const PreparedArgs*& current;
            const PreparedArgs* const outer;
            PreparedArgsScope(const PreparedArgs*& at, const PreparedArgs* token) : current(at), outer(at) {
                current = token;
            }
            ~PreparedArgsScope() { current = outer; }
        } prepared(preparedArgs_, &token->prepared);
        substituteParameter(out, value, args);
        return;
    }
    if (token->prepared.hasDefault) {
        out.writeRef(token->prepared.defaultText);
        return;
    }
    if (flags_ & flagSilentUnknownTokens) return;
    out.writeRef("{%");
    out.writeRef(name);
    out.writeRef("%}");
}

void TemplateProcessor::processConditional(TextCursor& cursor, OutputStream& out, bool condition) {
    const std::string_view text = cursor.text();
    const std::size_t start = cursor.position();
    if (!parseCache_) parseCache_ = std::make_unique<ParseCache>();
    const char* const key = text.data() + start;
    auto cached = parseCache_->conditionals.find(key);
    if (cached == parseCache_->conditionals.end() || !cached->second.matches(text, start)) {
        std::string_view thenPart, elsePart;
        splitConditional(cursor, thenPart, elsePart);
        // The byte after the block was looked at too.
        const std::size_t readTo = std::min(cursor.position() + 1, text.size());
        if (cached == parseCache_->conditionals.end() &&
            parseCache_->canKeep(parseCache_->conditionals.size(), readTo - start)) {
            ParseCache::Conditional split;
            split.remember(text, start, readTo);
            parseCache_->bytesKept += split.bytes.size();
            split.end = cursor.position() - start;
            split.thenFrom = thenPart.empty() ? 0 : static_cast<std::size_t>(thenPart.data() - key);
            split.thenSize = thenPart.size();
            split.elseFrom = elsePart.empty() ? 0 : static_cast<std::size_t>(elsePart.data() - key);
            split.elseSize = elsePart.size();
            parseCache_->conditionals.emplace(key, std::move(split));
        }
        runConditionalPart(condition ? thenPart : elsePart, condition, out);
        return;
    }
    const ParseCache::Conditional& split = cached->second;
    cursor.setPosition(start + split.end);
    runConditionalPart(condition ? text.substr(start + split.thenFrom, split.thenSize)
                                 : text.substr(start + split.elseFrom, split.elseSize),
                       condition, out);
}

// The then part is processed even when empty (past the nesting limit that
// writes the note); an empty else part is not.
void TemplateProcessor::runConditionalPart(std::string_view part, bool thenPart, OutputStream& out) {
    if (part.empty() && !thenPart) return;
    TextCursor inner(part);
    processText(inner, out);
}

void TemplateProcessor::splitConditional(TextCursor& cursor, std::string_view& thenPart, std::string_view& elsePart) {
    const std::string_view text = cursor.text();
    std::size_t pos = cursor.position();
    std::size_t partStart = pos;
    bool inThen = true;
    int depth = 0;
    auto finish = [&](std::string_view part) {
        (inThen ? thenPart : elsePart) = part;
        cursor.setPosition(pos);
    };
    for (;;) {
        std::string_view part = text.substr(partStart, pos - partStart);
        // Every marker ends in '?', '!' or '}': other characters need no test.
        const char lastChar = part.empty() ? '\0' : part.back();
        if (lastChar != '?' && lastChar != '!' && lastChar != '}') {
            // Straight on to just past the next of them, unless the text
            // ends first.
            std::size_t next = pos;
            while (next < text.size()) {
                const unsigned char c = static_cast<unsigned char>(text[next]);
                if (c == 0xFF || c == '?' || c == '!' || c == '}') break;
                ++next;
            }
            if (next >= text.size() || static_cast<unsigned char>(text[next]) == 0xFF) {
                pos = next;
                finish(text.substr(partStart, pos - partStart));
                break;
            }
            pos = next + 1;
            continue;
        }
        if (endsWith(part, "{%?") || endsWith(part, "{%!")) ++depth;
        if (endsWith(part, "{%ENDIF%}")) {
            if (depth == 0) {
                finish(part.substr(0, part.size() - 9));
                break;
            }
            --depth;
        }
        if (inThen && depth == 0 && endsWith(part, "{%ELSE%}")) {
            thenPart = part.substr(0, part.size() - 8);
            inThen = false;
            partStart = pos;
            part = std::string_view();
        }
        // A 0xFF ends the text for the block as it does for plain text; it is
        // left for the caller, which stops there.
        if (pos >= text.size() || static_cast<unsigned char>(text[pos]) == 0xFF) {
            finish(part);
            break;
        }
        ++pos;
    }
}

void TemplateProcessor::processRepeat(TextCursor& cursor, OutputStream& out, std::string_view blockName,
                                      std::string_view header, std::string_view insert, std::string_view footer) {
    // Its items come from wherever the subclass reads them.
    noteVolatileValue();
    checkAbort();
    const std::string_view text = cursor.text();
    const std::size_t start = cursor.position();
    std::size_t pos = start;
    std::string_view body;
    int depth = 0;
    bool closed = false;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) != 0xFF) {
        ++pos;
        const char lastChar = text[pos - 1];
        if (lastChar != '%' && lastChar != '}') continue;
        std::string_view part = text.substr(start, pos - start);
        if (endsWith(part, "{%REPEAT%")) ++depth;
        if (endsWith(part, "{%/REPEAT%}")) {
            if (depth == 0) {
                body = part.substr(0, part.size() - 11);
                closed = true;
                break;
            }
            --depth;
        }
    }
    if (!closed) body = text.substr(start, pos - start);
    cursor.setPosition(pos);

    repeatBlockStack_.push_back(blockName);
    if (nextRepeatItem(blockName, 1)) {
        for (int n = 1;; ++n) {
            out.writeRef(n == 1 ? header : insert);
            {
                ScopedParam number(params_, "REPEAT-NUMBER", tools::TextVal(std::to_string(n), tools::textValText));
                TextCursor inner(body);
                processText(inner, out);
                endRepeatItem(blockName, n);
            }
            if (n == INT32_MAX || !nextRepeatItem(blockName, n + 1)) break;
        }
        out.writeRef(footer);
    }
    repeatBlockStack_.pop_back();
}

bool TemplateProcessor::isIncludeAllowed(const std::string&) const { return true; }

void TemplateProcessor::processInclude(TextCursor&, OutputStream& out, std::string_view fileName,
                                       const ParamArgs& args) {
    // Another file, which may change on its own.
    noteVolatileValue();
    checkAbort();
    std::string includePath;
    const tools::TextVal* baseDir = params_.find("BASE-DIR");
    if (baseDir && !baseDir->text().empty()) {
        includePath = baseDir->text();
        if (includePath.back() != '/') includePath += '/';
    }
    includePath.append(fileName);

    if (!(flags_ & flagAllowRecursiveIncludes) && includeSet_.count(includePath)) {
        out.writeText(istring(13103).format(includePath));
        return;
    }
    std::string elementId;
    onIncludeFile(includePath, elementId);
    if (!elementId.empty()) {
        out.writeRef("<div id=\"");
        out.writeText(elementId);
        out.writeRef("\"><em><small>");
        out.writeText(istring(13104));
        out.writeRef("</small></em></div>");
        return;
    }
    tools::FileCache::Content content;
    try {
        if (!isIncludeAllowed(includePath)) throw RuntimeError(includePath);
        content = includeFileCache().loadFile(tools::Path(includePath));
    } catch (const std::exception&) {
        if (!args.hasFlag("isOptional")) out.writeText(istring(13102).format(includePath));
        return;
    }
    if (!content) return;

    ScopedParams scoped;
    for (const auto& [name, value] : args.values) scoped.add(params_, name, tools::TextVal(value, tools::textValText));
    const bool added = includeSet_.insert(includePath).second;
    {
        const std::string folder = templateFolder(includePath);
        ScopedParam dir(params_, "BASE-DIR", tools::TextVal(folder, tools::textValText));
        ScopedParam dirUrl(params_, "BASE-DIR-URL", tools::TextVal("file:///" + folder, tools::textValText));
        TextCursor inner(*content);
        processText(inner, out);
    }
    if (added) includeSet_.erase(includePath);
}

void TemplateProcessor::onIncludeFile(const std::string&, std::string& elementId) { elementId.clear(); }

// ---------------------------------------------------------------------------
// Repeat items

bool TemplateProcessor::nextRepeatItem(std::string_view blockName, int index) {
    bool answer = false;
    if (!callRepeatBlockHandler(repeatBlocks_, blockName, *this, index, answer)) return false;
    return answer;
}

void TemplateProcessor::endRepeatItem(std::string_view, int) {}

// ---------------------------------------------------------------------------
// Helpers

std::string templateFolder(const std::string& filePath) {
    // Only the folder is copied: every run of a file asks.
    std::size_t end = filePath.find_last_of("/\\");
    if (end == std::string::npos) return std::string();
    while (end > 0 && (filePath[end - 1] == '/' || filePath[end - 1] == '\\')) --end;
    std::string path = filePath.substr(0, end);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

tools::FileCache& templateFileCache() {
    static tools::FileCache cache("TemplateProcessor template files", tools::internal::istring(14125));
    return cache;
}

tools::FileCache& includeFileCache() {
    static tools::FileCache cache("TemplateProcessor include files", tools::internal::istring(14135));
    return cache;
}

StringTableTemplateProcessor::StringTableTemplateProcessor(const std::vector<std::string>& strings, uint32_t flags)
    : TemplateProcessor(flags) {
    for (std::size_t i = 0; i < strings.size(); ++i)
        setParameter(std::to_string(i), tools::TextVal(strings[i], tools::textValUnknown));
}

StringTableTemplateProcessor::StringTableTemplateProcessor(const std::vector<std::pair<int, int>>& offsets,
                                                           std::string_view text)
    : TemplateProcessor(0u) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        auto [from, to] = offsets[i];
        std::size_t b = from < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(from), text.size());
        std::size_t e = to < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(to), text.size());
        std::string_view part = e > b ? text.substr(b, e - b) : std::string_view();
        setParameter(std::to_string(i), tools::TextVal(part, tools::textValUnknown));
    }
}

StringTableTemplateProcessor::~StringTableTemplateProcessor() = default;

}  // namespace templateProcessor
