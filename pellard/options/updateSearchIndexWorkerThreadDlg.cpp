/*
 * Carries out the search index's pending updates from a worker-thread dialog and turns each
 * progress report into a log line. run() builds one callback that logs and then answers whether to
 * go on. A runner set through setRunner receives that callback directly; otherwise it reaches the
 * engine's index as a plain function pointer plus a Context.
 */
#include "pellard/options/updateSearchIndexWorkerThreadDlg.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "feedEngine/feedEngine.h"
#include "pellard/common/optionsStrings.h"
#include "search/index.h"
#include "search/indexDb.h"
#include "uiLib/istring.h"
#include "uiLib/progress.h"
#include "users/userProfile.h"

namespace {

CUpdateSearchIndexWorkerThreadDlg::Runner& runner() {
    static CUpdateSearchIndexWorkerThreadDlg::Runner r;
    return r;
}

struct Context {
    const std::function<bool(const search::IndexProgress&)>* callback;
};

bool onProgress(const search::IndexProgress& progress, void* userData) {
    return (*static_cast<Context*>(userData)->callback)(progress);
}

}  // namespace

CUpdateSearchIndexWorkerThreadDlg::CUpdateSearchIndexWorkerThreadDlg(QWidget* parent)
    : CWorkerThreadDlg(0x2F0A0, (optionsStringsRegistered(), uiLib::internal::istring(20032)),
                       uiLib::internal::istring(20033), 30, parent) {}

void CUpdateSearchIndexWorkerThreadDlg::setRunner(Runner r) { runner() = std::move(r); }

void CUpdateSearchIndexWorkerThreadDlg::run() {
    const std::function<bool(const search::IndexProgress&)> callback = [this](const search::IndexProgress& p) {
        logMessage(uiLib::CSimpleProgress(p.text));
        return !isCancelled();
    };
    // A runner replaces the whole run, so the engine is not touched at all when one is set.
    if (runner()) return runner()(callback);
    feedEngine::FeedEngine& engine = feedEngine::FeedEngine::instance();
    search::Index* index = engine.getSearchIndex();
    users::UserProfile* profile = engine.getUserProfile();
    if (!index || !profile) return;
    archive2::ArchiveDb* archive = archive2::getArchiveDb(profile->getArchiveDbPath());
    // Context only points at callback, and both are locals, so they are valid only until run()
    // returns.
    Context context{&callback};
    index->executeDeferredUpdates(archive, &onProgress, &context);
}
