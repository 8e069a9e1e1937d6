#pragma once
// XML documents over libxml2, optionally validated against one XML schema,
// with XSLT 1.0 through libxslt. Nothing here reads from the network or
// writes files on a document's behalf.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "misc/runtimeError.h"
#include "tools/path.h"

struct _xmlDoc;
struct _xmlNode;

namespace xml {

class Exception : public RuntimeError {
public:
    explicit Exception(const std::string& message) : RuntimeError(message) {}
};

// The code put where a failure has no code of its own (E_FAIL).
inline constexpr uint32_t kFailCode = 0x80004005u;

class Document {
public:
    Document();
    // Loads the text at once, as loadXml does without a schema.
    Document(const char* text, size_t length);
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // source: a file path, or a URL fetched through the installed URL
    // fetcher (see setUrlFetcher). schema: empty for none.
    virtual void load(const tools::Path& source, const tools::FilePath& schema);
    virtual void loadXml(const char* text, size_t length, const tools::FilePath& schema);
    // Null when the output holds no markup.
    virtual std::unique_ptr<Document> transformToDocument(const Document& styleSheet) const;
    // The output as UTF-8, whatever encoding the style sheet asks for.
    virtual void transform(const Document& styleSheet, std::string& out) const;

    bool isLoaded() const { return doc_ != nullptr; }
    _xmlDoc* domDocument() const { return doc_; }
    // The reason the last load failed (empty when it did not).
    const std::string& parseErrorReason() const { return reason_; }

private:
    void loadBytes(const char* data, size_t length, const std::string& baseUrl, const tools::FilePath& schema,
                   bool fromText, const std::string& sourceText);

    _xmlDoc* doc_ = nullptr;
    std::string reason_;
};

std::string getXml(const Document& document);
std::string getParseErrorReason(const Document& document);
std::string getNodeName(const _xmlNode* node);
std::string getNodeXml(const _xmlNode* node);
// The text children's values, in order, without separator.
std::string getElementText(const _xmlNode* node);

struct AttributeEntry {
    const char* name;
    size_t nameLength;
    const char* value;
    size_t valueLength;
};
// Appends one entry per name=value pair; the entries point into text.
void parseAttributes(const std::string& text, std::vector<AttributeEntry>& out);
std::string toXmlName(const std::string& text, bool collapseSlashes);

void setProhibitDtd(bool on);
void setAllowXsltScript(bool on);
void setAllowDocumentFunction(bool on);
void setResolveExternals(bool on);

// Fetches a URL's bytes for load; throws on failure. Without one, URLs
// other than file: are refused.
using UrlFetcher = std::function<std::string(const std::string& url)>;
void setUrlFetcher(UrlFetcher fetcher);

}  // namespace xml
