#pragma once
// CUpdateSearchIndexWorkerThreadDlg: runs the search index's deferred
// updates now, each step a line of its log; Cancel stops the run after the
// step that is running.

#include "pellard/dialogs/workerThreadDlg.h"

#include <functional>

namespace search {
class IndexProgress;
}

class CUpdateSearchIndexWorkerThreadDlg : public CWorkerThreadDlg {
public:
    // The run: the progress callback, false from it stops the run. Unset:
    // the engine's index over this thread's archive database.
    using Runner = std::function<void(const std::function<bool(const search::IndexProgress&)>&)>;

    explicit CUpdateSearchIndexWorkerThreadDlg(QWidget* parent);
    void run() override;
    static void setRunner(Runner runner);
};
