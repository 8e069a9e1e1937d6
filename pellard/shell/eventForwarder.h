#pragma once
// The engine side of the bridge for one event family: a listener that the
// family's event source calls on the raising thread. It never touches a
// window: it copies the event and posts the copy to the main frame, whose
// handler owns it from then on (ForwardedEventDispatcher). Without a main
// window the event is dropped. The four families differ only in their
// names, texts and switches (one row each).

#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

struct ForwarderRow {
    const char* handlerName;
    const char* messageName;
    MessageGroup& group;
    const char* sendSwitch;    // Debug: send instead of post
    const char* missedSwitch;  // Debug: a box for a dropped event
    int missedTextId;
    const char* receivedText;
    const char* sendingText;
    const char* postingText;
};

// The Debug key of the time-out of the bridge's sends, in milliseconds.
inline constexpr const char* kBridgeSendTimeoutKey = "UiCallbackSendTimeout";
inline constexpr int kDefaultBridgeSendTimeoutMs = 30000;
inline int bridgeSendTimeoutMs() { return uiLib::getDebugInt(kBridgeSendTimeoutKey, kDefaultBridgeSendTimeoutMs); }

template <class Listener, class E>
class TEventForwarder : public Listener {
public:
    explicit TEventForwarder(const ForwarderRow& row) : Listener(row.handlerName), row_(row) {}
    ~TEventForwarder() override = default;

    void onEvent(const E& event) override {
        MessageGroup& group = row_.group;
        XLOG(group) << row_.receivedText << event << std::endl;
        uiLib::WindowHandle mainWindow = appMainWindow();
        if (!mainWindow) {
            XLOG(group) << "- Main window is not present - ignoring the event!" << std::endl;
            if (uiLib::getDebugBool(row_.missedSwitch, false)) {
                std::ostringstream text;
                text << event;
                uiLib::appMessageBox(uiLib::internal::istring(row_.missedTextId).format(text.str()));
            }
            return;
        }
        uiLib::MessageBus& bus = uiLib::MessageBus::instance();
        const uiLib::MessageId id = messageId();
        if (uiLib::getDebugBool(row_.sendSwitch, false)) {
            // The sender waits for the handler, but the handler still gets
            // a copy: a send that times out or meets the shut-down leaves
            // its message behind, and the raiser's own event would be gone
            // by the time that message is read.
            XLOG(group) << row_.sendingText << event << std::endl;
            uiLib::SendResult sent =
                bus.send(mainWindow, id, 0, std::make_unique<bridgeMessages::TEventPayload<E>>(event.clone()), nullptr,
                         bridgeSendTimeoutMs());
            if (sent != uiLib::SendResult::Ok) {
                XLOG(group) << "- The event was not handled: " << uiLib::toString(sent) << std::endl;
            }
            return;
        }
        XLOG(group) << row_.postingText << event << std::endl;
        // A refused post frees the copy with its payload: it is freed once,
        // here or by the receiver.
        if (!bus.post(mainWindow, id, 0, std::make_unique<bridgeMessages::TEventPayload<E>>(event.clone()))) {
            XLOG(group) << "- The main window took no messages - the event is dropped" << std::endl;
        }
    }

    const ForwarderRow& row() const { return row_; }

private:
    uiLib::MessageId messageId() const {
        // Looked up once: the application object registers the names before
        // any engine thread runs, and a name keeps its id.
        if (!id_) id_ = bridgeMessages::id(row_.messageName);
        return id_;
    }

    const ForwarderRow& row_;
    mutable std::atomic<uiLib::MessageId> id_{0};
};
