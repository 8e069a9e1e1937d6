/*
 * Fills the templates of two API answers: a listing of channel report definitions, and a list of
 * reports with a status for each. Tables link parameter and block names to small functions, which
 * cast the processor back to its own class and read the element it currently stands on, returning
 * false when there is nothing to show. In the listing, the ChannelReports block has to step first:
 * nextReport() sets the current report and reads its further settings into extras, on which the
 * parameters and nested blocks depend. The status answer instead shows lines that were added
 * beforehand through addReportStatus().
 */
#include "feedEngine/listChannelReportsTemplateProcessor.h"

#include "archive2/workpadConfig.h"
#include "config/store.h"
#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfig.h"
#include "shared/workpadOptions.h"
#include "tools/channelFolderTree.h"
#include "tools/dateTime.h"
#include "tools/emailSettings.h"
#include "tools/externalCommand.h"
#include "tools/fileLocation.h"
#include "tools/scheduledRunTime.h"

namespace feedEngine::internal {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;
using tools::TextVal;

// These values are compared directly with getDataSource(). They decide which source-specific
// parameters a report has and whether its folder list is filled.
constexpr int32_t kChannelFilterSource = 0;
constexpr int32_t kWorkpadSource = 1;
constexpr int32_t kChannelFoldersSource = 2;

// The last row is an end mark recognised by its null name. Its value 0 cannot serve for that,
// because 0 is also the real value of "channelFilter".
const EnumName kDataSources[] = {{kChannelFilterSource, "channelFilter"},
                                 {kWorkpadSource, "workpad"},
                                 {kChannelFoldersSource, "channelFolders"},
                                 {0, nullptr}};
const EnumName kFeedContents[] = {{-1, "Default"},  {0, "Full"}, {1, "Excerpt"},
                                  {2, "PlainText"}, {3, "None"}, {0, nullptr}};
// There is no row for noCheck: the return code parameters return false in that case before they
// look up a name here.
const EnumName kReturnCodeChecks[] = {{1, "equalTo"}, {2, "notEqualTo"}, {0, nullptr}};

// A name of the table, "???" for another value, whatever format= says.
std::string fixedName(int32_t value, const EnumName* names) {
    for (const EnumName* n = names; n->name; ++n)
        if (n->value == value) return n->name;
    return "???";
}

// The cast is unchecked. It holds because kListParams and kListBlocks are handed to the
// constructor of this one class; using the tables with another processor would break it.
ListChannelReportsTemplateProcessor& listOf(TemplateProcessor& p) {
    return static_cast<ListChannelReportsTemplateProcessor&>(p);
}

// Returns true so that a table function can store its value and report success in one statement.
// An empty text still counts as a value, which differs from returning false.
bool put(TextVal& v, std::string text) {
    v = HttpApiTemplateProcessor::text(std::move(text));
    return true;
}
bool putYesNo(TextVal& v, bool b) { return put(v, HttpApiTemplateProcessor::formatYesNo(b)); }
bool putNumber(TextVal& v, int64_t n) { return put(v, HttpApiTemplateProcessor::formatNumber(n)); }

std::string join(const std::vector<std::string>& list, const char* separator) {
    return HttpApiTemplateProcessor::joinList(list, separator);
}

// Builds one table row from a name and a function body. BODY can use r, x, args, v and p and must
// return a bool on every path. With no current report the function returns false before extras is
// dereferenced; the two are set together in nextReport(). The function captures nothing, so
// everything has to come through p. A comma outside parentheses in BODY would be taken as a macro
// argument separator.
#define REPORT_PARAM(NAME, BODY)                                                      \
    {                                                                                 \
        NAME, [](TemplateProcessor& p, const ParamArgs& args, TextVal& v) -> bool {   \
            (void)args;                                                               \
            const shared::ChannelReportConfig* r = listOf(p).current;                 \
            if (!r) return false;                                                     \
            const ListChannelReportsTemplateProcessor::Extras& x = *listOf(p).extras; \
            (void)x;                                                                  \
            BODY                                                                      \
        }                                                                             \
    }

// A parameter of some data source kinds only.
#define SOURCE_PARAM(NAME, TEST, BODY) \
    REPORT_PARAM(NAME, const int32_t source = r->getDataSource(); if (!(TEST)) return false; BODY)

// For reports that have e-mail settings. An empty subject or address list still gives an empty
// value, while a report without such settings gives none.
#define EMAIL_PARAM(NAME, EXPR) REPORT_PARAM(NAME, if (!x.email) return false; return put(v, EXPR);)

// Reads the element its list currently stands on, as e. These parameters therefore have a value
// while the matching nested block is being stepped, and none when the list has no current element.
#define LIST_PARAM(NAME, LIST, EXPR) \
    REPORT_PARAM(NAME, const auto* e = listOf(p).LIST.current(); if (!e) return false; return put(v, EXPR);)

// The post-processing command is shown only when it runs.
#define COMMAND_PARAM(NAME, BODY)                                                                                   \
    REPORT_PARAM(NAME, if (!x.runCommand || !x.command) return false; const tools::ExternalCommand& c = *x.command; \
                 BODY)

// Looks the name up under the tree's shared lock and returns it as a string of its own, so no node
// is used after the lock is released. A folder the tree does not know gives an empty name; its id
// can still be shown through CHANNEL-FOLDER-ID.
std::string folderName(const std::string& id) {
    shared::ChannelFolders* tree = FeedEngine::instance().getChannelFolders();
    if (!tree) return std::string();
    CThreadSafetyExSharedLock guard(&tree->getLock(), __FILE__, __LINE__);
    const tools::ChannelFolderNode* node = tree->findFolder(id);
    return node ? node->getData().second : std::string();
}

// Same pattern as folderName(): the workpad is used only under the options' lock, and a GUID that
// finds none gives an empty name rather than an error.
std::string workpadName(const std::string& guid) {
    shared::WorkpadOptions* options = FeedEngine::instance().getWorkpadOptions();
    if (!options) return std::string();
    CThreadSafetyExSharedLock guard(&options->getLock(), __FILE__, __LINE__);
    const archive2::WorkpadConfig* workpad = options->findWorkpadByGuid(guid);
    return workpad ? workpad->getName(0, false, -1) : std::string();
}

// Formats each time with the same function as SCHEDULED-RUN-TIME, so the joined text and the
// single entries of the block agree.
std::string runTimesText(const std::vector<tools::ScheduledRunTime>& times) {
    std::vector<std::string> texts;
    for (const tools::ScheduledRunTime& t : times) texts.push_back(tools::scheduledRunTimeText(t));
    return join(texts, ", ");
}

// Interval and run times exclude each other: the two AUTO-UPDATE-INTERVAL parameters have a value
// only while runTimes is empty, SCHEDULED-RUN-TIMES only when it is not. An interval of 0 gives a
// number but an empty formatted text. EMAIL-ADDRESSES joins To, Cc and Bcc in that order with ",",
// whereas the separate lists use " , ". PPC-RETURN-CODES and its type are left out under noCheck.
// The row of null pointers marks the end and must stay last.
const templateProcessor::BuiltinParam kListParams[] = {
    // General
    REPORT_PARAM("REPORT-ID", return put(v, r->getGuid());),
    REPORT_PARAM("REPORT-NAME", return put(v, r->getName());),
    REPORT_PARAM("REPORT-DESCRIPTION", v = r->getDescription(); return true;),
    REPORT_PARAM("DATA-SOURCE-TYPE",
                 return put(v, HttpApiTemplateProcessor::formatEnum(r->getDataSource(), kDataSources, args));),
    REPORT_PARAM("MARK-ITEMS-AS-READ", return putYesNo(v, r->getAutoMarkFeedItemsAsViewed());),
    REPORT_PARAM("MAX-FEED-ITEMS", return putNumber(v, r->getMaxFeedItemsToInclude());),
    REPORT_PARAM("FEED-CONTENT", return put(v, fixedName(r->getFeedItemDescriptionFormat(), kFeedContents));),
    REPORT_PARAM("TEMPLATE-FILENAME", return put(v, r->getTemplateFilename().str());),
    REPORT_PARAM("OUTPUT-FILENAME", return put(v, r->getOutputFilename().str());),
    REPORT_PARAM("SHOW-RESULTS", return putYesNo(v, r->getShowResults());),
    REPORT_PARAM("LAST-UPDATE-TIME",
                 return put(v, HttpApiTemplateProcessor::formatTime(r->getLastUpdateTime(), args));),
    REPORT_PARAM("LAST-FTP-UPLOAD-URL", return put(v, x.lastFtpUploadUrl);),

    // Data-source-specific
    SOURCE_PARAM("GROUP-BY-CHANNEL", source == kChannelFilterSource || source == kChannelFoldersSource,
                 return putYesNo(v, r->getGroupFeedItemsByChannel());),
    SOURCE_PARAM("INCLUDE-ITEMS", source == kChannelFilterSource || source == kChannelFoldersSource,
                 return put(v, shared::feedItemControlName(r->getFeedItemControl()));),
    SOURCE_PARAM("CHANNEL-FILTER-NAME", source == kChannelFilterSource, return put(v, r->getChannelFilterName());),
    SOURCE_PARAM("INCLUDE-SUBFOLDERS", source == kChannelFoldersSource,
                 return putYesNo(v, r->getRecurseIntoChannelFolder());),
    SOURCE_PARAM("CHANNEL-FOLDER-ID", source == kChannelFoldersSource,
                 const std::string* id = listOf(p).folderIds.current();
                 if (!id) return false; return put(v, *id);),
    SOURCE_PARAM("CHANNEL-FOLDER-NAME", source == kChannelFoldersSource,
                 const std::string* id = listOf(p).folderIds.current();
                 if (!id) return false; return put(v, folderName(*id));),
    SOURCE_PARAM("REMOVE-ITEMS", source == kWorkpadSource, return putYesNo(v, r->getAutoRemoveItemsFromWorkpad());),
    SOURCE_PARAM("RUN-ON-CHANGE", source == kWorkpadSource, return putYesNo(v, r->getGenerateReportOnWorkpadChange());),
    SOURCE_PARAM("WORKPAD-ID", source == kWorkpadSource, return put(v, r->getWorkpadGuid());),
    SOURCE_PARAM("WORKPAD-NAME", source == kWorkpadSource, return put(v, workpadName(r->getWorkpadGuid()));),

    // Schedule
    REPORT_PARAM("AUTO-UPDATE-INTERVAL", if (!x.runTimes.empty()) return false;
                 return putNumber(v, x.autoUpdateInterval);),
    REPORT_PARAM(
        "AUTO-UPDATE-INTERVAL-FORMATTED", if (!x.runTimes.empty()) return false; return put(
            v, x.autoUpdateInterval < 1 ? std::string() : tools::formatElapsedTime(x.autoUpdateInterval, false));),
    REPORT_PARAM("SCHEDULED-RUN-TIMES", if (x.runTimes.empty()) return false; return put(v, runTimesText(x.runTimes));),
    LIST_PARAM("SCHEDULED-RUN-TIME", runTimes, tools::scheduledRunTimeText(*e)),
    REPORT_PARAM("OVERDUE-THRESHOLD", if (x.runTimes.empty() || x.overdueThreshold <= 0) return false;
                 return putNumber(v, x.overdueThreshold);),

    // Destinations
    REPORT_PARAM("FTP-URL", if (!x.ftp) return false; return put(v, tools::urlWithoutUserInfo(x.ftp->getUrl()));),
    REPORT_PARAM("FTP-ACCOUNT-NAME", if (!x.ftp) return false; return put(v, x.ftp->getAccountName());),
    REPORT_PARAM("EMAIL-AS-ATTACHMENT", if (!x.email) return false; return putYesNo(v, x.emailAsAttachment);),
    EMAIL_PARAM("EMAIL-SUBJECT", x.email->getSubject()),
    EMAIL_PARAM("EMAIL-BODY", x.email->getBody()),
    EMAIL_PARAM("EMAIL-FROMADDRESS", x.email->getFromAddress()),
    EMAIL_PARAM("EMAIL-REPLYTOADDRESS", x.email->getReplyToAddress()),
    REPORT_PARAM("EMAIL-ADDRESSES", if (!x.email) return false;
                 std::vector<std::string> all = x.email->getToAddresses();
                 all.insert(all.end(), x.email->getCcAddresses().begin(), x.email->getCcAddresses().end());
                 all.insert(all.end(), x.email->getBccAddresses().begin(), x.email->getBccAddresses().end());
                 return put(v, join(all, ","));),
    EMAIL_PARAM("EMAIL-TOADDRESSES", join(x.email->getToAddresses(), " , ")),
    EMAIL_PARAM("EMAIL-CCADDRESSES", join(x.email->getCcAddresses(), " , ")),
    EMAIL_PARAM("EMAIL-BCCADDRESSES", join(x.email->getBccAddresses(), " , ")),
    LIST_PARAM("EMAIL-TOADDRESS", toAddresses, *e),
    LIST_PARAM("EMAIL-CCADDRESS", ccAddresses, *e),
    LIST_PARAM("EMAIL-BCCADDRESS", bccAddresses, *e),

    // Template parameters and post-processing
    LIST_PARAM("TEMPLATE-PARAM-NAME", templateParams, e->first),
    REPORT_PARAM("TEMPLATE-PARAM-VALUE", const auto* e = listOf(p).templateParams.current(); if (!e) return false;
                 v = e->second; return true;),
    COMMAND_PARAM("POST-PROCESSING-COMMAND", return put(v, c.getCommand());),
    COMMAND_PARAM("PPC-WORKING-DIR", if (c.getWorkingDir().str().empty()) return false;
                  return put(v, c.getWorkingDir().str());),
    COMMAND_PARAM("PPC-SHOW-WINDOW", return put(v, HttpApiTemplateProcessor::formatBool(c.getShowWindow(), args));),
    COMMAND_PARAM("PPC-TIMEOUT", return putNumber(v, c.getTimeout());),
    COMMAND_PARAM("PPC-RETURN-CODES-TYPE",
                  if (c.getReturnCodeCheckType() == tools::ExternalCommand::noCheck) return false;
                  return put(v, fixedName(c.getReturnCodeCheckType(), kReturnCodeChecks));),
    COMMAND_PARAM("PPC-RETURN-CODES", if (c.getReturnCodeCheckType() == tools::ExternalCommand::noCheck) return false;
                  return put(v, tools::formatIntList(c.getReturnCodes()));),
    {nullptr, nullptr},
};

// A nested list of the current report; none without one.
#define REPORT_BLOCK(NAME, LIST, BUILD)                                       \
    {                                                                         \
        NAME, [](TemplateProcessor& p, int k) -> bool {                       \
            ListChannelReportsTemplateProcessor& l = listOf(p);               \
            const shared::ChannelReportConfig* r = l.current;                 \
            if (!r) return false;                                             \
            const ListChannelReportsTemplateProcessor::Extras& x = *l.extras; \
            (void)x;                                                          \
            return l.LIST.next(k, [&](auto& out) { BUILD });                  \
        }                                                                     \
    }

// ChannelReports moves from report to report; the other rows step through lists belonging to the
// report it chose. Each REPORT_BLOCK passes its list's next() a function that fills the list. A
// return inside BUILD leaves that inner function only, so next() still gives the block's answer.
// That is how a report of another source type, or one without e-mail, skips the filling. The
// elements are copied, so stepping does not depend on the containers they came from.
const templateProcessor::RepeatBlock kListBlocks[] = {
    {"ChannelReports", [](TemplateProcessor& p, int k) { return listOf(p).nextReport(k); }},
    REPORT_BLOCK("ChannelFolders", folderIds, if (r->getDataSource() != kChannelFoldersSource) return;
                 out.assign(r->getChannelFolderGuids().begin(), r->getChannelFolderGuids().end());),
    REPORT_BLOCK("EmailToAddresses", toAddresses, if (!x.email) return;
                 out.assign(x.email->getToAddresses().begin(), x.email->getToAddresses().end());),
    REPORT_BLOCK("EmailCcAddresses", ccAddresses, if (!x.email) return;
                 out.assign(x.email->getCcAddresses().begin(), x.email->getCcAddresses().end());),
    REPORT_BLOCK("EmailBccAddresses", bccAddresses, if (!x.email) return;
                 out.assign(x.email->getBccAddresses().begin(), x.email->getBccAddresses().end());),
    REPORT_BLOCK("ScheduledRunTimes", runTimes, out.assign(x.runTimes.begin(), x.runTimes.end());),
    REPORT_BLOCK("TemplateParameters", templateParams,
                 out.assign(r->getTemplateParams().begin(), r->getTemplateParams().end());),
    {nullptr, nullptr},
};

// The section name the definition's own keys are read back under.
constexpr const char* kSection = "Channel Report";

// Turns the report's remaining keys into typed settings by putting them in a temporary in-memory
// store and running the usual loaders on it. The store exists only during this call, so the
// results must own what they keep. A part that is not configured stays null or empty, and the
// parameters test for that.
std::unique_ptr<ListChannelReportsTemplateProcessor::Extras> readExtras(const shared::ChannelReportConfig& report) {
    auto extras = std::make_unique<ListChannelReportsTemplateProcessor::Extras>();
    const config::KeyValueMap& keys = report.getOtherKeys();
    // The stored forms (the enciphered FTP account among them) are read
    // exactly as the store reads them.
    config::MemoryStore store("channel report settings");
    // The keys have to be copied under the same section name that the loaders below are given, or
    // they would find nothing.
    store.getSection(kSection)->copyKeys(keys, false);
    std::unique_ptr<tools::FileLocation> location = tools::FileLocation::load(store, kSection, "Ftp");
    // The type is tested before the downcast, and release() hands the object over so that it has a
    // single owner. A location of another type is destroyed with the local pointer, leaving ftp
    // null, and the FTP-URL and FTP-ACCOUNT-NAME parameters then have no value.
    if (location && location->type() == tools::FileLocation::ftpType)
        extras->ftp.reset(static_cast<tools::FtpFileLocation*>(location.release()));
    extras->email = tools::EmailConfig::load(store, kSection);
    {
        config::ReadLockedStoreSection section(store, kSection);
        // A report without this key is treated as sending its output as an attachment.
        // EMAIL-AS-ATTACHMENT still shows the flag only if there are e-mail settings.
        extras->emailAsAttachment = config::getBoolOr(section.get(), "EmailReportAsAttachment", true);
        // User info is taken out of the URL before it is stored, so LAST-FTP-UPLOAD-URL can show
        // the field as it is. FTP-URL does the same step at output time, because the location
        // object keeps its full URL.
        extras->lastFtpUploadUrl =
            tools::urlWithoutUserInfo(config::getStringOr(section.get(), "LastFtpUploadUrl", true, std::string()));
        // Read even when the report has scheduled run times; the parameters decide between the
        // two, not this function.
        extras->autoUpdateInterval = config::getIntOr(section.get(), "AutoUpdateInterval", 0);
        // Whether runTimes ends up empty is what later marks the report as running by interval or
        // by schedule.
        tools::parseScheduledRunTimes(config::getStringOr(section.get(), "ScheduledRunTimes", true, std::string()),
                                      extras->runTimes);
        // Shown only when it is above 0 and there are run times, so the default of 0 leaves
        // OVERDUE-THRESHOLD without a value.
        extras->overdueThreshold = config::getIntOr(section.get(), "OverdueThreshold", 0);
        extras->runCommand = config::getBoolOr(section.get(), "RunPostGenerateExternalCommand", false);
        // The command is loaded whether or not it is switched on. COMMAND_PARAM tests runCommand
        // as well as the pointer, which keeps a configured but disabled command out of the answer.
        extras->command = std::make_unique<tools::ExternalCommand>();
        // The prefix is put before the command's own key names, so that they stay apart from the
        // other keys in the same section.
        extras->command->load(section.get(), "PostGenerateExternalCommand_");
    }
    return extras;
}

// Unchecked like listOf(), and valid for the same reason: the status tables are given to this
// class's constructor alone.
ChannelReportsStatusTemplateProcessor& statusOf(TemplateProcessor& p) {
    return static_cast<ChannelReportsStatusTemplateProcessor&>(p);
}

// FIELD is pasted in as a member name of Line, so a new column needs both a member there and a row
// in kStatusParams. Without a current line the parameter has no value.
#define STATUS_PARAM(NAME, FIELD)                                                                  \
    {                                                                                              \
        NAME, [](TemplateProcessor& p, const ParamArgs&, TextVal& v) -> bool {                     \
            const ChannelReportsStatusTemplateProcessor::Line* line = statusOf(p).lines.current(); \
            if (!line) return false;                                                               \
            return put(v, line->FIELD);                                                            \
        }                                                                                          \
    }

// REPORT-ID and REPORT-NAME are named as in the listing, but here they read the stored line, not a
// report definition. REPORT-STATUS exists in this table only.
const templateProcessor::BuiltinParam kStatusParams[] = {
    STATUS_PARAM("REPORT-ID", guid),
    STATUS_PARAM("REPORT-NAME", name),
    STATUS_PARAM("REPORT-STATUS", status),
    {nullptr, nullptr},
};

// The lines are already in place when the template runs, so next() gets no filling function here,
// unlike the nested lists of the listing.
const templateProcessor::RepeatBlock kStatusBlocks[] = {
    {"ChannelReports", [](TemplateProcessor& p, int k) { return statusOf(p).lines.next(k); }},
    {nullptr, nullptr},
};

}  // namespace

// Constructor and destructor are defined in this place because the settings types that Extras owns
// through pointers are complete here, through the includes above.
ListChannelReportsTemplateProcessor::Extras::Extras() = default;
ListChannelReportsTemplateProcessor::Extras::~Extras() = default;

// The selection is made during construction, so an unknown report id throws before any template is
// processed. Passing true for emptyMeansAll makes a request without ids and names list every
// report. The reports are held by pointer and must outlive this processor.
ListChannelReportsTemplateProcessor::ListChannelReportsTemplateProcessor(const NamedSelectionArgs& args, bool verbose)
    : HttpApiTemplateProcessor(kListBlocks, 0, kListParams) {
    selectChannelReports(reports_, args.ids, args.names, args.regex, true);
    // Set only when asked for; otherwise this constructor leaves the parameter undefined rather
    // than giving it a false value.
    if (verbose) setParameter("VERBOSE", text("true"));
}

ListChannelReportsTemplateProcessor::~ListChannelReportsTemplateProcessor() = default;

// Counts from 1: with three reports, 1 to 3 select reports_[0] to reports_[2], while 0 and 4
// return false. A false return leaves current and extras on the report chosen before.
bool ListChannelReportsTemplateProcessor::nextReport(int index) {
    if (index < 1 || static_cast<size_t>(index) > reports_.size()) return false;
    current = reports_[static_cast<size_t>(index) - 1];
    // Rebuilt for each report. Assigning it destroys the previous report's settings, so no pointer
    // into the old extras may be kept across steps.
    extras = readExtras(*current);
    // A parameter set on the processor would carry over to the next report, so it is removed
    // explicitly for other source types. Otherwise a workpad report listed after a folder report
    // would show the folder report's value. It is separate from INCLUDE-SUBFOLDERS in the table,
    // which is worked out on demand and written as yes or no.
    if (current->getDataSource() == kChannelFoldersSource)
        setParameter("INCLUDE-SUB-FOLDERS", text(formatBool(current->getRecurseIntoChannelFolder(), ParamArgs())));
    else
        removeParameter("INCLUDE-SUB-FOLDERS");
    return true;
}

// Starts without lines; each has to be added through addReportStatus() before the template is
// processed.
ChannelReportsStatusTemplateProcessor::ChannelReportsStatusTemplateProcessor()
    : HttpApiTemplateProcessor(kStatusBlocks, 0, kStatusParams) {}

ChannelReportsStatusTemplateProcessor::~ChannelReportsStatusTemplateProcessor() = default;

void ChannelReportsStatusTemplateProcessor::addReportStatus(const shared::ChannelReportConfig& report,
                                                            const std::string& status) {
    // The braces fill Line in the order guid, name, status, so its members must keep that order.
    // Lines appear in the order of the calls, and adding the same report twice gives two lines.
    lines.items().push_back({report.getGuid(), report.getName(), status});
}

}  // namespace feedEngine::internal
