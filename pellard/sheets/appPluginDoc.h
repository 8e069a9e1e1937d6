#pragma once
// The window of an application plug-in: its main page, which the plug-in
// writes into a file of its own, shown in an MDI child of the main frame
// with a browser toolbar. Each plug-in has at most one window; a registry
// maps the plug-in to its open document. CAppPluginDoc is the document;
// the frame and view are CAppPluginMdiChildWnd and CAppPluginView.

#include "pellard/widgets/appMdiChildWnd.h"

#include <memory>

class CAppPluginMdiChildWnd;
namespace channels {
class AppPlugin;
}

class CAppPluginDoc : public CAppDocument {
    Q_OBJECT
public:
    CAppPluginDoc() = default;
    ~CAppPluginDoc() override;

    // The plug-in's document, its window made when there is none (the
    // page is produced again when it exists); null when the window could
    // not be made.
    static CAppPluginDoc* openAppPluginWindow(channels::AppPlugin* plugin);
    static void setAppPlugin(CAppPluginDoc* document, channels::AppPlugin* plugin);
    // Restored from minimised and brought to the front.
    static void activateFrame(CAppPluginDoc* document);
    // The plug-in of a frame's document, null for none.
    static channels::AppPlugin* getAppPlugin(QWidget* frame);
    // The plug-in's open document, or null.
    static CAppPluginDoc* findDocument(const channels::AppPlugin* plugin);

    channels::AppPlugin* appPlugin() const { return plugin_; }
    // Makes the page again and shows it (the view's update).
    void updateAllViews();

    static void setDocTemplate(AppMultiDocTemplate* docTemplate);
    static AppMultiDocTemplate* docTemplate();
    static std::unique_ptr<AppMultiDocTemplate> makeTemplate(AppMdiArea* area);

private:
    channels::AppPlugin* plugin_ = nullptr;
};

CAppPluginMdiChildWnd* getAppPluginFrame(CAppDocument* document);
