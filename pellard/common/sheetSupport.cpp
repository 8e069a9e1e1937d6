/*
 * Gives the sheets null-tolerant access to their controls by id, and one route to the browser, the
 * shell and the feed views. Each function that leaves the program first looks for a hook in the
 * shared Shell object and falls back to a default only when that hook is unset. Hooks must
 * therefore be set before the page action that is meant to use them.
 */
#include "pellard/common/sheetSupport.h"

#include "channels/appPlugin.h"
#include "channels/appPluginManager.h"
#include "channels/channel.h"
#include "channels/rssChannel.h"
#include "channels/scriptEnvironment.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/path.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>

namespace sheets {

namespace {
// The online validator a feed URL is handed to.
constexpr const char* kFeedValidatorTemplate = "https://validator.w3.org/feed/check.cgi?url={%URL%}";
}  // namespace

std::string text(int32_t id) { return uiLib::internal::istring(id); }

std::string text(int32_t id, const std::string& a1) { return uiLib::internal::istring(id).format(a1); }

std::string text(int32_t id, const std::string& a1, const std::string& a2) {
    return uiLib::internal::istring(id).format(a1, a2);
}

void message(int32_t id) { message(text(id)); }

void message(const std::string& text) { uiLib::appMessageBox(text, uiLib::MB_OK); }

// A missing control, or one that is no button, reads as unchecked.
bool isChecked(const QWidget* host, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(getDlgItem(host, id));
    return b && b->isChecked();
}

// QAbstractButton::setChecked() doesn't emit clicked(), so loading a page's state this way doesn't
// run the handlers added with onClicked().
void setChecked(const QWidget* host, int32_t id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(host, id))) b->setChecked(on);
}

void enable(const QWidget* host, int32_t id, bool on) {
    if (QWidget* w = getDlgItem(host, id)) w->setEnabled(on);
}

void focus(const QWidget* host, int32_t id) {
    if (QWidget* w = getDlgItem(host, id)) w->setFocus();
}

void setBold(QWidget* host, int32_t id, QFont* bold) {
    if (QWidget* w = getDlgItem(host, id); w && bold) w->setFont(*bold);
}

// The host is the connection's context, so the handler is dropped with the host and may capture
// it. Every call adds a connection: registering twice runs both handlers on one click.
void onClicked(QWidget* host, int32_t id, std::function<void()> f) {
    if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(host, id)))
        QObject::connect(b, &QAbstractButton::clicked, host, [f = std::move(f)] { f(); });
}

// "a\nb" grows from three characters to four, "a\r\nb"; the reserve is thus only a lower bound.
std::string withCrLf(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string homePageOf(const channels::Channel& channel) {
    std::string url = channel.getConfig().getHomeUrl().toString();
    // Resolves the placeholders in place; trimming comes afterwards so that it also covers what
    // they expand to.
    templateProcessor::resolveLocalApiUrl(url);
    return QString::fromStdString(url).trimmed().toStdString();
}

channels::AppPlugin* appPluginOf(channels::Channel* channel) {
    // dynamic_cast of a null pointer gives null, so a null channel ends here as well.
    auto* rss = dynamic_cast<channels::RssChannel*>(channel);
    if (!rss) return nullptr;
    std::string id, path, query;
    if (!channels::parseAppPluginUrl(rss->getFeedUrl().toString(), id, path, query)) return nullptr;
    return channels::AppPluginManager::instance().findAppPlugin(id);
}

// One mutable instance for the whole program, built on the first call. Callers get a reference and
// assign the hooks directly, with no lock around them.
Shell& shell() {
    static Shell hooks;
    return hooks;
}

void openUrl(const std::string& url) {
    if (shell().openUrl) return shell().openUrl(url);
    try {
        win32tools::openUrlInBrowser(url, false, win32tools::UrlOrigin::user);
    } catch (const std::exception& e) {
        message(e.what());
    }
}

// Follows the shell's number convention without a hook too: 33 stands for success and 2 for any
// exception, whose text goes to the log only.
int openFile(const std::string& path) {
    if (shell().openFile) return shell().openFile(path);
    try {
        win32tools::shellOpen(tools::Path(path));
        return 33;
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't open " << path << ": " << e.what() << std::endl;
        return 2;
    }
}

void showInExplorer(const std::string& path) {
    if (shell().showInExplorer) return shell().showInExplorer(path);
    win32tools::showInExplorer(tools::Path(path));
}

bool canShowFeedSource() { return static_cast<bool>(shell().showFeedSource); }

// Pages ask canShowFeedSource() first to disable their buttons; a call that comes without a hook
// just beeps.
void showFeedSource(channels::Channel* channel, const archive::Feed* feed, bool asText) {
    if (!shell().showFeedSource) return frameSettings::beep();
    shell().showFeedSource(channel, feed, asText);
}

void openFeedValidator(const std::string& feedUrl) {
    if (shell().openFeedValidator) return shell().openFeedValidator(feedUrl);
    // Goes through openUrl(), so a test that sets only that hook catches the validator as well.
    openUrl(buildFeedValidatorUrl(feedUrl, kFeedValidatorTemplate));
}

void showHelpFile(const std::string& helpFile) {
    if (helpFile.empty()) return frameSettings::beep();
    const int rc = openFile(helpFile);
    // 32 itself counts as success. The fallback's failure code 2 puts "2" into the message.
    if (rc < 32) message(text(25484, std::to_string(rc)));
}

}  // namespace sheets
