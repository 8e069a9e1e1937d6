// Channel housekeeping: old archived content, offline copies, old item
// revisions and history, and the excess of each channel's error log. It
// runs on the scheduler thread between queue checks, oldest-cleaned channel
// first, and gives way as soon as the scheduler has other work.

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/archiveUpdateRequest.h"
#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/istring.h"
#include "channels/scriptEnvironment.h"
#include "channels/updateLogGroups.h"
#include "platform/event.h"
#include "xlog/messageGroup.h"
#include "tools/stopWatch.h"
#include "xlog/messageLog.h"

#include <memory>
#include <queue>
#include <vector>

namespace channels {

using internal::istring;

namespace {

// std::priority_queue puts the largest element on top, so the reversed comparison brings up the
// smallest time instead. Only the times count: channels cleaned at the same second come out in no
// set order.
struct OldestCleanedFirst {
    bool operator()(const std::pair<int64_t, Channel*>& a, const std::pair<int64_t, Channel*>& b) const {
        return a.first > b.first;
    }
};

}  // namespace

// One round covers the channels whose last cleaning lies at or before a cut-off. With normalMode
// the cut-off lies further back and the round ends when the channel queue is due for a check;
// without it the plain interval counts, and the round can end with the blackout period instead.
void ChannelManager::runHouseKeeping(bool normalMode, bool stopAtBlackoutEnd) {
    int32_t hours, overdue;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        hours = houseKeepingInterval_;
        overdue = houseKeepingOverdueInterval_;
    }
    if (hours < 0) return;
    // A negative interval has already turned housekeeping off; zero stands for the default of a
    // day.
    if (hours == 0) hours = 24;
    const int64_t t = now();
    if (lastHouseKeepingRunTime_ != 0) {
        // The debug value is in minutes, so the default of 10 keeps the starts of two rounds at
        // least 600 seconds apart. An abandoned round counts too, as the time is noted before the
        // work starts.
        if (t - lastHouseKeepingRunTime_ < static_cast<int64_t>(getDebugInt("ChannelHouseKeepingCheckInterval", 10)) * 60)
            return;
    } else {
        // This applies until the first round has run. An empty queue lets it start at once;
        // otherwise it waits until the start-up delay, 60 minutes by default, has passed.
        const int64_t startupDelay = static_cast<int64_t>(getDebugInt("ChannelHouseKeepingStartupDelay", 60)) * 60;
        const int64_t sinceStart = t - getStartTime();
        if (getQueuedChannelCount() > 0) {
            if (sinceStart < startupDelay) {
                // This path leaves lastHouseKeepingRunTime_ at zero, so each further call may come
                // through here again; the notice time keeps the log to one line in more than ten
                // seconds.
                if (t - lastHouseKeepingDelayNoticeTime_ > 10) {
                    XLOG(channelHouseKeepingGroup) << "Housekeeping delayed until we go idle (delay=" << sinceStart
                                                   << "/" << startupDelay << ")." << std::endl;
                    lastHouseKeepingDelayNoticeTime_ = t;
                }
                return;
            }
            XLOG(channelHouseKeepingGroup) << "Housekeeping has been delayed for too long - just doin' it."
                                           << std::endl;
        } else {
            XLOG(channelHouseKeepingGroup)
                << "Channel Manager has gone idle - doing the first round of housekeeping." << std::endl;
        }
    }
    lastHouseKeepingRunTime_ = t;
    int64_t allowance = hours;
    // With hours=24 and overdue=0, normal mode allows 24+48=72 hours, so the cut-off is t-259200.
    // A negative overdue adds nothing, and without normalMode the allowance stays at 24 hours.
    if (normalMode) allowance += overdue == 0 ? 48 : (overdue < 0 ? 0 : overdue);
    const int64_t cutoff = t - allowance * 3600;

    std::priority_queue<std::pair<int64_t, Channel*>, std::vector<std::pair<int64_t, Channel*>>, OldestCleanedFirst>
        queue;
    {
        // The lock covers only the copying, so a channel can be deleted while the round runs; the
        // isDeleted check after each pop is there for that.
        CThreadSafetyExSharedLock guard(&channelsLock_);
        for (Channel* channel : channels_) queue.emplace(channel->getState().getLastHouseKeepingTime(), channel);
    }
    XLOG(channelHouseKeepingGroup) << "Checking channels for " << (normalMode ? "overdue " : "")
                                   << "housekeeping: cutoff=" << cutoff << std::endl;
    platform::Event* shutdown = getShutdownEvent();
    CStopWatch processing;
    processing.start();
    // The destructor takes the sample on every way out, early returns included. It refers to the
    // stopwatch, which must therefore be declared first.
    struct Sample {
        CStopWatch& watch;
        ~Sample() { channelHouseKeepingProcessingStat.addSample(watch.stop()); }
    } sample{processing};
    while (!queue.empty()) {
        if ((stopEvent_ && stopEvent_->isSet()) || (shutdown && shutdown->isSet())) {
            XLOG(channelHouseKeepingGroup) << "Shutting down - abandoning housekeeping." << std::endl;
            return;
        }
        auto [lastTime, channel] = queue.top();
        queue.pop();
        if (channel->isDeleted()) continue;
        // Times rise from here on, so the first channel past the cut-off ends the round. One
        // cleaned exactly at the cut-off is still done.
        if (lastTime > cutoff) {
            while (!queue.empty()) queue.pop();
            break;
        }
        try {
            doChannelHouseKeeping(channel, normalMode);
            // The stamp is the round's start time. If the cleaning throws, this is not reached,
            // and the channel keeps its old time and stays due for the next round.
            channel->getState().setLastHouseKeepingTime(t);
            channel->save(false);
        } catch (const std::exception& e) {
            // A request refused because the manager stops is no fault of the
            // channel's.
            if (isStopping()) return;
            const std::string message = istring(11697).format(e.what());
            XLOG_ALWAYS() << message << std::endl;
            ErrorEvent error(now(), message, std::string());
            raiseEvent(error);
        }
        // These checks follow the work, so a round with a due channel handles at least that one
        // before giving way, unless it is shutting down.
        if (!normalMode) {
            int32_t resume = 0;
            if (stopAtBlackoutEnd && !isInBlackoutPeriod(resume)) {
                XLOG(channelHouseKeepingGroup) << "Blackout period has ended - abandoning housekeeping." << std::endl;
                return;
            }
        } else if (getSecondsUntilChannelQueueCheck(debugStore_) == 0) {
            XLOG(channelHouseKeepingGroup) << "Time to check the channel queue - abandoning housekeeping."
                                           << std::endl;
            return;
        }
    }
    XLOG(channelHouseKeepingGroup) << "Channel housekeeping completed." << std::endl;
}

// Gathers up to four archive requests and hands them over as one sequence; the error log is
// truncated directly. Without an archive path db is null and only the truncation is left. The
// overdue flag changes nothing but the log text.
void ChannelManager::doChannelHouseKeeping(Channel* channel, bool overdue) {
    CStopWatch watch;
    watch.start();
    struct Sample {
        CStopWatch& watch;
        ~Sample() { channelHouseKeepingStat.addSample(watch.stop()); }
    } sample{watch};
    XLOG(channelHouseKeepingGroup) << "Doing " << (overdue ? "overdue " : "") << "channel house-keeping for "
                                   << shortChannelName(channel) << " (id=[" << channel->getLocalChannelId() << "])."
                                   << std::endl;
    const bool logIt = channelHouseKeepingGroup.enabled() || operationsGroup.enabled();
    const tools::FilePath archivePath = getArchiveDatabasePath();
    archive::DatabaseConn* db = archivePath.isEmpty() ? nullptr : archive2::getArchiveDb(archivePath);
    const int64_t t = now();
    const ChannelSettings& settings = channel->getSettings();
    internal::ArchiveUpdateRequestSequence requests;

    // -2 ("Always") and any other negative value keep the channel's
    // content: no cut-off is computed for them.
    int32_t days = settings.getArchiveTime(true);
    // Zero is treated as one day. A setting of 30 gives a cut-off of t-2592000.
    if (days == 0) days = 1;
    if (days > 0 && db != nullptr) {
        const int64_t cutoff = t - static_cast<int64_t>(days) * 86400;
        XLOG(channelHouseKeepingGroup) << "- Deleting old archived content: cutoffTime=" << cutoff << std::endl;
        requests.add(std::make_unique<internal::DeleteOldContentForChannelArchiveUpdateRequest>(
            channel, db, getSearchIndex(), cutoff, logIt));
    }

    int64_t itemCutoff;
    if (settings.isOfflineFeedItemsEnabled()) {
        const int32_t keep = settings.getKeepOfflineFeedItemsInterval();
        // Zero means there is no cut-off here, while keep=7 gives t-604800. With offline items
        // disabled the cut-off is a fixed seven days back.
        itemCutoff = keep == 0 ? 0 : t - static_cast<int64_t>(keep) * 86400;
    } else {
        itemCutoff = t - 604800;
    }
    int64_t imageCutoff;
    if (isOfflineFeedItemImagesEnabled()) {
        const int32_t keep = getKeepOfflineFeedItemImagesInterval();
        imageCutoff = keep == 0 ? 0 : t - static_cast<int64_t>(keep) * 86400;
    } else {
        // With offline images disabled the cut-off is the present moment, so no keeping time is
        // granted.
        imageCutoff = t;
    }
    // One cut-off is enough for a request; the other then travels along as 0.
    if ((itemCutoff != 0 || imageCutoff != 0) && db != nullptr) {
        XLOG(channelHouseKeepingGroup) << "- Deleting old offline content: feedItemCutoffTime=" << itemCutoff
                                       << " ; feedItemImageCutoffTime=" << imageCutoff << std::endl;
        requests.add(std::make_unique<internal::DeleteOfflineContentArchiveUpdateRequest>(channel, db, itemCutoff,
                                                                                          imageCutoff, logIt));
    }

    if (db != nullptr) {
        XLOG(channelHouseKeepingGroup) << "- Deleting old item revisions." << std::endl;
        search::Index* index =
            getDebugBool("DisableUpdateSearchIndexForDeletedOldItemRevisions", false) ? nullptr : getSearchIndex();
        requests.add(std::make_unique<internal::DeleteOldItemRevisionsArchiveUpdateRequest>(channel, db, index, logIt));
    }

    int32_t history;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        history = maxArchiveItemHistory_;
    }
    if (history > 0 && db != nullptr) {
        const int64_t cutoff = t - static_cast<int64_t>(history) * 86400;
        XLOG(channelHouseKeepingGroup) << "- Deleting old item history: cutoffTime=" << cutoff << std::endl;
        requests.add(std::make_unique<internal::DeleteOldItemHistoryArchiveUpdateRequest>(channel, db, cutoff, logIt));
    }
    if (!requests.empty()) queueArchiveUpdateRequest(requests);

    XLOG(channelHouseKeepingGroup) << "- Truncating the error log file." << std::endl;
    channel->getState().truncateErrorLog(logIt);

    // Raised only when nothing above has thrown, so listeners hear nothing of a failed cleaning.
    EndChannelHouseKeepingEvent event(now(), channel);
    raiseEvent(event);
}

}  // namespace channels
