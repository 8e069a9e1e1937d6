/*
 * Shows a channel's summary page in an embedded browser and keeps it in step with the channel
 * window. Document updates come in through onDocumentUpdate, are posted, and end either in a full
 * load or in a refresh; both build the page's address anew from the window's and the channel's
 * current settings. Read markers are changed by a script run in the page instead of a reload. The
 * page's "app:" links come back through handleAppUrl, which looks the item up in the document and
 * hands a copy of it to a table of actions. The channel pointer is borrowed: windowGone drops it,
 * and code that uses it has to cope with null.
 */
#include "pellard/channelWindow/channelBrowserView.h"
#include "pellard/channelWindow/channelUserTools.h"

#include "archive/item.h"
#include "archive2/workpadItem.h"
#include "channels/asyncItemContent.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/channelFiles.h"
#include "channels/channelSettings.h"
#include "channels/scriptEnvironment.h"
#include "net/httpAuth.h"
#include "net/queryString.h"
#include "net/url.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/channelWindow/detectJavascript.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/shell/workpads.h"
#include "rss/feedParser.h"
#include "rss/feedSummaryGenerator.h"
#include "tools/displayNames.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "win32tools/shell.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

namespace {

// Switchable like the rest; the summary page's load writes nothing under it.
MessageGroup asyncSummaryLoadGroup("AsyncChannelSummaryPageLoad", "the summary page's asynchronous load");

// Null selects the program's own actions. The pointer is kept as given and not owned, so a table
// set here has to stay alive until another one, or null, replaces it.
const CChannelBrowserView::SendToActions* gActions = nullptr;

// Compares byte by byte from position at. The length test comes first, so a position near or past
// the end gives false and the loop stays within the text. The casts matter: std::tolower is
// undefined for negative char values, which UTF-8 bytes can be.
bool startsWithNoCase(const std::string& text, size_t at, const std::string& prefix) {
    if (text.size() < at + prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// With equal lengths a matching prefix is the whole string.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && startsWithNoCase(a, 0, b);
}

std::string modeName(int32_t mode) {
    std::string name = rss::showFeedItemsModeToString(mode);
    return name.empty() ? "???" : name;
}

std::string formatName(int32_t format) {
    std::string name = rss::feedItemDescriptionFormatToString(format);
    return name.empty() ? "???" : name;
}

std::string itemTitle(archive::Item& item) { return item.getTitle(true).asText(); }

std::string htmlEscaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped().toStdString(); }

// The program's own send-to actions: the clipboard, the user's mail
// program, the workpads and the user tools.
void copyToClipboard(const std::string& text, const std::string& html) {
    // Not deleted here: the clipboard takes ownership in setMimeData.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // Without HTML the clipboard offers plain text alone, so a rich-text editor does not pick an
    // empty HTML version.
    if (!html.empty()) data->setHtml(QString::fromStdString(html));
    QApplication::clipboard()->setMimeData(data);
}

const CChannelBrowserView::SendToActions& programActions() {
    // Built on the first call and kept until the program ends, so the returned reference can be
    // held.
    static const CChannelBrowserView::SendToActions actions = [] {
        CChannelBrowserView::SendToActions a;
        a.copyLink = [](archive::Item& item) {
            // Plain text gets the title and the address on two lines. The HTML version escapes
            // both, since a title such as "A < B" would otherwise be read as markup.
            const std::string title = itemTitle(item);
            copyToClipboard(title + "\n" + item.getUrl(),
                            "<a href=\"" + htmlEscaped(item.getUrl()) + "\">" + htmlEscaped(title) + "</a>");
        };
        a.copyUrl = [](archive::Item& item) { copyToClipboard(item.getUrl(), ""); };
        a.copyText = [](archive::Item& item) {
            const std::string title = itemTitle(item);
            copyToClipboard(title + "\n" + item.getUrl(),
                            "<p>" + htmlEscaped(title) + "<br>" + htmlEscaped(item.getUrl()) + "</p>");
        };
        a.email = [](archive::Item& item) {
            // A new message with the item's link, as the item pane sends it.
            if (item.getUrl().empty()) return UiHandler::frame().beep();
            // A mail client that fails to open is reported in a message box; the exception does
            // not travel on into the link handling.
            try {
                win32tools::openMailClient(std::string(), std::string(), item.getUrl());
            } catch (const std::exception& e) {
                uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
            }
        };
        a.addToWorkpad = [](archive::Item& item, const std::string& workpad, channels::Channel* channel) {
            // An item without a title is filed under its address, so that the workpad entry has
            // something to show.
            tools::TextVal title = item.getTitle(false);
            if (title.asText().empty()) title = tools::TextVal(item.getUrl(), tools::textValText);
            workpads::addToNamedWorkpad(
                workpad,
                archive2::WorkpadItem(item.getUrl(), title, item.getSummaryText(),
                                      tools::TextVal(std::string(), tools::textValText), {},
                                      channel ? channel->getChannelGuid() : std::string(), item.getSecondaryItemId()));
        };
        // False, for an unknown tool name, and the tool's exceptions both pass through to
        // runSendTo, which reports each in its own way.
        a.runUserTool = [](archive::Item& item, const std::string& tool, channels::Channel* channel) {
            return runNamedUserToolOnItem(tool, item, channel);
        };
        return a;
    }();
    return actions;
}

// Looked up on each call, so a table set by setSendToActions counts from the next link on.
const CChannelBrowserView::SendToActions& sendToActions() { return gActions ? *gActions : programActions(); }

std::string jsString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>') {
            // An escape is six characters and the terminating null, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

// ---- The summary page address

int32_t CChannelBrowserView::summaryPort(int32_t appServerPortNo, int32_t listeningPort) {
    // With a listening port of 3000, an option of 8080 gives 8080, while 0 or 2604 gives 3000.
    // With no listening port either (0), the last two give 2604.
    if (appServerPortNo > 0 && appServerPortNo != kDefaultPort) return appServerPortNo;
    return listeningPort > 0 ? listeningPort : kDefaultPort;
}

// Presentation values are written just where the window differs from the channel's own settings.
// With channel 7, 20 items in the window against 10 in the channel, equal modes and formats and
// the other fields at their defaults, the query is id=7&sfiw=20&async=0.
std::string CChannelBrowserView::buildSummaryUrl(const SummaryUrlParts& p) {
    std::string url = "http://127.0.0.1:" + std::to_string(p.port) + "/channels/get?id=" + std::to_string(p.channelId);
    if (p.windowMode != p.channelMode) url += "&sfim=" + modeName(p.windowMode);
    if (p.windowFormat != p.channelFormat) url += "&fidf=" + formatName(p.windowFormat);
    if (p.windowItems != p.channelItems) url += "&sfiw=" + std::to_string(p.windowItems);
    // A listed item of 0 means an empty list and is left out, as it is for the river-of-news and
    // compact pages.
    if (p.listedItemId != 0 && !p.riverOfNews && !p.compactSummary) url += "&iid=" + std::to_string(p.listedItemId);
    if (p.targetItemId != 0) url += "&tid=" + std::to_string(p.targetItemId);
    // Asynchronous item content needs all four conditions; one that fails is enough for async=0.
    // The parameter is written in both cases.
    const bool async =
        p.javascriptAvailable && !p.disableAsyncItemContent && !p.compactSummary && p.embeddedBrowserType == 0;
    url += async ? "&async=1" : "&async=0";
    if (!p.token.empty()) url += "&token=" + p.token;
    // The anchor has to stay last: what follows the "#" is the fragment, which browsers do not
    // send to the server.
    if (!p.anchor.empty()) url += "#" + p.anchor;
    return url;
}

bool CChannelBrowserView::isSummaryPageUrl(const std::string& url, int32_t port) {
    if (url.empty()) return false;
    size_t at = startsWithNoCase(url, 0, "http://") ? 7 : 0;
    if (!startsWithNoCase(url, at, "127.0.0.1:") && !startsWithNoCase(url, at, "localhost:")) return false;
    // Both accepted host prefixes, colon included, are ten characters long, so one step serves
    // either. A further host name of another length would need its own step.
    at += 10;
    // The slash after the port ends the number: port 2604 does not match an address on 26041.
    return startsWithNoCase(url, at, std::to_string(port) + "/channels/get?");
}

std::string CChannelBrowserView::viewedIndicatorsScript(const std::set<uint32_t>& itemIds, bool viewed,
                                                        const std::string& imageUrl) {
    // A comma goes before each id but the first, as the stream is still at position 0 then: {3, 8}
    // gives "3,8".
    std::ostringstream ids;
    for (uint32_t id : itemIds) ids << (ids.tellp() > 0 ? "," : "") << id;
    // The items are the page's div.item elements with an itemId attribute;
    // their markers are the elements that follow up to the next item.
    std::ostringstream script;
    // The script walks the elements in document order and remembers the last item id it passed, so
    // a marker counts for the nearest item div before it. For a listed id, itemTitleState-unread
    // becomes itemTitleState-read, and images of class itemImage get the new source. The answer
    // depends on whether item divs exist at all: "ok" also comes back when none of the given ids
    // is on the page.
    script << "(function(){var ids={};[" << ids.str() << "].forEach(function(i){ids[i]=1;});"
           << "var state=" << jsString(viewed ? "read" : "unread") << ";var img=" << jsString(imageUrl) << ";"
           << "var prefixes=['itemTitleState-','itemDescriptionState-','itemDetailsState-'];"
           << "var all=document.getElementsByTagName('*');var current=0;var items=0;"
           << "for(var n=0;n<all.length;++n){var e=all[n];var tag=e.tagName.toLowerCase();"
           << "var cls=(typeof e.className==='string')?e.className:'';"
           << "if(tag==='div'&&cls.toLowerCase()==='item'){++items;var v=parseInt(e.getAttribute('itemId'),10);"
           << "if(v){current=v;}continue;}"
           << "if(!ids[current])continue;"
           << "for(var p=0;p<prefixes.length;++p){"
           << "if(cls.toLowerCase().indexOf(prefixes[p].toLowerCase())===0){e.className=prefixes[p]+state;break;}}"
           << "if(tag==='img'&&cls==='itemImage'){e.setAttribute('src',img);}}"
           << "return items?'ok':'missing';})()";
    return script.str();
}

void CChannelBrowserView::setSendToActions(const SendToActions* a) { gActions = a; }

// ---- The view

CChannelBrowserView::CChannelBrowserView(IChannelSummaryFrame* frame, QWidget* parent)
    : CAppHtmlView(parent), frame_(frame) {
    toolbar_ = new CBrowserToolbar(this, 329, 495, this);
    toolbar_->create();
    // The presentation button names itself: its picture alone says little.
    if (QAction* format = toolbar_->findButton(ID_PRESENTATION_MENU))
        if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(format)))
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The view gets each toolbar command first; one that onCommand leaves with false goes on to
    // the window.
    connect(toolbar_, &CBrowserToolbar::ownerCommand, this, [this](int id) {
        if (!onCommand(id) && frame_) frame_->runWindowCommand(id);
    });
    setBrowserToolbar(toolbar_);
}

namespace {

// Cancelled first, so that a worker still rendering stops; freed, so that
// the table lets go of it now and not at the idle clean-up. The page may
// have freed it itself already.
void releaseItemContentRequest(uint32_t requestId) {
    // The ids are kept unsigned here, while the request functions take them signed.
    const auto id = static_cast<int32_t>(requestId);
    channels::cancelAsyncItemContentRequest(id);
    try {
        channels::freeAsyncItemContentRequest(id);
    } catch (const std::exception&) {
    }
}

}  // namespace

CChannelBrowserView::~CChannelBrowserView() {
    // The exchange reads and clears the id in one step, as the local interface's threads may store
    // one concurrently. Zero means there is no request to release.
    if (const uint32_t requestId = asyncItemContentRequestId_.exchange(0)) releaseItemContentRequest(requestId);
    setBrowserToolbar(nullptr);
    windowGone();
}

// Can be called twice, as when the window ends first and the destructor follows: registered_ is
// false by then, so the handler is not asked again. The UI handler itself may be gone already,
// hence the hasCurrent test. With gone_ set, later document updates are ignored.
void CChannelBrowserView::windowGone() {
    if (registered_ && UiHandler::hasCurrent()) UiHandler::getCurrent()->removeEventHandler(this);
    registered_ = false;
    gone_ = true;
    channel_ = nullptr;
}

std::string CChannelBrowserView::getHandlerName() const {
    return "CChannelBrowserView: " +
           (channel_ ? channel_->getDisplayName(tools::DisplayNameMode::shortened, true, -1).asText() : "");
}

void CChannelBrowserView::setToolbarVisible(bool visible) {
    toolbarVisible_ = visible;
    layoutToolbar();
}

void CChannelBrowserView::layoutToolbar() {
    // Updates of the layout can come before there is a browser surface; there is nothing to place
    // then.
    if (!toolbar_ || !surface()) return;
    QWidget* browser = surface()->widget();
    if (toolbarVisible_) {
        // With the default of 24 and icons above 16 pixels the bar is 48 high and the browser
        // starts at 49, leaving one pixel between them. The lower limit of 0 covers a view shorter
        // than its toolbar.
        int height = uiLib::getDebugInt("ChannelBrowserViewToolbarHeight", 24);
        if (toolbar_->iconSize().height() > 16) height *= 2;
        toolbar_->setGeometry(0, 0, width(), height);
        toolbar_->show();
        browser->setGeometry(0, height + 1, width(), std::max(0, this->height() - height - 1));
    } else {
        toolbar_->hide();
        browser->setGeometry(0, 0, width(), height());
    }
}

void CChannelBrowserView::resizeEvent(QResizeEvent* event) {
    CAppHtmlView::resizeEvent(event);
    // Comes after the base class's own handling, so the geometry set here is the one that stays.
    layoutToolbar();
}

void CChannelBrowserView::onDocumentUpdate(int32_t lHint, const uint32_t* itemId) {
    if (gone_) return;
    const bool first = firstUpdate_;
    if (first) {
        CChannelDoc* document = frame_ ? frame_->getChannelDocument() : nullptr;
        if (!channel_ && document) channel_ = document->getChannel();
        // firstUpdate_ is still true here, so a view without a channel tries again on the next
        // update.
        if (!channel_) return;
        if (UiHandler::hasCurrent()) {
            // Reached once per view, because firstUpdate_ is cleared just below. registered_
            // records it, so that windowGone removes the handler only if it was added.
            UiHandler::getCurrent()->addEventHandler(this);
            registered_ = true;
        }
        firstUpdate_ = false;
    }
    if ((lHint >> 16) != 0) return;  // the item hint belongs to the item list
    // The low 16 bits ask for a load: a later update with hint 1 loads the page, one with hint 0
    // refreshes it.
    const bool load = first || (lHint & 0xFFFF) != 0;
    // Posted: the document finishes its round of updates first.
    std::shared_ptr<uint32_t> id = itemId ? std::make_shared<uint32_t>(*itemId) : nullptr;
    QPointer<CChannelBrowserView> self(this);
    // The lambda carries its own copy of the item id, since the caller's pointer need not be valid
    // any more when the event loop gets here. The view can be deleted in between too.
    QTimer::singleShot(0, this, [self, load, id] {
        if (self) self->onShowSummary(load, id.get());
    });
}

// A load replaces whatever the browser shows and selects the item in the list. A refresh leaves
// the browser alone while it shows another page, such as an article the user opened.
void CChannelBrowserView::onShowSummary(bool load, const uint32_t* itemId) {
    if (load)
        showItem({}, itemId, true);
    else
        refresh();
}

std::string CChannelBrowserView::buildSummaryUrl(const std::string& anchor, const uint32_t* targetItemId) const {
    SummaryUrlParts p;
    options::GlobalOptions& options = options::GlobalOptions::instance();
    // isSummaryPageShown compares with this same port, which is how a page loaded from this
    // address is recognised later.
    p.port = channels::getLocalPortNo();
    if (channel_) {
        const channels::ChannelSettings& settings = channel_->getSettings();
        p.channelId = channel_->getLocalChannelId();
        p.channelMode = settings.getShowFeedItemsMode(true);
        p.channelFormat = settings.getFeedItemDescriptionFormat(true);
        p.channelItems = settings.getShowFeedItemsWindow(true);
        p.compactSummary = settings.getShowCompactChannelSummary();
        p.riverOfNews = shared::getChannelDesktopServices().enableRiverOfNews;
    }
    // Without a window the channel's own values stand in. Both sides are then equal and the
    // address carries no presentation parameters.
    p.windowMode = frame_ ? frame_->getShowFeedItemsMode() : p.channelMode;
    p.windowFormat = frame_ ? frame_->getFeedItemDescriptionFormat() : p.channelFormat;
    p.windowItems = frame_ ? frame_->getShowFeedItemsWindow() : p.channelItems;
    p.listedItemId = frame_ ? frame_->getListedItemId() : 0;
    p.javascriptAvailable = DetectJavascript::isJavascriptAvailable();
    p.disableAsyncItemContent = uiLib::getDebugBool("DisableAsyncItemContent", false);
    p.embeddedBrowserType = options.basic().getEmbeddedBrowserType();
    p.token = channels::getApiToken();
    p.targetItemId = targetItemId ? *targetItemId : 0;
    p.anchor = anchor;
    return buildSummaryUrl(p);
}

bool CChannelBrowserView::isSummaryPageShown() const {
    return surface() && isSummaryPageUrl(surface()->url(), channels::getLocalPortNo());
}

void CChannelBrowserView::navigateTo(const std::string& url, bool focus) {
    // The base class has to be named: this class's own navigate calls navigateTo, so an
    // unqualified call would recurse without end.
    CAppHtmlView::navigate(url);
    if (focus) {
        XLOG_ALWAYS() << "Setting focus to the channel browser view." << std::endl;
        setFocus();
    }
}

// Tries to move within the loaded page first: if it has the anchor, only the fragment of the
// address changes. Otherwise the page is loaded anew with the anchor and the target item in its
// address. The list selection follows in both cases.
void CChannelBrowserView::showItem(const std::string& anchor, const uint32_t* itemId, bool select) {
    if (!anchor.empty() && isSummaryPageShown()) {
        bool named = false;
        try {
            named = hasNamedAnchor(anchor);
        } catch (const std::exception&) {
            named = false;  // the page is still loading: load it again below
        }
        if (named) {
            net::Url location(surface()->url());
            // The old fragment goes first, or a second jump would append another "#" to the
            // address.
            location.removeFragment();
            CAppHtmlView::navigate(location.toString() + "#" + anchor);
            if (itemId && frame_) frame_->selectListItem(*itemId, select);
            return;
        }
    }
    // The address is built before the list selection moves, so an iid parameter names the item
    // listed until now, while tid names the one asked for.
    CAppHtmlView::navigate(buildSummaryUrl(anchor, itemId));
    if (itemId && frame_) frame_->selectListItem(*itemId, select);
}

void CChannelBrowserView::refresh() {
    // Builds the address again instead of reloading the old one, so that presentation choices
    // changed since then take effect.
    if (isSummaryPageShown()) CAppHtmlView::navigate(buildSummaryUrl({}, nullptr));
}

void CChannelBrowserView::updateViewedItemIndicators(const std::set<uint32_t>& itemIds, bool viewed) {
    if (!isSummaryPageShown() || options::GlobalOptions::instance().basic().getEmbeddedBrowserType() == 1) return;
    // A failure in finding the image or starting the script is logged and goes no further; the
    // page then keeps its markers as they are.
    try {
        const tools::FilePath image = rss::FeedSummaryGenerator::getItemStateImage(
            viewed ? rss::FeedSummaryGenerator::ReadItemImage : rss::FeedSummaryGenerator::UnreadItemImage);
        const std::string imageUrl = "file:///" + image.str();
        // The answer is handled in a callback that captures nothing of the view, so it does not
        // matter if the view has closed by then.
        surface()->runScript(viewedIndicatorsScript(itemIds, viewed, imageUrl), [](const std::string& answer) {
            if (answer != "ok")
                XLOG_ALWAYS() << "Can't update viewed item indicators: the page has no feed items marked as such ("
                              << answer << ")" << std::endl;
        });
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't update viewed item indicators: " << e.what() << std::endl;
    }
}

bool CChannelBrowserView::onNavigationRequest(const std::string& url, bool mainFrame, bool linkClicked) {
    // Raised before the base class decides, so a navigation that it turns down is announced as
    // well. Frames inside a page raise no event.
    if (mainFrame && UiHandler::hasCurrent())
        UiHandler::getCurrent()->fireEvent(UrlOpenedUiEvent(net::Url(url), channel_));
    // The click condition keeps the item pane open when the program itself navigates, as showItem
    // does.
    if (mainFrame && linkClicked && frame_ && options::GlobalOptions::instance().basic().getAutoHideFeedItems())
        frame_->hideItemPane();
    return CAppHtmlView::onNavigationRequest(url, mainFrame, linkClicked);
}

void CChannelBrowserView::autoDiscovery(bool automatic) {
    // Only the automatic run is skipped, and only on the summary page; a run the user asks for
    // goes through on any page.
    if (automatic && !uiLib::getDebugBool("EnableAutomaticAutoDiscoveryForChannelSummaries", false) &&
        isSummaryPageShown()) {
        XLOG_ALWAYS() << "Skipping automatic auto-discovery for channel summary: "
                      << (channel_ ? channel_->getDisplayName(tools::DisplayNameMode::shortened, true, -1).asText()
                                   : std::string())
                      << std::endl;
        return;
    }
    CAppHtmlView::autoDiscovery(automatic);
}

// Gives the channel's credentials at most once per view unless the debug setting allows more, so a
// site that rejects them and asks again gets false. A refusal does not use up that one time,
// because httpAuthGiven_ is set only on success. user and password are written only when the
// result is true.
bool CChannelBrowserView::doGetAuthDetails(const std::string& url, std::string& user, std::string& password) {
    if (uiLib::getDebugBool("DisableChannelAutoHttpAuth", false) || !channel_) return false;
    if (httpAuthGiven_ && !uiLib::getDebugBool("AllowMultipleHttpAuth", false)) {
        XLOG(app_html_view::getAuthDetailsGroup)
            << "CChannelBrowserView::doGetAuthDetails(): HTTP basic auth already done - skipping." << std::endl;
        return false;
    }
    std::string name, secret;
    {
        // The details object is freed at the end of this block, so the name and password are
        // copied out. A channel with another kind of authentication, or an empty user name, gives
        // nothing.
        std::unique_ptr<net::HttpAuth> auth = channel_->getConfig().getAuthDetails();
        auto* basic = dynamic_cast<net::HttpBasicAuth*>(auth.get());
        if (!basic || basic->userName().empty()) return false;
        name = basic->userName();
        secret = basic->password();
    }
    bool give = false;
    if (url.empty()) {
        XLOG(app_html_view::getAuthDetailsGroup)
            << "CChannelBrowserView::doGetAuthDetails(): Empty URL - auto-authenticating." << std::endl;
        give = true;
    } else if (isSummaryPageUrl(url, channels::getLocalPortNo())) {
        XLOG(app_html_view::getAuthDetailsGroup) << "CChannelBrowserView::doGetAuthDetails(): channel summary page ("
                                                 << url << ") - auto-authenticating." << std::endl;
        give = true;
    } else if (channel_->hasFeedUrl()) {
        XLOG(app_html_view::getAuthDetailsGroup)
            << "CChannelBrowserView::doGetAuthDetails(): checking channel/URL domain: " << url << std::endl;
        // Other pages have to be on the feed's own host: an item that links to a different site
        // gets no credentials. An address that does not parse counts as a different host.
        try {
            net::Url page(url, true);
            net::Url feed = channel_->getFeedUrl();
            feed.parse();
            give = page.isSameHost(feed);
        } catch (const std::exception&) {
            give = false;
        }
    }
    if (!give) return false;
    user = name;
    password = secret;
    httpAuthGiven_ = true;
    return true;
}

// ---- "app:" links

void CChannelBrowserView::handleAppUrl(const std::string& text) {
    // "/sendTo/workpad/Reading?iid=42" is taken apart into target "workpad", second "Reading" and
    // item 42. The leading slash is optional.
    std::string rest = !text.empty() && text[0] == '/' ? text.substr(1) : text;
    if (!startsWithNoCase(rest, 0, "sendTo/")) {
        uiLib::appMessageBox("Invalid command.", uiLib::MB_OK);
        return;
    }
    // Seven is the length of "sendTo/".
    rest = rest.substr(7);
    const size_t query = rest.find('?');
    // Without a question mark the position is npos, and substr then takes the whole rest as the
    // path.
    std::string path = rest.substr(0, query);
    std::string target = path, second;
    // Split at the first slash, so a workpad name may contain further ones.
    if (const size_t slash = path.find('/'); slash != std::string::npos) {
        target = path.substr(0, slash);
        second = path.substr(slash + 1);
    }
    std::map<std::string, std::string> values;
    if (query != std::string::npos) net::parseQueryString(values, nullptr, rest.substr(query + 1), true);
    uint32_t itemId = 0;
    if (auto it = values.find("iid"); it != values.end()) {
        try {
            size_t used = 0;
            const unsigned long long v = std::stoull(it->second, &used);
            // The whole value has to be a number that fits 32 bits: "42x", "4294967296" and "-1",
            // which std::stoull wraps to a huge value, all leave 0. runSendTo answers 0 with its
            // "Can't find item" message.
            if (used == it->second.size() && v <= 0xFFFFFFFFull) itemId = static_cast<uint32_t>(v);
        } catch (const std::exception&) {
            itemId = 0;
        }
    }
    std::string type;
    if (auto it = values.find("type"); it != values.end()) type = it->second;
    runSendTo(target, second, type, itemId);
}

void CChannelBrowserView::runSendTo(const std::string& target, const std::string& second, const std::string& type,
                                    uint32_t itemId) {
    CChannelDoc* document = frame_ ? frame_->getChannelDocument() : nullptr;
    std::unique_ptr<archive::Item> item;
    if (itemId != 0 && document) {
        // The item is cloned under the document's lock, which is released before an action runs.
        // Actions can open message boxes or other programs, and the document may drop its item
        // meanwhile.
        CThreadSafetyExSharedLock guard(&document->itemLock());
        if (archive::Item* found = document->findItem(itemId)) item = found->clone();
    }
    if (!item) {
        uiLib::appMessageBox("Can't find item: itemId=" + std::to_string(itemId), uiLib::MB_OK);
        return;
    }
    const SendToActions& a = sendToActions();
    if (equalsNoCase(target, "clipboard")) {
        // A missing or unknown type copies the link.
        if (equalsNoCase(type, "url"))
            a.copyUrl(*item);
        else if (equalsNoCase(type, "text"))
            a.copyText(*item);
        else
            a.copyLink(*item);
    } else if (equalsNoCase(target, "email")) {
        a.email(*item);
    } else if (equalsNoCase(target, "workpad")) {
        a.addToWorkpad(*item, second, channel_);
    } else {
        // Any other target is taken as the name of a user tool. The three built-in names are
        // tested first, so a tool with one of those names is not reached through a link.
        try {
            if (!a.runUserTool(*item, target, channel_))
                uiLib::appMessageBox("Can't find send-to tool: " + target, uiLib::MB_OK);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
    }
}

// ---- Commands

bool CChannelBrowserView::onCommand(int32_t id) {
    // True means the command is dealt with, even if there is no window to carry it out. False
    // makes the toolbar's handler offer it to the window.
    switch (id) {
        case ID_SHOW_SUMMARY:
            if (frame_) frame_->showSummary();
            return true;
        case ID_TOGGLE_ITEM_PANE:
            if (frame_) frame_->toggleItemPane();
            return true;
        case ID_NEXT_ITEM:
            if (frame_) frame_->showNextItem();
            return true;
        case ID_PREVIOUS_ITEM:
            if (frame_) frame_->showPreviousItem();
            return true;
        case ID_FULL_SCREEN:  // the frame's own full-screen command
        case ID_UPDATE_CHANNEL:
        case ID_CHANNEL_PROPERTIES:
        case ID_PRESENTATION_MENU:
            return false;  // the window runs these
        // The toolbar and the view have separate ids for each zoom command; both lead to the same
        // step.
        case CBrowserToolbar::ID_ZOOM_IN:
        case ID_ZOOM_IN:
            zoomIn();
            return true;
        case CBrowserToolbar::ID_ZOOM_OUT:
        case ID_ZOOM_OUT:
            zoomOut();
            return true;
        case CBrowserToolbar::ID_RESTORE_ZOOM:
        case ID_ZOOM_DEFAULT:
            restoreZoom();
            return true;
        default:
            return CAppHtmlView::onCommand(id);
    }
}

void CChannelBrowserView::goBack() {
    if (surface()) surface()->back();
}
void CChannelBrowserView::goForward() {
    if (surface()) surface()->forward();
}
void CChannelBrowserView::stop() {
    if (surface()) surface()->stop();
}
void CChannelBrowserView::reload() {
    if (surface()) surface()->reload();
}
// Steps of 10 with kMinZoom as the floor.
void CChannelBrowserView::zoomOut() { setZoom(std::max(kMinZoom, getZoom() - 10)); }
void CChannelBrowserView::restoreZoom() { setZoom(100); }
void CChannelBrowserView::zoomIn() {
    const int zoom = getZoom();
    // From 390 on, a step goes straight to kMaxZoom instead of adding 10; 380 still becomes 390.
    setZoom(zoom >= 390 ? kMaxZoom : zoom + 10);
}
// The toolbar's way in: the focus moves to the page as well.
void CChannelBrowserView::navigate(const std::string& url) { navigateTo(url, true); }

// 0 stands for no channel, which is also the state after windowGone.
uint32_t CChannelBrowserView::offlineParentId() const { return channel_ ? channel_->getLocalChannelId() : 0; }
