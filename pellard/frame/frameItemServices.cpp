/*
 * Carries out the windows' item commands as free functions reached through one table of callbacks.
 * installItemServices fills an MdiItemServices with them and hands it to CAppMdiChildWnd, keeping
 * the frame in gFrame for the commands that need it. A command first gathers plain data, through
 * copyOfItem for a selected feed item or windowUrl for the window itself, and only then touches
 * the clipboard, the mail program or a workpad bar. The send-to tool is the exception: it needs a
 * selected item and works on clones. Its name is stored by chooseSendToTool and handed out again
 * through lastUserTool.
 */
#include "pellard/frame/frameItemServices.h"

#include "archive/item.h"
#include "archive2/workpadItem.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/channelWindow/channelUserTools.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/common/browserSurface.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/widgets/appMdiChildWnd.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/userTool.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QPointer>

#include <strings.h>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace frame {

namespace {

// A QPointer turns null by itself when the frame is destroyed, so email and addToWorkpad beep
// instead of reaching a dead window.
QPointer<CMainFrame> gFrame;
// Empty until chooseSendToTool is first called; uninstallItemServices leaves it as it is.
std::string gSendToTool;

// What the commands take from a feed item, copied under its document's
// lock so that nothing holds the lock while the clipboard, a mail program
// or a workpad bar is busy.
struct ItemCopy {
    std::string url, title, plainSummary, secondaryId, channelGuid;
    // Kept as a TextVal, not a string, because addToWorkpad passes it on with its text type;
    // copyText takes its asText() as the HTML form.
    tools::TextVal summary;
};

// Null for a window of another kind and for a null window, since dynamic_cast passes null through.
CChannelDoc* documentOf(CAppMdiChildWnd* window) {
    auto* channelWindow = dynamic_cast<CChannelMdiChildWnd*>(window);
    return channelWindow ? channelWindow->getDocument() : nullptr;
}

// Gives nullopt when the window shows no channel document or the item is no longer in it, so
// callers must allow for a selection that has gone stale.
std::optional<ItemCopy> copyOfItem(const MdiSelectedItem& selected, CAppMdiChildWnd* window) {
    CChannelDoc* document = documentOf(window);
    if (!document) return std::nullopt;
    ItemCopy copy;
    {
        // The item pointer belongs to the document and is used only inside this block; everything
        // needed later is copied out before the lock is released.
        CThreadSafetyExSharedLock guard(&document->itemLock());
        archive::Item* item = document->findItem(static_cast<uint32_t>(selected.itemId));
        if (!item) return std::nullopt;
        copy.url = item->getUrl();
        copy.title = item->getTitle(false).asText();
        copy.summary = item->getSummaryText();
        copy.plainSummary = item->getPlainTextSummary();
        copy.secondaryId = item->getSecondaryItemId();
    }
    if (channels::Channel* channel = document->getChannel()) copy.channelGuid = channel->getChannelGuid();
    // An untitled item goes under its address, so the title is empty only when the address is
    // empty too.
    if (copy.title.empty()) copy.title = copy.url;
    return copy;
}

// The window's own page: its view's address and title; a channel window
// shows its channel's summary, so it stands for the channel's home page
// (else its feed) under the channel's name.
CAppHtmlView* pageViewOf(CAppMdiChildWnd* window) { return window ? window->findChild<CAppHtmlView*>() : nullptr; }

// Returns an empty string when there is nothing to point at. For a channel with home page H and
// feed F the result is H; with no home page it is F; with neither it is empty. The title may be
// null when the caller has no use for it, and it can be filled in even though the returned address
// is empty.
std::string windowUrl(CAppMdiChildWnd* window, std::string* title) {
    if (auto* channelWindow = dynamic_cast<CChannelMdiChildWnd*>(window)) {
        channels::Channel* channel = channelWindow->getChannel();
        if (!channel) return std::string();
        if (title) *title = channel->getDisplayName(0, false, -1).asText();
        const std::string home = channel->getConfig().getHomeUrl().toString();
        return home.empty() && channel->hasFeedUrl() ? channel->getFeedUrl().toString() : home;
    }
    CAppHtmlView* view = pageViewOf(window);
    if (!view || !view->surface()) return std::string();
    if (title) *title = view->getDocumentTitle();
    return view->surface()->url();
}

// Throws when there is no clipboard. The HTML form is optional: with null only plain text is
// offered, which is what copyUrl wants.
void setClipboard(const std::string& text, const std::string* html) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) throw std::runtime_error("Can't open the clipboard.");
    // Not freed here: QClipboard takes ownership of the data in setMimeData.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    if (html) data->setHtml(QString::fromStdString(*html));
    clipboard->setMimeData(data);
}

// A selected item that has vanished leaves the address empty and beeps; it does not fall back to
// the window's own page.
void copyUrl(const MdiSelectedItem* selected, CAppMdiChildWnd* window) {
    std::string url;
    if (selected) {
        if (std::optional<ItemCopy> item = copyOfItem(*selected, window)) url = item->url;
    } else {
        url = windowUrl(window, nullptr);
    }
    if (url.empty()) {
        frameSettings::beep();
        return;
    }
    setClipboard(url, nullptr);
}

void copyText(const MdiSelectedItem* selected, CAppMdiChildWnd* window) {
    if (selected) {
        std::optional<ItemCopy> item = copyOfItem(*selected, window);
        if (!item) {
            frameSettings::beep();
            return;
        }
        // Both forms of the summary go on the clipboard together, so the program pasted into can
        // choose between plain text and markup.
        const std::string html = item->summary.asText();
        setClipboard(item->plainSummary, &html);
        return;
    }
    // The page's selection, else its whole body, as text and as HTML; the
    // page answers later.
    CAppHtmlView* view = pageViewOf(window);
    if (!view || !view->surface()) {
        setClipboard(std::string(), nullptr);
        return;
    }
    // A selection gives its text directly, but its HTML must be gathered by cloning each range
    // into a detached div. With nothing selected the text is empty and the body is used instead.
    // JSON packs the two strings into the single string that a script can answer with.
    const std::string script =
        "(function(){var s=window.getSelection();var t=s?s.toString():'';var h='';"
        "if(t){var d=document.createElement('div');for(var i=0;i<s.rangeCount;i++)"
        "d.appendChild(s.getRangeAt(i).cloneContents());h=d.innerHTML;}"
        "else if(document.body){t=document.body.innerText;h=document.body.innerHTML;}"
        "return JSON.stringify([t,h]);})()";
    view->surface()->runScript(
        script,
        [](const std::string& answer) {
            // The page's answer: a JSON array of the text and the HTML.
            const QJsonArray parts = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).array();
            // An answer that is not valid JSON parses to an empty array, so the size test turns it
            // into two empty strings instead of reading parts that are not there.
            const std::string text = parts.size() == 2 ? parts[0].toString().toStdString() : std::string();
            const std::string html = parts.size() == 2 ? parts[1].toString().toStdString() : std::string();
            // copyText has returned by the time this runs, so an exception from setClipboard has
            // no caller there to handle it and ends here as a beep.
            try {
                setClipboard(text, &html);
            } catch (const std::exception&) {
                frameSettings::beep();
            }
        },
        false);
}

void email(const MdiSelectedItem* selected, CAppMdiChildWnd* window) {
    std::string url;
    if (selected) {
        if (std::optional<ItemCopy> item = copyOfItem(*selected, window)) url = item->url;
    } else {
        url = windowUrl(window, nullptr);
    }
    if (url.empty() || !gFrame) {
        frameSettings::beep();
        return;
    }
    gFrame->desktop().emailUrl(url);
}

// The workpad item is built completely before any bar is opened, so a vanished item or a page
// without an address beeps without bringing up a workpad.
void addToWorkpad(const MdiSelectedItem* selected, CAppMdiChildWnd* window, const std::string& workpadGuid) {
    archive2::WorkpadItem workpadItem;
    const tools::TextVal none(std::string(), tools::textValText);
    if (selected) {
        std::optional<ItemCopy> item = copyOfItem(*selected, window);
        if (!item) {
            frameSettings::beep();
            return;
        }
        workpadItem = archive2::WorkpadItem(item->url, tools::TextVal(item->title, tools::textValText), item->summary,
                                            none, {}, item->channelGuid, item->secondaryId);
    } else {
        std::string title;
        const std::string url = windowUrl(window, &title);
        if (url.empty()) {
            frameSettings::beep();
            return;
        }
        // A page has no summary, channel or secondary id to give, so those stay empty; its title
        // falls back to the address, as in copyOfItem.
        workpadItem = archive2::WorkpadItem(url, tools::TextVal(title.empty() ? url : title, tools::textValText), none,
                                            none, {}, std::string(), std::string());
    }
    CWorkpadDockingControlBar* bar =
        gFrame ? CWorkpadDockingControlBar::openWorkpadBar(workpadGuid, true, false, gFrame.data()) : nullptr;
    if (!bar) {
        frameSettings::beep();
        return;
    }
    CWorkpadDockingControlBar::addWorkpadItem(-1, workpadItem, bar, false, false);
}

// Copies the ids under the options' lock, so the caller can use the list after the lock is gone.
std::vector<std::string> workpadIds() {
    std::vector<std::string> ids;
    shared::WorkpadOptions& workpads = CWorkpadDockingControlBar::options().workpads();
    CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
    for (const archive2::WorkpadConfig& workpad : workpads.getWorkpads()) ids.push_back(workpad.getGuid());
    return ids;
}

// A downloaded send-to tool on the item (a copy runs: the list may be
// refilled while a prompt of the tool is open).
void runSendToTool(const MdiSelectedItem* selected, CAppMdiChildWnd* window, const std::string& name) {
    std::unique_ptr<uiLib::UserTool> tool;
    {
        std::shared_lock<std::shared_mutex> guard(getDownloadedUserToolsLock());
        // Names are compared without regard to case, and the loop runs to the end: if two tools
        // match, the later one is used.
        for (const uiLib::UserTool* candidate : getDownloadedSendToTools())
            if (candidate && strcasecmp(candidate->getName().c_str(), name.c_str()) == 0) tool = candidate->clone();
    }
    CChannelDoc* document = documentOf(window);
    if (!tool || !selected || !document) {
        frameSettings::beep();
        return;
    }
    // The item is cloned for the same reason as the tool: runUserToolOnItem then works without the
    // document's lock, even if the document drops the item meanwhile.
    std::unique_ptr<archive::Item> item;
    {
        CThreadSafetyExSharedLock guard(&document->itemLock());
        if (archive::Item* held = document->findItem(static_cast<uint32_t>(selected->itemId))) item = held->clone();
    }
    if (!item) {
        frameSettings::beep();
        return;
    }
    runUserToolOnItem(*tool, *item, document->getChannel());
}

}  // namespace

// There is one table and one frame pointer for the program, so a second call replaces what the
// first installed.
void installItemServices(CMainFrame& frame) {
    gFrame = &frame;
    MdiItemServices services;
    services.copyUrl = copyUrl;
    services.copyText = copyText;
    services.email = email;
    services.addToWorkpad = addToWorkpad;
    services.workpadIds = workpadIds;
    services.lastUserTool = [] { return gSendToTool; };
    services.runUserTool = runSendToTool;
    CAppMdiChildWnd::setItemServices(std::move(services));
}

// The table is emptied before the frame pointer is cleared, so the windows lose the commands
// first.
void uninstallItemServices() {
    CAppMdiChildWnd::setItemServices({});
    gFrame = nullptr;
}

void chooseSendToTool(const std::string& name) { gSendToTool = name; }

}  // namespace frame
