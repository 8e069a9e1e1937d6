#include "pellard/channelWindow/webEngine/webEngineSurface.h"

#include "feedEngine/feedEngine.h"
#include "feedEngine/localPortListener.h"
#include "net/connectivity.h"
#include "shared/basicOptions.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QStringList>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdlib>

namespace {

const QByteArray kAppScheme = QByteArrayLiteral("app");

bool isLoopbackHost(const QString& host) {
    return host == QStringLiteral("127.0.0.1") || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0;
}

// The program's own token for its pages; empty before the engine has
// options. It never changes for one set of options, so it is read once and
// the requests of a page do not each wait for the options' lock.
std::string localToken() {
    static const shared::BasicOptions* source = nullptr;
    static std::string token;
    shared::BasicOptions* options = feedEngine::FeedEngine::instance().getGeneralOptions();
    if (!options) return std::string();
    if (options != source || token.empty()) {
        token = options->getInternalApiToken();
        source = options;
    }
    return token;
}

// Qt 6 asks the interceptor on the GUI thread.
class LocalRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        const bool web = scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
                         scheme == QStringLiteral("ws") || scheme == QStringLiteral("wss");
        if (!web) return;
        if (isLoopbackHost(url.host())) {
            if (web_engine::carriesLocalToken(url, info.initiator(),
                                              info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)) {
                const std::string token = localToken();
                if (!token.empty())
                    info.setHttpHeader(web_engine::kTokenHeader, QByteArray::fromStdString(token));
            }
            return;
        }
        // Working offline means fetching nothing: the item pages come from
        // the offline copies of the local interface.
        if (net::isWorkOffline()) info.block(true);
    }
};

// "app:" links are taken by the views before they load; anything that
// still asks the scheme for a resource is refused.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

}  // namespace

namespace web_engine {

bool isLocalInterface(const QUrl& url) {
    return url.scheme() == QStringLiteral("http") && isLoopbackHost(url.host()) &&
           url.port(80) == feedEngine::LocalPortListener::getPortNo();
}

bool carriesLocalToken(const QUrl& request, const QUrl& initiator, bool mainFrame) {
    if (!isLocalInterface(request)) return false;
    // The program's own navigation has no initiator; anything else only
    // when a page of the interface asked for it, so that no other site can
    // make the browser call the interface in the user's name.
    if (initiator.isEmpty() || !initiator.isValid()) return mainFrame;
    return isLocalInterface(initiator);
}

void prepareBeforeApplication() {
    static bool done = false;
    if (done) return;
    done = true;
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium's start, at the first page, adds this variable to the
    // environment for the GL drivers. Adding a variable moves the
    // environment's array, and by then the engine's threads read it (curl's
    // error texts look up LANGUAGE): one of them crashed on the old array.
    // Set here, before any thread, the same value is only replaced later,
    // which leaves the array where it is.
    ::setenv("force_s3tc_enable", "true", 0);
}

QWebEngineProfile* browserProfile() {
    static QWebEngineProfile* profile = nullptr;
    if (profile) return profile;
    // No storage name: nothing of it is written to disk.
    profile = new QWebEngineProfile(QCoreApplication::instance());
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setUrlRequestInterceptor(new LocalRequestInterceptor(profile));
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
    QWebEngineSettings* settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    return profile;
}

void installWebEngineSurfaces() {
    setBrowserSurfaceFactory([](IBrowserSurfaceHost& host, QWidget* parent) -> std::unique_ptr<IBrowserSurface> {
        return std::make_unique<WebEngineSurface>(host, parent);
    });
}

}  // namespace web_engine

WebEngineSurfacePage::WebEngineSurfacePage(QWebEngineProfile* profile, IBrowserSurfaceHost& host, QObject* parent)
    : QWebEnginePage(profile, parent), host_(host) {}

bool WebEngineSurfacePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    return host_.onNavigationRequest(url.toString().toStdString(), isMainFrame, type == NavigationTypeLinkClicked);
}

void WebEngineSurfacePage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
    if (host_.allowsScriptDialogs()) QWebEnginePage::javaScriptAlert(securityOrigin, msg);
}

bool WebEngineSurfacePage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
    return host_.allowsScriptDialogs() && QWebEnginePage::javaScriptConfirm(securityOrigin, msg);
}

bool WebEngineSurfacePage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg,
                                            const QString& defaultValue, QString* result) {
    return host_.allowsScriptDialogs() && QWebEnginePage::javaScriptPrompt(securityOrigin, msg, defaultValue, result);
}

WebEngineSurface::WebEngineSurface(IBrowserSurfaceHost& host, QWidget* parent) : host_(host) {
    view_ = new QWebEngineView(parent);
    page_ = new WebEngineSurfacePage(web_engine::browserProfile(), host, view_);
    view_->setPage(page_);
    QObject::connect(page_, &QWebEnginePage::loadingChanged, view_, [this](const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            loading_ = true;
            host_.onLoadStarted();
            return;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // Stopped, replaced by another navigation, or refused by the
            // view: no document has completed.
            loading_ = false;
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadFailedStatus:
            break;
        }
        loading_ = false;
        host_.onLoadFinished(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
        QWebEngineHistory* history = page_->history();
        host_.onHistoryChanged(history->canGoBack(), history->canGoForward());
    });
    QObject::connect(page_, &QWebEnginePage::authenticationRequired, view_,
                     [this](const QUrl& url, QAuthenticator* auth) {
                         std::string user, password;
                         if (host_.onAuthenticationRequired(url.toString().toStdString(), user, password)) {
                             auth->setUser(QString::fromStdString(user));
                             auth->setPassword(QString::fromStdString(password));
                         } else {
                             // A null authenticator cancels the request.
                             *auth = QAuthenticator();
                         }
                     });
    QObject::connect(page_, &QWebEnginePage::proxyAuthenticationRequired, view_,
                     [this](const QUrl&, QAuthenticator* auth, const QString& proxyHost) {
                         std::string user, password;
                         if (host_.onProxyAuthenticationRequired(proxyHost.toStdString(), user, password)) {
                             auth->setUser(QString::fromStdString(user));
                             auth->setPassword(QString::fromStdString(password));
                         } else {
                             *auth = QAuthenticator();
                         }
                     });
    QObject::connect(view_, &QWebEngineView::printFinished, view_, [this](bool ok) {
        printing_ = false;
        std::function<void(bool)> done = std::move(printDone_);
        printDone_ = nullptr;
        if (done) done(ok);
    });
}

void WebEngineSurface::print(QPrinter* printer, std::function<void(bool ok)> done) {
    // Chromium prints one page at a time per view; a second request while
    // one runs would end the first one's answer.
    if (printing_ || !printer) {
        if (done) done(false);
        return;
    }
    printing_ = true;
    printDone_ = std::move(done);
    view_->print(printer);
}

WebEngineSurface::~WebEngineSurface() {
    *alive_ = false;
    delete view_.data();
}

QWidget* WebEngineSurface::widget() { return view_; }

void WebEngineSurface::load(const std::string& url) { page_->load(QUrl(QString::fromStdString(url))); }

void WebEngineSurface::load(const std::string& url, const std::string& headers, const std::string& postData) {
    QWebEngineHttpRequest request(QUrl(QString::fromStdString(url)));
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        // A line without a name is no header.
        if (colon == std::string::npos || colon == 0) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        request.setHeader(QByteArray::fromStdString(line.substr(0, colon)), QByteArray::fromStdString(line.substr(value)));
    }
    if (!postData.empty()) {
        request.setMethod(QWebEngineHttpRequest::Post);
        request.setPostData(QByteArray::fromStdString(postData));
    }
    page_->load(request);
}

void WebEngineSurface::stop() { page_->triggerAction(QWebEnginePage::Stop); }

void WebEngineSurface::reload() { page_->triggerAction(QWebEnginePage::Reload); }

void WebEngineSurface::back() { page_->triggerAction(QWebEnginePage::Back); }

void WebEngineSurface::forward() { page_->triggerAction(QWebEnginePage::Forward); }

double WebEngineSurface::zoomFactor() const { return page_->zoomFactor(); }

void WebEngineSurface::setZoomFactor(double factor) { page_->setZoomFactor(factor); }

std::string WebEngineSurface::title() const {
    // A page without a title of its own shows its address, in one of the
    // engine's forms, with or without its scheme: that is no title.
    const QString title = page_->title();
    const QUrl url = page_->url();
    QStringList forms{url.toString(), url.toDisplayString(), QUrl::fromPercentEncoding(url.toEncoded())};
    const QString prefix = url.scheme() + QStringLiteral("://");
    for (int i = 0, n = static_cast<int>(forms.size()); i < n; ++i)
        if (forms[i].startsWith(prefix)) forms.append(forms[i].mid(prefix.size()));
    return forms.contains(title) ? std::string() : title.toStdString();
}

std::string WebEngineSurface::url() const { return page_->url().toString().toStdString(); }

std::string WebEngineSurface::selectedText() const { return page_->selectedText().toStdString(); }

std::vector<std::string> WebEngineSurface::historyUrls() const {
    std::vector<std::string> urls;
    for (const QWebEngineHistoryItem& item : page_->history()->items()) urls.push_back(item.url().toString().toStdString());
    return urls;
}

void WebEngineSurface::runScript(const std::string& script, std::function<void(const std::string&)> done,
                                 bool pageWorld) {
    const quint32 world = pageWorld ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
    std::shared_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromStdString(script), world, [alive, done](const QVariant& result) {
        if (*alive && done) done(result.toString().toStdString());
    });
}
