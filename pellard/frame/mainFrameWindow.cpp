// The main window as the windows inside it ask things of it (IMainWindow)
// where the frame hands the request on: to the search windows, to the
// simple browsers and to the desktop.

#include "pellard/channelTree/controlCenterMySearchesWnd.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/panes/matchingSearchAgentsMiniDlg.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/wizards/newReportAndFilterCommands.h"

// The leading :: is needed here and in the calls below that share a member's name: inside the
// class the bare name finds the member first and hides the free function.
void CMainFrame::prepareMatchingSearchAgentsMenu(QMenu* menu, QAction* item, channels::Channel* channel) {
    ::prepareMatchingSearchAgentsMenu(*this, menu, item, channel);
}

bool CMainFrame::isMatchingSearchAgentMenuEntry(const QAction* action) const {
    // Without the :: this would call itself with the same argument and never return.
    return ::isMatchingSearchAgentMenuEntry(action);
}

void CMainFrame::updateSearchAgentItem(search::SearchAgent* agent) {
    // The update is dropped silently when the workspace bar is null or of another class, or when
    // it has no searches pane.
    if (auto* bar = dynamic_cast<CWorkspaceBar*>(workspaceBar()))
        if (CControlCenterMySearchesWnd* pane = bar->getMySearchesPane()) pane->updateSearchAgentItem(agent);
}

bool CMainFrame::openInBrowserTab(const std::string& url, bool background) {
    CSimpleBrowserDoc* tab = CSimpleBrowserDoc::findOrCreate(url, true, true, background);
    CSimpleBrowserView* view = tab ? getDocumentFrameActiveView(tab) : nullptr;
    if (!view) return false;
    navigateView(view, url);
    return true;
}

void CMainFrame::emailUrl(const std::string& url) { desktop().emailUrl(url); }

bool CMainFrame::newChannelReportForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                                           QWidget* parent) {
    return ::newChannelReportForFolder(folderGuid, folderName, shiftHeld, parent);
}

bool CMainFrame::newChannelFilterForFolder(const std::string& folderGuid, const std::string& folderName, bool shiftHeld,
                                           QWidget* parent,
                                           const std::function<void(const shared::ChannelFilter&)>& apply) {
    return ::newChannelFilterForFolder(folderGuid, folderName, shiftHeld, parent, apply);
}
