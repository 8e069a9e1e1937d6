#include "pellard/dialogs/startChannelWizardDropTarget.h"

#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "uiLib/debugSettings.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <cctype>
#include <mutex>

namespace {
std::mutex gSourceMutex;
ChannelWizardDropStateSource gSource;

ChannelWizardDropState currentState() {
    ChannelWizardDropStateSource source;
    {
        std::lock_guard lock(gSourceMutex);
        source = gSource;
    }
    return source ? source() : ChannelWizardDropState{};
}

std::string startChannelWizardDropTargetTrimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The first line that is not a comment (text/uri-list), or the first line
// (text/x-moz-url: the URL, then its title).
std::string firstLine(const std::string& text, bool skipComments) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string line = startChannelWizardDropTargetTrimmed(
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (!line.empty() && !(skipComments && line[0] == '#')) return line;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return {};
}

bool acceptedScheme(const std::string& url) {
    std::string lower;
    for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("feed:", 0) == 0;
}

bool plainUrlText(const std::string& url) {
    for (unsigned char c : url)
        if (c < 0x21 || c == 0x7F) return false;  // no spaces, controls or line breaks inside
    return true;
}
}  // namespace

void setChannelWizardDropStateSource(ChannelWizardDropStateSource source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

std::optional<std::string> droppedChannelUrl(const QMimeData* data) {
    if (!data) return std::nullopt;
    std::string url;
    if (data->hasFormat(QStringLiteral("text/uri-list"))) {
        QByteArray raw = data->data(QStringLiteral("text/uri-list"));
        if (static_cast<size_t>(raw.size()) > kMaxDroppedUrlBytes * 4) return std::nullopt;
        url = firstLine(raw.toStdString(), true);
    } else if (data->hasFormat(QStringLiteral("text/x-moz-url"))) {
        QByteArray raw = data->data(QStringLiteral("text/x-moz-url"));
        if (static_cast<size_t>(raw.size()) > kMaxDroppedUrlBytes * 4) return std::nullopt;
        // Mozilla writes it as UTF-16; others as UTF-8.
        bool utf16 = raw.size() >= 2 && raw.size() % 2 == 0 && raw[1] == '\0';
        QString text = utf16 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2)
                             : QString::fromUtf8(raw);
        url = firstLine(text.toStdString(), false);
    } else {
        return std::nullopt;
    }
    if (url.empty() || url.size() > kMaxDroppedUrlBytes || !plainUrlText(url) || !acceptedScheme(url))
        return std::nullopt;
    return url;
}

bool canStartChannelWizardFromDrop(const QMimeData* data) {
    ChannelWizardDropState state = currentState();
    if (!uiLib::getDebugBool("DisableCanOpenNewChannelWizardCheck", false)) {
        if (!state.mainWindow || !state.channelManagerActive || state.wizardOpen) return false;
    }
    if (CAppDialog::isAnyDialogActive() || CAppPropertySheet::isAnySheetActive()) return false;
    return droppedChannelUrl(data).has_value();
}

CStartChannelWizardOleDropTarget::CStartChannelWizardOleDropTarget(QWidget* target) : QObject(target) {
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool CStartChannelWizardOleDropTarget::drop(const QMimeData* data) {
    std::optional<std::string> url = droppedChannelUrl(data);
    if (!url) return false;
    ChannelWizardDropState state = currentState();
    // Without a main window there is nobody to post to, whatever the
    // switches say.
    if (!state.mainWindow) return false;
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    uiLib::MessageId id = bus.registerMessage(kStartNewChannelWizardMessage);
    return bus.post(state.mainWindow, id, 0, std::make_unique<uiLib::TPayload<std::string>>(*url));
}

bool CStartChannelWizardOleDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (canStartChannelWizardFromDrop(e->mimeData())) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->setDropAction(Qt::IgnoreAction);
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            // The state may have changed since the drag entered.
            if (canStartChannelWizardFromDrop(e->mimeData()) && drop(e->mimeData())) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
