#pragma once
// CDeleteChannelsWorkerThreadDlg: deletes a set of channels on a worker
// thread with a progress display; a channel that cannot be deleted is
// reported as a warning and the others go on. Cancel stops before the
// next channel.

#include "pellard/dialogs/workerThreadDlg.h"

#include <vector>

namespace channels {
class Channel;
}

class CDeleteChannelsWorkerThreadDlg : public CWorkerThreadDlg {
public:
    // The channels stay the caller's until deleted here.
    CDeleteChannelsWorkerThreadDlg(const std::vector<channels::Channel*>& channels, QWidget* parent);
    void run() override;
    // The messages of the channels that could not be deleted.
    const std::vector<std::string>& failures() const { return failures_; }

private:
    struct Entry {
        channels::Channel* channel;
        std::string name;
    };
    std::vector<Entry> channels_;
    std::vector<std::string> failures_;
};
