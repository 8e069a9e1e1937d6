/*
 * The worker walks the entries in order, reports progress and passes each channel to
 * openChannelWindow, which sends a message over the bus and blocks until the main window has
 * answered. That answer decides whether the loop pauses before the next channel. The target window
 * is one handle shared by every instance, so setMainWindow has to run before the dialog does;
 * without it each request ends as -1.
 */
#include "pellard/dialogs/openChannelsWorkerThreadDlg.h"

#include "i18n/istring.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Atomic because the worker thread reads it while another thread may set it.
std::atomic<uiLib::WindowHandle> gMainWindow{0};

std::string format(int32_t id, const std::string& arg) {
    const char* args[] = {arg.c_str()};
    return i18n::formatMessage(uiLib::internal::istring(id), args, 1);
}

}  // namespace

COpenChannelsWorkerThreadDlg::COpenChannelsWorkerThreadDlg(std::vector<Entry> channels, QWidget* parent)
    : CWorkerThreadDlg(-1, uiLib::internal::istring(20637), format(20638, std::to_string(channels.size())), 5, parent),
      channels_(std::move(channels)) {
    // Cancel acts at once.
    disableCancelConfirmation();
}

void COpenChannelsWorkerThreadDlg::setMainWindow(uiLib::WindowHandle window) { gMainWindow.store(window); }
uiLib::WindowHandle COpenChannelsWorkerThreadDlg::mainWindow() { return gMainWindow.load(); }

void COpenChannelsWorkerThreadDlg::run() {
    const size_t n = channels_.size();
    const int32_t delayMs = uiLib::getDebugInt("OpenChannelsDelay", 500);
    for (size_t i = 0; i < n; ++i) {
        if (isCancelled()) break;
        const Entry& entry = channels_[i];
        // The percentage counts the channels dealt with before this one: four channels show 0, 25,
        // 50 and 75.
        logMessage(uiLib::CTextPercentageProgress(format(20639, entry.displayName), static_cast<int32_t>(100 * i / n)));
        // Both 1 (open already) and -1 (the request failed) skip the pause, as no new window has
        // to settle.
        if (openChannelWindow(entry.channel) != 0) continue;
        // A new window settles; a cancel meanwhile ends the pause.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        // Short sleeps let a cancel end the wait within about 10 ms; a delay of 0 skips the loop.
        while (!isCancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int COpenChannelsWorkerThreadDlg::openChannelWindow(const channels::Channel* channel) {
    uiLib::WindowHandle window = mainWindow();
    int64_t answer = -1;
    uiLib::SendResult sent =
        window ? uiLib::MessageBus::instance().send(
                     window, kOpenChannelWindowMessage, 0,
                     std::make_unique<uiLib::TPayload<const channels::Channel*>>(channel), &answer, uiLib::kWaitForever)
               : uiLib::SendResult::NoWindow;
    if (sent != uiLib::SendResult::Ok) {
        XLOG_ALWAYS() << "Can't open a channel's window: " << uiLib::toString(sent) << std::endl;
        return -1;
    }
    return static_cast<int>(answer);
}
