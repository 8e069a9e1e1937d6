#include "pellard/syncDialogs/syncDialogCommands.h"

#include "archive2/archiveDbCache.h"
#include "feedEngine/feedEngine.h"
#include "users/userProfile.h"

SyncDialogContext syncDialogContextFromEngine(channels::ChannelManager* manager) {
    SyncDialogContext context;
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    context.profile = engine.getUserProfile();
    // The header carries the version string, which a load compares with
    // its own (as the automatic save writes it).
    context.versionString = engine.getProductVersion();
    context.channelManager = manager;
    if (context.profile) context.archive = archive2::getArchiveDb(context.profile->getArchiveDbPath());
    return context;
}
