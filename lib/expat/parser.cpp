#include "expat/parser.h"

#include <expat.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>

#include "expat/codePages.h"
#include "expat/istring.h"
#include "tools/path.h"

namespace expat {

ParseFailedException::ParseFailedException(int errorCode, std::string errorText, int line, int column)
    : Exception(internal::istring(12601).format(std::to_string(errorCode), std::to_string(line), std::to_string(column),
                                                errorText)),
      errorCode_(errorCode),
      errorText_(std::move(errorText)),
      line_(line),
      column_(column) {}

// ---------------------------------------------------------------------------
// Names and handler tables

namespace {
// ASCII case folding, as misc's comparisons do; this one runs on every
// parent test of every handler.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && misc::asciiLower(a[i]) != misc::asciiLower(b[i])) return false;
    return true;
}
}  // namespace

std::pair<std::string_view, std::string_view> splitQualifiedName(std::string_view name) {
    for (char sep : {'\t', ':'}) {
        size_t pos = name.find(sep);
        if (pos != std::string_view::npos && pos != 0 && pos + 1 != name.size())
            return {name.substr(0, pos), name.substr(pos + 1)};
    }
    return {std::string_view(), name};
}

HandlerTable::HandlerTable(const HandlerEntry* entries) {
    static std::atomic<uint64_t> tables{0};
    serial_ = tables.fetch_add(1, std::memory_order_relaxed) + 1;
    for (const HandlerEntry* e = entries; e && e->kind != -1; ++e)
        entries_.emplace(std::string_view(e->localName ? e->localName : ""), e);
}

const HandlerEntry* HandlerTable::find(int kind, std::string_view localName, std::string_view uri,
                                       std::string_view prefix) const {
    auto range = entries_.equal_range(localName);
    for (auto it = range.first; it != range.second; ++it) {
        const HandlerEntry* e = it->second;
        if (e->kind != kind) continue;
        if (!e->prefix) {
            if (uri.empty()) return e;
            continue;
        }
        std::string_view wanted(e->prefix);
        bool optional = !wanted.empty() && wanted.front() == '?';
        if (optional) wanted.remove_prefix(1);
        if (optional && uri.empty()) return e;
        // An element without a namespace has an empty prefix and never
        // matches a named one.
        if (!uri.empty() && equalsNoCase(prefix, wanted)) return e;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Parser

// Exceptions never cross expat's C frames: a callback keeps the exception,
// stops the parser and parse rethrows it once expat has returned.
struct Callbacks {
    template <class F>
    static void guarded(void* user, F&& f) {
        auto* parser = static_cast<Parser*>(user);
        if (parser->pending_ || parser->stopped_) return;
        try {
            f(parser);
        } catch (...) {
            parser->pending_ = std::current_exception();
            XML_StopParser(parser->expat_, XML_FALSE);
        }
    }
    static void XMLCALL start(void* user, const XML_Char* name, const XML_Char** attributes) {
        guarded(user, [&](Parser* p) { p->startElement(name, attributes); });
    }
    static void XMLCALL end(void* user, const XML_Char* name) {
        guarded(user, [&](Parser* p) { p->endElement(name); });
    }
    static void XMLCALL text(void* user, const XML_Char* s, int length) {
        guarded(user, [&](Parser* p) { p->characterData(s, length); });
    }
    static void XMLCALL pi(void* user, const XML_Char* target, const XML_Char* data) {
        guarded(user, [&](Parser* p) { p->onProcessingInstruction(target, data); });
    }
};

namespace {
// expat asks the kernel for a fresh salt for the hash tables of every
// parser, a system call per document; one unpredictable salt per process
// keeps crafted names from flooding the tables all the same.
unsigned long hashSalt() {
    static const unsigned long salt = [] {
        std::random_device device;
        unsigned long value = 0;
        while (value == 0) value = (static_cast<unsigned long>(device()) << 32) ^ device();
        return value;
    }();
    return salt;
}

// The remembered attributes' names as map keys, made once instead of at
// every look-up.
const std::string& xmlBaseKey() {
    static const std::string key(kXmlBaseAttribute);
    return key;
}
const std::string& xmlLangKey() {
    static const std::string key(kXmlLangAttribute);
    return key;
}
}  // namespace

namespace internal {
uint64_t namespacePrefixRegistrations();
}

Parser::Parser(const HandlerTable* handlers) : handlers_(handlers) {}

Parser::~Parser() {
    if (expat_) XML_ParserFree(expat_);
}

struct Parser::NameCache {
    uint64_t table = 0;  // the handler table's serial; 0: none yet
    uint64_t registrations = 0;
    bool inUse = false;
    ResolvedNames names;
};

namespace {
// The tables a thread parses with: a feed's type detection, one per feed
// format, lists and calls; past this many a table takes over the first
// slot not in use.
constexpr size_t kCachedTables = 8;
// A document of many made-up names leaves no more than this many behind.
constexpr size_t kCachedNames = 4096;
// A kept expat parser holds on to the buffers the largest token of its last
// document needed; after a big document it is let go.
constexpr size_t kKeptExpatDocument = 1024 * 1024;
}  // namespace

void Parser::claimNames() {
    names_ = &ownNames_;
    ownNames_.clear();
    if (!handlers_) return;
    thread_local std::array<NameCache, kCachedTables> caches;
    const uint64_t table = handlers_->serial();
    NameCache* chosen = nullptr;
    for (NameCache& cache : caches) {
        if (cache.inUse) continue;
        if (cache.table == table) {
            chosen = &cache;
            break;
        }
        if (!chosen || (chosen->table && !cache.table)) chosen = &cache;
    }
    if (!chosen) return;
    // The prefix table may have changed since the names were resolved.
    const uint64_t registrations = internal::namespacePrefixRegistrations();
    if (chosen->table != table || chosen->registrations != registrations) {
        chosen->names.clear();
        chosen->table = table;
        chosen->registrations = registrations;
    }
    chosen->inUse = true;
    claimedCache_ = chosen;
    names_ = &chosen->names;
}

void Parser::releaseNames() {
    if (names_->size() > kCachedNames) names_->clear();
    if (claimedCache_) claimedCache_->inUse = false;
    claimedCache_ = nullptr;
    names_ = &ownNames_;
}

namespace {
thread_local struct SpareExpat {
    XML_Parser parser = nullptr;
    ~SpareExpat() {
        if (parser) XML_ParserFree(parser);
    }
} spareExpat;
}  // namespace

void Parser::takeExpat() {
    const char* encoding = encodingOverride_.empty() ? nullptr : encodingOverride_.c_str();
    if (XML_Parser kept = spareExpat.parser) {
        spareExpat.parser = nullptr;
        // A reset parser forgets its document, bindings, entities, salt and
        // most handlers (not the unknown encoding's: doParse sets it), and
        // keeps its buffers and namespace processing.
        if (XML_ParserReset(kept, encoding))
            expat_ = kept;
        else
            XML_ParserFree(kept);
    }
    if (!expat_) expat_ = XML_ParserCreateNS(encoding, '\t');
    if (!expat_) throw std::bad_alloc();
    XML_SetHashSalt(expat_, hashSalt());
}

void Parser::giveBackExpat() {
    if (!spareExpat.parser && inputLength_ <= kKeptExpatDocument)
        spareExpat.parser = expat_;
    else
        XML_ParserFree(expat_);
    expat_ = nullptr;
}

void Parser::parse(const char* data, size_t length) {
    if (expat_) {
        XML_ParserFree(expat_);
        expat_ = nullptr;
    }
    takeExpat();
    pending_ = nullptr;
    stopped_ = false;
    // What a failed parse left open is no part of this document.
    clearStack();
    claimNames();
    input_ = data ? data : "";
    inputLength_ = data ? length : 0;
    auto release = [this] {
        releaseNames();
        giveBackExpat();
        input_ = nullptr;
        inputLength_ = 0;
        currentAttributes_ = nullptr;
    };
    try {
        doParse(input_, inputLength_);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void Parser::doParse(const char* data, size_t length) {
    XML_SetElementHandler(expat_, &Callbacks::start, &Callbacks::end);
    XML_SetCharacterDataHandler(expat_, &Callbacks::text);
    XML_SetProcessingInstructionHandler(expat_, &Callbacks::pi);
    // Outside documents never make us read anything else: no external entity
    // loader is installed and parameter entities stay unparsed. expat's
    // entity-amplification limits keep their defaults.
    XML_SetParamEntityParsing(expat_, XML_PARAM_ENTITY_PARSING_NEVER);
    // Set either way: a reset expat parser keeps the last document's.
    XML_SetUnknownEncodingHandler(expat_, isUnknownEncodingHandlerEnabled() ? &internal::unknownEncodingHandler : nullptr,
                                  nullptr);
    XML_SetUserData(expat_, this);
    // The document goes in pieces: expat copies what it is given into a
    // buffer of its own before it reads it, and a piece at a time that
    // buffer stays small and in the processor's caches, where a big feed
    // whole cost a buffer of its size, touched fresh, for every parse.
    // Events, texts and positions are the same either way (a token is
    // never reported before it is complete; offsets count from the start
    // of the document).
    constexpr size_t kPiece = 256 * 1024;
    XML_Status status = XML_STATUS_OK;
    do {
        size_t n = length > kPiece ? kPiece : length;
        length -= n;
        status = XML_Parse(expat_, data, static_cast<int>(n), length == 0 ? XML_TRUE : XML_FALSE);
        data += n;
    } while (status == XML_STATUS_OK && length > 0);
    if (pending_) {
        std::exception_ptr pending = pending_;
        pending_ = nullptr;
        std::rethrow_exception(pending);
    }
    if (stopped_) return;
    if (status != XML_STATUS_OK && !quietFailure_) {
        XML_Error code = XML_GetErrorCode(expat_);
        const XML_LChar* text = XML_ErrorString(code);
        throw ParseFailedException(static_cast<int>(code), text ? text : "",
                                   static_cast<int>(XML_GetCurrentLineNumber(expat_)),
                                   static_cast<int>(XML_GetCurrentColumnNumber(expat_)));
    }
}

const HandlerEntry* Parser::findHandler(int kind, std::string_view fullName) const {
    if (!handlers_) return nullptr;
    auto [uri, local] = splitQualifiedName(fullName);
    std::string_view prefix = uri;
    if (!uri.empty()) {
        std::string_view registered;
        if (lookupNamespacePrefix(uri, registered)) prefix = registered;
    }
    return handlers_->find(kind, local, uri, prefix);
}

const Parser::ResolvedName& Parser::resolve(std::string_view name) {
    auto it = names_->find(name);
    if (it != names_->end()) return it->second;
    it = names_->emplace(std::string(name), ResolvedName()).first;
    ResolvedName& resolved = it->second;
    resolved.localName = splitQualifiedName(it->first).second;
    resolved.start = findHandler(0, it->first);
    resolved.end = findHandler(1, it->first);
    return resolved;
}

void Parser::recycle(std::unique_ptr<Element> element) {
    // A record that held a very large text gives its buffer back.
    constexpr size_t kKeptCapacity = 64 * 1024;
    if (spare_.size() >= 64 || element->text.capacity() > kKeptCapacity) return;
    element->name.clear();
    element->attributes.clear();
    element->text.clear();
    spare_.push_back(std::move(element));
}

void Parser::clearStack() {
    while (!stack_.empty()) {
        std::unique_ptr<Element> element = std::move(stack_.back());
        stack_.pop_back();
        recycle(std::move(element));
    }
    resolvedStack_.clear();
}

void Parser::startElement(const char* name, const char** attributes) {
    // Measured once: the look-up and the record both need the length.
    const std::string_view fullName(name);
    const ResolvedName& resolved = resolve(fullName);
    std::unique_ptr<Element> element;
    if (spare_.empty()) {
        element = std::make_unique<Element>();
    } else {
        element = std::move(spare_.back());
        spare_.pop_back();
    }
    element->name.assign(fullName);
    if (!remembered_.empty())
        for (const char** a = attributes; a && a[0] && a[1]; a += 2)
            if (remembered_.count(a[0])) element->attributes[a[0]] = a[1];
    resolvedStack_.push_back(&resolved);
    try {
        stack_.push_back(std::move(element));
    } catch (...) {
        resolvedStack_.pop_back();
        throw;
    }
    onStartElement(name, attributes);
    if (stopped_) return;
    if (const HandlerEntry* e = resolved.start) {
        currentAttributes_ = attributes;
        struct Clear {
            const char**& p;
            ~Clear() { p = nullptr; }
        } clear{currentAttributes_};
        (this->*(e->fn))();
    }
}

void Parser::endElement(const char* name) {
    onEndElement(name);
    if (stopped_) return;
    if (!stack_.empty()) {
        if (const HandlerEntry* e = resolvedStack_.back()->end) (this->*(e->fn))();
        std::unique_ptr<Element> element = std::move(stack_.back());
        stack_.pop_back();
        resolvedStack_.pop_back();
        recycle(std::move(element));
    }
}

void Parser::characterData(const char* text, int length) {
    if (stack_.empty() || length <= 0) return;
    std::string& target = stack_.back()->text;
    if (target.empty() && target.capacity() < 1024) target.reserve(1024);
    target.append(text, static_cast<size_t>(length));
}

void Parser::stopParsing() {
    if (stopped_ || !expat_) return;
    stopped_ = true;
    XML_StopParser(expat_, XML_FALSE);
}

void Parser::onStartElement(const char* name, const char** attributes) {
    if (!debug_) return;
    *debug_ << "START ELEMENT: " << name << "\n";
    for (const char** a = attributes; a && a[0] && a[1]; a += 2) *debug_ << "- " << a[0] << " = '" << a[1] << "'\n";
}

void Parser::onEndElement(const char* name) {
    if (debug_) *debug_ << "END ELEMENT: " << name << "\n";
}

void Parser::onProcessingInstruction(const char* target, const char* data) {
    if (debug_) *debug_ << "PROCESSING INSTRUCTION: " << target << " ; " << (data ? data : "") << "\n";
}

bool Parser::isParentElement(std::string_view localName) const {
    if (resolvedStack_.size() < 2) return false;
    return equalsNoCase(resolvedStack_[resolvedStack_.size() - 2]->localName, localName);
}

Parser::Element& Parser::currentElement() {
    if (stack_.empty()) throw Exception("No element is open.");
    return *stack_.back();
}

std::string Parser::getElementText() const {
    if (stack_.empty()) return std::string();
    const std::string& text = stack_.back()->text;
    if (blankTextIsEmpty_ && misc::isBlank(text)) return std::string();
    return text;
}

const std::string* Parser::currentXmlLang() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if ((*it)->attributes.empty()) continue;
        auto found = (*it)->attributes.find(xmlLangKey());
        if (found != (*it)->attributes.end()) return &found->second;
    }
    return nullptr;
}

namespace {
// Keeps the text up to its last slash when that slash is not part of "//";
// a text ending in a backslash-separated part, or a bare scheme and host,
// stays whole.
std::string directoryPart(std::string text) {
    size_t pos = text.find_last_of("/\\");
    if (pos != std::string::npos && text[pos] == '/' && !(pos > 0 && text[pos - 1] == '/')) text.resize(pos + 1);
    return text;
}
}  // namespace

net::Url Parser::getBaseUrl(const std::string& documentUrl) const { return baseUrlRef(documentUrl); }

const net::Url& Parser::baseUrlRef(const std::string& documentUrl) const {
    // Without an xml:base in force the result depends on the document URL
    // alone, which stays the same through a document: it is worked out once.
    bool anyBase = false;
    for (auto it = stack_.rbegin(); it != stack_.rend() && !anyBase; ++it) {
        if ((*it)->attributes.empty()) continue;
        auto found = (*it)->attributes.find(xmlBaseKey());
        anyBase = found != (*it)->attributes.end() && !misc::isBlank(found->second);
    }
    if (!anyBase && baseCache_ && baseCache_->first == documentUrl) return baseCache_->second;
    if (anyBase) {
        lastBase_ = computeBaseUrl(documentUrl);
        return lastBase_;
    }
    baseCache_ = std::make_unique<std::pair<std::string, net::Url>>(documentUrl, computeBaseUrl(documentUrl));
    return baseCache_->second;
}

net::Url Parser::computeBaseUrl(const std::string& documentUrl) const {
    std::string accumulated;
    auto join = [&accumulated](const std::string& base) {
        std::string dir = directoryPart(std::string(misc::trimmedRef(base)));
        accumulated = tools::makePath(std::string(), dir, accumulated, std::string());
        return net::Url(accumulated).safeScheme() != -1;
    };
    bool done = false;
    for (auto it = stack_.rbegin(); it != stack_.rend() && !done; ++it) {
        auto found = (*it)->attributes.find(xmlBaseKey());
        if (found != (*it)->attributes.end() && !misc::isBlank(found->second)) done = join(found->second);
    }
    if (!done) join(documentUrl);
    for (size_t pos; (pos = accumulated.find('\\')) != std::string::npos;) accumulated[pos] = '/';
    return net::Url(accumulated);
}

// ---------------------------------------------------------------------------
// Recorder

void Recorder::start(bool includeTags) {
    XML_ParserStruct* p = parser_.expat_;
    if (!p) return;
    int64_t offset = XML_GetCurrentByteIndex(p);
    if (!includeTags) offset += XML_GetCurrentByteCount(p);
    start_ = offset < 0 ? -1 : static_cast<int32_t>(offset);
    includeTags_ = includeTags;
    end_ = -1;
}

void Recorder::stop() {
    XML_ParserStruct* p = parser_.expat_;
    if (!p) return;
    int64_t offset = XML_GetCurrentByteIndex(p);
    if (includeTags_) offset += XML_GetCurrentByteCount(p);
    end_ = offset < 0 ? -1 : static_cast<int32_t>(offset);
}

void Recorder::reset() {
    start_ = -1;
    end_ = -1;
    includeTags_ = true;
}

std::string Recorder::getText() const {
    if (start_ < 0 || end_ < start_ || !parser_.input_ || static_cast<size_t>(end_) > parser_.inputLength_)
        return std::string();
    std::string_view raw(parser_.input_ + start_, static_cast<size_t>(end_ - start_));
    static constexpr std::string_view kOpen = "<![CDATA[";
    static constexpr std::string_view kClose = "]]>";
    std::string out;
    out.reserve(raw.size());
    bool inSection = false;
    while (!raw.empty()) {
        std::string_view marker = inSection ? kClose : kOpen;
        size_t pos = raw.find(marker);
        if (pos == std::string_view::npos) {
            out.append(raw);
            break;
        }
        out.append(raw.substr(0, pos));
        raw.remove_prefix(pos + marker.size());
        inSection = !inSection;
    }
    if (parser_.blankTextIsEmpty() && misc::isBlank(out)) out.clear();
    return out;
}

}  // namespace expat
