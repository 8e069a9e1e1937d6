#include "pellard/shell/appBridgeHost.h"

#include "win32tools/shell.h"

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
        if (target.find("://") != std::string::npos) {
            win32tools::openUrlInBrowser(target, false, win32tools::UrlOrigin::document);
            return 0;
        }
        std::error_code ec;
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
    IAppBridgeHost* host = gHost.load();
    return host ? host->getMainWindow() : 0;
}
