/*
 * Turns bytes from a file, a URL or memory into a libxml2 tree owned by one object, and applies
 * XSLT to such trees. load and loadXml differ in how they obtain the bytes; both end in loadBytes,
 * which parses, optionally validates, and stores the tree as its very last step, so a failed load
 * leaves the object empty and able to try again. The switches and the URL fetcher are shared by
 * the whole process. initialise has to run on a thread before that thread parses or transforms,
 * because it also installs the error collectors.
 */
#include "xml/document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libexslt/exslt.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "misc/textRenderings.h"
#include "tools/fileSystem.h"
#include "xml/istring.h"

namespace xml {

namespace {

// Read at the moment of use, not copied into each Document, so a change affects objects that
// already exist. Atomic because parses on other threads may read it meanwhile.
std::atomic<bool> prohibitDtd{true};
std::atomic<bool> allowXsltScript{false};
std::atomic<bool> allowDocumentFunction{false};
std::atomic<bool> resolveExternals{true};

// Guards the fetcher object itself, which is not atomic: it is held while the fetcher is replaced
// or copied, not while one runs.
std::mutex fetcherLock;
UrlFetcher& urlFetcher() {
    static UrlFetcher fetcher;
    return fetcher;
}

// Always pads to eight digits, so kFailCode appears in messages as 80004005.
std::string hexCode(uint32_t code) { return misc::toHexUnsigned(8, code); }

// Messages of libxml2 and libxslt that arrive outside a parser context go
// to the calling thread's collector instead of standard error.
thread_local std::string collected;

// Appends, because the libraries may deliver one message in several calls. A piece is cut to 1023
// characters and nothing is added once the target holds 4096, so the text can't grow beyond 4095 +
// 1023 = 5118 bytes. Without a user pointer the text goes to the calling thread's collector.
void collectGeneric(void* user, const char* format, ...) {
    auto* target = static_cast<std::string*>(user ? user : &collected);
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (target->size() < 4096) *target += buffer;
}

// Keeps the first message and drops later ones, since the target is written only while empty. A
// caller that reuses a target must clear it first.
void collectStructured(void* user, xmlErrorPtr error) {
    auto* target = static_cast<std::string*>(user ? user : &collected);
    if (error && error->message && target->empty()) *target = error->message;
}

// Library messages end in a line break, which would otherwise land inside the exception text:
// "stop\n" becomes "stop".
std::string trimmedReason(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Cheap to call again, so load, loadXml and transform each call it first. The one-time part sets
// up process-wide state; the lines after it run on every call.
void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Whatever a document, schema or style sheet refers to, nothing is
        // fetched from the network.
        xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
        xsltSetGenericErrorFunc(nullptr, collectGeneric);
        // The EXSLT functions; exsl:document meets the same write ban.
        exsltRegisterAll();
        // These defaults cover the compiling of a style sheet, where imports are resolved before
        // any transform context exists. libxslt keeps the pointer, so the preferences are not
        // freed here.
        xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(prefs);
    });
    // libxml2 keeps these two handlers per thread when built with threads, so setting them inside
    // call_once would leave every other thread writing to standard error.
    xmlSetGenericErrorFunc(nullptr, collectGeneric);
    xmlSetStructuredErrorFunc(nullptr, collectStructured);
}

// A document type declaration ends the parse at once while DTDs are
// prohibited, before any of its declarations is read.
struct DtdGuard {
    // The handler that was installed before the guard's own; an allowed declaration is passed on
    // to it so that the tree still gets its DTD and entities.
    internalSubsetSAXFunc original = nullptr;
    bool seen = false;
    std::string firstError;
};

// The first error explains a bad document best; later ones follow from it.
void keepFirstError(void* user, xmlErrorPtr error) {
    // The parser passes its context as the user pointer, and the guard hangs on _private. Warnings
    // are skipped: they don't make a document bad and would hide the real error.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(user);
    auto* guard = ctxt ? static_cast<DtdGuard*>(ctxt->_private) : nullptr;
    if (guard && error && error->level >= XML_ERR_ERROR && error->message && guard->firstError.empty())
        guard->firstError = error->message;
}

void refuseInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* guard = static_cast<DtdGuard*>(ctxt->_private);
    if (guard && prohibitDtd) {
        // Stopping the parser leaves a failure without a helpful message, so this flag tells
        // loadBytes to report the prohibition instead.
        guard->seen = true;
        xmlStopParser(ctxt);
        return;
    }
    if (guard && guard->original) guard->original(ctx, name, externalId, systemId);
}

bool isUrlText(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalpha(static_cast<unsigned char>(text[i])) && !(i > 0 && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.')))
            return false;
    return true;
}

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using DocHolder = std::unique_ptr<xmlDoc, DocFree>;

}  // namespace

void setProhibitDtd(bool on) { prohibitDtd = on; }
void setAllowXsltScript(bool on) { allowXsltScript = on; }
// transform reads this once while it prepares its preferences, so a transform already past that
// point keeps the old setting.
void setAllowDocumentFunction(bool on) { allowDocumentFunction = on; }
void setResolveExternals(bool on) { resolveExternals = on; }

void setUrlFetcher(UrlFetcher fetcher) {
    std::lock_guard guard(fetcherLock);
    urlFetcher() = std::move(fetcher);
}

Document::Document() = default;

// When the text is bad the constructor throws and no object exists, so the exception's message is
// the sole source of the reason.
Document::Document(const char* text, size_t length) { loadXml(text, length, tools::FilePath()); }

Document::~Document() {
    if (doc_) xmlFreeDoc(doc_);
}

void Document::load(const tools::Path& source, const tools::FilePath& schema) {
    // Checked before anything is read, so a refused second load leaves the first tree and its
    // reason untouched.
    if (doc_) throw Exception(internal::istring(12002));
    initialise();
    const std::string& text = source.str();
    std::string bytes;
    std::string baseUrl = text;
    try {
        if (text.compare(0, 7, "file://") == 0) {
            tools::readFile(bytes, tools::FilePath(text.substr(7)), "XML");
        } else if (isUrlText(text)) {
            UrlFetcher fetcher;
            {
                // Copied under the lock and called outside it: a slow fetch then blocks nobody,
                // and a fetcher may itself call setUrlFetcher without deadlock.
                std::lock_guard guard(fetcherLock);
                fetcher = urlFetcher();
            }
            // This text doesn't reach the caller; the handler below replaces it, as it does with
            // every other read failure.
            if (!fetcher) throw Exception("no URL fetcher");
            bytes = fetcher(text);
        } else {
            tools::readFile(bytes, source, "XML");
        }
    } catch (const std::exception&) {
        // Missing file, refused URL and failed fetch all give the same message, with the general
        // failure code and the source as the caller wrote it.
        throw Exception(internal::istring(12003).format(hexCode(kFailCode), text));
    }
    loadBytes(bytes.data(), bytes.size(), baseUrl, schema, false, text);
}

void Document::loadXml(const char* text, size_t length, const tools::FilePath& schema) {
    if (doc_) throw Exception(internal::istring(12002));
    initialise();
    // Must live until loadBytes returns, since the UTF-8 view may point into it. A null text
    // counts as empty whatever its length says, and the parser then rejects it.
    std::string holder;
    std::string_view utf8 = misc::textAsUtf8(std::string_view(text ? text : "", text ? length : 0), holder);
    loadBytes(utf8.data(), utf8.size(), std::string(), schema, true, std::string());
}

void Document::loadBytes(const char* data, size_t length, const std::string& baseUrl, const tools::FilePath& schema,
                         bool fromText, const std::string& sourceText) {
    reason_.clear();
    // The parser takes the length as an int, so anything above 2147483647 bytes would be cut or
    // turn negative in the cast below.
    if (length > static_cast<size_t>(INT32_MAX)) {
        throw Exception(fromText ? internal::istring(12004).format(hexCode(kFailCode))
                                 : internal::istring(12003).format(hexCode(kFailCode), sourceText));
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw Exception(internal::istring(12004).format(hexCode(kFailCode)));
    // Lives on the stack while the parser context points to it, so the context must be gone before
    // this function returns or throws.
    DtdGuard guard;
    guard.original = ctxt->sax->internalSubset;
    ctxt->sax->internalSubset = refuseInternalSubset;
    ctxt->sax->serror = keepFirstError;
    ctxt->_private = &guard;
    // Never substitute entities, load DTDs or lift the size limits; never
    // touch the network. resolveExternals has no effect on purpose.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // Text handed over in memory is UTF-8 whatever its declaration says.
    DocHolder doc(xmlCtxtReadMemory(ctxt, data, static_cast<int>(length), baseUrl.empty() ? nullptr : baseUrl.c_str(),
                                    fromText ? "UTF-8" : nullptr, options));
    std::string reason;
    // Tested first, because a stopped parse also looks malformed and would otherwise report a less
    // useful reason.
    if (guard.seen) {
        reason = "DTD is prohibited.";
        doc.reset();
    } else if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed) {
        // An undeclared prefix, as in <p:a/>, can still yield a tree, hence the separate namespace
        // check and the reset. The reason is copied now because this error belongs to the context
        // freed below. The last error is a fallback for when the guard recorded none.
        const xmlError* error = xmlCtxtGetLastError(ctxt);
        if (!guard.firstError.empty())
            reason = trimmedReason(guard.firstError);
        else
            reason = trimmedReason(error && error->message ? error->message : "The document is not well formed.");
        doc.reset();
    }
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!doc) {
        reason_ = reason;
        throw Exception(reason);
    }

    if (!schema.str().empty()) {
        std::string schemaError;
        xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewParserCtxt(schema.str().c_str());
        // Stays null both when the context can't be created and when the schema doesn't compile,
        // so one check covers both.
        xmlSchemaPtr compiled = nullptr;
        if (pctxt) {
            xmlSchemaSetParserStructuredErrors(pctxt, collectStructured, &schemaError);
            compiled = xmlSchemaParse(pctxt);
            xmlSchemaFreeParserCtxt(pctxt);
        }
        if (!compiled) {
            reason_ = trimmedReason(schemaError.empty() ? "The schema could not be loaded." : schemaError);
            throw Exception(reason_);
        }
        xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(compiled);
        // Zero means valid. Starting at -1 makes a validation context that couldn't be created
        // count as a failure, not as a pass.
        int rc = -1;
        if (vctxt) {
            xmlSchemaSetValidStructuredErrors(vctxt, collectStructured, &schemaError);
            rc = xmlSchemaValidateDoc(vctxt, doc.get());
            xmlSchemaFreeValidCtxt(vctxt);
        }
        xmlSchemaFree(compiled);
        if (rc != 0) {
            reason_ = trimmedReason(schemaError.empty() ? "The document is not valid." : schemaError);
            throw Exception(reason_);
        }
    }
    // Until here the holder owned the tree, so each throw above freed it and left doc_ null.
    doc_ = doc.release();
}

void Document::transform(const Document& styleSheet, std::string& out) const {
    initialise();
    if (!doc_ || !styleSheet.doc_) throw Exception(internal::istring(12006).format("no document loaded"));
    // Drops messages left by earlier work on this thread, which would otherwise be reported as the
    // reason for this failure.
    collected.clear();
    // Compiling takes ownership of the tree and alters it, so it gets a deep copy and the caller's
    // style sheet can be used again. If compiling fails, the copy is still ours to free.
    xmlDocPtr copy = xmlCopyDoc(styleSheet.doc_, 1);
    xsltStylesheetPtr style = copy ? xsltParseStylesheetDoc(copy) : nullptr;
    if (!style) {
        if (copy) xmlFreeDoc(copy);
        throw Exception(internal::istring(12006).format(trimmedReason(collected)));
    }
    // Frees the compiled style sheet, and the copied tree with it, on every way out below,
    // including the throws.
    struct StyleFree {
        xsltStylesheetPtr s;
        ~StyleFree() { xsltFreeStylesheet(s); }
    } styleFree{style};

    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, doc_);
    if (!ctxt) throw Exception(internal::istring(12006).format(std::string()));
    std::string errors;
    xsltSetTransformErrorFunc(ctxt, &errors, collectGeneric);
    // document() may read local files only when allowed; the network and
    // every kind of writing are never allowed.
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    if (!allowDocumentFunction) xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, xsltSecurityForbid);
    xsltSetCtxtSecurityPrefs(prefs, ctxt);

    xmlDocPtr result = xsltApplyStylesheetUser(style, doc_, nullptr, nullptr, nullptr, ctxt);
    // A tree may come back even though a read was refused or xsl:message ended the run, so the
    // state decides too. It has to be read before the context is freed.
    bool failed = !result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(ctxt);
    // The context merely borrows the preferences, so they go after it.
    xsltFreeSecurityPrefs(prefs);
    if (failed) {
        if (result) xmlFreeDoc(result);
        if (errors.empty()) errors = collected;
        throw Exception(internal::istring(12006).format(trimmedReason(errors)));
    }
    // Callers get UTF-8 whatever xsl:output asks for.
    if (style->encoding) xmlFree(style->encoding);
    // The style sheet later frees this string through libxml2, so it must come from libxml2's
    // allocator.
    style->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    xmlChar* text = nullptr;
    int size = 0;
    int rc = xsltSaveResultToString(&text, &size, result, style);
    xmlFreeDoc(result);
    if (rc != 0) {
        if (text) xmlFree(text);
        throw Exception(internal::istring(12006).format(trimmedReason(collected)));
    }
    // An empty result succeeds with a null text and gives an empty string. out is written here and
    // nowhere earlier, so a failed transform leaves it as it was.
    out.assign(text ? reinterpret_cast<const char*>(text) : "", text ? static_cast<size_t>(size) : 0);
    if (text) xmlFree(text);
}

std::unique_ptr<Document> Document::transformToDocument(const Document& styleSheet) const {
    std::string out;
    transform(styleSheet, out);
    // An XML declaration alone is not markup, so the search for '<' starts behind it. In <?xml
    // version="1.0"?> the '>' is at index 20; with nothing but a line break after it, the result
    // is null.
    size_t from = 0;
    if (out.compare(0, 5, "<?xml") == 0) {
        from = out.find('>', 5);
        if (from == std::string::npos) return nullptr;
    }
    if (out.find('<', from) == std::string::npos) return nullptr;
    // Parses the output anew, so the DTD switch applies to it as well, and output that has a '<'
    // but isn't well formed throws.
    return std::make_unique<Document>(out.data(), out.size());
}

// ---------------------------------------------------------------------------
// Node helpers

std::string getXml(const Document& document) {
    if (!document.domDocument()) throw Exception(internal::istring(12005).format(hexCode(kFailCode)));
    xmlChar* text = nullptr;
    int size = 0;
    // Writes an XML declaration before the root, so the result is longer than the root's own
    // markup.
    xmlDocDumpMemoryEnc(document.domDocument(), &text, &size, "UTF-8");
    if (!text) throw Exception(internal::istring(12005).format(hexCode(kFailCode)));
    std::string out(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    xmlFree(text);
    return out;
}

std::string getParseErrorReason(const Document& document) { return document.parseErrorReason(); }

// Returns placeholders instead of throwing, so it can be used while building a message. A prefixed
// element gives prefix and name, such as "p:r".
std::string getNodeName(const _xmlNode* node) {
    if (!node) return "<None>";
    if (!node->name) return std::string("<Can't get node name: hr=") + hexCode(kFailCode) + ">";
    std::string name;
    if (node->ns && node->ns->prefix) name = std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":";
    return name + reinterpret_cast<const char*>(node->name);
}

std::string getNodeXml(const _xmlNode* node) {
    // A null node and a failed allocation both leave the buffer null and give the same placeholder
    // text.
    xmlBufferPtr buffer = node ? xmlBufferCreate() : nullptr;
    if (!buffer) return std::string("<Can't get node XML: hr=") + hexCode(kFailCode) + ">";
    int rc = xmlNodeDump(buffer, node->doc, const_cast<xmlNodePtr>(node), 0, 0);
    std::string out;
    if (rc >= 0)
        out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
    else
        out = std::string("<Can't get node XML: hr=") + hexCode(kFailCode) + ">";
    xmlBufferFree(buffer);
    return out;
}

std::string getElementText(const _xmlNode* node) {
    if (!node) throw Exception(internal::istring(12011).format(hexCode(kFailCode)));
    std::string out;
    // Looks at direct children only: <a>x<b>y</b>z</a> gives "xz". CDATA sections count because
    // loadBytes has the parser turn them into text nodes; entity references left in the tree add
    // nothing.
    for (const xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE && child->content) out += reinterpret_cast<const char*>(child->content);
    return out;
}

}  // namespace xml
