#pragma once
// The sync dialogs' context as the running program gives it: the feed
// engine's profile, version string and channel manager, and the profile's
// archive.

#include "pellard/syncDialogs/saveSyncDataDlg.h"

// manager null: the engine's.
SyncDialogContext syncDialogContextFromEngine(channels::ChannelManager* manager);

class CMainFrame;

// The save at exit with automatic saving on: the save dialog over the
// frame, counting down from timeout seconds, without a report. The context
// is the engine's unless one is given.
void saveSyncDataAtExit(CMainFrame& frame, int32_t timeout, const SyncDialogContext* context = nullptr);
