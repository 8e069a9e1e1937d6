#pragma once
// The drop target of the control-center windows: a web or feed URL
// dropped on them starts the new-channel wizard, through the registered
// message "Rivno_StartNewChannelWizard" posted to the main window with the
// URL as its payload (a TPayload<std::string>, trimmed, not parsed).
// Only text/uri-list and text/x-moz-url with http, https and feed: URLs
// of bounded length are taken; files and plain text are not.

#include "uiLib/messageBus.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

class QMimeData;
class QWidget;

inline constexpr const char* kStartNewChannelWizardMessage = "Rivno_StartNewChannelWizard";
// Longer URLs are refused whole (a feed URL is never that long).
inline constexpr size_t kMaxDroppedUrlBytes = 8192;

// The program's state that decides whether a drop may start the wizard.
struct ChannelWizardDropState {
    uiLib::WindowHandle mainWindow = 0;  // 0: no main window
    bool channelManagerActive = false;   // the channel manager is in state 2
    bool wizardOpen = false;             // a new-channel wizard is open
};
using ChannelWizardDropStateSource = std::function<ChannelWizardDropState()>;
// Set by the application; unset: no main window, nothing is accepted.
void setChannelWizardDropStateSource(ChannelWizardDropStateSource source);

// The dropped URL, when the data holds one we take.
std::optional<std::string> droppedChannelUrl(const QMimeData* data);
bool canStartChannelWizardFromDrop(const QMimeData* data);

// Watches the widget's drag and drop events (the widget accepts drops).
class CStartChannelWizardOleDropTarget : public QObject {
    Q_OBJECT
public:
    explicit CStartChannelWizardOleDropTarget(QWidget* target);
    // True when the URL was posted.
    bool drop(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
