/*
 * Deletes the channels one by one in run(), working from the pointers and names the constructor
 * stored. Each failure is both logged and kept in failures_, so the caller can still read it
 * afterwards.
 */
#include "pellard/channelTree/deleteChannelsWorkerThreadDlg.h"

#include "channels/channel.h"
#include "channels/channelFiles.h"
#include "pellard/common/channelOrganisation.h"
#include "uiLib/istring.h"

using uiLib::internal::istring;

namespace {

std::string intro(size_t count) { return istring(21062, static_cast<int32_t>(count)).format(std::to_string(count)); }

}  // namespace

CDeleteChannelsWorkerThreadDlg::CDeleteChannelsWorkerThreadDlg(const std::vector<channels::Channel*>& channels,
                                                               QWidget* parent)
    : CWorkerThreadDlg(-1, istring(21061), intro(channels.size()), 60, parent) {
    // The names are taken here, on the GUI thread, while every channel is
    // still there.
    for (channels::Channel* channel : channels) channels_.push_back({channel, channel_organisation::plainName(*channel)});
}

void CDeleteChannelsWorkerThreadDlg::run() {
    const size_t count = channels_.size();
    for (size_t i = 0; i < count; ++i) {
        if (isCancelled()) break;
        const Entry& entry = channels_[i];
        // The percentage counts the channels finished before this one: four channels log 0, 25, 50
        // and 75.
        logMessage(uiLib::CTextPercentageProgress(istring(21063).format(entry.name),
                                                  static_cast<int32_t>(count ? 100 * i / count : 0)));
        // The try block sits inside the loop so that an exception ends only this channel's
        // deletion.
        try {
            channels::deleteChannel(*entry.channel, true);
        } catch (const std::exception& e) {
            const std::string text = istring(21064).format(std::string(e.what()));
            failures_.push_back(text);
            logProgress(text);
        }
    }
}
