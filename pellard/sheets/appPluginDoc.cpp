/*
 * Opens, finds and tracks plug-in windows. openAppPluginWindow looks the plug-in up in a registry
 * and, on a miss, has the shared template make a document with its frame, attaches the plug-in and
 * lets the view load the page. The document is a Qt child of its frame, which is how
 * getAppPluginFrame gets from one to the other. setDocTemplate has to run before the first open,
 * otherwise opening logs an error and returns null.
 */
#include "pellard/sheets/appPluginDoc.h"

#include "channels/appPlugin.h"
#include "misc/threadSafety.h"
#include "pellard/sheets/appPluginMdiChildWnd.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "xlog/messageLog.h"

#include <map>

namespace {

// From the moment a document is attached to its plug-in until its
// destructor runs; the writer side is re-entrant for its owner.
CThreadSafetyEx gRegistryLock;
// Plain pointers, with neither side owned; a document takes its own entry out when it is
// destroyed.
std::map<const channels::AppPlugin*, CAppPluginDoc*> gRegistry;
AppMultiDocTemplate* gAppPluginDocTemplate = nullptr;

UiHandler* appPluginDocUiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

}  // namespace

// A document that never got a plug-in has no entry to remove. The comparison with this keeps the
// entry when it belongs to another document, which can happen because setAppPlugin does not
// overwrite an existing one.
CAppPluginDoc::~CAppPluginDoc() {
    if (!plugin_) return;
    CThreadSafetyExLock lock(&gRegistryLock);
    auto it = gRegistry.find(plugin_);
    if (it != gRegistry.end() && it->second == this) gRegistry.erase(it);
}

void CAppPluginDoc::setDocTemplate(AppMultiDocTemplate* docTemplate) { gAppPluginDocTemplate = docTemplate; }

AppMultiDocTemplate* CAppPluginDoc::docTemplate() { return gAppPluginDocTemplate; }

std::unique_ptr<AppMultiDocTemplate> CAppPluginDoc::makeTemplate(AppMdiArea* area) {
    auto makeWindow = [](AppMdiArea* in, CAppDocument* document) -> CAppMdiChildWnd* {
        auto* window = new CAppPluginMdiChildWnd(in, document);
        if (window->create()) return window;
        // Deleting a Qt parent deletes its children, so the document is detached first and
        // outlives the failed window.
        document->setParent(nullptr);
        delete window;
        return nullptr;
    };
    return std::make_unique<AppMultiDocTemplate>(
        area, makeWindow, [] { return new CAppPluginDoc; }, 647);
}

CAppPluginDoc* CAppPluginDoc::findDocument(const channels::AppPlugin* plugin) {
    CThreadSafetyExSharedLock lock(&gRegistryLock);
    auto it = gRegistry.find(plugin);
    return it == gRegistry.end() ? nullptr : it->second;
}

void CAppPluginDoc::setAppPlugin(CAppPluginDoc* document, channels::AppPlugin* plugin) {
    if (!document || !plugin) return;
    document->plugin_ = plugin;
    document->setTitleText(plugin->getDisplayName(false));
    CThreadSafetyExLock lock(&gRegistryLock);
    gRegistry.emplace(plugin, document);
}

void CAppPluginDoc::updateAllViews() {
    if (CAppPluginMdiChildWnd* frame = getAppPluginFrame(this))
        if (frame->activeView()) frame->activeView()->onUpdate(plugin_);
}

CAppPluginDoc* CAppPluginDoc::openAppPluginWindow(channels::AppPlugin* plugin) {
    if (!plugin) return nullptr;
    // Held for writing from the lookup to the registration, so that two threads cannot both miss
    // and make two windows. findDocument and setAppPlugin take the lock again inside, which relies
    // on it being re-entrant for its owner.
    CThreadSafetyExLock lock(&gRegistryLock);
    if (CAppPluginDoc* open = findDocument(plugin)) {
        open->updateAllViews();
        return open;
    }
    UiHandler* handler = appPluginDocUiHandler();
    if (handler) handler->beginUpdate();
    auto* document = gAppPluginDocTemplate
                         ? qobject_cast<CAppPluginDoc*>(gAppPluginDocTemplate->openDocumentFile(std::string(), true))
                         : nullptr;
    if (!document) {
        XLOG_ALWAYS() << "Can't open the window of the plug-in " << plugin->getDisplayName(true) << "." << std::endl;
        // Balances beginUpdate on the failure path too, where there is no frame to name.
        if (handler) handler->endUpdate(nullptr, nullptr);
        return nullptr;
    }
    // Has to precede updateAllViews, which hands plugin_ to the view; the view ignores a null
    // plug-in and would load nothing.
    setAppPlugin(document, plugin);
    CAppPluginMdiChildWnd* frame = getAppPluginFrame(document);
    if (frame) frame->showNavBar(frameSettings::navBarMode() == 1);
    document->updateAllViews();
    activateFrame(document);
    if (handler) handler->endUpdate(frame, frame);
    return document;
}

void CAppPluginDoc::activateFrame(CAppPluginDoc* document) {
    CAppPluginMdiChildWnd* frame = getAppPluginFrame(document);
    if (!frame) return;
    CAppMdiChildWnd::restoreMinimizedFrame(frame);
    frame->activateFrame();
    if (frame->area()) frame->area()->setActiveSubWindow(frame);
}

channels::AppPlugin* CAppPluginDoc::getAppPlugin(QWidget* frame) {
    auto* window = qobject_cast<CAppPluginMdiChildWnd*>(frame);
    auto* document = window ? qobject_cast<CAppPluginDoc*>(window->document()) : nullptr;
    return window && window->activeView() && document ? document->appPlugin() : nullptr;
}

CAppPluginMdiChildWnd* getAppPluginFrame(CAppDocument* document) {
    return document ? qobject_cast<CAppPluginMdiChildWnd*>(document->parent()) : nullptr;
}
