#pragma once
// CAppHtmlView: the HTML view under every page window of the program (the
// channel summary view, plug-in pages, simple browser and search result
// windows). It holds one browser surface and adds the program's rules:
// "app:" links handed to the subclass, the offline copy of an item page
// when the machine is offline, zoom commands, the title for the document,
// the navigation bar's URL and back and forward state, credentials for the
// configured proxy and for the subclass's own sites, script dialogs as the
// options say, and tasks that wait for the next completed page.

#include "pellard/common/autoDiscovery.h"
#include "pellard/common/browserSurface.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBrowserToolbar;
class QPrinter;

class CAppHtmlView : public QWidget, public IBrowserSurfaceHost {
    Q_OBJECT
public:
    // Work for the view once the next top-level page has loaded.
    class EventTask {
    public:
        virtual ~EventTask() = default;
        virtual void run(CAppHtmlView& view) = 0;
        // For the log: the task's address unless the task says more.
        virtual std::string describe() const;
    };

    enum : int32_t {
        ID_ZOOM_OUT = 33200,
        ID_ZOOM_IN = 33201,
        ID_ZOOM_50 = 33202,
        ID_ZOOM_75 = 33203,
        ID_ZOOM_100 = 33204,
        ID_ZOOM_125 = 33205,
        ID_ZOOM_150 = 33206,
        ID_ZOOM_175 = 33207,
        ID_ZOOM_200 = 33208,
        ID_ZOOM_300 = 33209,
        ID_ZOOM_400 = 33210,
        ID_ZOOM_DEFAULT = 33211,
        ID_FILE_PRINT = 57607,
        ID_FILE_PRINT_DIRECT = 57608,
        ID_FILE_PRINT_PREVIEW = 57609,
    };
    static constexpr int kMinZoom = 50;
    static constexpr int kMaxZoom = 400;
    // A page that never finishes must not let its queue grow without end:
    // past this many waiting tasks a new one is logged and dropped.
    static constexpr size_t kMaxEventTasks = 256;
    // Titles longer than this are cut before they reach window captions.
    static constexpr int kMaxTitleLength = 1024;

    explicit CAppHtmlView(QWidget* parent = nullptr);
    ~CAppHtmlView() override;

    // Makes the browser surface; false when none can be made.
    bool create();
    IBrowserSurface* surface() const { return surface_.get(); }

    // Loads a page (UTF-8 URL): how every window puts a page into its view.
    void navigate(const std::string& url);
    // The same with extra request headers ("Name: value" lines) and a body
    // (not empty: a POST).
    void navigate(const std::string& url, const std::string& headers, const std::string& postData);
    void setZoom(int percent);
    int getZoom() const;
    // The zoom and print commands; false for an id that is not one of them.
    bool onCommand(int32_t id);
    bool isCommandEnabled(int32_t id) const;

    // The view owns the task from here on.
    void addEventTask(std::unique_ptr<EventTask> task);
    size_t eventTaskCount() const { return eventTasks_.size(); }
    std::string getDocumentTitle() const;
    // Whether the page shown has an <a> whose name, trimmed, is this one
    // (any case). The names are read once the page has loaded; before that
    // there is no document to ask and RuntimeError 20022 is thrown.
    virtual bool hasNamedAnchor(const std::string& name) const;
    bool feedsFound() const { return feedsFound_; }

    // ---- Feed auto-discovery
    // The page scan, usable without a view (the new channel wizard scans
    // the pages it downloads with DomSnapshot::fromHtml).
    static void collectAutoDiscoveryFeeds(const std::string& pageUrl, FeedCandidateList& definite,
                                          const DomSnapshot& document, FeedCandidateList& possible);
    // The user's request (the frame's command; showAll with Shift or Ctrl
    // held lists what the user already has or excluded too).
    void manualAutoDiscovery(bool showAll);
    // Empties both lists and scans the page shown.
    void runAutoDiscovery(bool automatic);
    void removeUnwantedFeeds();
    const FeedCandidateList& definiteFeeds() const { return definiteFeeds_; }
    const FeedCandidateList& possibleFeeds() const { return possibleFeeds_; }
    // What the single-feed case and the dialog run; the program's wizard
    // and dialog unless a test puts its own (null restores them). The
    // wizard's answer is true after Finish, the dialog's after OK.
    struct AutoDiscoveryUi {
        std::function<bool(const std::string& feedUrl, QWidget* parent)> runNewChannelWizard;
        std::function<bool(const FeedCandidateList& definite, const FeedCandidateList& possible, QWidget* parent)>
            runDialog;
    };
    static void setAutoDiscoveryUi(const AutoDiscoveryUi* ui);
    // The navigation in progress; empty between a completed page and the
    // next navigation.
    const std::string& navigationUrl() const { return navigationUrl_; }

    // ---- Printing: the page is printed by the browser surface.
    // With the print dialog first (57607) or straight to the default
    // printer (57608); the outcome comes later (printFinished). No surface,
    // or a print still running: beep.
    void print(bool withDialog);
    // The preview window (57609), the pages drawn by the surface while it
    // shows; a failure is said once it closes.
    void printPreview();
    bool isPrinting() const { return printer_ != nullptr; }
    // The print dialog, the preview window and the default printer; the
    // program's unless a test puts its own (null restores them).
    struct PrintUi {
        // True when the user chose to print (the printer set up for it).
        std::function<bool(QPrinter& printer, QWidget* parent)> choosePrinter;
        // Shows the preview; paint draws the pages onto the printer it is
        // given and says whether they came.
        std::function<void(QPrinter& printer, const std::function<bool(QPrinter*)>& paint, QWidget* parent)> preview;
        // False when the machine has no printer.
        std::function<bool(QPrinter& printer)> useDefaultPrinter;
    };
    static void setPrintUi(const PrintUi* ui);

    // Not owned; null detaches.
    void setBrowserToolbar(CBrowserToolbar* toolbar) { toolbar_ = toolbar; }
    // Where the page's title goes (the view's document).
    void setTitleSink(std::function<void(const std::string&)> sink) { titleSink_ = std::move(sink); }

    // What the offline redirect asks of the machine, the archive and the
    // local HTTP interface; tests put their own in place (null restores
    // the program's).
    struct OfflineServices {
        std::function<bool()> isConnected;
        std::function<bool()> preferOfflineItems;
        std::function<bool(uint32_t parentId, const std::string& url)> hasOfflineCopy;
        std::function<std::string(const std::string& url)> offlineItemUrl;
    };
    static void setOfflineServices(const OfflineServices* services);
    // The URL the view goes to instead, or empty: the offline rule alone.
    std::string offlineRedirect(const std::string& url) const;

    // The credentials prompt when neither the proxy nor the subclass has
    // credentials; null restores the program's dialog.
    using CredentialsPrompt = std::function<bool(QWidget* parent, std::string& user, std::string& password)>;
    static void setCredentialsPrompt(CredentialsPrompt prompt);
    // The host of the proxy the program's connections go through, from
    // the application proxy or the environment; empty without one.
    static std::string configuredProxyHost();

    // IBrowserSurfaceHost
    bool onNavigationRequest(const std::string& url, bool mainFrame, bool linkClicked) override;
    void onLoadStarted() override;
    void onLoadFinished(bool ok) override;
    void onHistoryChanged(bool canGoBack, bool canGoForward) override;
    bool onAuthenticationRequired(const std::string& url, std::string& user, std::string& password) override;
    bool onProxyAuthenticationRequired(const std::string& proxyHost, std::string& user, std::string& password) override;
    bool allowsScriptDialogs() override;

signals:
    // A print started by print() has ended (ok false: it failed).
    void printFinished(bool ok);

protected:
    // The rest of an "app:" link. Nothing here.
    virtual void handleAppUrl(const std::string& rest);
    // The subclass's own credentials for a site; never asked without a URL.
    virtual bool doGetAuthDetails(const std::string& url, std::string& user, std::string& password);
    // The channel whose offline copies the view prefers; 0 for any.
    virtual uint32_t offlineParentId() const { return 0; }
    // Automatic auto-discovery after a completed page.
    virtual void autoDiscovery(bool automatic);
    // Whether "app:" links of the page now shown are honoured: only pages
    // of the program's own local HTTP interface may use them.
    virtual bool acceptsAppLinksFrom(const std::string& pageUrl) const;

    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void processEventTasks();
    void automaticAutoDiscovery();
    bool promptForCredentials(std::string& user, std::string& password);

    // The printer of the print under way; declared before the surface so
    // that the surface, which may still draw onto it, goes first.
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<IBrowserSurface> surface_;
    CBrowserToolbar* toolbar_ = nullptr;
    std::function<void(const std::string&)> titleSink_;
    bool firstNavigation_ = true;
    bool proxyAuthReturned_ = false;
    bool feedsFound_ = false;
    // The zoom the user chose, applied again after each load.
    int zoom_ = 100;
    std::string navigationUrl_;
    // The anchor names of the page shown, read after it loaded; none
    // while a page loads.
    std::optional<std::vector<std::string>> anchorNames_;
    // The elements of the page shown, read after it loaded.
    std::optional<DomSnapshot> snapshot_;
    FeedCandidateList definiteFeeds_, possibleFeeds_;
    std::vector<std::unique_ptr<EventTask>> eventTasks_;
};

// The message groups of the view.
class MessageGroup;
namespace app_html_view {
extern MessageGroup autoDiscoveryGroup;
extern MessageGroup eventTasksGroup;
extern MessageGroup getAuthDetailsGroup;
}  // namespace app_html_view
