/*
 * Parses HTML text into a libxml2 tree and hands its elements to a subclass's onElement. run steps
 * from the root with nextInDocument and sends each element through visit; with a nonzero recurse_
 * it also calls walkChildren on it, which goes through visit too. A false from onElement makes
 * visit set stopped_, and that false travels back up to run, which ends the walk. Element pointers
 * belong to the HtmlDocument and die with it.
 */
#include "win32tools/htmlElementWalk.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "win32tools/istring.h"

namespace win32tools {

namespace {

using internal::istring;

// libxml2 keeps no deeper nesting than this either; the guard only makes
// sure that a walk of children never depends on that.
constexpr int kMaxDescent = 512;

// Skips text, comments and other non-element nodes. The given node itself counts, so nextElement
// must start from node->next or it would return the same element again.
const xmlNode* firstElement(const xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

const xmlNode* nextElement(const xmlNode* node) { return firstElement(node->next); }

// The element after this one in document order, or null.
const xmlNode* nextInDocument(const xmlNode* node, const xmlNode* top) {
    if (const xmlNode* child = firstElement(node->children)) return child;
    // Without a child, climb until an ancestor has a following sibling. In html(head, body(p)),
    // head leads to body, while p climbs through body to html, which is top, and the walk ends.
    while (node && node != top) {
        if (const xmlNode* sibling = nextElement(node)) return sibling;
        node = node->parent;
        if (node && node->type != XML_ELEMENT_NODE) return nullptr;
    }
    return nullptr;
}

std::string upperTagName(const xmlNode* element) {
    std::string name(element->name ? reinterpret_cast<const char*>(element->name) : "");
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

}  // namespace

HtmlDocument::HtmlDocument(std::string_view html, const char* encoding) {
    if (html.empty()) return;
    // htmlReadMemory takes the length as an int, so a larger size would be cut by the cast.
    if (html.size() > static_cast<size_t>(INT_MAX))
        throw RuntimeError(istring(11223).format(std::string("the document is too large")));
    // No network access, no error output; never entity substitution or DTD
    // loading, whatever the document asks for.
    const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
    // libxml2 keeps its last error between calls; clearing it keeps an older parse's message out
    // of the exception below.
    xmlResetLastError();
    doc_ = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, encoding ? encoding : "UTF-8", options);
    if (!doc_) {
        const xmlError* error = xmlGetLastError();
        std::string reason = error && error->message ? error->message : "parse error";
        misc::trim(reason);
        throw RuntimeError(istring(11223).format(reason));
    }
}

HtmlDocument::~HtmlDocument() {
    if (doc_) xmlFreeDoc(doc_);
}

const HtmlElement* HtmlDocument::root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

HtmlDocumentIterator::~HtmlDocumentIterator() = default;

void HtmlDocumentIterator::run(std::string_view html) {
    // The tree is freed on return, so onElement must not keep element pointers for later.
    const HtmlDocument document(html);
    run(document);
}

void HtmlDocumentIterator::run(const HtmlDocument& document) {
    stopped_ = false;
    const xmlNode* top = document.root();
    for (const xmlNode* element = top; element; element = nextInDocument(element, top)) {
        if (!visit(element)) return;
        // For html(body(p)) with recursion, p is visited three times: under html, under body and
        // from the list itself.
        if (recurse_ != 0 && !walkChildren(element, 1)) return;
    }
}

bool HtmlDocumentIterator::visit(const HtmlElement* element) {
    if (onElement(element, upperTagName(element), 0)) return true;
    stopped_ = true;
    return false;
}

bool HtmlDocumentIterator::walkChildren(const HtmlElement* parent, int depth) {
    // True, because reaching the limit skips the deeper levels without stopping the walk.
    if (depth > kMaxDescent) return true;
    for (const xmlNode* child = firstElement(parent->children); child; child = nextElement(child)) {
        if (!visit(child)) return false;
        if (!walkChildren(child, depth + 1)) return false;
    }
    return true;
}

bool HtmlDocumentIterator::getAttribute(const HtmlElement* element, const char* name, std::string& value) {
    if (!element || !name) return false;
    for (const xmlAttr* attr = element->properties; attr; attr = attr->next) {
        // The first match wins; without one, value stays untouched.
        if (!attr->name || misc::compareNoCaseStr(reinterpret_cast<const char*>(attr->name), name) != 0) continue;
        xmlChar* text = xmlNodeListGetString(element->doc, attr->children, 1);
        // An attribute without a value yields no text, but is still found, with an empty value.
        value = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
        return true;
    }
    return false;
}

std::string HtmlDocumentIterator::textContent(const HtmlElement* element) {
    if (!element) return std::string();
    xmlChar* text = xmlNodeGetContent(element);
    std::string result = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return result;
}

}  // namespace win32tools
