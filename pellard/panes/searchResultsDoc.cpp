/*
 * Keeps the query of each results window and a process-wide table that finds those queries by key.
 * The documents own the queries, while the table holds plain pointers, so setQuery changes both
 * under one exclusive lock and lookupQuery copies under a shared one. Windows open through a
 * borrowed template that has to be set first. One of them may be remembered as the shared window
 * until its document is destroyed.
 */
#include "pellard/panes/searchResultsDoc.h"

#include "misc/threadSafety.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "pellard/panes/searchResultsView.h"
#include "search/query.h"
#include "xlog/messageLog.h"

#include <map>

namespace {

// Exactly the queries of the live documents, by key.
CThreadSafetyEx gTableLock;
// The pointers are not owned. An entry is erased before its query is freed, within the same lock.
std::map<uint64_t, search::Query*> gTable;
CSearchResultsDoc* gShared = nullptr;
AppMultiDocTemplate* gTemplate = nullptr;

CSearchResultsDoc* openFromTemplate() {
    if (!gTemplate) return nullptr;
    auto* document = qobject_cast<CSearchResultsDoc*>(gTemplate->openDocumentFile(std::string(), true));
    if (!document) XLOG_ALWAYS() << "Can't open a search results window." << std::endl;
    return document;
}

}  // namespace

CSearchResultsDoc::~CSearchResultsDoc() {
    setQuery(this, nullptr, 0);
    // Forgetting the pointer makes the next getSharedResultsDoc open a new window.
    if (gShared == this) gShared = nullptr;
}

void CSearchResultsDoc::setQuery(CSearchResultsDoc* document, std::unique_ptr<search::Query> query, uint64_t key) {
    if (!document) return;
    CThreadSafetyExLock lock(&gTableLock);
    if (document->query_) {
        auto it = gTable.find(document->key_);
        // Only the document's own entry may go. If A and then B enter under key 7, the entry
        // points to B's query, and A's departure must leave it there.
        if (it != gTable.end() && it->second == document->query_.get()) gTable.erase(it);
        document->query_.reset();
        document->key_ = 0;
    }
    // Key 0 stands for no entry: a query passed with it is freed on return and the document is
    // left without one.
    if (!query || key == 0) return;
    document->query_ = std::move(query);
    document->key_ = key;
    gTable[key] = document->query_.get();
}

bool CSearchResultsDoc::lookupQuery(uint64_t key, search::Query* out) {
    CThreadSafetyExSharedLock lock(&gTableLock);
    auto it = gTable.find(key);
    if (it == gTable.end()) return false;
    if (out) *out = *it->second;
    return true;
}

size_t CSearchResultsDoc::tableSize() {
    CThreadSafetyExSharedLock lock(&gTableLock);
    return gTable.size();
}

// The frame is the document's QObject parent, so this is null while the document has no parent or
// a parent of another class.
CSearchResultsMdiChildWnd* CSearchResultsDoc::frame() const {
    return qobject_cast<CSearchResultsMdiChildWnd*>(parent());
}

CSearchResultsView* CSearchResultsDoc::firstView() const {
    CSearchResultsMdiChildWnd* window = frame();
    return window ? window->activeView() : nullptr;
}

void CSearchResultsDoc::activateFirstView(CSearchResultsDoc* document) {
    CSearchResultsMdiChildWnd* window = document ? document->frame() : nullptr;
    if (!window) return;
    // Restored before it is activated, so that the window brought forward is not still minimised.
    CAppMdiChildWnd::restoreMinimizedFrame(window);
    window->activateFrame();
    if (window->area()) window->area()->setActiveSubWindow(window);
}

void CSearchResultsDoc::navigateFirstView(const std::string& url) {
    activateFirstView(this);
    if (CSearchResultsMdiChildWnd* window = frame()) window->navigate(url);
}

CSearchResultsDoc* CSearchResultsDoc::getSharedResultsDoc() {
    // A failed opening stores null, so the next call tries again.
    if (!gShared) gShared = openFromTemplate();
    return gShared;
}

CSearchResultsDoc* CSearchResultsDoc::openNewResultsDoc() { return openFromTemplate(); }

CSearchResultsDoc* CSearchResultsDoc::sharedResultsDoc() { return gShared; }

void CSearchResultsDoc::setDocTemplate(AppMultiDocTemplate* docTemplate) { gTemplate = docTemplate; }

AppMultiDocTemplate* CSearchResultsDoc::docTemplate() { return gTemplate; }

// The caller owns the template and must still install it with setDocTemplate, then withdraw it
// there before freeing it, because only a plain pointer is kept.
std::unique_ptr<AppMultiDocTemplate> CSearchResultsDoc::makeTemplate(AppMdiArea* area) {
    auto makeWindow = [](AppMdiArea* in, CAppDocument* document) -> CAppMdiChildWnd* {
        auto* window = new CSearchResultsMdiChildWnd(in, document);
        if (window->create()) return window;
        // The template deletes the document it made when no window comes
        // back: the failed window must not take it along.
        document->setParent(nullptr);
        delete window;
        return nullptr;
    };
    return std::make_unique<AppMultiDocTemplate>(
        area, makeWindow, [] { return new CSearchResultsDoc; }, 649);
}
