#pragma once
// The sync dialogs' context as the running program gives it: the feed
// engine's profile, version string and channel manager, and the profile's
// archive.

#include "pellard/syncDialogs/saveSyncDataDlg.h"

SyncDialogContext syncDialogContextFromEngine(channels::ChannelManager* manager);
