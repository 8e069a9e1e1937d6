#pragma once
// The template language: text with {%NAME% arguments} tokens, conditional
// and repeated blocks and included files, rendered from left to right into
// an output stream. Each use of the language is a subclass that brings its
// own parameters and repeated blocks; this class knows nothing of feeds.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "templateProcessor/outputStream.h"
#include "templateProcessor/paramArgs.h"
#include "tools/fileCache.h"
#include "tools/path.h"
#include "tools/textVal.h"

namespace platform {
class Event;
}

namespace templateProcessor {

// Flag word of a processor.
// flagRemoveLinkWhitespace = 0x02 is in outputStream.h, which reads it.
inline constexpr uint32_t flagSilentUnknownTokens = 0x04;
inline constexpr uint32_t flagAllowRecursiveIncludes = 0x08;
inline constexpr uint32_t flagKeepApiPlaceholders = 0x10;

// Blocks, conditionals and includes nest by recursion. Past this depth a
// nested text is not processed and kNestingTooDeepText is written in its
// place, so that a hostile or runaway template cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 64;
inline constexpr std::string_view kNestingTooDeepText = "[template nesting too deep]";

// The output kind of a run: the default encoding per content type. The
// five kinds are the constants of tools::OutputFormat.
using OutputKind = const tools::OutputFormat*;
using EncodeMode = tools::TextValEncoding;

class TemplateProcessor;

struct BuiltinParam {
    using Handler = bool (*)(TemplateProcessor& processor, const ParamArgs& args, tools::TextVal& value);
    const char* name;  // null ends a table
    Handler handler;
    // The handler's value follows from its arguments and what the
    // processor's run inputs name (see TemplateProcessor::appendRunInputs);
    // one that cannot vouch for some arguments calls noteVolatileValue.
    // Any other built-in keeps its run from being answered again.
    bool pure = false;
};

struct RepeatBlock {
    using Handler = bool (*)(TemplateProcessor& processor, int index);
    const char* name;  // null ends a table
    Handler handler;
};

// Finds the block in the table (name compared without regard to case) and
// puts its handler's answer; false when the block is not in the table.
bool callRepeatBlockHandler(const RepeatBlock* table, std::string_view blockName, TemplateProcessor& processor,
                            int index, bool& answer);

// Template parameters of one processor: names equal without regard to
// ASCII case are one name, which keeps the case it was first set with.
// Keys are views whose characters the setter keeps alive (see
// TemplateProcessor::setParameter). A processor serves one request or one
// page and sets a few names, most of them for a block's life: the entries
// lie side by side, chained from a small table of heads by a hash of the
// name, instead of a tree node each with a name compare at every level.
class ParamMap {
public:
    // An entry's place; it stays the entry's while erasures() stays the
    // same.
    using Position = uint32_t;

    // The storage of an earlier map of this thread serves, if any.
    ParamMap();
    // Hands the storage to the thread's spare ones.
    ~ParamMap();
    ParamMap(const ParamMap&) = delete;
    ParamMap& operator=(const ParamMap&) = delete;

    // The stored value; an empty text value is inserted when absent. The
    // reference is good until a name is inserted.
    tools::TextVal& operator[](std::string_view name) {
        bool inserted = false;
        return valueAt(slotAt(name, inserted));
    }
    const tools::TextVal* find(std::string_view name) const {
        const int32_t at = findAt(name, hashName(name));
        return at < 0 ? nullptr : &entries_[static_cast<std::size_t>(at)].value;
    }
    // One search; a stored name keeps its key.
    void set(std::string_view name, tools::TextVal value) {
        bool inserted = false;
        valueAt(placeAt(name, inserted)) = std::move(value);
    }
    // The same with a value of type text; an entry that holds that text
    // already, maybe from the thread's earlier map, is left as it is.
    void setText(std::string_view name, std::string_view text);
    // The stored value, an empty one inserted when absent; inserted tells
    // which.
    tools::TextVal& slot(std::string_view name, bool& inserted) { return valueAt(slotAt(name, inserted)); }
    // The same as a position. A name inserted takes the place of the last
    // one erased, if any: a block parameter comes and goes once per
    // conditional of every item.
    Position slotAt(std::string_view name, bool& inserted) {
        const Position at = placeAt(name, inserted);
        if (inserted) emptyKeptValue(entries_[at].value);
        return at;
    }
    // The same, but an inserted entry's value is what its room was left
    // holding by an earlier map of the thread: for a caller that puts a
    // whole value there at once.
    Position placeAt(std::string_view name, bool& inserted) {
        ++stamp_;
        return place(name, inserted);
    }
    // A value given out to be written counts as changed.
    tools::TextVal& valueAt(Position at) {
        ++stamp_;
        return entries_[at].value;
    }
    void remove(std::string_view name) {
        const int32_t at = findAt(name, hashName(name));
        if (at >= 0) erase(static_cast<Position>(at));
    }
    void erase(Position at);
    // Every name, type and value, in the order the entries lie: two maps
    // that append the same bytes hold the same names and values (two that
    // hold them in another order append other bytes).
    void appendTo(std::string& key) const;
    // Counts the entries erased so far.
    uint64_t erasures() const { return erasures_; }
    std::size_t size() const { return live_; }
    // The map and the state of its names and values: a map whose stamp is
    // what it was holds what it held then (a value given out to be written
    // counts as a change, whatever was written). No two maps of a run of
    // the program share an id, and a map's stamp only grows.
    uint64_t id() const { return id_; }
    uint64_t stamp() const { return stamp_; }
    // Each name and value, in the order of the names compared without
    // regard to case.
    std::vector<std::pair<std::string_view, const tools::TextVal*>> inNameOrder() const;

private:
    struct Entry {
        std::string_view name;
        tools::TextVal value;
        uint32_t hash = 0;
        // The next entry of the same head, or of the free ones.
        int32_t next = -1;
        bool live = false;
    };
    // Entries and heads, handed from map to map within a thread.
    struct Storage {
        std::vector<Entry> entries;
        // A power of two of them, each the first entry of its chain or -1.
        std::vector<int32_t> heads;
        // The first free entry; the kept ones are all free.
        int32_t free = -1;
    };
    static Storage takeSpareStorage();
    static void keepSpareStorage(Storage& storage);
    // An empty text of type text, in the room the value had.
    static void emptyKeptValue(tools::TextVal& value);

    // Equal for names equal without regard to ASCII case: each byte is
    // taken with its 0x20 bit set, which gives both cases of a letter the
    // same byte (and may give two other bytes one, which only costs a
    // compare). The length and up to eight bytes from either end.
    static uint32_t hashName(std::string_view name) {
        constexpr uint64_t fold = 0x2020202020202020ull;
        const std::size_t n = name.size();
        uint64_t head = 0, tail = 0;
        if (n >= 8) {
            std::memcpy(&head, name.data(), 8);
            std::memcpy(&tail, name.data() + n - 8, 8);
        } else if (n > 0) {
            std::memcpy(&head, name.data(), n);
        }
        const uint64_t h = ((head | fold) * 0x9E3779B97F4A7C15ull) ^ (((tail | fold) + n) * 0xC2B2AE3D27D4EB4Full);
        return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
    }
    // Equal but for ASCII case.
    static bool sameName(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (misc::asciiLower(a[i]) != misc::asciiLower(b[i])) return false;
        return true;
    }
    int32_t findAt(std::string_view name, uint32_t hash) const {
        for (int32_t at = heads_[hash & (heads_.size() - 1)]; at >= 0;) {
            const Entry& e = entries_[static_cast<std::size_t>(at)];
            // A name set again by its literal is the very key the entry
            // holds: no bytes to compare.
            if (e.hash == hash &&
                ((e.name.data() == name.data() && e.name.size() == name.size()) || sameName(e.name, name)))
                return at;
            at = e.next;
        }
        return -1;
    }
    void growHeads();
    // placeAt without counting a change: for setText, which counts only
    // one it makes.
    Position place(std::string_view name, bool& inserted);

    std::vector<Entry> entries_;
    std::vector<int32_t> heads_;
    int32_t free_ = -1;
    uint32_t live_ = 0;
    uint64_t erasures_ = 0;
    uint64_t id_;
    uint64_t stamp_ = 0;
};

// A block-scoped parameter: set for the object's life, then the previous
// value (or its absence) is put back.
class ScopedParam {
public:
    ScopedParam(ParamMap& params, std::string_view name, tools::TextVal value);
    ~ScopedParam();
    ScopedParam(const ScopedParam&) = delete;
    ScopedParam& operator=(const ScopedParam&) = delete;

private:
    ParamMap& params_;
    std::string_view name_;
    std::optional<tools::TextVal> previous_;
    // Where the value went, good while nothing is erased from the map.
    ParamMap::Position at_ = 0;
    uint64_t erasures_ = 0;
};

class ScopedParams {
public:
    void add(ParamMap& params, std::string_view name, tools::TextVal value) {
        items_.push_back(std::make_unique<ScopedParam>(params, name, std::move(value)));
    }
    // Ends them in reverse order, so a name given twice gets its first
    // previous value back.
    ~ScopedParams() {
        while (!items_.empty()) items_.pop_back();
    }

private:
    std::vector<std::unique_ptr<ScopedParam>> items_;
};

// Removes markup from substituted values and refuses script links. The
// content-processing layer (above this module) supplies one that wraps its
// HTML stripper; the processor does not own it.
class ValueStripper {
public:
    virtual ~ValueStripper() = default;
    virtual std::string stripHtml(std::string_view html) const = 0;
    // After trimming white space and one leading quote or apostrophe,
    // decoding character references and skipping white space and
    // unprintable characters: true when the text begins with "javascript:"
    // (any case). Overridable so the stripper's own test can be used.
    virtual bool isForbiddenUrl(std::string_view text) const;
};

class TemplateProcessor {
public:
    explicit TemplateProcessor(uint32_t flags = 0);
    TemplateProcessor(const RepeatBlock* repeatBlocks, uint32_t flags, const BuiltinParam* builtinParams);
    virtual ~TemplateProcessor();
    TemplateProcessor(const TemplateProcessor&) = delete;
    TemplateProcessor& operator=(const TemplateProcessor&) = delete;

    // Slot 1: the template's own parameters, the user-defined and program
    // globals, the class's built-ins, then the base built-ins.
    virtual bool getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value);
    // Slot 2: the REPEAT block table's answer; false without a table or block.
    virtual bool nextRepeatItem(std::string_view blockName, int index);
    // Slot 3: after each item's text has been written.
    virtual void endRepeatItem(std::string_view blockName, int index);
    // Slot 4: encodes and writes a found value.
    virtual void substituteParameter(OutputStream& out, const tools::TextVal& value, const ParamArgs& args);
    // Slot 5: a non-empty id has the include loaded later by the page.
    virtual void onIncludeFile(const std::string& includePath, std::string& elementId);
    // Slot 6.
    virtual void dumpParameters(std::ostream& log, const char* prefix) const;
    // Slots 7 to 11: the language itself.
    virtual void processText(TextCursor& cursor, OutputStream& out);
    virtual void processDirective(TextCursor& cursor, OutputStream& out);
    virtual void processRepeat(TextCursor& cursor, OutputStream& out, std::string_view blockName,
                               std::string_view header, std::string_view insert, std::string_view footer);
    virtual void processInclude(TextCursor& cursor, OutputStream& out, std::string_view fileName,
                                const ParamArgs& args);
    virtual void processConditional(TextCursor& cursor, OutputStream& out, bool condition);
    // Whether an include path may be read. Every path may by default; a
    // processor that renders templates from less trusted places narrows it.
    virtual bool isIncludeAllowed(const std::string& includePath) const;

    // Runs over the text; kind null means raw. The base folder, when not
    // empty, goes to setBaseDir first.
    void run(std::string_view text, OutputKind kind, std::ostream& out, const std::string& baseFolder = {});
    void runFile(const tools::Path& templatePath, std::ostream& out, OutputKind kind);
    // For a caller that has just read the file's modification time (it
    // looked whether the file is there, with FileCache::regularFileStamp):
    // the template file cache takes that time instead of reading it again.
    // The text rendered is appended to out; for a processor that names its
    // run's inputs it may be the text of the thread's earlier run with the
    // same ones (see appendRunInputs).
    void runFile(const tools::Path& templatePath, int64_t modifiedTime, std::string& out, OutputKind kind);
    // The same for a processor kept to serve request after request, which
    // only answers from a kept run: false, with nothing appended and
    // nothing of the processor's run, where runFile would render the file.
    bool runFileIfKept(const tools::Path& templatePath, int64_t modifiedTime, std::string& out, OutputKind kind);
    void runFileToFile(const tools::Path& templatePath, const tools::Path& outputPath);
    // The kind comes from the output file's extension and stays set.
    void runToFile(std::string_view text, const tools::Path& outputPath);

    // A value of the running text depends on more than the run's inputs
    // (the clock, the time zone): the run is not kept to answer a later one.
    void noteVolatileValue() { runVolatile_ = true; }

    // Takes the text over: a run hands it the folder it has just made.
    void setBaseDir(std::string folder);
    void setAbortEvent(platform::Event* event) { abortEvent_ = event; }

    uint32_t flags() const { return flags_; }
    // Where the flags are kept, for a stream that reads them at every write.
    const uint32_t& flagsWord() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    OutputKind outputKind() const { return outputKind_; }
    void setOutputKind(OutputKind kind) { outputKind_ = kind ? kind : tools::OutputFormat::null(); }
    void setHtmlStripper(const ValueStripper* stripper) { htmlStripper_ = stripper; }
    const ValueStripper* htmlStripper() const { return htmlStripper_; }
    const std::vector<std::string_view>& repeatBlockStack() const { return repeatBlockStack_; }

    // Template parameters.
    void setParameter(std::string_view name, tools::TextVal value);
    void setParameterRef(std::string_view name, tools::TextVal value);
    // The same with a text value (type text), written into the room the
    // entry may have kept from an earlier processor of this thread rather
    // than into a new text.
    void setParameterTextRef(std::string_view name, std::string_view text);
    void setStringParameter(std::string_view name, std::string value);
    void setHtmlParameter(std::string_view name, std::string value);
    void removeParameter(std::string_view name);
    ParamMap& params() { return params_; }
    const ParamMap& params() const { return params_; }

    // For a link the processor makes itself from "http://{%RIVNO-API%}/..."
    // (never for a value that came from elsewhere): resolves it unless the
    // processor keeps the placeholders (flagKeepApiPlaceholders).
    bool resolveOwnLocalApiUrl(std::string& text) const;

    // For -TYPE built-ins: the content type name of what the getter gives
    // ("text"/"html" with mode=atom10). False when the getter does not handle
    // the name.
    bool getValueTypeName(BuiltinParam::Handler getter, const ParamArgs& args, tools::TextVal& value);

    // The encoded form of a value's text (steps of substituteParameter
    // before the stripper). Exposed for callers that encode outside a run.
    static std::string encode(std::string_view text, EncodeMode mode, bool namedEntities, bool attribute,
                              std::string_view extraChars);

protected:
    const RepeatBlock* repeatBlocks() const { return repeatBlocks_; }
    const BuiltinParam* builtinParams() const { return builtinParams_; }

    // A processor whose values all come from its parameters, the globals
    // and its pure built-ins appends what else they depend on (its own
    // fields) and answers true: runFile with a modification time then
    // answers a run of the same file text with the same inputs from the
    // thread's earlier run, whose walk of the template and encoding of
    // every value were most of a small answer's work. A run that repeats
    // a block, includes a file or meets a built-in of another kind is not
    // kept. False by default: a getParameter or a directive of a subclass
    // may read anything.
    virtual bool appendRunInputs(std::string& key) const;
    // What a run leaves in the processor besides its text (a content type
    // it set), kept with a kept run and put back when one answers.
    virtual void appendRunEffects(std::string& effects) const;
    virtual void putBackRunEffects(std::string_view effects);

private:
    struct PathLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    class DepthGuard;
    struct ParseCache;
    class KeptParse;

    bool runFileOrKept(const tools::Path& templatePath, int64_t modifiedTime, std::string& out, OutputKind kind,
                       bool keptOnly);
    void checkAbort() const;
    // processText's reading of the text, and its walk of the steps kept
    // for it (false when the text was not read as before).
    struct Walk;
    void processTextFrom(TextCursor& cursor, OutputStream& out, Walk* record);
    bool walk(const Walk& kept, TextCursor& cursor, OutputStream& out);
    // Finds a conditional's parts, from the cursor to past its ENDIF.
    void splitConditional(TextCursor& cursor, std::string_view& thenPart, std::string_view& elsePart);
    void runConditionalPart(std::string_view part, bool thenPart, OutputStream& out);
    static bool findInTable(const BuiltinParam* table, std::string_view name, TemplateProcessor& processor,
                            const ParamArgs& args, tools::TextVal& value, bool& handled);
    // What the tables hold for the name a kept token looks up, found at
    // its first look-up and taken from there by every later one: a
    // template file's parse is kept by its thread, so an answer of the
    // local interface searched the tables by name for every token of
    // every request. The class's table is the one the entry was found in
    // (another processor may run the same kept parse).
    struct PreparedName {
        std::string_view name;
        const BuiltinParam* classTable = nullptr;
        const BuiltinParam* classEntry = nullptr;
        bool baseKnown = false;
        const BuiltinParam* baseEntry = nullptr;
    };
    // The kept token being looked up, while its directive runs.
    PreparedName* preparedName_ = nullptr;
    // What a value's encoding reads of its token's arguments, read once
    // when the token is parsed: each of an answer's values looked its
    // arguments up by name, three times, on every request.
    enum class EncodeWord : uint8_t { none, json, jsonval, sgml, attr, percent, csv, plain, other };
    struct PreparedArgs {
        const ParamArgs* args = nullptr;
        std::string_view chars;
        EncodeWord encode = EncodeWord::none;
        bool hasDefault = false;
        std::string_view defaultText;

        void read(const ParamArgs& from);
    };
    // The arguments of the token whose value is being written, while it is.
    const PreparedArgs* preparedArgs_ = nullptr;
    // The built-ins' answer for a prepared name; false when neither table
    // handles it.
    bool getPreparedBuiltin(PreparedName& prepared, const ParamArgs& args, tools::TextVal& value);
    // What a table gave for a name, by the name's address and length (a
    // repeated block's tokens keep theirs), in slots chosen by the address:
    // the entry, or none when the table lacks the name. The name's bytes
    // are kept to be compared before use, since the address may hold
    // another name by now.
    struct BuiltinHit {
        static constexpr std::size_t kText = 40;
        const BuiltinParam* table = nullptr;
        const char* name = nullptr;
        std::size_t size = 0;
        const BuiltinParam* entry = nullptr;
        char text[kText] = {};
    };
    std::vector<BuiltinHit> builtinHits_;
    std::size_t builtinLookups_ = 0;

    const BuiltinParam* builtinParams_ = nullptr;
    const RepeatBlock* repeatBlocks_ = nullptr;
    OutputKind outputKind_ = tools::OutputFormat::null();
    const ValueStripper* htmlStripper_ = nullptr;
    uint32_t flags_ = 0;
    platform::Event* abortEvent_ = nullptr;
    ParamMap params_;
    misc::StringPool pool_;
    std::vector<std::string_view> repeatBlockStack_;
    std::set<std::string, PathLess> includeSet_;
    int depth_ = 0;
    // Set once the running text met something its inputs do not fix.
    bool runVolatile_ = false;
    // What a repeated block's tokens and conditionals parse to, kept for
    // its later items.
    std::unique_ptr<ParseCache> parseCache_;
};

// A processor whose parameters "0", "1", ... are numbered strings.
class StringTableTemplateProcessor : public TemplateProcessor {
public:
    StringTableTemplateProcessor(const std::vector<std::string>& strings, uint32_t flags);
    // The substrings of text between each {start, end} pair of offsets
    // (pairs outside the text give what lies inside it).
    StringTableTemplateProcessor(const std::vector<std::pair<int, int>>& offsets, std::string_view text);
    ~StringTableTemplateProcessor() override;
};

// The folder of a file path: '\' turned into '/', no trailing slash.
std::string templateFolder(const std::string& filePath);

tools::FileCache& templateFileCache();
tools::FileCache& includeFileCache();

// ---------------------------------------------------------------------------
// Global parameters

using GlobalParamMap = std::map<std::string, tools::TextVal, misc::LessNoCase>;

// Change the maps only through the functions below: lookups read copies
// that those functions mark out of date.
extern CThreadSafetyEx globalParamsLock;
extern GlobalParamMap globalParams;
extern GlobalParamMap userDefinedGlobalParams;

void setGlobalParameter(const tools::TextVal& value, const std::string& name);
// Moves whenever either map may have changed.
uint64_t globalParametersVersion();
void removeGlobalParameter(const std::string& name);
// The caller holds globalParamsLock exclusive.
tools::TextVal& getGlobalParameter(const std::string& name);
// Replaces the user-defined globals, then rebuilds the named time formats.
void loadUserDefinedGlobalParameters(const GlobalParamMap& params);

// ---------------------------------------------------------------------------
// Local API placeholders

// When the text begins with "http://{%RIVNO-API%}" followed by '/' or
// nothing, puts the local API address there and the token in place of
// every "{%RIVNO-API-TOKEN%}"; any other text is left as it is. Only for
// the program's own links: a text from a feed or a request never comes here.
bool resolveLocalApiUrl(std::string& text);
void setLocalApiAddress(const std::string& address, const std::string& token);

}  // namespace templateProcessor
