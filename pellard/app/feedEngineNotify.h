#pragma once
// The engine's notifications to the interface: global options to save and
// activity lines go to the main frame as posted messages (the line copied
// with its time); error notifications go to the notification queue on the
// caller's thread; the log file names come from the application object.

#include "feedEngine/uiCallbacks.h"

class FeedEngineNotify : public feedEngine::IFeedEngineNotify {
public:
    virtual ~FeedEngineNotify() = default;
    // The process's one object, given to the engine when it is bound.
    static FeedEngineNotify& instance();

    void saveGlobalOptions(bool forced) override;
    void addActivityLogMsg(const std::string& message) override;
    void showErrorNotification(const std::string& title, const std::string& details) override;
    void getActivityLogFilename(tools::FilePath& out) override;
    void getErrorLogFilename(tools::FilePath& out) override;
};
