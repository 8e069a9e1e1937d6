#include "pellard/widgets/htmlCtrl.h"

#include "pellard/widgets/controlHelpers.h"
#include "uiLib/messageSink.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QImage>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <strings.h>
#include <atomic>

namespace {
std::atomic<void (*)(const std::string&)> gLinkOpener{nullptr};

bool isDataUrl(const QUrl& url) { return url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0; }

// A plain document with the same resource rule as the control, for HTML that is parsed without
// being shown.
class InertDocument : public QTextDocument {
protected:
    QVariant loadResource(int type, const QUrl& name) override {
        if (isDataUrl(name)) return QTextDocument::loadResource(type, name);
        return inertHtmlResource(type);
    }
};
}  // namespace

QVariant inertHtmlResource(int type) {
    if (type == QTextDocument::ImageResource) {
        // A null picture would not do: Qt then tries the file by name.
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QString();
}

std::unique_ptr<QTextDocument> makeInertHtmlDocument(const QString& html) {
    auto document = std::make_unique<InertDocument>();
    document->setHtml(html);
    return document;
}

CHtmlCtrl::CHtmlCtrl(QWidget* parent) : QTextBrowser(parent) {
    // The control never follows a link itself.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // With link opening off, the click still arrives as this signal while the page stays put.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { onLinkClicked(url); });
}

void CHtmlCtrl::setLinkOpener(void (*opener)(const std::string& url)) { gLinkOpener.store(opener); }

void CHtmlCtrl::navigateAndWait(const std::string& url) {
    loaded_ = false;
    if (::strcasecmp(url.c_str(), "about:blank") == 0) {
        html_.clear();
        clear();
        // Set nowhere else, so writeHtml fails until about:blank has been navigated to once.
        hasDocument_ = true;
    } else {
        onLinkClicked(QUrl(QString::fromStdString(url)));
    }
    loaded_ = true;
}

bool CHtmlCtrl::writeHtml(const std::string& html) {
    if (!hasDocument_) return false;
    html_ += html;
    // Renders the whole source again, so markup may be split between calls: "<b>a" followed by
    // "b</b>" gives one bold "ab".
    setHtml(QString::fromStdString(html_));
    return true;
}

bool CHtmlCtrl::createFromPlaceholder(QWidget* dialog, bool withBorder) {
    QWidget* placeholder = getDlgItem(dialog, kPlaceholderId);
    if (!placeholder) return false;
    // Position, name and stacking order are taken from the placeholder while it still exists; it
    // is deleted only after that.
    QRect rect = placeholder->geometry();
    setParent(dialog);
    setGeometry(rect);
    setControlId(this, kPlaceholderId);
    if (!placeholder->accessibleName().isEmpty()) setAccessibleName(placeholder->accessibleName());
    stackUnder(placeholder);
    delete placeholder;
    setFrameShape(withBorder ? QFrame::StyledPanel : QFrame::NoFrame);
    // setParent hides a widget, so it has to be shown again.
    show();
    navigateAndWait("about:blank");
    return true;
}

void CHtmlCtrl::getSelection(std::string& text, std::string& html) const {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        text.clear();
        html.clear();
        return;
    }
    QTextDocumentFragment fragment = cursor.selection();
    text = fragment.toPlainText().toStdString();
    // This is HTML that Qt generates from the selection, not a piece of the source passed to
    // writeHtml.
    html = fragment.toHtml().toStdString();
}

void CHtmlCtrl::onAppCommand(const std::string& command) { (void)command; }

void CHtmlCtrl::onLinkClicked(const QUrl& url) {
    const std::string target = url.toString().toStdString();
    // The prefix matches in any case and is cut off: "app:open" gives the command "open", and a
    // bare "app:" an empty one.
    if (target.size() >= 4 && ::strncasecmp(target.c_str(), "app:", 4) == 0) {
        onAppCommand(target.substr(4));
        return;
    }
    // Links within the page do nothing.
    if (target.empty() || target[0] == '#') return;
    // Runs inside a Qt signal, which exceptions must not leave, so a failure to open is shown as a
    // warning.
    try {
        if (auto opener = gLinkOpener.load())
            opener(target);
        else
            win32tools::openUrlInBrowser(target, false, win32tools::UrlOrigin::document);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_ICONWARNING);
    }
}

QVariant CHtmlCtrl::loadResource(int type, const QUrl& name) {
    // Only what the document carries in itself: no files, no network.
    if (isDataUrl(name)) return QTextBrowser::loadResource(type, name);
    return inertHtmlResource(type);
}

bool waitForHtmlDocumentReady(int timeoutSeconds, const CHtmlCtrl* control) {
    (void)timeoutSeconds;
    return control != nullptr;
}
