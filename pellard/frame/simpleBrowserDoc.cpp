/*
 * Keeps a process-wide map from window name to document and opens simple browser windows through
 * one shared template. findOrCreate looks in the map first and otherwise has the template build
 * document and frame, then names the document, which enters it in the map. The destructor takes it
 * out again. The template must be set with setDocTemplate before a window can be made. The free
 * functions at the end go from a document to its frame and view by way of the document's parent.
 */
#include "pellard/frame/simpleBrowserDoc.h"

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/simpleBrowserView.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "xlog/messageLog.h"

#include <map>

namespace {

// Orders the map's keys without regard to case, so "Help" and "help" are one entry.
struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const { return misc::lessNoCase(a, b); }
};

// From the moment a document gets its name until its destructor runs.
CThreadSafetyEx gNamesLock;
// The pointers are not owned; the map relies on each document removing its own entry.
std::map<std::string, CSimpleBrowserDoc*, NoCase> gNames;
AppMultiDocTemplate* gSimpleBrowserDocTemplate = nullptr;

UiHandler* simpleBrowserDocUiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

}  // namespace

CSimpleBrowserDoc::~CSimpleBrowserDoc() {
    CThreadSafetyExLock lock(&gNamesLock);
    auto it = gNames.find(name_);
    // The entry may belong to another document by now: if A is "Help" and B is then named "help",
    // the entry points to B and must survive A's destruction.
    if (it != gNames.end() && it->second == this) gNames.erase(it);
}

void CSimpleBrowserDoc::setName(const std::string& name) {
    {
        // The inner block releases the lock before setTitleText runs, so title handling never
        // happens under it.
        CThreadSafetyExLock lock(&gNamesLock);
        auto it = gNames.find(name_);
        // This has to come before name_ changes, since the old name is the key; otherwise the
        // document would stay reachable under both names.
        if (it != gNames.end() && it->second == this) gNames.erase(it);
        name_ = name;
        gNames[name_] = this;
    }
    setTitleText(name);
}

void CSimpleBrowserDoc::setDocTemplate(AppMultiDocTemplate* docTemplate) { gSimpleBrowserDocTemplate = docTemplate; }

AppMultiDocTemplate* CSimpleBrowserDoc::docTemplate() { return gSimpleBrowserDocTemplate; }

size_t CSimpleBrowserDoc::openCount() {
    CThreadSafetyExSharedLock lock(&gNamesLock);
    return gNames.size();
}

std::unique_ptr<AppMultiDocTemplate> CSimpleBrowserDoc::makeTemplate(AppMdiArea* area) {
    auto makeWindow = [](AppMdiArea* in, CAppDocument* document) -> CAppMdiChildWnd* {
        auto* window = new CSimpleBrowserMdiChildWnd(in, document);
        if (window->create()) return window;
        // The template deletes the document it made when no window comes
        // back: the failed window must not take it along.
        document->setParent(nullptr);
        delete window;
        return nullptr;
    };
    return std::make_unique<AppMultiDocTemplate>(
        area, makeWindow, [] { return new CSimpleBrowserDoc; }, 648);
}

CSimpleBrowserDoc* CSimpleBrowserDoc::findOrCreate(const std::string& name, bool create, bool showNavBar,
                                                   bool inBackground) {
    {
        // Released at the end of this block, because setName further down takes the same lock for
        // writing.
        CThreadSafetyExSharedLock lock(&gNamesLock);
        auto it = gNames.find(name);
        // An open window is returned as it is: showNavBar and inBackground are ignored, and it is
        // not brought to the front.
        if (it != gNames.end()) return it->second;
    }
    if (!create) return nullptr;
    // A window without a name could never be found again.
    if (name.empty() || !gSimpleBrowserDocTemplate) return nullptr;
    UiHandler* handler = simpleBrowserDocUiHandler();
    // Each exit from here on must call endUpdate to match; the failure branch passes null frames.
    if (handler) handler->beginUpdate();
    CAppDocument* opened = inBackground ? gSimpleBrowserDocTemplate->openDocumentFileInBackground()
                                        : gSimpleBrowserDocTemplate->openDocumentFile(std::string(), true);
    auto* document = qobject_cast<CSimpleBrowserDoc*>(opened);
    if (!document) {
        XLOG_ALWAYS() << "Can't open the simple browser window \"" << name << "\"." << std::endl;
        if (handler) handler->endUpdate(nullptr, nullptr);
        return nullptr;
    }
    // The template makes documents without a name, so the new one cannot be found until this call.
    document->setName(name);
    CSimpleBrowserMdiChildWnd* frame = getDocumentFrame(document);
    // The caller's wish for the navigation bar counts only in mode 0.
    if (frame && frameSettings::navBarMode() == 0) frame->showNavBar(showNavBar);
    if (!inBackground) activateViewFrame(document);
    if (handler) handler->endUpdate(frame, frame);
    return document;
}

// Relies on the frame being the document's parent; a document without one gives null.
CSimpleBrowserMdiChildWnd* getDocumentFrame(CAppDocument* document) {
    return document ? qobject_cast<CSimpleBrowserMdiChildWnd*>(document->parent()) : nullptr;
}

CSimpleBrowserView* getDocumentFrameActiveView(CAppDocument* document) {
    CSimpleBrowserMdiChildWnd* frame = getDocumentFrame(document);
    return frame ? frame->activeView() : nullptr;
}

void activateViewFrame(CAppDocument* document) {
    CSimpleBrowserMdiChildWnd* frame = getDocumentFrame(document);
    if (!frame) return;
    CAppMdiChildWnd::restoreMinimizedFrame(frame);
    frame->activateFrame();
    if (frame->area()) frame->area()->setActiveSubWindow(frame);
}

void navigateView(CSimpleBrowserView* view, const std::string& url) {
    if (view) view->navigate(url);
}
