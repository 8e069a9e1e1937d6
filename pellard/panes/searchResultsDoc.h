#pragma once
// The search results windows: MDI children of the main frame that show the
// results page of one search, rendered by the program's local HTTP
// interface. CSearchResultsDoc owns the query being shown and enters it in
// the process-wide table of shown queries, through which the interface
// (on a thread of its server) gets a copy of a window's query. The page's
// address names the query only by its key, a number that means nothing
// outside the table: a key that has left the table finds nothing, and no
// key is ever followed as an address. The frame and view classes are in
// searchResultsMdiChildWnd.h and searchResultsView.h.

#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/searchQueryHelpers.h"

#include <cstdint>
#include <memory>
#include <string>

namespace search {
class Query;
}
class CSearchResultsMdiChildWnd;
class CSearchResultsView;

class CSearchResultsDoc : public CAppDocument, public ISearchResultsDocument {
    Q_OBJECT
public:
    CSearchResultsDoc() = default;
    // Takes its query out of the table and frees it; no longer the shared
    // document.
    ~CSearchResultsDoc() override;

    // The document owns the query from now on; its predecessor leaves the
    // table and is freed before the new one enters under its key. Null
    // only removes. Exclusive lock of the table. GUI thread.
    static void setQuery(CSearchResultsDoc* document, std::unique_ptr<search::Query> query, uint64_t key);
    // A copy of the query under that key into out (when given); false when
    // no window holds the key. Shared lock of the table: the copy is made
    // before any setQuery can free the query. Any thread.
    static bool lookupQuery(uint64_t key, search::Query* out);
    // How many queries the table holds (the queries of live documents).
    static size_t tableSize();

    // Restores the frame of the first view when minimised and activates it.
    static void activateFirstView(CSearchResultsDoc* document);
    // The window that searches reuse, opened (visible) when there is none;
    // null when the template cannot open one.
    static CSearchResultsDoc* getSharedResultsDoc();
    // A window of its own, never the shared one; null as above.
    static CSearchResultsDoc* openNewResultsDoc();
    static CSearchResultsDoc* sharedResultsDoc();

    // The template the windows open through; not owned, null for none.
    static void setDocTemplate(AppMultiDocTemplate* docTemplate);
    static AppMultiDocTemplate* docTemplate();
    static std::unique_ptr<AppMultiDocTemplate> makeTemplate(AppMdiArea* area);

    const search::Query* query() const { return query_.get(); }
    uint64_t queryKey() const { return key_; }
    CSearchResultsMdiChildWnd* frame() const;
    CSearchResultsView* firstView() const;

    // ISearchResultsDocument
    void setQuery(std::unique_ptr<search::Query> query, uint64_t number) override {
        setQuery(this, std::move(query), number);
    }
    void navigateFirstView(const std::string& url) override;

private:
    std::unique_ptr<search::Query> query_;
    uint64_t key_ = 0;
};
