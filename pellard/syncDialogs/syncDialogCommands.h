#pragma once
// The sync dialogs' context as the running program gives it: the feed
// engine's profile, version string and channel manager, and the profile's
// archive.

#include "pellard/syncDialogs/saveSyncDataDlg.h"

// manager null: the engine's.
SyncDialogContext syncDialogContextFromEngine(channels::ChannelManager* manager);

class IMainWindow;

// The save at exit with automatic saving on: the save dialog over the
// frame, counting down from timeout seconds, without a report. The context
// is the engine's unless one is given.
void saveSyncDataAtExit(IMainWindow& frame, int32_t timeout, const SyncDialogContext* context = nullptr);

// The sync and e-sync dialogs' context over the frame: the engine's parts,
// the frame's options, its page windows, activity log and URL opener.
SyncDialogContext syncDialogContextForFrame(IMainWindow& frame);
// The frame's Import and Export commands: the e-sync import's first page
// with nothing preset, the export dialog.
void runESyncImport(IMainWindow& frame);
void runESyncExport(IMainWindow& frame);
