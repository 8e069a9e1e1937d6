/*
 * Runs searches by opening a results window on a URL of the local web interface, and keeps the
 * lists and combo boxes that go with searching. runSearchAgentQuery prepares an agent's query and
 * hands it to runSearchQuery, which numbers a copy, builds the URL around that number and gives
 * both to the document. Ad hoc searches are also remembered through the host. The saved-query
 * helpers keep a bounded list, newest first, and the combo box helpers store the numeric setting
 * as item data beside the shown text.
 */
#include "pellard/widgets/searchQueryHelpers.h"

#include "options/globalOptions.h"
#include "pellard/widgets/controlHelpers.h"
#include "rss/feedParser.h"
#include "search/searchAgent.h"
#include "tools/textUtils.h"
#include "uiLib/istring.h"
#include "users/userProfile.h"

#include <QString>

#include <atomic>
#include <cmath>
#include <set>
#include <sstream>

namespace {
constexpr int kDefaultPort = 2604;
std::string searchQueryHelpersText(int32_t id) { return uiLib::internal::istring(id); }
}  // namespace

// A configured port counts only when it differs from the default; otherwise the listener's actual
// port wins. Configured 8080 gives 8080, configured 2604 with the listener on 2610 gives 2610, and
// with no listener port the result is 2604.
int localInterfacePort(int configuredPort, int listenerPort) {
    if (configuredPort >= 1 && configuredPort != kDefaultPort) return configuredPort;
    return listenerPort >= 1 ? listenerPort : kDefaultPort;
}

std::string buildSearchQueryUrl(const SearchQueryUrl& parts) {
    std::ostringstream url;
    url << "http://127.0.0.1:" << parts.port << "/search/query?format=html"
        << "&pQuery=" << parts.queryNumber << "&sc=" << parts.sourceCode;
    // The cutoff is a fraction, sent as a whole percentage. Rounding matters: 0.29 * 100 is
    // slightly below 29 in floating point and would be cut to 28.
    if (parts.withAgent && parts.scoreCutoff > 0)
        url << "&minScore=" << static_cast<long long>(std::lround(parts.scoreCutoff * 100));
    if (parts.localChannelId) url << "&lci=" << *parts.localChannelId;
    // Page size 0 is sent when there is no agent or the agent sets none.
    const int pageSize = parts.withAgent && parts.resultsPerPage >= 1 ? parts.resultsPerPage : 0;
    url << "&fidf=" << rss::feedItemDescriptionFormatToString(parts.descriptionFormat) << "&pageSize=" << pageSize
        << "&token=" << parts.token << "&local=1";
    return url.str();
}

// Returns null when the host supplies no window; in that case nothing is remembered and the
// default for escaping stays unchanged.
ISearchResultsDocument* runSearchQuery(ISearchQueryHost& host, const search::SearchAgent* agent,
                                       const search::Query& query, int sourceCode, int32_t descriptionFormat,
                                       bool newWindow, std::optional<int64_t> localChannelId) {
    // Numbers, not addresses, name the queries handed to results windows.
    static std::atomic<uint64_t> lastNumber{0};
    // The document gets its own copy, so the caller's query may change or go away while the window
    // is open.
    auto copy = std::make_unique<search::Query>(query);
    const uint64_t number = ++lastNumber;

    SearchQueryUrl parts;
    parts.port = localInterfacePort(host.configuredPort(), host.listenerPort());
    parts.queryNumber = number;
    parts.sourceCode = sourceCode;
    if (agent) {
        parts.withAgent = true;
        parts.scoreCutoff = agent->getScoreCutoff();
        parts.resultsPerPage = agent->getResultsPerPage();
    }
    parts.localChannelId = localChannelId;
    parts.descriptionFormat = descriptionFormat;
    parts.token = host.apiToken();
    const std::string url = buildSearchQueryUrl(parts);

    // Paired with windowOpened on both paths, including the failed one, where it receives null.
    host.windowOpening();
    ISearchResultsDocument* document =
        newWindow || host.isControlDown() ? host.newResultsDocument() : host.sharedResultsDocument();
    if (!document) {
        host.windowOpened(nullptr);
        return nullptr;
    }
    // The query has to be in the document before navigation starts, because the URL refers to it
    // only by number.
    document->setQuery(std::move(copy), number);
    document->navigateFirstView(url);
    host.windowOpened(document);

    if (sourceCode == kSearchSourceAdHoc) {
        host.setFindBoxText(query.getQueryString());
        host.storeLastQuery(query);
    }
    // The escaping choice of this search becomes the default for queries made later.
    search::Query::setDefaultEscapeSpecialChars(query.getEscapeSpecialChars());
    return document;
}

ISearchResultsDocument* runSearchAgentQuery(ISearchQueryHost& host, const search::SearchAgent& agent,
                                            int32_t defaultAgentFormat, std::optional<int64_t> localChannelId) {
    int32_t format = agent.getFeedItemDescriptionFormat();
    // An agent format of -1 means the agent has no choice of its own and takes the caller's
    // default.
    if (format == -1) format = defaultAgentFormat;
    search::Query query;
    {
        // The shared lock covers only the copying of the query. It is released before
        // runSearchQuery, so no agent lock is held while windows open.
        CThreadSafetyExSharedLock guard(&agent.getLock());
        query = agent.getQuery();
    }
    return runSearchQuery(host, &agent, query, kSearchSourceAgent, format, false, localChannelId);
}

// Puts the new text first and drops later duplicates, comparing exactly. Text "b" with saved "a",
// "b", "c" and max 3 gives "b", "a", "c".
std::vector<std::string> mergeSavedQueryStrings(const std::string& text, const std::vector<std::string>& saved,
                                                size_t max) {
    std::vector<std::string> list{text};
    std::set<std::string> seen{text};
    for (const std::string& old : saved) {
        if (list.size() >= max) break;
        if (seen.insert(old).second) list.push_back(old);
    }
    // Needed only for max 0, since the list starts with one entry before the limit is tested.
    if (list.size() > max) list.resize(max);
    return list;
}

void saveQueryString(options::GlobalOptions& options, const std::string& text, bool saveNow) {
    auto& search = options.search();
    // At least one entry is kept, so the string just used survives even a limit of zero or less.
    const size_t max = static_cast<size_t>(std::max(1, users::UserProfile::getMaxSavedQueryStrings()));
    search.setSavedQueryStrings(mergeSavedQueryStrings(text, search.getSavedQueryStrings(), max));
    if (saveNow) search.save(true);
}

void storeAdHocQuery(options::GlobalOptions& options, const search::Query& query) {
    options.search().setSavedQuery(query);
    // Passes false so that the query and the string list are written together by the one save
    // below.
    saveQueryString(options, query.getQueryString(), false);
    options.search().save(true);
}

void fillSavedQueriesComboBox(QComboBox* combo, const std::vector<std::string>& saved) {
    if (!combo) return;
    combo->clear();
    // Taken by value because encodeNewlines changes the string in place; the saved list stays as
    // it is.
    for (std::string shown : saved) {
        tools::encodeNewlines(shown);
        combo->addItem(QString::fromStdString(shown));
    }
}

void fillMinScoreComboBox(QComboBox* combo) {
    if (!combo) return;
    addComboBoxItem(searchQueryHelpersText(20915), combo, 0);
    // The item data is the percentage itself, the same unit selectMinScore looks up; 0 above
    // stands for no minimum.
    for (int percent = 10; percent <= 90; percent += 10) addComboBoxItem(std::to_string(percent) + "%", combo, percent);
}

void selectMinScore(QComboBox* combo, double score) {
    // Scores outside the open range 0 to 1 select the entry for 0, so 1.0 does too, while 0.7
    // selects 70.
    const int percent = score > 0 && score < 1 ? static_cast<int>(std::lround(score * 100)) : 0;
    selectComboBoxItemByData(percent, combo);
}

// Gives an empty string for an unknown mode, which fillContentModeComboBoxWithDefault uses to
// leave out the bracketed part.
std::string contentModeName(int32_t mode) {
    switch (mode) {
        case -1:
            return searchQueryHelpersText(20787);
        case 0:
            return searchQueryHelpersText(20788);
        case 1:
            return searchQueryHelpersText(20789);
        case 2:
            return searchQueryHelpersText(20790);
        case 3:
            return searchQueryHelpersText(20791);
        default:
            return {};
    }
}

void fillContentModeComboBox(QComboBox* combo) {
    if (!combo) return;
    for (int32_t mode : {1, 0, 2, 3}) addComboBoxItem(contentModeName(mode), combo, mode);
}

// The first entry carries -1 and names in brackets what the default currently means.
void fillContentModeComboBoxWithDefault(QComboBox* combo, int32_t defaultMode) {
    if (!combo) return;
    std::string label = contentModeName(-1);
    // Only the four modes have a name here; "Default" itself does not count.
    if (std::string name = defaultMode >= 0 ? contentModeName(defaultMode) : std::string(); !name.empty())
        label += " ( " + QString::fromStdString(name).toLower().toStdString() + ")";
    addComboBoxItem(label, combo, -1);
    // Appends to the box without clearing it, so the default entry stays on top.
    fillContentModeComboBox(combo);
}
