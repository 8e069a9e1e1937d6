#pragma once
// What an administration action tells the archive page while it runs. The
// window's page carries each call to its own thread and returns when it has
// been handled there, so a text passed in stays valid for the call only; a
// page without a window (the non-interactive run, the tests) answers at once.

#include <cstdint>

namespace users {
class UserProfile;
}

namespace admin {

class IArchivePageSink {
public:
    virtual ~IArchivePageSink() = default;

    // The page leaves its idle mode: the runner has started an action.
    virtual void actionStarting(bool showSubProgress, bool showCancel) = 0;
    // The action has ended; text is the final text, or null.
    virtual void finished(const char* text) = 0;
    // A message box of that type (uiLib's MB_ bits); the button pressed.
    virtual int messageBox(uint32_t type, const char* text) = 0;
    // The caption of the step that runs now.
    virtual void caption(const char* text) = 0;
    // A position >= 0 moves the main bar; a text replaces its line.
    virtual void progress(int position, const char* text) = 0;
    // The text inside the main bar.
    virtual void barText(const char* text) = 0;
    virtual void showSubProgress(bool show) = 0;
    // As progress, for the sub-progress bar and its line.
    virtual void subProgress(int position, const char* text) = 0;
    // The add-user flow.
    virtual void addUserFlow() = 0;
    // The user's folders are gone: its row leaves the list.
    virtual void removeUserRow(users::UserProfile* user) = 0;
};

}  // namespace admin
