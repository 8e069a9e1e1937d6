/*
 * Holds one process-wide host pointer that the free functions read atomically, answering zero or
 * null while no host is set. Channel messages pass through handleChannelMessage, which fires the
 * matching UI event and, for an added channel, first has the host update its tree entry. The
 * default shellOpen uses no host state; it sorts a target into address or file path and turns the
 * outcome into a number.
 */
#include "pellard/shell/appBridgeHost.h"

#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/frameSettings.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <exception>
#include <filesystem>

namespace {
std::atomic<IAppBridgeHost*> gHost{nullptr};
}

int IAppBridgeHost::shellOpen(const std::string& target) {
    // The numbers are the shell's: 2 a file that is not there, 31 no
    // program could take it. Links come from pages the engine serves, so
    // they get the document rules (http and https only).
    constexpr int kFileNotFound = 2, kNoAssociation = 31;
    try {
        // A target containing "://" is never looked up on disk, while one like "C:\notes.txt"
        // falls through to the file test.
        if (target.find("://") != std::string::npos) {
            win32tools::openUrlInBrowser(target, false, win32tools::UrlOrigin::document);
            return 0;
        }
        std::error_code ec;
        // With the error_code overload a failed lookup counts as not found and returns 2, instead
        // of throwing and ending as 31.
        if (target.empty() || !std::filesystem::exists(target, ec)) return kFileNotFound;
        win32tools::openFile(tools::Path(target));
        return 0;
    } catch (const std::exception&) {
        return kNoAssociation;
    }
}

void setAppBridgeHost(IAppBridgeHost* host) { gHost.store(host); }

IAppBridgeHost* appBridgeHost() { return gHost.load(); }

uiLib::WindowHandle appMainWindow() {
    // One load serves both the test and the call, so a concurrent setAppBridgeHost(nullptr) cannot
    // slip a null in between.
    IAppBridgeHost* host = gHost.load();
    return host ? host->getMainWindow() : 0;
}

feedEngine::IUiCallback* appUiCallback() {
    IAppBridgeHost* host = gHost.load();
    return host ? host->uiCallback() : nullptr;
}

bool handleChannelMessage(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload) {
    const bool added = id == bridgeMessages::id(bridgeMessages::kChannelAdded);
    if (!added && id != bridgeMessages::kChannelDeleted) return false;
    auto* carried = dynamic_cast<bridgeMessages::ChannelPayload*>(payload.get());
    if (!carried || !carried->value) {
        XLOG_ALWAYS() << uiLib::MessageBus::instance().messageName(id) << " without its channel - ignored" << std::endl;
        frameSettings::beep();
        // True although nothing was done: the id was ours, and false would report it as some other
        // message.
        return true;
    }
    channels::Channel* channel = carried->value;
    if (added) {
        if (IAppBridgeHost* host = appBridgeHost()) host->updateChannelTreeEntry(channel);
        if (UiHandler* handler = UiHandler::getCurrent()) handler->fireChannelCreated(channel);
    } else if (UiHandler* handler = UiHandler::getCurrent()) {
        handler->fireChannelDeleted(channel);
    }
    return true;
}
