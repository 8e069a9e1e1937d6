/*
 * Fills the Details page from a channel's configuration and writes the edited values back to it.
 * OnInitDialog copies the stored values into the page's strings, swaps some plain template
 * controls for richer ones and works out the source kind, which picks the sub-dialog that the
 * switcher shows. From then on the current sub-dialog, not the kind, decides which source values
 * are checked and saved. validatePage and savePage both read the page through readControls, and
 * savePage then writes to the configuration under its exclusive lock. setChannel and setWizard
 * have to be called before the dialog starts, because OnInitDialog reads both pointers.
 */
#include "pellard/common/channelDetailsPropPage.h"

#include "archive/metadataNode.h"
#include "channels/channel.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/searchChannel.h"
#include "net/httpAuth.h"
#include "net/url.h"
#include "options/globalOptions.h"
#include "pellard/common/channelImageCache.h"
#include "pellard/common/channelPageWizard.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "rss/feedParser.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/dateTime.h"
#include "tools/fileTests.h"
#include "tools/numberText.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

// The signature has to stay equal to the one in the definition: different parameters would declare
// another overload, and the mistake would show up only at link time.
void drawChannelImageOn(QAbstractButton* button, const channels::Channel* channel, bool centreVertically);

namespace {

using ChannelDetailsPropPage = CChannelDetailsPropPage;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kChannelDetailsEdit = kTab | uiLib::WS_BORDER;
// Metadata ids of a feed's header (the archive's model).
constexpr int32_t kMetaDescription = 11, kMetaEmail = 31, kMetaSkipDays = 40, kMetaSkipHours = 41, kMetaEditor = 101,
                  kMetaWebmaster = 102;

// OnInitDialog looks the controls up by id and replaces the home, image URL, editor and webmaster
// ones, so their ids must stay unique here. The placeholder leaves out WS_VISIBLE because it only
// marks the place for the source sub-dialog. The two labels with id -1 are never looked up.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ChannelDetailsPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    310,
    232,
    "Details",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", ChannelDetailsPropPage::kImage, "", 7, 7, 50, 40, kTab | uiLib::BS_OWNERDRAW},
        {"STATIC", ChannelDetailsPropPage::kPlaceholder, "", 61, 7, 242, 40, uiLib::WS_CHILD},
        {"STATIC", ChannelDetailsPropPage::kNameLabel, "&Name:", 7, 56, 44, 8, kChild},
        {"EDIT", ChannelDetailsPropPage::kName, "", 54, 54, 249, 12, kChannelDetailsEdit},
        {"STATIC", ChannelDetailsPropPage::kHomeLabel, "&Home:", 7, 72, 44, 8, kChild},
        {"EDIT", ChannelDetailsPropPage::kHome, "", 54, 70, 249, 12, kChannelDetailsEdit},
        {"STATIC", ChannelDetailsPropPage::kImageLabel, "&Image:", 7, 88, 44, 8, kChild},
        {"EDIT", ChannelDetailsPropPage::kImageUrl, "", 54, 86, 150, 12, kChannelDetailsEdit},
        {"STATIC", -1, "Width:", 208, 88, 24, 8, kChild},
        {"EDIT", ChannelDetailsPropPage::kWidth, "", 233, 86, 20, 12, kChannelDetailsEdit},
        {"STATIC", -1, "Height:", 257, 88, 26, 8, kChild},
        {"EDIT", ChannelDetailsPropPage::kHeight, "", 284, 86, 19, 12, kChannelDetailsEdit},
        {"STATIC", ChannelDetailsPropPage::kDescriptionLabel, "&Description:", 7, 104, 60, 8, kChild},
        {"EDIT", ChannelDetailsPropPage::kDescription, "", 7, 114, 296, 60, kChannelDetailsEdit | uiLib::ES_MULTILINE},
        {"BUTTON", ChannelDetailsPropPage::kEditor, "Editor:", 7, 180, 145, 12, kTab},
        {"BUTTON", ChannelDetailsPropPage::kWebmaster, "Webmaster:", 158, 180, 145, 12, kTab},
        {"BUTTON", ChannelDetailsPropPage::kSchedule, "Schedule", 7, 198, 60, 14, kTab},
        {"BUTTON", ChannelDetailsPropPage::kShowFeed, "Show &feed", 71, 198, 60, 14, kTab},
        {"BUTTON", ChannelDetailsPropPage::kValidate, "&Validate", 135, 198, 60, 14, kTab},
    }}};

// One folder shared by all Details pages for as long as the program runs; it starts out empty. The
// image box receives its address, so it has to outlive each page, which a static does.
tools::DirPath& rememberedImageFolder() {
    static tools::DirPath folder;
    return folder;
}

// Turns a stored list of numbers into readable text: the values 0 and 6 give "0, 6", or two day
// names when days is true. An empty, unreadable or numberless list gives the text 25427, so
// scheduleText can use the result as it is.
std::string joinList(const std::string& stored, bool days) {
    std::vector<int> values;
    if (stored.empty() || !tools::parseIntList(values, stored) || values.empty()) return sheets::text(25427);
    std::string out;
    for (int v : values) {
        if (!out.empty()) out += ", ";
        out += days ? rss::skipDaysToString(v) : std::to_string(v);
    }
    return out;
}

}  // namespace

CChannelDetailsPropPage::CChannelDetailsPropPage() : CAppPropertyPage(kTemplateId) {}

// Members are destroyed in reverse order of declaration, so the four sub-dialogs go before
// switcher_. Clearing the switcher first keeps it from holding on to a sub-dialog that is already
// gone.
CChannelDetailsPropPage::~CChannelDetailsPropPage() { switcher_.clear(); }

bool CChannelDetailsPropPage::OnInitDialog() {
    // Without a channel the page gets no sub-dialog and no button handlers; savePage then reports
    // success without writing.
    if (!channel_) return CAppPropertyPage::OnInitDialog();
    const channels::ChannelConfig& config = channel_->getConfig();
    {
        // The shared lock covers just this block, so it is released before the dialog and its
        // controls are built.
        CThreadSafetyExSharedLock guard(&config.getLock());
        tools::TextVal shown = config.getDisplayName(0, false, -1);
        const tools::TextVal kindDefault = config.getDefaultDisplayName();
        name_ = shown.text();
        // For a channel with a feed URL, a name that is only the default of its kind is shown as
        // an empty box. If it were filled in, savePage would store the default as though the user
        // had chosen it.
        if (channel_->hasFeedUrl() && shown.text() == kindDefault.text()) name_.clear();
        // The name box has a single line, so line breaks are shown in encoded form; savePage
        // decodes them again.
        tools::encodeNewlines(name_);
        description_ = config.getDescription().text();
        const int32_t w = config.getImageWidth(), h = config.getImageHeight();
        // A size below 1 means that none is set and shows as an empty box: -1 gives "", 88 gives
        // "88". readControls turns the empty box back into -1.
        width_ = w >= 1 ? std::to_string(w) : std::string();
        height_ = h > 0 ? std::to_string(h) : std::string();
    }
    // Without a last feed these four strings stay empty: the two link buttons then show only their
    // captions, and the Schedule button is hidden.
    if (std::unique_ptr<archive::MetadataGroup> info = channel_->getState().getLastFeedInfo()) {
        editor_ = info->getChildValueOrEmpty(kMetaEditor, kMetaEmail).text();
        webmaster_ = info->getChildValueOrEmpty(kMetaWebmaster, kMetaEmail).text();
        skipDays_ = info->getValueOrEmpty(kMetaSkipDays).text();
        skipHours_ = info->getValueOrEmpty(kMetaSkipHours).text();
    }
    CAppPropertyPage::OnInitDialog();
    switcher_.init(this, kPlaceholder, true);
    for (int32_t id : {kNameLabel, kHomeLabel, kImageLabel, kDescriptionLabel})
        sheets::setBold(this, id, getBoldFont());
    // The test on home_ keeps a control that was already replaced from being replaced again. The
    // home and image boxes get their text here because DoDataExchange doesn't handle them.
    if (QWidget* plain = GetDlgItem(kHome); plain && !home_) {
        home_ = replaceControl(plain, new CAppUrlExtEditCtrl(this));
        home_->init(this);
        home_->setText(QString::fromStdString(config.getHomeUrl().toString()));
    }
    if (QWidget* plain = GetDlgItem(kImageUrl); plain && !imageBox_) {
        imageBox_ = replaceControl(plain, new CAppFileOrUrlExtEditCtrl(this));
        imageBox_->init(this, sheets::text(25437), 1, std::string(), true, &rememberedImageFolder());
        imageBox_->addFilter(sheets::text(25438), "*.jpg;*.jpeg;*.jpe;*.jfif;*.png;*.gif;*.bmp");
        imageBox_->addFilter("JPEG", "*.jpg;*.jpeg;*.jpe;*.jfif");
        imageBox_->addFilter("PNG", "*.png");
        imageBox_->addFilter("GIF", "*.gif");
        imageBox_->addFilter(sheets::text(25439), "*.bmp");
        setFileOrUrlCtrlText(config.getImageUrl().toString(), imageBox_);
    }
    // Three digits are enough for the limits of 144 and 400, but 999 fits too, so readControls
    // still has to check the range.
    for (int32_t id : {kWidth, kHeight})
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id))) edit->setMaxLength(3);

    // The feed source, by kind.
    if (auto* rss = dynamic_cast<channels::RssChannel*>(channel_)) {
        // An RSS channel may read a local file, so its URL decides between the File and the Rss
        // sub-dialog. path is the trial value that gets converted and trimmed, while text keeps
        // the URL unchanged.
        std::string text = rss->getRssConfig().getChannelUrl().toString();
        const bool fileUrl = text.rfind("file:", 0) == 0;
        std::string path = text;
        if (fileUrl) net::fileUrlToPath(path);
        while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
        // Only a path to an existing file, with no "://" left in it, counts as File. Everything
        // else goes to the Rss sub-dialog with the original text: a web URL ending in a slash
        // loses it in path but keeps it in rssUrl_, and a file URL whose file is missing still
        // appears for editing.
        if (!path.empty() && path.find("://") == std::string::npos && tools::fileExists(tools::FilePath(path))) {
            file_.setValues(tools::FilePath(path), config.getXsltFilenames());
            source_ = Source::File;
        } else {
            source_ = Source::Rss;
            rssUrl_ = text;
        }
        // This follows the URL's prefix, not the chosen kind: a missing file named by a file: URL
        // is shown as Rss and still has the button disabled. A local path without the prefix
        // leaves it enabled, and onValidate answers with a message.
        sheets::enable(this, kValidate, !fileUrl);
    } else if (dynamic_cast<channels::PluginChannel*>(channel_)) {
        source_ = Source::Plugin;
    } else if (dynamic_cast<channels::SearchChannel*>(channel_)) {
        source_ = Source::Search;
    }
    // showSourceSubDialog must stay the first operand, since it is what shows and fills the
    // sub-dialog, with or without a wizard. In the wizard the controls are then disabled, but
    // their values are still validated and saved.
    if (showSourceSubDialog(source_) && wizard_)
        if (uiLib::SubDialog* shown = switcher_.current()) shown->enableControls(false, false);

    if (auto* image = qobject_cast<QAbstractButton*>(GetDlgItem(kImage))) {
        drawChannelImageOn(image, channel_, false);
        const std::string home = sheets::homePageOf(*channel_);
        if (!home.empty()) {
            image->setCursor(Qt::PointingHandCursor);
            image->setToolTip(plainToolTip(QString::fromStdString(home)));
        }
        connect(image, &QAbstractButton::clicked, this, [this] {
            // The home page is asked for again at each click, so one saved while the page is open
            // is used at once. The cursor and tooltip keep their state from the start.
            const std::string url = sheets::homePageOf(*channel_);
            if (!url.empty()) sheets::openUrl(url);
        });
    }
    for (auto [id, address] : {std::pair{kEditor, editor_}, {kWebmaster, webmaster_}})
        if (QWidget* plain = GetDlgItem(id)) {
            // The caption is read before the template button is replaced, and the new button's
            // text is set after setEmailLinkButton, so the caption stays in front. "Editor:" is
            // followed by a space and the address, or stays as it is when there is no address.
            const QString caption = qobject_cast<QAbstractButton*>(plain)->text();
            auto* link = replaceControl(plain, new AppUrlLinkButton(nullptr, this));
            setEmailLinkButton(address, std::string(), link);
            link->setText(caption +
                          (address.empty() ? QString() : QStringLiteral(" ") + QString::fromStdString(address)));
        }
    // The button goes away only when both lists are empty; with just one of them scheduleText
    // fills in a text for the other.
    if (skipDays_.empty() && skipHours_.empty()) hideAndDisableWindow(GetDlgItem(kSchedule), true);
    if (!sheets::canShowFeedSource()) sheets::enable(this, kShowFeed, false);
    sheets::onClicked(this, kSchedule, [this] { onSchedule(); });
    sheets::onClicked(this, kValidate, [this] { onValidate(); });
    sheets::onClicked(this, kShowFeed, [this] {
        CSafeWaitCursor wait;
        // Shift turns the form around in the feed source view itself.
        const bool asText = !uiLib::getDebugBool("PreferredShowLastFeedFormat_ChannelDetails", true);
        // In the wizard the feed it already holds is passed along; outside it the argument is null
        // and only the channel is given.
        sheets::showFeedSource(channel_, wizard_ ? wizard_->initialFeed() : nullptr, asText);
    });
    // Moves the name, sizes and description from the strings into the controls, so it has to come
    // after the strings are filled.
    UpdateData(false);
    // The zero timer puts off setting the focus until control is back in the event loop, after the
    // dialog's own start. With this as context, Qt drops the call if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { afterInitDialog(); });
    return true;
}

// Relies on OnInitDialog having prepared the values: the File sub-dialog already got its own
// through setValues, and the Rss one takes rssUrl_. The other values are read from the channel
// here, after the switch.
bool CChannelDetailsPropPage::showSourceSubDialog(Source kind) {
    switch (kind) {
        case Source::File:
            switcher_.switchTo(&file_, false);
            return true;
        case Source::Rss: {
            switcher_.switchTo(&rss_, false);
            const channels::ChannelConfig& config = channel_->getConfig();
            // The pointer owns the login details only until the end of this case; load is merely
            // lent them.
            const std::unique_ptr<net::HttpAuth> auth = config.getAuthDetails();
            rss_.load(rssUrl_, auth.get(), config.getSoapRequestFilename(), config.getXsltFilenames());
            return true;
        }
        case Source::Plugin: {
            switcher_.switchTo(&plugin_, false);
            const auto* plugin = dynamic_cast<channels::PluginChannel*>(channel_);
            const std::string script = plugin ? plugin->getPluginConfig().getScriptFilename().str() : std::string();
            plugin_.load(script, false, channel_->getConfig().getXsltFilenames());
            return true;
        }
        case Source::Search: {
            switcher_.switchTo(&search_, false);
            const auto* found = dynamic_cast<channels::SearchChannel*>(channel_);
            if (!found) return false;
            const channels::SearchChannelConfig& config = found->getSearchConfig();
            const search::Query query = config.getQuery();
            // Kept as the starting point for saveSearchSource, which adds a query to the saved
            // list only when its text differs from this one.
            shownQuery_ = query.getQueryString();
            search_.setParams(query, config.getDescriptionFormat(), config.getScoreCutoff(),
                              config.getFeedTemplateFilename(), static_cast<int>(config.getMaxResults()));
            return true;
        }
        case Source::None:
            return false;
    }
    return false;
}

// Null for every output makes the sub-dialogs check their input without handing anything over.
// When no sub-dialog is shown there is nothing to check, and the result is true.
bool CChannelDetailsPropPage::validateSourceSubDialog() {
    if (switcher_.current() == &file_) return file_.getValues(nullptr, nullptr);
    if (switcher_.current() == &rss_) return rss_.unload(nullptr, nullptr, nullptr, nullptr);
    if (switcher_.current() == &plugin_) return plugin_.unload(nullptr, nullptr);
    if (switcher_.current() == &search_) return search_.getParams(nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}

// Called by savePage while it holds the configuration's exclusive lock. Each kind reads its
// sub-dialog completely before the first setter runs, so invalid input leaves the source settings
// as they were.
bool CChannelDetailsPropPage::saveSourceSubDialog() {
    if (switcher_.current() == &rss_) {
        std::string url;
        const net::HttpAuth* auth = nullptr;
        tools::FilePath soap;
        std::vector<tools::FilePath> xslt;
        if (!rss_.unload(&url, &auth, &soap, &xslt)) return false;
        // Once: the sub-dialog has put a scheme in front of a URL without
        // one, and a URL with one keeps it; the channel fetches the web
        // address of a feed: link.
        url = CRssChannelParamsSubDialog::feedLinkTarget(CRssChannelParamsSubDialog::withScheme(url));
        if (auto* rss = dynamic_cast<channels::RssChannel*>(channel_))
            rss->getRssConfig().setChannelUrl(net::Url(url), false);
        // auth belongs to the sub-dialog, so the configuration gets its own copy. A null pointer
        // removes the stored login.
        channel_->getConfig().setAuthDetails(auth ? auth->clone() : nullptr);
        channel_->getConfig().setSoapRequestFilename(soap);
        channel_->getConfig().setXsltFilenames(xslt);
        return true;
    }
    if (switcher_.current() == &plugin_) return savePluginSource();
    if (switcher_.current() == &search_) return saveSearchSource();
    // With no sub-dialog shown there is no source to save. That counts as success, so savePage
    // goes on to the display values.
    if (switcher_.current() != &file_) return true;
    tools::FilePath path;
    std::vector<tools::FilePath> xslt;
    if (!file_.getValues(&path, &xslt)) return false;
    std::string url = path.str();
    if (!hasUrlScheme(url)) url = (url.rfind('/', 0) == 0 ? "file://" : "file:///") + url;
    if (auto* rss = dynamic_cast<channels::RssChannel*>(channel_))
        rss->getRssConfig().setChannelUrl(net::Url(url), false);
    // A local file needs neither a login nor a SOAP request, so values left from an earlier web
    // address are removed.
    channel_->getConfig().setAuthDetails(nullptr);
    channel_->getConfig().setSoapRequestFilename(tools::FilePath());
    channel_->getConfig().setXsltFilenames(xslt);
    return true;
}

bool CChannelDetailsPropPage::savePluginSource() {
    tools::FilePath script;
    std::vector<tools::FilePath> xslt;
    if (!plugin_.unload(&script, &xslt)) return false;
    if (auto* plugin = dynamic_cast<channels::PluginChannel*>(channel_)) {
        channels::PluginChannelConfig& config = plugin->getPluginConfig();
        // Loading the definition again reads the parameter values back from
        // the file: the same script keeps what the parameters page holds.
        if (config.getScriptFilename().str() != script.str()) config.loadPluginDefinition(script, true);
    }
    channel_->getConfig().setAuthDetails(nullptr);
    channel_->getConfig().setSoapRequestFilename(tools::FilePath());
    channel_->getConfig().setXsltFilenames(xslt);
    return true;
}

bool CChannelDetailsPropPage::saveSearchSource() {
    search::Query query;
    int32_t format = -1;
    float cutoff = 0;
    tools::FilePath feedTemplate;
    int maxResults = 0;
    if (!search_.getParams(&query, &format, &cutoff, &feedTemplate, &maxResults)) return false;
    if (auto* found = dynamic_cast<channels::SearchChannel*>(channel_)) {
        channels::SearchChannelConfig& config = found->getSearchConfig();
        config.setQuery(query);
        config.setDescriptionFormat(format);
        config.setScoreCutoff(cutoff);
        config.setFeedTemplateFilename(feedTemplate);
        // The setting is unsigned, so a negative number is raised to 0 first; -1 would otherwise
        // turn into 4294967295.
        config.setMaxResults(static_cast<uint32_t>(std::max(0, maxResults)));
    }
    if (query.getQueryString() != shownQuery_) {
        // The list is a convenience: a list that cannot be written keeps
        // the channel's own save going.
        saveQueryString(options::GlobalOptions::instance(), query.getQueryString(), false);
        try {
            options::GlobalOptions::instance().search().save(true);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Couldn't save the search query strings: " << e.what() << std::endl;
        }
        // Moves the starting point on, so saving the page again with the same query doesn't add it
        // to the list a second time. This happens even when writing the list has failed.
        shownQuery_ = query.getQueryString();
    }
    return true;
}

// Runs in both directions: UpdateData(true) reads the controls into the strings, UpdateData(false)
// shows the strings. The home page, image and source values don't pass through here; readControls
// and savePage fetch them from their own controls.
void CChannelDetailsPropPage::DoDataExchange(CDataExchange& dx) {
    DDX_Text(dx, kName, name_);
    DDX_Text(dx, kWidth, width_);
    DDX_Text(dx, kHeight, height_);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(kDescription))) {
        if (dx.m_bSaveAndValidate) {
            description_ = edit->toPlainText().toStdString();
            // Text over 1024 bytes is shortened without a message, and only on reading; a longer
            // stored description is shown in full.
            if (description_.size() > 1024) description_.resize(1024);
        } else {
            edit->setPlainText(QString::fromStdString(description_));
        }
    }
}

void CChannelDetailsPropPage::afterInitDialog() { sheets::focus(this, kName); }

bool CChannelDetailsPropPage::OnSetActive() {
    if (wizard_) {
        wizard_->setWizardButtons(pellard::IChannelPageWizard::kNext);
        // When the wizard is set to create the channel at once, the page presses Next by itself.
        // OnKillActive then validates it as usual.
        if (wizard_->createNow()) wizard_->pressNext();
    }
    return true;
}

bool CChannelDetailsPropPage::OnKillActive() {
    if (validatePage()) return true;
    // Invalid input ends the automatic run. The page stays active, and the user can correct the
    // values instead of being pushed on again.
    if (wizard_) wizard_->setCreateNow(false);
    return false;
}

// Reads and checks the page in a fixed order: strings, image, source, width, height. It stops at
// the first failure, and outputs may be partly written by then, so callers must use them only
// after true.
bool CChannelDetailsPropPage::readControls(std::string* image, int32_t* width, int32_t* height) {
    if (!UpdateData(true)) return false;
    std::string imageText;
    if (imageBox_ && !checkFileOrUrlCtrl(sheets::text(25420), imageBox_, imageText, true)) return false;
    if (image) *image = imageText;
    if (!validateSourceSubDialog()) return false;
    int32_t value = 0;
    bool given = false;
    const std::string pixels = sheets::text(25440);
    if (!getDlgItemNumber(this, pixels, kWidth, sheets::text(25421), false, 1, kMaxImageWidth, value, given))
        return false;
    // given decides, not value, because both sizes share that variable: after a width of 88 and an
    // empty height it may still hold 88. An empty box gives -1.
    if (width) *width = given ? value : -1;
    if (!getDlgItemNumber(this, pixels, kHeight, sheets::text(25422), false, 1, kMaxImageHeight, value, given))
        return false;
    if (height) *height = given ? value : -1;
    return true;
}

bool CChannelDetailsPropPage::savePage() {
    if (!channel_) return true;
    std::string image;
    int32_t width = -1, height = -1;
    if (!readControls(&image, &width, &height)) return false;
    // The edit boxes hold only characters, so the text type is taken from the feed's own title and
    // description. Without a last feed, or without such a value in it, the type stays at its
    // default.
    tools::TextValType titleType{}, descriptionType{};
    if (std::unique_ptr<archive::MetadataGroup> info = channel_->getState().getLastFeedInfo()) {
        tools::TextVal value;
        if (info->getValue(archive::kMetadataName, value)) titleType = value.type();
        if (info->getValue(kMetaDescription, value)) descriptionType = value.type();
    }
    channels::ChannelConfig& config = channel_->getConfig();
    // Taken only after readControls has accepted the input. It covers both the source and the
    // display values, so code that reads under the same lock doesn't see one changed without the
    // other.
    CThreadSafetyExLock guard(&config.getLock());
    std::string home = home_ ? QString::fromStdString(getUrlCtrlText(home_)).trimmed().toStdString() : std::string();
    if (!home.empty() && home.find("://") == std::string::npos) home = "https://" + home;
    if (!saveSourceSubDialog()) return false;
    // The limit is 80 unless the debug setting changes it, and 0 or less turns the check off. It
    // counts UTF-16 units of the name as shown in the box, with line breaks still encoded.
    const int32_t limit = uiLib::getDebugInt("MaxChannelDisplayNameLength", 80);
    if (limit >= 1 && QString::fromStdString(name_).size() > limit) {
        sheets::message(sheets::text(25423, sheets::text(25424), std::to_string(limit)));
        sheets::focus(this, kName);
        return false;
    }
    std::string name = name_;
    // Decodes a copy, so name_ keeps the form that the edit box shows.
    tools::decodeNewlines(name);
    channels::ChannelDisplayInfo info;
    info.displayName = tools::TextVal(name, titleType);
    info.description = tools::TextVal(description_, descriptionType);
    info.homeUrl = net::Url(home);
    info.imageUrl = net::Url(image);
    info.imageWidth = width;
    info.imageHeight = height;
    bool imageChanged = false;
    config.setPreferredInfo(info, &imageChanged);
    // The cached picture is dropped only when setPreferredInfo reports a new image; other edits
    // leave it in place.
    if (imageChanged) clearChannelImage(channel_);
    return true;
}

// Builds two parts with a blank line between them: the days and hours the publisher asks to skip,
// then what this means for the channel's next update.
std::string CChannelDetailsPropPage::scheduleText() const {
    std::string text;
    if (skipDays_.empty() && skipHours_.empty())
        text = sheets::text(25425);
    else
        text = sheets::text(25426, joinList(skipDays_, true), joinList(skipHours_, false));
    text += "\n\n";
    // Without automatic updates there is no next time to report, so this is settled before the
    // channel is asked for one.
    if (!channel_ || !channel_->getSettings().isAutoUpdateEnabled()) return text + sheets::text(25428);
    int64_t next = 0;
    bool skipping = false;
    channel_->getNextUpdateTime(next, skipping);
    // The time is named only when the skip values are holding the update back; otherwise a fixed
    // text is enough.
    if (skipping) return text + sheets::text(25429, tools::formatRelativeDateTime(next, false));
    return text + sheets::text(25430);
}

void CChannelDetailsPropPage::onSchedule() { sheets::message(scheduleText()); }

// Only an Rss source reaches the online validator; the others answer with a message of their own.
// OnInitDialog connects this handler only when there is a channel, so channel_ is not null here.
void CChannelDetailsPropPage::onValidate() {
    switch (source_) {
        case Source::Rss: {
            if (!validateSourceSubDialog()) return;
            const channels::ChannelConfig& config = channel_->getConfig();
            // The validator is handed nothing but a URL, so a SOAP request or a stylesheet could
            // not go along with it. These checks and the URL use the channel's stored settings, so
            // edits count once savePage has written them.
            if (!config.getSoapRequestFilename().isEmpty()) return sheets::message(25431);
            if (config.getXsltFilenameCount() > 0) return sheets::message(25432);
            const std::string url = channel_->getFeedUrl().toString();
            if (url.empty()) return sheets::message(25433);
            sheets::openFeedValidator(url);
            return;
        }
        case Source::Plugin:
            return sheets::message(25434);
        case Source::File:
            return sheets::message(25435);
        case Source::Search:
            return sheets::message(25436);
        case Source::None:
            frameSettings::beep();
    }
}
