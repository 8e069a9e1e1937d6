/*
 * Brings a box request from whichever thread asks for it to the installed sink and returns the
 * sink's answer. On the GUI thread showMessage calls the sink directly; from other threads it
 * sends a copy of the request as a payload to a bus window, whose handler ends in the same
 * showHere, and blocks without a time limit until the answer is back. Boxes from the platform
 * layer enter through a hook that also ends in showMessage.
 */
#include "uiLib/messageSink.h"

#include "platform/messageBox.h"
#include "uiLib/messageBus.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <mutex>

namespace uiLib {

namespace {

std::atomic<IMessageSink*> currentSink{nullptr};

// The mask drops the icon bits first: MB_YESNO with MB_ICONQUESTION is 0x24, which masks to 0x4
// and gives IDNO. Where a box offers a refusal, that is the answer, so an unseen question confirms
// nothing.
int defaultAnswer(uint32_t type) {
    switch (type & MB_TYPEMASK) {
        case MB_YESNO:
            return IDNO;
        case MB_YESNOCANCEL:
        case MB_OKCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
    }
}

int showHere(const MessageRequest& request) {
    // Loaded once, so the null test and the call see the same pointer even if setMessageSink runs
    // in between.
    IMessageSink* sink = currentSink.load();
    if (!sink) {
        XLOG_ALWAYS() << "Message box without a sink: " << request.text << std::endl;
        return defaultAnswer(request.type);
    }
    return sink->show(request);
}

// The GUI thread's end of boxes asked for elsewhere.
class SinkWindow : public IMessageTarget {
public:
    int64_t onMessage(MessageId, int64_t, std::unique_ptr<MessagePayload>& payload) override {
        auto* request = dynamic_cast<TPayload<MessageRequest>*>(payload.get());
        // A null payload or one of another type fails the cast and is answered with 0, which is no
        // button's id.
        if (!request) return 0;
        return showHere(request->value);
    }
};

struct SinkRoute {
    MessageId id = 0;
    WindowHandle window = 0;
};

// Creates the window on first use and again once the bus no longer knows it. The lock keeps two
// threads from both adding one, and the route goes back by value so that callers use it unlocked.
SinkRoute sinkRoute() {
    static SinkWindow window;
    static std::mutex mutex;
    static SinkRoute route;
    MessageBus& bus = MessageBus::instance();
    std::lock_guard lock(mutex);
    // The bus forgets its windows when it is reset (tests, restarts).
    if (!route.window || !bus.isWindow(route.window)) {
        route.id = bus.registerMessage("Rivno_AppMessageBox");
        bus.setPayloadRequired(route.id, true);
        route.window = bus.addWindow(&window, "message sink");
    }
    return route;
}

void platformHook(const std::string& caption, const std::string& text, platform::MessageBoxIcon icon) {
    MessageRequest request;
    request.caption = caption;
    request.text = text;
    switch (icon) {
        case platform::MessageBoxIcon::Information:
            request.type = MB_ICONINFORMATION;
            break;
        case platform::MessageBoxIcon::Warning:
            request.type = MB_ICONWARNING;
            break;
        case platform::MessageBoxIcon::Error:
            request.type = MB_ICONERROR;
            break;
        case platform::MessageBoxIcon::None:
            break;
    }
    showMessage(request);
}

}  // namespace

void setMessageSink(IMessageSink* sink) { currentSink.store(sink); }

IMessageSink* messageSink() { return currentSink.load(); }

int showMessage(const MessageRequest& request) {
    MessageBus& bus = MessageBus::instance();
    if (bus.isGuiThread()) return showHere(request);
    SinkRoute route = sinkRoute();
    int64_t answer = 0;
    SendResult sent =
        bus.send(route.window, route.id, 0, std::make_unique<TPayload<MessageRequest>>(request), &answer, kWaitForever);
    if (sent != SendResult::Ok) {
        XLOG_ALWAYS() << "Message box not shown (" << toString(sent) << "): " << request.text << std::endl;
        return 0;
    }
    return static_cast<int>(answer);
}

int appMessageBox(const std::string& text, uint32_t type, uint32_t helpId) {
    MessageRequest request;
    request.text = text;
    request.type = type;
    request.helpId = helpId;
    return showMessage(request);
}

void installPlatformMessageBoxHook() {
    // Sets up the route before the hook can deliver its first box.
    sinkRoute();
    platform::setMessageBoxHook(&platformHook);
}

}  // namespace uiLib
