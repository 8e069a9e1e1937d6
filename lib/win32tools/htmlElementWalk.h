#pragma once
// A walk over every element of an HTML document, handing each to a
// subclass (the finders of feed links and anchors on a page build on it).
// The document is parsed with libxml2's HTML parser, which never loads
// anything from the network. The walk visits the document's whole element
// list in document order and, when asked to recurse, after each element its
// children (and theirs) once more, so an element below the top is seen once
// from the list and once more for each ancestor whose children are walked.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

namespace win32tools {

// One element of a parsed document (a libxml2 node, owned by the document).
using HtmlElement = _xmlNode;

// A parsed HTML document; owns the libxml2 tree.
class HtmlDocument {
public:
    // Parses the text, given in the encoding (null: UTF-8, the system's own
    // text). Malformed HTML is repaired the way browsers do; an empty text
    // is a document without elements. Throws 11223 when the text cannot be
    // parsed at all.
    explicit HtmlDocument(std::string_view html, const char* encoding = nullptr);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // The top element (HTML), null for an empty document.
    const HtmlElement* root() const;

private:
    _xmlDoc* doc_ = nullptr;
};

class HtmlDocumentIterator {
public:
    // recurse 0 visits only the document's element list; any other value
    // also descends into each element's children.
    explicit HtmlDocumentIterator(int32_t recurse) : recurse_(recurse) {}
    virtual ~HtmlDocumentIterator();
    HtmlDocumentIterator(const HtmlDocumentIterator&) = delete;
    HtmlDocumentIterator& operator=(const HtmlDocumentIterator&) = delete;

    // Walks the document; clears the stop flag first.
    void run(const HtmlDocument& document);
    // Parses the text (see HtmlDocument) and walks it.
    void run(std::string_view html);

    // tagName is the element's name in upper case, as the DOM's tagName of
    // an HTML element reads; level is always 0. False stops the whole walk.
    virtual bool onElement(const HtmlElement* element, const std::string& tagName, int32_t level) = 0;

    bool stopped() const { return stopped_; }
    int32_t recurse() const { return recurse_; }

    // Helpers for subclasses: the value of an attribute (false when the
    // element has none of that name, compared ignoring ASCII case) and the
    // element's text with that of everything below it.
    static bool getAttribute(const HtmlElement* element, const char* name, std::string& value);
    static std::string textContent(const HtmlElement* element);

private:
    // False when the walk was stopped.
    bool walkChildren(const HtmlElement* parent, int depth);
    bool visit(const HtmlElement* element);

    int32_t recurse_;
    bool stopped_ = false;
};

}  // namespace win32tools
