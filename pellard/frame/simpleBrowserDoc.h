#pragma once
// The simple browser windows: MDI children of the main frame that show one
// web page each (the welcome page, help and information pages, web
// addresses handed to the program). Each window has a name; asking for a
// name that is open already (letter case aside) gives that window again.
// CSimpleBrowserDoc holds the name and is the window's document; the frame
// and view classes are in simpleBrowserMdiChildWnd.h and
// simpleBrowserView.h.
//
// GUI thread; the name map has a lock of its own so that any other reader
// sees it consistent.

#include "pellard/widgets/appMdiChildWnd.h"

#include <memory>
#include <string>

class CSimpleBrowserMdiChildWnd;
class CSimpleBrowserView;

class CSimpleBrowserDoc : public CAppDocument {
    Q_OBJECT
public:
    CSimpleBrowserDoc() = default;
    ~CSimpleBrowserDoc() override;

    // The document of that name; with create, a new window when there is
    // none. Null when there is none and create is false, or when the
    // window could not be made (no template, no browser surface).
    static CSimpleBrowserDoc* findOrCreate(const std::string& name, bool create, bool showNavBar,
                                           bool inBackground);
    // Stores the name, makes it the title and enters it in the name map.
    void setName(const std::string& name);
    const std::string& name() const { return name_; }

    // The template the windows open through (made by makeTemplate); not
    // owned, null for none.
    static void setDocTemplate(AppMultiDocTemplate* docTemplate);
    static AppMultiDocTemplate* docTemplate();
    static std::unique_ptr<AppMultiDocTemplate> makeTemplate(AppMdiArea* area);
    // How many named documents are open.
    static size_t openCount();

private:
    std::string name_;
};

// The frame of the document's view, that frame's view, and bringing it to
// the front (restored from minimised, maximised when the frame keeps its
// children maximised). Null documents give null and do nothing.
CSimpleBrowserMdiChildWnd* getDocumentFrame(CAppDocument* document);
CSimpleBrowserView* getDocumentFrameActiveView(CAppDocument* document);
void activateViewFrame(CAppDocument* document);
// Loads the page (UTF-8 URL) into the view.
void navigateView(CSimpleBrowserView* view, const std::string& url);
