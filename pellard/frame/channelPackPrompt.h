#pragma once
// The one-time offer to a new user to browse the installed channel packs:
// it is posted (WM_COMMAND 33190) once per run, at the first moment the
// user interface is idle in the user's first run: no dialog open, no window
// in the MDI area, the channel-pack index downloaded, the program not
// closing, not started with /faststart, and no branding that switches it
// off.

#include "pellard/shell/commandIds.h"

struct ChannelPackPromptConditions {
    bool newUser = false;
    bool fastStart = false;
    bool closing = false;         // the main window closes or the session ends
    bool brandingDisables = false;  // DisableAutoShowChannelPacks
    bool mdiChildOpen = false;
    bool modalOpen = false;       // a dialog or property sheet of the program
    bool indexAvailable = false;  // the channel-pack index job has finished
};

class ChannelPackPrompt {
public:
    static constexpr int kCmdPrompt = 33190, kCmdChannelPacks = ::kCmdChannelPacks;
    // True once: the call at which every condition holds; the caller
    // posts the prompt then.
    bool check(const ChannelPackPromptConditions& c) {
        if (posted_ || !c.newUser || c.fastStart || c.closing || c.brandingDisables || c.mdiChildOpen ||
            c.modalOpen || !c.indexAvailable)
            return false;
        posted_ = true;
        return true;
    }
    bool posted() const { return posted_; }

private:
    bool posted_ = false;
};
