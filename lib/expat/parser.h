#pragma once
// Event-driven XML reader over expat: namespace-aware, with an element stack,
// case-insensitive handler tables keyed by (prefix, local name), inherited
// xml:lang / xml:base, Windows code pages and a raw-text recorder.

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "net/url.h"

struct XML_ParserStruct;

namespace config {
class Store;
}

namespace expat {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

class ParseFailedException : public Exception {
public:
    ParseFailedException(int errorCode, std::string errorText, int line, int column);
    int errorCode() const { return errorCode_; }
    const std::string& errorText() const { return errorText_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int errorCode_;
    std::string errorText_;
    int line_;
    int column_;
};

// Full names of the XML namespace's attributes as expat reports them.
inline constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr const char* kXmlBaseAttribute = "http://www.w3.org/XML/1998/namespace\tbase";
inline constexpr const char* kXmlLangAttribute = "http://www.w3.org/XML/1998/namespace\tlang";

class Parser;
using HandlerFn = void (Parser::*)();

// Binds a handler of a class derived from Parser.
template <class T>
HandlerFn handler(void (T::*fn)()) {
    return static_cast<HandlerFn>(fn);
}

struct HandlerEntry {
    int kind;  // 0 start of element, 1 end of element, -1 end of the array
    HandlerFn fn;
    const char* localName;
    // null: no namespace; "p": the namespace's prefix is p; "?p": p or no namespace
    const char* prefix;
};

class HandlerTable {
public:
    // entries ends with an entry of kind -1 and must outlive the table.
    explicit HandlerTable(const HandlerEntry* entries);
    // The first entry in table order of that kind whose namespace condition
    // holds for (uri, prefix); null when none.
    const HandlerEntry* find(int kind, std::string_view localName, std::string_view uri, std::string_view prefix) const;
    // Tells this table from every other of the process's life, also one made
    // later at the same address.
    uint64_t serial() const { return serial_; }

private:
    uint64_t serial_;
    std::multimap<std::string_view, const HandlerEntry*, misc::LessNoCase> entries_;
};

// (namespace part, local part) of a full name; see the parser's tab separator.
std::pair<std::string_view, std::string_view> splitQualifiedName(std::string_view name);

// Process-wide namespace URI -> prefix table (URIs compared ignoring case).
// Safe to use from several threads.
void registerNamespacePrefix(const std::string& prefix, const std::string& uri);
// The prefix without a leading "?"; the view stays valid until exit.
bool lookupNamespacePrefix(std::string_view uri, std::string_view& prefix);
// Registers the built-in prefixes, then every key of the section (key = URI,
// value = prefix; empty values are skipped).
void loadNamespacePrefixes(config::Store& store, const std::string& sectionName);

bool isSupportedEncoding(std::string_view name);
void setUnknownEncodingHandlerEnabled(bool on);
bool isUnknownEncodingHandlerEnabled();

class Parser {
public:
    struct Element {
        std::string name;
        std::map<std::string, std::string> attributes;
        std::string text;
    };

    explicit Parser(const HandlerTable* handlers);
    virtual ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    virtual void parse(const char* data, size_t length);

    void setEncodingOverride(std::string encoding) { encodingOverride_ = std::move(encoding); }
    void setBlankTextIsEmpty(bool on) { blankTextIsEmpty_ = on; }
    bool blankTextIsEmpty() const { return blankTextIsEmpty_; }
    void setQuietFailure(bool on) { quietFailure_ = on; }
    void setDebugStream(std::ostream* out) { debug_ = out; }
    void addRememberedAttribute(const std::string& fullName) { remembered_.insert(fullName); }

    // Only valid while a document is parsed.
    bool isParentElement(std::string_view localName) const;
    Element& currentElement();
    std::string getElementText() const;
    const std::string* currentXmlLang() const;
    net::Url getBaseUrl(const std::string& documentUrl) const;
    // The same without a copy; the reference stays valid until the next
    // call or the end of the parse.
    const net::Url& baseUrlRef(const std::string& documentUrl) const;
    // The current element's attributes (full name, value, ..., null) inside
    // a start handler; null elsewhere.
    const char** currentAttributes() const { return currentAttributes_; }
    size_t depth() const { return stack_.size(); }

protected:
    virtual void doParse(const char* data, size_t length);
    virtual void onStartElement(const char* name, const char** attributes);
    virtual void onEndElement(const char* name);
    virtual void onProcessingInstruction(const char* target, const char* data);
    // Ends the parse after the current handler, as a complete one: parse
    // returns normally and no further handler of this parser runs. For
    // readers that need only the start of a document, without the cost of
    // an exception through expat's frames.
    void stopParsing();

private:
    friend class Recorder;
    friend struct Callbacks;

    // What a full element name resolves to. Documents repeat a few names
    // thousands of times, so each is split and looked up once per parse.
    struct ResolvedName {
        std::string_view localName;
        const HandlerEntry* start = nullptr;
        const HandlerEntry* end = nullptr;
    };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    using ResolvedNames = std::unordered_map<std::string, ResolvedName, NameHash, std::equal_to<>>;
    // A thread's resolved names for one handler table, kept across its
    // documents (the feeds of a round share their few names).
    struct NameCache;
    // The cache of this thread for the handler table, or this parser's own
    // names when the thread's are in use by an enclosing parse.
    void claimNames();
    void releaseNames();
    // A kept expat parser of this thread reset for the encoding, or a new
    // one; and back to the thread after the document.
    void takeExpat();
    void giveBackExpat();

    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characterData(const char* text, int length);
    const HandlerEntry* findHandler(int kind, std::string_view fullName) const;
    const ResolvedName& resolve(std::string_view name);
    net::Url computeBaseUrl(const std::string& documentUrl) const;
    // Keeps a closed element's record for the next element.
    void recycle(std::unique_ptr<Element> element);
    // Empties the stack, keeping the element records for reuse.
    void clearStack();

    const HandlerTable* handlers_;
    std::string encodingOverride_;
    bool blankTextIsEmpty_ = false;
    bool quietFailure_ = false;
    std::set<std::string, std::less<>> remembered_;
    const char* input_ = nullptr;
    size_t inputLength_ = 0;
    XML_ParserStruct* expat_ = nullptr;
    std::deque<std::unique_ptr<Element>> stack_;
    // The resolved name of each element of stack_, in the same order.
    std::vector<const ResolvedName*> resolvedStack_;
    ResolvedNames ownNames_;
    ResolvedNames* names_ = &ownNames_;
    NameCache* claimedCache_ = nullptr;
    // Records of closed elements, reused with their text buffers.
    std::vector<std::unique_ptr<Element>> spare_;
    // The last base URL worked out with no xml:base in force, with the
    // document URL it came from.
    mutable std::unique_ptr<std::pair<std::string, net::Url>> baseCache_;
    mutable net::Url lastBase_;
    const char** currentAttributes_ = nullptr;
    std::ostream* debug_ = nullptr;
    std::exception_ptr pending_;
    bool stopped_ = false;
};

// Returns the raw input between two events (byte offsets into the input).
class Recorder {
public:
    explicit Recorder(Parser& parser) : parser_(parser) {}
    virtual ~Recorder() = default;
    virtual void start(bool includeTags);
    virtual void stop();
    virtual void reset();
    virtual std::string getText() const;
    bool isStarted() const { return start_ >= 0; }

private:
    Parser& parser_;
    int32_t start_ = -1;
    int32_t end_ = -1;
    bool includeTags_ = true;
};

}  // namespace expat
