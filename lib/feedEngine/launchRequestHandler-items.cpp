// The feed item, enclosure, channel folder and channel filter calls of the
// local HTTP interface.

#include "archive/databaseConn.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/channelReports.h"
#include "config/iniFileStore.h"
#include "download/downloadManager.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/getChannelFoldersListTemplateProcessor.h"
#include "feedEngine/getFeedItemsTemplateProcessor.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "tools/fileSystem.h"
#include "tools/md5.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"

#include <algorithm>
#include <filesystem>

namespace feedEngine {

namespace {

using internal::equalsNoCase;
using internal::istring;
using internal::startsWithNoCase;

// Answers requests on feed items, downloaded enclosures, folders and filters. The calls that open
// or update items work through a list of ids and note a status for each, so that one bad item need
// not stop the rest. Items can also be returned through a response template or through a report
// that is run on a private copy of its configuration. The folder calls share one tree, which they
// read under its shared lock and change under its exclusive lock; after a change they release the
// lock and then notify the application.
archive2::ArchiveDb& callerArchive() {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    archive2::ArchiveDb* archive = profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
    if (!archive) throw Exception(istring(12791));
    return *archive;
}

// Collects the id arguments as text and leaves their format to parseFeedItemIds. The order of the
// result matters, because feedItemsOpenCall treats the first id differently from the others.
std::vector<uint32_t> itemIdsOf(const ApiArgMap& args) {
    std::vector<std::string> texts;
    LaunchRequestHandler::getStringListArg(args, "id", texts);
    std::vector<uint32_t> ids;
    internal::parseFeedItemIds(texts, ids);
    return ids;
}

// Returns the tree unlocked. Callers take getLock before they look up or follow nodes, and keep it
// for as long as they hold a node pointer.
shared::ChannelFolders& folderTree() {
    shared::ChannelFolders* tree = FeedEngine::instance().getChannelFolders();
    if (!tree) throw Exception(istring(12791));
    return *tree;
}

// Tells the application that the folder tree changed, so that the windows
// that show it refresh, once the tree is on disk: the application's own
// save of its options comes later (a window's is posted to it), the
// store's delayed save some seconds after that, and a program ended in
// between lost a folder it had answered OK for.
void noteFoldersChanged(shared::ChannelFolders& tree) {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    if (config::Store* store = profile ? profile->getUserConfigStore() : nullptr) {
        tree.save(*store, true);
        store->save(true);
    }
    if (IFeedEngineNotify* notify = FeedEngine::instance().getEngineNotify()) notify->saveGlobalOptions(false);
}

// An unnamed node without a parent is the root and gets the display name; an unnamed folder below
// it keeps its empty name. The result is a copy, so it remains valid after the node is deleted.
std::string folderName(const tools::ChannelFolderNode* node) {
    const std::string& name = node->getData().second;
    return name.empty() && !node->getParent() ? shared::getRootFolderName() : name;
}

}  // namespace

namespace internal {

// The extension decides first, and the text is examined only if the extension is unknown or
// absent. An empty result means that neither gave a type, and feedItemsGetCall passes it on like
// that.
std::string guessContentType(const std::string& path, const std::string& text) {
    std::string ext;
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot counts only in the last path component: in "a.b/report" the dot at 1 lies before the
    // slash at 3, so there is no extension and the text decides.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
    if (equalsNoCase(ext, "htm") || equalsNoCase(ext, "html")) return "text/html";
    if (equalsNoCase(ext, "txt")) return "text/plain";
    if (equalsNoCase(ext, "xml")) return "text/xml";
    // Tested before HTML, so text that both tests accept is served as XML.
    if (tools::looksLikeXml(text)) return "text/xml";
    if (tools::looksLikeHtml(text)) return "text/html";
    return std::string();
}

}  // namespace internal

void LaunchRequestHandler::feedItemsOpenCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                             const std::string& responseTemplate, std::string& content,
                                             std::string& contentType) {
    const std::vector<uint32_t> ids = itemIdsOf(args);
    uint32_t lci = 0;
    getUnsignedArg(args, "lci", lci);
    bool cs = true;
    getBoolArg(args, "cs", cs);
    IUiCallback* ui = FeedEngine::instance().getUiCallback(false);
    internal::OpenFeedItemsTemplateProcessor processor;
    for (size_t i = 0; i < ids.size(); ++i) {
        internal::throwIfShuttingDown();
        std::string status = "OK";
        // Only the first item opens in the application, with lci and cs passed as a query string.
        // Without these arguments the string is "lci=0&cs=1". The remaining items open their own
        // addresses in browser tabs.
        if (i == 0) {
            ui->openItem(std::to_string(ids[i]), "lci=" + std::to_string(lci) + "&cs=" + (cs ? "1" : "0"));
        } else {
            // A missing item or an unsuitable address turns into the status of that item, and the
            // loop goes on with the next one.
            try {
                std::unique_ptr<archive::Item> item = callerArchive().loadItem(ids[i], false);
                if (!item) throw Exception(istring(12750).format(ids[i]));
                const std::string& url = item->getUrl();
                // The address comes from a feed. Limiting it to web schemes keeps a file or script
                // address from being opened in the browser.
                if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://"))
                    throw Exception(istring(12784).format(url));
                ui->openInBrowserTab(false, net::Url(url, true));
            } catch (const std::exception& e) {
                status = e.what();
            }
        }
        processor.addItemStatus(ids[i], status);
    }
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::feedItemsUpdateCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                               const std::string& responseTemplate, std::string& content,
                                               std::string& contentType) {
    const std::vector<uint32_t> ids = itemIdsOf(args);
    bool read = false;
    // There is no default for read: the request has to say which state it wants, and nothing is
    // changed if it does not.
    if (!getBoolArg(args, "read", read, "r")) throw Exception(istring(12762).format("read"));
    channels::ChannelManager* manager = FeedEngine::instance().getChannelManager();
    if (!manager) throw Exception(istring(12791));
    internal::OpenFeedItemsTemplateProcessor processor;
    for (uint32_t id : ids) {
        internal::throwIfShuttingDown();
        std::string status = "OK";
        try {
            uint32_t parent = 0;
            // The read state is kept with the channel, so the way leads from the item to its
            // parent id in the archive and from there to the channel. An unknown item and an
            // unknown or deleted channel produce different messages in the status.
            if (!callerArchive().getParentIdForItem(id, parent)) throw Exception(istring(12750).format(id));
            channels::Channel* channel = manager->findChannelByLocalChannelId(parent);
            if (!channel || channel->isDeleted()) throw Exception(istring(12755).format(parent));
            // Marking is a state, not a toggle: a repeated request leaves
            // the item as the first one did.
            channels::getChannelDesktopSettings(*channel).markFeedItemAsViewed(id, read, false, true);
        } catch (const std::exception& e) {
            status = e.what();
        }
        processor.addItemStatus(id, status);
    }
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

// Works in two ways. Without a report the items go straight through the response template; with
// one, the report generator writes a file and this call returns that file's text, in which case
// the response template is not used.
void LaunchRequestHandler::feedItemsGetCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                            const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    const std::vector<uint32_t> ids = itemIdsOf(args);
    std::string requestedType;
    // An empty contentType argument counts as not given, so it can't blank out the type of the
    // reply.
    const bool haveType = getArg(args, "contentType", requestedType, "ct") && !requestedType.empty();
    std::string reportId;
    if (!getArg(args, "report", reportId, "r") || reportId.empty()) {
        internal::GetFeedItemsTemplateProcessor processor(ids, callerArchive());
        renderResponse(content, contentType, processor, responseTemplate, args, false);
        // Has to follow renderResponse, which receives contentType as an output and could
        // otherwise overwrite the caller's choice.
        if (haveType) contentType = requestedType;
        return;
    }
    shared::ChannelReportConfigs* reports = FeedEngine::instance().getChannelReportConfigs();
    if (!reports) throw Exception(istring(12791));
    // Holds a copy of the report made under the lock. The run can then take its time without
    // blocking the other users of the report list, and the data source and item ids set below do
    // not alter the stored report.
    std::unique_ptr<shared::ChannelReportConfig> report;
    {
        CThreadSafetyExLock guard(&reports->getLock());
        std::vector<shared::ChannelReportConfig*> selected;
        internal::selectChannelReports(selected, {reportId}, {}, false, false);
        // The id has to fit exactly one report; none and several are told apart by their messages.
        if (selected.empty()) throw Exception(istring(12751));
        if (selected.size() > 1) throw Exception(istring(12765));
        report = std::make_unique<shared::ChannelReportConfig>(*selected.front());
    }
    report->setDataSource(999);
    report->setFeedItemIds(ids);
    channels::generateChannelReport(nullptr, nullptr, *report, FeedEngine::instance().getShutdownEvent());
    // The output name may be a template: read the file the run wrote.
    const tools::Path written =
        report->getLastOutputPath().str().empty() ? report->getOutputFilename() : report->getLastOutputPath();
    tools::readTextFile(written, content, istring(12813));
    // A type named by the caller wins. Otherwise it is guessed from the path actually written and
    // the text just read.
    contentType = haveType ? requestedType : internal::guessContentType(written.str(), content);
}

// Opens the downloaded file of an enclosure by its id. The key must be the MD5 hex text of the
// address recorded for that download, so an id alone is not enough, and the comparison comes
// before the file is looked at.
void LaunchRequestHandler::enclosuresOpenCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                              const std::string&, std::string&, std::string&) {
    int32_t id = 0;
    if (!getIntArg(args, "id", id)) throw Exception(istring(12762).format("id"));
    std::string key;
    if (!getArg(args, "key", key)) throw Exception(istring(12762).format("key"));
    // Ids are positive. The test has to precede the cast below, which would turn -1 into a very
    // large unsigned id.
    if (id <= 0) throw Exception(istring(12738).format("id"));
    net::Url url;
    tools::FilePath saved;
    download::DownloadManager::getInstance().getDownloadedFile(static_cast<uint32_t>(id), url, saved);
    if (!internal::constantTimeEquals(key, tools::md5Hex(url.toString())))
        throw Exception(istring(12738).format("key"));
    // A file from a feed is opened as a document, never run: program files
    // and desktop entries are refused.
    namespace fs = std::filesystem;
    // With an error_code, fs::status reports a failed lookup in ec and does not throw.
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(saved.str()), ec);
    const bool executable =
        !ec && (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                   fs::perms::none;
    // The length test protects the subtraction: for a path shorter than the 8 characters of
    // ".desktop", size() - 8 would wrap around and substr would throw. A name such as "a.DESKTOP"
    // has 9 characters, is compared from position 1 and is refused.
    if (executable || (saved.str().size() >= 8 && equalsNoCase(saved.str().substr(saved.str().size() - 8), ".desktop")))
        throw Exception(istring(12812).format(saved.str()));
    // Without a user interface the file is not opened and the call ends without an error.
    if (IUiCallback* ui = FeedEngine::instance().getUiCallback(true)) ui->shellOpen(saved.str());
}

// ---------------------------------------------------------------------------
// Channel folders and filters

void LaunchRequestHandler::foldersListCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                           const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    shared::ChannelFolders& tree = folderTree();
    // Held until the response is rendered. foldersCreateCall and foldersDeleteCall need the
    // exclusive lock, so they can't change the tree halfway through the list.
    CThreadSafetyExSharedLock guard(&tree.getLock());
    internal::GetChannelFoldersListTemplateProcessor processor;
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::foldersTreeCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                           const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    shared::ChannelFolders& tree = folderTree();
    // The processor receives a bare pointer to the root node and follows it while rendering, so
    // the lock has to last at least that long.
    CThreadSafetyExSharedLock guard(&tree.getLock());
    internal::GetChannelFoldersTreeTemplateProcessor processor(tree.getRootFolder());
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::foldersCreateCall(const std::string& apiName, const ApiArgMap& args, const char*, size_t,
                                             const std::string& responseTemplate, std::string& content,
                                             std::string& contentType) {
    std::string name;
    if (!getArg(args, "name", name, "n") || name.empty()) throw Exception(istring(12762).format("name"));
    std::string parentId, afterId;
    const bool haveParent = getArg(args, "parent", parentId, "p");
    const bool haveAfter = getArg(args, "after", afterId, "a");
    shared::ChannelFolders& tree = folderTree();
    std::string newId;
    {
        CThreadSafetyExLock guard(&tree.getLock());
        tools::ChannelFolderNode* parent = tree.getRootFolder();
        if (haveParent) {
            parent = tree.findFolder(parentId);
            if (!parent) throw Exception(istring(12738).format("parent"));
        }
        tools::ChannelFolderNode* after = nullptr;
        if (haveAfter) {
            after = tree.findFolder(afterId);
            if (!after) throw Exception(istring(12738).format("after"));
        }
        tools::ChannelFolderNode* folder = tree.createFolder(parent, name, after);
        if (!folder) throw Exception(istring(12738).format("parent"));
        newId = folder->getData().first;
    }
    noteFoldersChanged(tree);
    internal::GenericHttpApiTemplateProcessor processor(std::string(), apiName);
    processor.setParameter("ID", internal::HttpApiTemplateProcessor::text(newId));
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::foldersDeleteCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                             const std::string& responseTemplate, std::string& content,
                                             std::string& contentType) {
    std::vector<std::string> ids;
    getStringListArg(args, "id", ids);
    if (ids.empty()) throw Exception(istring(12762).format("id"));
    shared::ChannelFolders& tree = folderTree();
    const bool anyRoot = std::find(ids.begin(), ids.end(), "*") != ids.end();
    if (!anyRoot) {
        // Nothing is deleted unless every folder named exists.
        CThreadSafetyExSharedLock guard(&tree.getLock());
        for (const std::string& id : ids)
            if (!tree.findFolder(id)) throw Exception(istring(12742).format(id));
    }
    internal::ChannelFoldersStatusTemplateProcessor processor;
    {
        CThreadSafetyExLock guard(&tree.getLock());
        for (const std::string& id : ids) {
            tools::ChannelFolderNode* node = id == "*" ? tree.getRootFolder() : tree.findFolder(id);
            if (!node) {
                processor.addFolderStatus(id, std::string(), istring(12738).format(id));
                continue;
            }
            const std::string name = folderName(node);
            std::string status = "OK";
            try {
                tree.deleteFolder(node);
            } catch (const std::exception& e) {
                status = e.what();
            }
            processor.addFolderStatus(id, name, status);
        }
    }
    noteFoldersChanged(tree);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::filtersListCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                           const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    bool verbose = false;
    getBoolArg(args, "verbose", verbose, "v");
    // Only verbose is read here. Gathering the filters is left to the processor, and this call
    // takes no lock of its own.
    internal::ListChannelFiltersTemplateProcessor processor(verbose);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

}  // namespace feedEngine
