// The workpad calls of the local HTTP interface: list the workpads, show
// one with its items (also as a feed), empty workpads and add an item to
// them. Changed items are written to the archive later by the archive
// worker thread; the user interface hears of each changed workpad once the
// workpad options' lock is given up.

#include "archive2/workpadConfig.h"
#include "archive2/workpadItem.h"
#include "feedEngine/archiveDbWorkerThread.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/listWorkpadsTemplateProcessor.h"
#include "feedEngine/uiCallbacks.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "shared/workpadOptions.h"

#include <exception>
#include <memory>

namespace feedEngine {

namespace {

using internal::istring;

// Turns a null options pointer into an exception, so callers can use the reference unchecked. The
// calls below ask for it before they take a lock or touch a workpad; a failure here therefore
// leaves nothing changed.
shared::WorkpadOptions& workpadOptions() {
    shared::WorkpadOptions* options = FeedEngine::instance().getWorkpadOptions();
    if (!options) throw Exception(istring(12791));
    return *options;
}

// Saves a copy of the workpad's whole item list, not just the last change, so it has to run after
// the change it is to store. It reports a refusal by throwing; the callers turn that into the
// status of this one workpad.
void queueSave(const archive2::WorkpadConfig& workpad, const std::string& guid) {
    std::vector<archive2::WorkpadItem> items;
    {
        // The inner scope limits the lock to the copying: it is given up before the request is
        // handed to the worker.
        CThreadSafetyExSharedLock guard(&workpad.getLock(), __FILE__, __LINE__);
        items = workpad.getItems();
    }
    // A worker that is stopping refuses the save: the workpad's answer must
    // not be OK for items that will not be stored.
    if (!ArchiveDbWorkerThread::instance().queueRequest(
            std::make_unique<SaveWorkpadItemsArchiveDbRequest>(guid, std::move(items))))
        throw Exception(istring(12804));
}

// Works from guids, not workpad pointers, because it runs after the options' lock is released,
// when a pointer taken under it may no longer be good. Without a user interface the news is
// dropped.
void tellWorkpadsChanged(const std::vector<std::string>& guids) {
    IUiCallback* ui = FeedEngine::instance().getUiCallback(true);
    if (!ui) return;
    for (const std::string& guid : guids) ui->onWorkpadChanged(guid);
}

}  // namespace

void LaunchRequestHandler::workpadsListCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                            const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    bool items = false;
    if (getBoolArg(args, "items", items, "i")) throw Exception("Please use $/workpads/get to retrieve workpad items.");
    NamedSelectionArgs selection;
    getWorkpadSelectionArgs(args, selection);
    shared::WorkpadOptions& options = workpadOptions();
    // Declared before the processor and so released after it: the lock covers the selection and
    // the whole rendering.
    CThreadSafetyExSharedLock guard(&options.getLock(), __FILE__, __LINE__);
    internal::ListWorkpadsTemplateProcessor processor(selection);
    // The final false rules out another format: if the template has no file for the requested one,
    // renderResponse throws and runApiCall answers with the generic page.
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::workpadsGetCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                           const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    NamedSelectionArgs selection;
    // Ids and names are comma-separated lists, trimmed and without empty entries: "name=Work,
    // Home,," selects by "Work" and "Home". A comma therefore cannot be part of a name.
    getWorkpadSelectionArgs(args, selection);
    bool notes = false;
    getBoolArg(args, "notes", notes);
    shared::WorkpadOptions& options = workpadOptions();
    // The options' lock comes first and the workpad's second, as in the add call; keep this order.
    // The selected pointers are used only while the options' lock is held.
    CThreadSafetyExSharedLock guard(&options.getLock(), __FILE__, __LINE__);
    std::vector<archive2::WorkpadConfig*> selected;
    internal::selectWorkpads(selected, selection.ids, selection.names, selection.regex, false);
    if (selected.empty()) throw Exception(istring(12810));
    // With none and several both refused, exactly one workpad is left and front() is valid.
    if (selected.size() > 1) throw Exception(istring(12753));
    const archive2::WorkpadConfig& workpad = *selected.front();
    CThreadSafetyExSharedLock workpadGuard(&workpad.getLock(), __FILE__, __LINE__);
    internal::GetWorkpadTemplateProcessor processor(workpad);
    // Set only when asked for; with notes absent or false the template sees no such parameter.
    if (notes) processor.setParameter("INCLUDE-ITEM-NOTES", internal::HttpApiTemplateProcessor::text("true"));
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

// Differs from the get call only in the default template that the API table passes in. A request
// that names its own responseTemplate gets the same answer from both.
void LaunchRequestHandler::workpadsFeedCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                            size_t length, const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    workpadsGetCall(apiName, args, data, length, responseTemplate, content, contentType);
}

// Each selected workpad gets its own status, so one that fails does not stop the rest. A failure
// outside the inner try ends the loop, but is held back until the user interface has been told.
void LaunchRequestHandler::workpadsClearCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                             const std::string& responseTemplate, std::string& content,
                                             std::string& contentType) {
    NamedSelectionArgs selection;
    getWorkpadSelectionArgs(args, selection);
    shared::WorkpadOptions& options = workpadOptions();
    std::vector<std::string> changed;
    std::exception_ptr failure;
    try {
        // Exclusive, where the other calls here share this lock: none of them reads or adds while
        // workpads are being emptied.
        CThreadSafetyExLock guard(&options.getLock(), __FILE__, __LINE__);
        std::vector<archive2::WorkpadConfig*> selected;
        internal::selectWorkpads(selected, selection.ids, selection.names, selection.regex, false);
        internal::WorkpadsStatusTemplateProcessor processor;
        for (archive2::WorkpadConfig* workpad : selected) {
            // Stands outside the inner try on purpose: a shutdown ends the whole call instead of
            // becoming one workpad's status.
            internal::throwIfShuttingDown();
            const std::string guid = workpad->getGuid();
            // Noted before the change, so that a workpad whose clearing or saving throws is still
            // announced.
            changed.push_back(guid);
            std::string status = "OK";
            try {
                workpad->clearItems();
                // Follows clearItems, so that the copy it queues is the emptied list.
                queueSave(*workpad, guid);
            } catch (const std::exception& e) {
                status = e.what();
            }
            processor.addWorkpadStatus(*workpad, status);
        }
        // Can still throw, for instance when the template file is missing, although workpads have
        // already changed by then.
        renderResponse(content, contentType, processor, responseTemplate, args, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Workpads changed before a later failure are still news.
    tellWorkpadsChanged(changed);
    // Rethrown only now that the lock is gone and the news is out; runApiCall turns it into the
    // generic error answer.
    if (failure) std::rethrow_exception(failure);
}

void LaunchRequestHandler::workpadsAddItemCall(const std::string&, const ApiArgMap& args, const char* data,
                                               size_t length, const std::string& responseTemplate, std::string& content,
                                               std::string& contentType) {
    std::string url;
    // The alias "u" counts only when "url" is absent: a blank "url" is refused even if "u" holds
    // an address.
    if (!getArg(args, "url", url, "u") || url.empty()) throw Exception(istring(12762).format("url"));
    std::string title;
    getArg(args, "title", title, "t");
    // The request body is the description. It is empty when processRequest has already used the
    // body up as an apiArgs document.
    const std::string description = data && length > 0 ? std::string(data, length) : std::string();
    // Built once, before any lock is taken, and used for every selected workpad; only the custom
    // fields are set anew in the loop.
    archive2::WorkpadItem item(net::Url(url, true).toString(), internal::HttpApiTemplateProcessor::text(title),
                               internal::HttpApiTemplateProcessor::text(description), tools::TextVal(),
                               archive2::CustomFields(), std::string(), std::string());

    NamedSelectionArgs selection;
    getWorkpadSelectionArgs(args, selection);
    shared::WorkpadOptions& options = workpadOptions();
    std::vector<std::string> changed;
    std::exception_ptr failure;
    try {
        CThreadSafetyExSharedLock guard(&options.getLock(), __FILE__, __LINE__);
        std::vector<archive2::WorkpadConfig*> selected;
        internal::selectWorkpads(selected, selection.ids, selection.names, selection.regex, false);
        internal::WorkpadsStatusTemplateProcessor processor;
        for (archive2::WorkpadConfig* workpad : selected) {
            internal::throwIfShuttingDown();
            const std::string guid = workpad->getGuid();
            changed.push_back(guid);
            // Extra fields come as they were sent: a field may hold text
            // that decoding would change.
            archive2::CustomFields fields;
            {
                // Ends with the inner scope, before insertItem changes the same workpad.
                CThreadSafetyExSharedLock workpadGuard(&workpad->getLock(), __FILE__, __LINE__);
                for (const std::string& name : workpad->getList()) {
                    const auto found = args.find(name);
                    // Takes the map's value directly, not through getArg: "2+3" stays "2+3", where
                    // getArg may make it "2 3". Names the request does not carry get no entry.
                    if (found != args.end()) fields[name] = internal::HttpApiTemplateProcessor::text(found->second);
                }
            }
            // The map is new for each workpad, so values found for one workpad's names are not
            // passed on to the next.
            item.setCustomFields(fields);
            std::string status = "OK";
            try {
                workpad->insertItem(item, -1);
                // Queued after the insertion, so that the copied list includes the new item.
                queueSave(*workpad, guid);
            } catch (const std::exception& e) {
                status = e.what();
            }
            processor.addWorkpadStatus(*workpad, status);
        }
        renderResponse(content, contentType, processor, responseTemplate, args, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Workpads changed before a later failure are still news.
    tellWorkpadsChanged(changed);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace feedEngine
