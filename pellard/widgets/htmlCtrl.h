#pragma once
// CHtmlCtrl: a dialog control that shows HTML the program writes itself
// (descriptions, previews, reports). It is a text browser: no script runs
// in it and it loads nothing from outside (a page with script shows only
// its inert text). Links whose URL is "app:" followed by a command come
// back to the program through onAppCommand and the page stays where it
// was; any other link opens in the user's browser through the checked
// opener, as links of documents do (http and https only).

#include <QTextBrowser>

#include <memory>
#include <string>

class QWidget;

class CHtmlCtrl : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr int32_t kPlaceholderId = 1531;

    explicit CHtmlCtrl(QWidget* parent = nullptr);

    // "about:blank" starts an empty document; any other URL is opened in
    // the browser and the control keeps what it shows. The control never
    // waits for anything from outside, so the navigation has ended when
    // this returns.
    void navigateAndWait(const std::string& url);
    bool isLoaded() const { return loaded_; }
    // Appends to the current document (a second write adds to the first);
    // false before the control has one.
    bool writeHtml(const std::string& html);
    const std::string& writtenHtml() const { return html_; }
    // In place of the dialog's static placeholder 1531, with its id; false
    // when the dialog has none.
    bool createFromPlaceholder(QWidget* dialog, bool withBorder);
    // The selection as text and HTML; both empty without one.
    void getSelection(std::string& text, std::string& html) const;

    // A click on an "app:" link: the rest of its URL. Nothing here.
    virtual void onAppCommand(const std::string& command);
    // How other links are opened (tests record them); null: the browser.
    static void setLinkOpener(void (*opener)(const std::string& url));

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void onLinkClicked(const QUrl& url);
    bool loaded_ = false;
    bool hasDocument_ = false;
    std::string html_;
};

// What the control's documents get for any resource they name but do not
// carry: an empty style sheet or text, a blank one-pixel picture. Qt reads
// the named file itself when a loader answers with nothing, so there is
// always an answer.
QVariant inertHtmlResource(int type);

// A document of the HTML alone, for its plain text or its form: like the
// control, it loads nothing it names.
std::unique_ptr<QTextDocument> makeInertHtmlDocument(const QString& html);

// Waits until the control's document is complete or the time has passed;
// a text browser's document is complete once written, so it answers at
// once. False without a control.
bool waitForHtmlDocumentReady(int timeoutSeconds, const CHtmlCtrl* control);
