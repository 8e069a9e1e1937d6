/*
 * Holds the settings of one channel and moves them between memory and sections of a config store.
 * The base class lays preferred display values over those the feed last gave. The RSS, search and
 * plug-in kinds build on it: their load and save take lock_, call the base's version, then handle
 * their own keys. Getters of stored values take the lock shared and return copies, so a caller can
 * keep a result while another thread loads. Parameters that belong to a plug-in script, not to one
 * channel, sit in a process-wide cache with its own lock, taken after lock_ and never before it.
 */
#include "channels/channelConfig.h"

#include "archive/metadataNode.h"
#include "channels/istring.h"
#include "channels/scriptingEngine.h"
#include "channels/smartSubscribe.h"
#include "config/iniFileStore.h"
#include "config/pathMacros.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "net/httpAuth.h"
#include "tools/displayNames.h"
#include "tools/fileTests.h"

#include <ctime>
#include <mutex>

namespace channels {

archive::ChannelDisplayInfo ChannelDisplayInfo::toArchive() const {
    archive::ChannelDisplayInfo out;
    out.name = displayName;
    out.description = description;
    out.homeUrl = homeUrl.toString();
    out.imageUrl = imageUrl.toString();
    out.imageWidth = imageWidth;
    out.imageHeight = imageHeight;
    return out;
}

// Decides whether setPreferredLocked may drop the whole object. An empty text of a type other than
// the default still counts as set, and -1, not 0, is the unset width or height, so an info with
// width 0 is kept.
bool ChannelDisplayInfo::isUnset() const {
    const tools::TextVal none;
    return displayName.type() == none.type() && displayName.text().empty() && description.type() == none.type() &&
           description.text().empty() && homeUrl.isEmpty() && imageUrl.isEmpty() && imageWidth == -1 &&
           imageHeight == -1;
}

using internal::istring;

namespace {

constexpr const char* kConfigSection = "Config";
constexpr const char* kChannelParametersSection = "ChannelParameters";
// Ids by which setFeedDisplayInfo asks the feed header for values. Width and height are looked up
// as children of the image id, not at the top level.
constexpr int32_t kMetadataDescription = 11;
constexpr int32_t kMetadataImage = 110;
constexpr int32_t kMetadataWidth = 90;
constexpr int32_t kMetadataHeight = 91;

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// A null section or a missing key gives a default TextVal, whose type and empty text are what
// isUnset compares against.
tools::TextVal readTextVal(const config::StoreSection* section, std::string_view key) {
    tools::TextVal value;
    std::string stored;
    if (section != nullptr && section->getKeyVal(key, &stored)) value.parse(stored);
    return value;
}

net::Url readUrl(const config::StoreSection* section, std::string_view key) {
    return net::Url(config::getUrlOr(section, key));
}

// Never destroyed: a channel may still be read while statics go.
template <class T>
const T& unsetValues() {
    // One object for each type T, built on first use and shared by the channels that have nothing
    // set. It is const for that reason: a write through it would show up in unrelated channels.
    static const T* const values = new T();
    return *values;
}

// Kept inside a function so that it exists on first use, even if another file's static initialiser
// sets the source early.
std::mutex& appPluginSourceMutex() {
    static std::mutex mutex;
    return mutex;
}
AppPluginParameterSource& appPluginSource() {
    static AppPluginParameterSource source;
    return source;
}

// Returns false when no source is set, when the URL is empty or when the source itself declines.
// Callers then leave the parameter section of the store alone.
bool appPluginDefinitions(const net::Url& url, ParameterDefinitionList& definitions) {
    AppPluginParameterSource source;
    {
        // The source is copied under the mutex and called after it is released, so a slow source
        // does not block others and may itself call setAppPluginParameterSource. A replaced source
        // can therefore still be running for a moment.
        std::lock_guard<std::mutex> guard(appPluginSourceMutex());
        source = appPluginSource();
    }
    return source && !url.isEmpty() && source(url, definitions);
}

}  // namespace

// ---------------------------------------------------------------------------
// ChannelConfig

void ChannelConfig::FeedDisplayValues::set(const ChannelDisplayInfo& info) {
    // Each update brings the feed's values again, mostly unchanged: a new
    // buffer for the same texts would be one more block left among the
    // update's passing ones.
    if (sameDisplayName(info.displayName) && sameDescription(info.description) && sameHomeUrl(info.homeUrl) &&
        sameImageUrl(info.imageUrl) && imageWidth_ == info.imageWidth && imageHeight_ == info.imageHeight)
        return;
    // The four texts are joined in one buffer, and ends_ notes where the first three stop; the
    // fourth runs to the end of the buffer. Texts of 4, 5, 20 and 30 bytes give ends 4, 9 and 29
    // and a buffer of 59.
    std::string texts;
    // Reserving the full sum first lets the four appends share a single allocation.
    texts.reserve(info.displayName.text().size() + info.description.text().size() + info.homeUrl.toString().size() +
                  info.imageUrl.toString().size());
    texts += info.displayName.text();
    ends_[0] = static_cast<uint32_t>(texts.size());
    texts += info.description.text();
    ends_[1] = static_cast<uint32_t>(texts.size());
    texts += info.homeUrl.toString();
    ends_[2] = static_cast<uint32_t>(texts.size());
    texts += info.imageUrl.toString();
    texts_ = std::move(texts);
    nameType_ = info.displayName.type();
    descriptionType_ = info.description.type();
    imageWidth_ = info.imageWidth;
    imageHeight_ = info.imageHeight;
}

// Cuts text n, from 0 to 3, out of the joined buffer. With ends 4, 9 and 29 and 59 bytes in total,
// field(2) starts at 9 and is 20 long, and field(3) starts at 29 and is 30 long. The view points
// into texts_, so it must not outlive the lock or the next set().
std::string_view ChannelConfig::FeedDisplayValues::field(size_t n) const {
    const size_t begin = n == 0 ? 0 : ends_[n - 1];
    const size_t end = n < 3 ? ends_[n] : texts_.size();
    return std::string_view(texts_).substr(begin, end - begin);
}

// Rebuilds a full info from the packed form, so the result owns its texts and stays valid after a
// later set().
ChannelDisplayInfo ChannelConfig::FeedDisplayValues::get() const {
    ChannelDisplayInfo info;
    info.displayName = displayName();
    info.description = description();
    info.homeUrl = homeUrl();
    info.imageUrl = imageUrl();
    info.imageWidth = imageWidth_;
    info.imageHeight = imageHeight_;
    return info;
}

ChannelConfig::ChannelConfig(Channel* channel) : channel_(channel) {}

// The caller must hold lock_ for as long as it uses the reference: setPreferredLocked can
// overwrite or free the object behind it.
const ChannelDisplayInfo& ChannelConfig::preferred() const {
    return preferred_ ? *preferred_ : unsetValues<ChannelDisplayInfo>();
}

// As with preferred(), the reference holds good only under lock_. It may be the shared default, so
// setters copy it, change the copy and pass that to setLocalFilesLocked.
const ChannelConfig::LocalFiles& ChannelConfig::localFiles() const {
    return localFiles_ ? *localFiles_ : unsetValues<LocalFiles>();
}

// The caller holds lock_ exclusively. A null preferred_ means that nothing is preferred, so a
// channel without such values pays for one pointer.
void ChannelConfig::setPreferredLocked(ChannelDisplayInfo info) {
    // The test must come before the moves below, which leave info without dependable contents.
    if (info.isUnset())
        preferred_.reset();
    else if (preferred_)
        *preferred_ = std::move(info);
    else
        preferred_ = std::make_unique<ChannelDisplayInfo>(std::move(info));
}

// The caller holds lock_ exclusively. The object exists only while there is a SOAP request file or
// at least one style sheet; clearing the last of them frees it.
void ChannelConfig::setLocalFilesLocked(LocalFiles files) {
    if (files.soapRequestFilename.isEmpty() && files.xsltFilenames.empty())
        localFiles_.reset();
    else
        localFiles_ = std::make_unique<LocalFiles>(std::move(files));
}

// Taking the lock makes the destructor wait for a thread that is still inside a locked method
// before the credentials are released.
ChannelConfig::~ChannelConfig() {
    CThreadSafetyExLock guard(&lock_);
    authDetails_.reset();
}

// Replaces the preferred values and the local files with what the store holds; keys that are
// absent fall back to unset. The feed's own display values and the authentication details are not
// touched. Problems are added to events and do not stop the load.
void ChannelConfig::load(config::Store& store, ChannelErrorInfoList& events) {
    config::ReadLockedStoreSection locked(store, kConfigSection);
    const config::StoreSection* section = locked.get();
    CThreadSafetyExLock guard(&lock_);
    ChannelDisplayInfo preferred;
    preferred.displayName = readTextVal(section, "PreferredDisplayName");
    preferred.description = readTextVal(section, "PreferredDescription");
    preferred.homeUrl = readUrl(section, "PreferredHomeUrl");
    preferred.imageUrl = readUrl(section, "PreferredImageUrl");
    // -1 is both the fallback and the lower bound, so a channel saved without a preferred size
    // reads back as unset.
    preferred.imageWidth = config::getIntInRangeOr(section, "PreferredImageWidth", -1, -1, 500);
    preferred.imageHeight = config::getIntInRangeOr(section, "PreferredImageHeight", -1, -1, 500);
    setPreferredLocked(std::move(preferred));

    LocalFiles files;
    files.soapRequestFilename = tools::FilePath(config::getPathOr(section, "SoapRequestFilename", tools::Path()));
    // A missing request file is reported, but its path is kept, so the setting survives the next
    // save and works again once the file is back.
    if (!files.soapRequestFilename.isEmpty() && !tools::fileExists(files.soapRequestFilename))
        events.push_back({now(), istring(11613).format(files.soapRequestFilename.str()), std::string()});

    std::vector<tools::Path> paths;
    if (section != nullptr) section->getNumberedPaths("XsltFilename-", paths);
    // Style sheets keep the order of their numbered keys. Channel::processFetchedFeed applies them
    // in that order, each to the output of the one before. Their existence is not tested here.
    files.xsltFilenames.assign(paths.begin(), paths.end());
    setLocalFilesLocked(std::move(files));
}

// Writes every key even when nothing is set, so a value that has been cleared in memory also
// overwrites its old text in the store.
void ChannelConfig::save(config::Store& store) {
    config::WriteLockedStoreSection locked(store, kConfigSection);
    config::StoreSection* section = locked.get();
    CThreadSafetyExSharedLock guard(&lock_);
    // An unset value is written as an empty key.
    auto textForm = [](const tools::TextVal& value) { return value.text().empty() ? std::string() : value.serialise(); };
    const ChannelDisplayInfo& preferred = this->preferred();
    section->setVal("PreferredDisplayName", textForm(preferred.displayName));
    section->setVal("PreferredDescription", textForm(preferred.description));
    section->setVal("PreferredHomeUrl", preferred.homeUrl.toString());
    section->setVal("PreferredImageUrl", preferred.imageUrl.toString());
    section->setInt("PreferredImageWidth", preferred.imageWidth);
    section->setInt("PreferredImageHeight", preferred.imageHeight);
    const LocalFiles& files = localFiles();
    section->setPath(config::kUserDataMacro, "SoapRequestFilename", files.soapRequestFilename);
    section->setNumberedPaths("XsltFilename-",
                              std::vector<tools::Path>(files.xsltFilenames.begin(), files.xsltFilenames.end()));
}

// The first non-empty name wins: the preferred one, then the feed's, then the default of the
// channel's kind. The choice is made before formatting, so flags, quote and maxLength act on
// whichever name was picked.
tools::TextVal ChannelConfig::getDisplayName(int flags, bool quote, int maxLength) const {
    tools::TextVal name;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        if (!preferred().displayName.text().empty())
            name = preferred().displayName;
        else if (feed_.hasDisplayName())
            name = feed_.displayName();
    }
    // Asked for after the guard is gone, because the default of each kind shown here calls a
    // getter that takes lock_ itself.
    if (name.text().empty()) name = getDefaultDisplayName();
    return tools::channelDisplayName(name, flags, quote, maxLength);
}

// An empty preferred text means no preference, so an empty description cannot be used to hide the
// feed's.
tools::TextVal ChannelConfig::getDescription() const {
    CThreadSafetyExSharedLock guard(&lock_);
    const ChannelDisplayInfo& preferred = this->preferred();
    return preferred.description.text().empty() ? feed_.description() : preferred.description;
}

net::Url ChannelConfig::getHomeUrl() const {
    CThreadSafetyExSharedLock guard(&lock_);
    const ChannelDisplayInfo& preferred = this->preferred();
    return preferred.homeUrl.isEmpty() ? feed_.homeUrl() : preferred.homeUrl;
}

net::Url ChannelConfig::getImageUrl() const {
    CThreadSafetyExSharedLock guard(&lock_);
    const ChannelDisplayInfo& preferred = this->preferred();
    return preferred.imageUrl.isEmpty() ? feed_.imageUrl() : preferred.imageUrl;
}

// Both 0 and -1 count as no preference here. Width and height fall back separately, so a preferred
// width of 88 with no preferred height is paired with the feed's height.
int32_t ChannelConfig::getImageWidth() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return preferred().imageWidth > 0 ? preferred().imageWidth : feed_.imageWidth();
}

int32_t ChannelConfig::getImageHeight() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return preferred().imageHeight > 0 ? preferred().imageHeight : feed_.imageHeight();
}

// Gives the preferred values alone, without the fallback to the feed's, so unset fields come back
// empty or as -1.
ChannelDisplayInfo ChannelConfig::getPreferredDisplayInfo() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return preferred();
}

ChannelDisplayInfo ChannelConfig::getFeedDisplayInfo() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return feed_.get();
}

// Takes a complete set of display values, as a caller would show them, and stores just those that
// differ from the feed's. A value equal to the feed's is kept as unset, so it follows the feed
// when the feed changes. If the feed says width 88 and 88 is passed in, -1 is stored and
// getImageWidth still answers 88.
void ChannelConfig::setPreferredInfo(const ChannelDisplayInfo& info, bool* changed) {
    // Compares the image URL in effect, not the preferred one: setting a preference equal to the
    // feed's URL where none was set changes nothing and queues nothing.
    const net::Url before = getImageUrl();
    {
        CThreadSafetyExLock guard(&lock_);
        ChannelDisplayInfo preferred = info;
        // An empty name is replaced by a default TextVal so that no leftover type keeps isUnset
        // from being true.
        if (preferred.displayName.text().empty() || feed_.sameDisplayName(preferred.displayName))
            preferred.displayName = tools::TextVal();
        if (feed_.sameDescription(preferred.description)) preferred.description = tools::TextVal();
        if (feed_.sameHomeUrl(preferred.homeUrl)) preferred.homeUrl = net::Url();
        if (feed_.sameImageUrl(preferred.imageUrl)) preferred.imageUrl = net::Url();
        if (preferred.imageWidth == feed_.imageWidth()) preferred.imageWidth = -1;
        if (preferred.imageHeight == feed_.imageHeight()) preferred.imageHeight = -1;
        setPreferredLocked(std::move(preferred));
    }
    const net::Url after = getImageUrl();
    const bool imageChanged = after != before;
    IChannelServices* services = getChannelServices();
    // Runs with lock_ released, so the service can read this config without meeting a lock held
    // here. A channel whose local id is still 0 is not queued.
    if (imageChanged && channel_ != nullptr && services != nullptr && services->getLocalChannelId(*channel_) != 0)
        services->queueChannelImage(*channel_, after);
    // Reports a change of the image URL alone; a new name, description or size leaves it false.
    if (changed != nullptr) *changed = imageChanged;
}

// Takes over what the feed says about itself after an update. A null header clears the feed's
// values, and preferred values are not altered in either case. The header is read before the lock
// is taken, which keeps the exclusive lock short.
void ChannelConfig::setFeedDisplayInfo(const archive::MetadataGroup* header) {
    ChannelDisplayInfo info;
    if (header != nullptr) {
        info.displayName = header->getValueOrEmpty(archive::kMetadataName);
        info.description = header->getValueOrEmpty(kMetadataDescription);
        info.homeUrl = net::Url::makeTrimmed(header->getValueOrEmpty(archive::kMetadataUrl).text());
        info.imageUrl =
            net::Url::makeTrimmed(header->getChildValueOrEmpty(kMetadataImage, archive::kMetadataUrl).text());
        // Accepts a whole positive decimal number and turns everything else into -1: "88" gives
        // 88, while "88px", "0", "-5" and an empty text give -1. The test of *end is what rejects
        // trailing characters.
        auto size = [&](int32_t id) {
            const std::string text = header->getChildValueOrEmpty(kMetadataImage, id).text();
            char* end = nullptr;
            const long value = std::strtol(text.c_str(), &end, 10);
            return (text.empty() || *end != '\0' || value <= 0 || value > INT32_MAX) ? -1 : static_cast<int32_t>(value);
        };
        info.imageWidth = size(kMetadataWidth);
        info.imageHeight = size(kMetadataHeight);
    }
    CThreadSafetyExLock guard(&lock_);
    feed_.set(info);
}

tools::FilePath ChannelConfig::getSoapRequestFilename() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return localFiles().soapRequestFilename;
}

// Copies both kinds of local file and changes one, so the style sheets are carried over. An empty
// path with no style sheets frees the object.
void ChannelConfig::setSoapRequestFilename(const tools::FilePath& path) {
    CThreadSafetyExLock guard(&lock_);
    LocalFiles files = localFiles();
    files.soapRequestFilename = path;
    setLocalFilesLocked(std::move(files));
}

size_t ChannelConfig::getXsltFilenameCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return localFiles().xsltFilenames.size();
}

std::vector<tools::FilePath> ChannelConfig::getXsltFilenames() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return localFiles().xsltFilenames;
}

void ChannelConfig::setXsltFilenames(const std::vector<tools::FilePath>& paths) {
    CThreadSafetyExLock guard(&lock_);
    LocalFiles files = localFiles();
    files.xsltFilenames = paths;
    setLocalFilesLocked(std::move(files));
}

// Returns a clone that the caller owns, or null when none are set, so a request can use it while
// another thread replaces the original.
std::unique_ptr<net::HttpAuth> ChannelConfig::getAuthDetails() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return authDetails_ ? authDetails_->clone() : nullptr;
}

// Takes ownership and frees the details held before; null clears them. Neither load nor save
// handles them, so they last as long as this object.
void ChannelConfig::setAuthDetails(std::unique_ptr<net::HttpAuth> details) {
    CThreadSafetyExLock guard(&lock_);
    authDetails_ = std::move(details);
}

// ---------------------------------------------------------------------------
// RssChannelConfig

void setAppPluginParameterSource(AppPluginParameterSource source) {
    // An empty source switches the feature off: appPluginDefinitions then returns false.
    std::lock_guard<std::mutex> guard(appPluginSourceMutex());
    appPluginSource() = std::move(source);
}

RssChannelConfig::RssChannelConfig(Channel* channel) : ChannelConfig(channel) {}
RssChannelConfig::~RssChannelConfig() = default;

// The caller holds lock_ while it uses the reference. Reads go through here so that they never
// create the object.
const RssChannelConfig::RareValues& RssChannelConfig::rare() const {
    return rare_ ? *rare_ : unsetValues<RareValues>();
}

// Needs the exclusive lock, since it may create the object. A setter that can bring the values
// back to default calls dropRareIfDefault afterwards.
RssChannelConfig::RareValues& RssChannelConfig::rareForChange() {
    if (!rare_) rare_ = std::make_unique<RareValues>();
    return *rare_;
}

void RssChannelConfig::dropRareIfDefault() {
    if (rare_ && rare_->isDefault()) rare_.reset();
}

// An RSS channel without a preferred or feed name shows its URL.
tools::TextVal RssChannelConfig::getDefaultDisplayName() const {
    return tools::TextVal(getChannelUrl().toString(), tools::textValText);
}

// lock_ is held throughout and taken again inside ChannelConfig::load, so this relies on a lock
// that its own thread can enter twice. Other threads see either the old settings or the complete
// new ones.
void RssChannelConfig::load(config::Store& store, ChannelErrorInfoList& events) {
    CThreadSafetyExLock guard(&lock_);
    ChannelConfig::load(store, events);
    // Built aside and installed at the end. The earlier URL is not read from the store, so loading
    // resets it to empty.
    RareValues rare;
    {
        config::ReadLockedStoreSection locked(store, kConfigSection);
        channelUrl_ = net::Url(config::getUrlOr(locked.get(), "RssChannelUrl"));
        rare.smartSubscribeSettings =
            config::getStringOr(locked.get(), "SmartSubscribeSettings", false, std::string());
    }

    // A feed on the local disk may be given as a plain path or as a file URL. Both are tested for
    // existence, and a missing file is reported while the URL stays set.
    const std::string& urlText = channelUrl_.toString();
    if (!urlText.empty() && !net::hasUrlScheme(urlText) && config::isAbsolutePath(urlText)) {
        // A plain path: the URL parser takes it for no URL, yet it names a
        // local feed file.
        if (!tools::fileExists(tools::Path(urlText)))
            events.push_back({now(), istring(11605).format(urlText), std::string()});
    } else if (!urlText.empty()) {
        try {
            // Parsed apart: the channel's own URL would keep its parts, a
            // few hundred bytes in each channel, for no later reader.
            const net::Url parsed(urlText);
            const int32_t scheme = parsed.scheme();
            const std::string& path = parsed.urlPath();
            // A URL with a network scheme fails this test, so loading does not report it.
            if ((scheme == net::SchemeFile || scheme == net::SchemeUnknown) && !path.empty() &&
                !tools::fileExists(tools::Path(path)))
                events.push_back({now(), istring(11605).format(path), std::string()});
        } catch (const std::exception&) {
            // A URL that does not parse stays as it is and reports nothing.
        }
    }

    // Values can be read only with their definitions. Without them the map stays empty, and save
    // then skips the section too, so values already in the store are not overwritten. The source
    // is called with lock_ held and must not wait for another thread that needs this config.
    ParameterDefinitionList definitions;
    if (appPluginDefinitions(channelUrl_, definitions))
        loadParameterValues(definitions, store, kChannelParametersSection, rare.channelParameters);
    if (rare.isDefault())
        rare_.reset();
    else
        rare_ = std::make_unique<RareValues>(std::move(rare));
}

// Writes the base's keys, then the RSS ones, then the parameters. release() is reached only if
// none of these threw.
void RssChannelConfig::save(config::Store& store) {
    config::ScopedDeferSave deferred(store);
    CThreadSafetyExSharedLock guard(&lock_);
    ChannelConfig::save(store);
    {
        config::WriteLockedStoreSection locked(store, kConfigSection);
        locked->setVal("RssChannelUrl", channelUrl_.toString());
        locked->setVal("SmartSubscribeSettings", rare().smartSubscribeSettings);
    }
    ParameterDefinitionList definitions;
    if (appPluginDefinitions(channelUrl_, definitions))
        saveParameterValues(store, kChannelParametersSection, definitions, rare().channelParameters);
    deferred.release();
}

net::Url RssChannelConfig::getChannelUrl() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelUrl_;
}

// With keepEarlier the URL being replaced is remembered, but just the first time: redirects from A
// to B and then to C leave A as the earlier URL. Without it, an earlier URL already held stays as
// it is.
void RssChannelConfig::setChannelUrl(const net::Url& url, bool keepEarlier) {
    CThreadSafetyExLock guard(&lock_);
    if (keepEarlier && rare().earlierUrl.isEmpty() && !channelUrl_.isEmpty()) rareForChange().earlierUrl = channelUrl_;
    channelUrl_ = url;
}

// Empty until setChannelUrl has replaced a non-empty URL with keepEarlier set.
net::Url RssChannelConfig::getOriginalChannelUrl() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rare().earlierUrl;
}

namespace {

// Only the two characters that would cut a pair apart are escaped, so
// values stay readable in the file.
std::string escapePairText(const std::string& text) {
    // The percent sign is escaped too, or a text that already holds "%26" would come back as "&".
    // "a&b=50%" becomes "a%26b%3D50%25".
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '&')
            out += "%26";
        else if (c == '=')
            out += "%3D";
        else
            out += c;
    }
    return out;
}

std::string unescapePairText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the sign, so a "%" near the end is copied as it stands. Codes
        // other than the three that escapePairText writes also stay as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string_view code = text.substr(i + 1, 2);
            if (misc::compareNoCase(code, "25", -1) == 0) {
                out += '%';
                // Steps over the code so that its result is not read again: "%2526" gives "%26",
                // not "&".
                i += 2;
                continue;
            }
            if (misc::compareNoCase(code, "26", -1) == 0) {
                out += '&';
                i += 2;
                continue;
            }
            if (misc::compareNoCase(code, "3D", -1) == 0) {
                out += '=';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

// The map is sorted by name, so equal parameters give equal text. Escaping comes before joining,
// which leaves the bare "&" and "=" as separators alone.
std::string RssChannelConfig::formatSmartSubscribeParameters(const std::map<std::string, std::string>& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) out += '&';
        out += escapePairText(name) + "=" + escapePairText(value);
    }
    return out;
}

// Adds to the map without clearing it. A pair with no "=" or with an empty name is skipped, and
// emplace keeps the first value of a repeated name: "a=1&b&=2&a=3" yields just a with 1.
void RssChannelConfig::parseSmartSubscribeParameters(std::string_view text,
                                                     std::map<std::string, std::string>& parameters) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        // The first "=" ends the name; later ones belong to the value.
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && equals > 0)
            parameters.emplace(unescapePairText(pair.substr(0, equals)), unescapePairText(pair.substr(equals + 1)));
        start = end + 1;
    }
}

// Stores the id, one blank and the formatted parameters; a null info clears the setting.
// getSmartSubscribeInfo splits at the first blank, so an id must not contain one.
void RssChannelConfig::setSmartSubscribeSettings(const SmartSubscribeInfo* info,
                                                 const std::map<std::string, std::string>& parameters) {
    std::string text = info != nullptr ? info->getId() + " " + formatSmartSubscribeParameters(parameters) : std::string();
    CThreadSafetyExLock guard(&lock_);
    // This may create the rare values just to store an empty text, which is why the next call
    // checks whether they can go again.
    rareForChange().smartSubscribeSettings = std::move(text);
    dropRareIfDefault();
}

std::string RssChannelConfig::getSmartSubscribeSettings() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rare().smartSubscribeSettings;
}

// Works on a copy of the settings, so the lock is not held during the table lookup. Returns null
// for empty settings or an unknown id and then leaves parameters untouched; otherwise the map is
// cleared before it is filled.
const SmartSubscribeInfo* RssChannelConfig::getSmartSubscribeInfo(std::map<std::string, std::string>* parameters) const {
    const std::string settings = getSmartSubscribeSettings();
    if (settings.empty()) return nullptr;
    const size_t blank = settings.find(' ');
    // Without a blank the position is npos, and substr then takes the whole text as the id.
    const SmartSubscribeInfo* info = SmartSubscribeTable::instance().findById(settings.substr(0, blank));
    if (info != nullptr && parameters != nullptr) {
        parameters->clear();
        if (blank != std::string::npos) parseSmartSubscribeParameters(std::string_view(settings).substr(blank + 1), *parameters);
    }
    return info;
}

ParameterValueMap RssChannelConfig::getChannelParameters() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return rare().channelParameters;
}

// Replaces the whole map rather than merging; an empty map may let the rare values be freed.
void RssChannelConfig::setChannelParameters(const ParameterValueMap& parameters) {
    CThreadSafetyExLock guard(&lock_);
    rareForChange().channelParameters = parameters;
    dropRareIfDefault();
}

// ---------------------------------------------------------------------------
// SearchChannelConfig

SearchChannelConfig::SearchChannelConfig(Channel* channel) : ChannelConfig(channel) {}
SearchChannelConfig::~SearchChannelConfig() = default;

// Builds the name from the query text, through a getter that locks, so a channel without another
// name follows its query.
tools::TextVal SearchChannelConfig::getDefaultDisplayName() const {
    return tools::TextVal(istring(11683).format(getQuery().getQueryString()), tools::textValText);
}

// The base's keys are in their own section; the query and the search options share another one.
// Missing options get the same -1 for no format, at most 50 results and a cutoff of 0.
void SearchChannelConfig::load(config::Store& store, ChannelErrorInfoList& events) {
    CThreadSafetyExLock guard(&lock_);
    ChannelConfig::load(store, events);
    query_.load(store, kSection);
    config::ReadLockedStoreSection locked(store, kSection);
    const config::StoreSection* section = locked.get();
    descriptionFormat_ = config::getIntInRangeOr(section, "FeedItemDescriptionFormat", -1, -1, 3);
    feedTemplateFilename_ = tools::FilePath(config::getPathOr(section, "FeedTemplateFilename", tools::Path()));
    maxResults_ = config::getULongOr(section, "MaxSearchResults", 50);
    scoreCutoff_ = config::getFloatOr(section, "ScoreCutoff", 0.0f);
}

// The query is saved before the section is locked here, as it is handed the store and the section
// name to write for itself.
void SearchChannelConfig::save(config::Store& store) {
    config::ScopedDeferSave deferred(store);
    CThreadSafetyExSharedLock guard(&lock_);
    ChannelConfig::save(store);
    query_.save(store, kSection);
    {
        config::WriteLockedStoreSection locked(store, kSection);
        locked->setInt("FeedItemDescriptionFormat", descriptionFormat_);
        locked->setPath(config::kUserDataMacro, "FeedTemplateFilename", feedTemplateFilename_);
        locked->setULong("MaxSearchResults", maxResults_);
        locked->setFloat("ScoreCutoff", scoreCutoff_, 2);
    }
    deferred.release();
}

search::Query SearchChannelConfig::getQuery() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return query_;
}
void SearchChannelConfig::setQuery(const search::Query& query) {
    CThreadSafetyExLock guard(&lock_);
    query_ = query;
}
int32_t SearchChannelConfig::getDescriptionFormat() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return descriptionFormat_;
}
// Formats run from 0 to 3, with -1 for none chosen. Anything else is turned into -1, so setting 4
// stores -1.
void SearchChannelConfig::setDescriptionFormat(int32_t format) {
    CThreadSafetyExLock guard(&lock_);
    descriptionFormat_ = (format < -1 || format > 3) ? -1 : format;
}
tools::FilePath SearchChannelConfig::getFeedTemplateFilename() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return feedTemplateFilename_;
}
void SearchChannelConfig::setFeedTemplateFilename(const tools::FilePath& path) {
    CThreadSafetyExLock guard(&lock_);
    feedTemplateFilename_ = path;
}
uint32_t SearchChannelConfig::getMaxResults() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return maxResults_;
}
void SearchChannelConfig::setMaxResults(uint32_t count) {
    CThreadSafetyExLock guard(&lock_);
    maxResults_ = count;
}
float SearchChannelConfig::getScoreCutoff() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return scoreCutoff_;
}
void SearchChannelConfig::setScoreCutoff(float cutoff) {
    CThreadSafetyExLock guard(&lock_);
    scoreCutoff_ = cutoff;
}

// ---------------------------------------------------------------------------
// PluginChannelConfig and the plug-in parameter cache

namespace {

// Script-wide parameters, keyed by script path, so channels that use the same script see the same
// values. Both maps are guarded by lock.
struct PluginParameterCache {
    CThreadSafetyEx lock;
    std::map<std::string, ParameterDefinitionList> definitions;
    std::map<std::string, ParameterValueMap> values;
};

PluginParameterCache& pluginCache() {
    static PluginParameterCache cache;
    return cache;
}

// Definitions as stored: secrets by name are kept enciphered even where the
// plug-in's definition does not mask them.
ParameterDefinitionList storageDefinitions(const ParameterDefinitionList& definitions) {
    // Works on a copy, so the definitions shown to others keep the plug-in's own masking. Loading
    // and saving must both use this form, or a value written enciphered would be read back as
    // plain text.
    ParameterDefinitionList out = definitions;
    for (ParameterDefinition& definition : out)
        if (isSecretParameterName(definition.getName())) definition.setMasked(true);
    return out;
}

// Older files hold such secrets in the clear: a stored value that is not in
// the enciphered form is taken as it stands (the next save enciphers it).
void readClearSecrets(const ParameterDefinitionList& definitions, config::Store& store, const std::string& sectionName,
                      ParameterValueMap& values) {
    config::ReadLockedStoreSection locked(store, sectionName);
    if (!locked) return;
    for (const ParameterDefinition& definition : definitions) {
        // Masked definitions are skipped, so the caller must pass the plug-in's own list: in the
        // storageDefinitions form each secret is masked and nothing would be picked up.
        if (definition.isMasked() || !isSecretParameterName(definition.getName())) continue;
        std::string stored;
        if (!locked->getKeyVal(definition.getName(), &stored) || stored.empty()) continue;
        // The key holds text but yields nothing as a secure string, so the text is taken for a
        // clear one and put in place of what the normal load left.
        if (locked->getSecureString(definition.getName(), std::string()).empty())
            values[definition.getName()] = stored;
    }
}

// The order matters: the normal load fills the map first, and the clear secrets then replace
// single entries in it.
void loadValues(const ParameterDefinitionList& definitions, config::Store& store, const std::string& sectionName,
                ParameterValueMap& values) {
    loadParameterValues(storageDefinitions(definitions), store, sectionName, values);
    readClearSecrets(definitions, store, sectionName, values);
}

}  // namespace

// Ignores case. The definition's name alone decides, whatever the plug-in says about masking.
bool isSecretParameterName(const std::string& name) {
    return misc::compareNoCaseStr(name, "Download password") == 0 ||
           misc::compareNoCaseStr(name, "DownloadUrl_Password") == 0;
}

PluginChannelConfig::PluginChannelConfig(Channel* channel) : ChannelConfig(channel) {}

PluginChannelConfig::~PluginChannelConfig() {
    CThreadSafetyExLock guard(&lock_);
}

tools::TextVal PluginChannelConfig::getDefaultDisplayName() const {
    return tools::TextVal(getScriptFilename().str(), tools::textValText);
}

// Makes the section name under which a script's global values are kept. Loading and saving both go
// through here, so they agree on the name. The macro step sees the path with its forward slashes,
// which are turned round afterwards: "a/b" ends as "a\b".
std::string PluginChannelConfig::globalSettingsSection(const tools::FilePath& scriptPath) {
    std::string path = scriptPath.str();
    config::makeUserDataMacroPath(path);
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Channel Plugin Global Settings: " + path;
}

// A missing script is reported but its name is kept, and a definition file that exists beside it
// is still read.
void PluginChannelConfig::load(config::Store& store, ChannelErrorInfoList& events) {
    CThreadSafetyExLock guard(&lock_);
    ChannelConfig::load(store, events);
    tools::FilePath script;
    {
        config::ReadLockedStoreSection locked(store, kConfigSection);
        script = tools::FilePath(config::getPathOr(locked.get(), "ScriptFilename", tools::Path()));
    }
    loadPluginDefinitionLocked(script, true, &store);
    if (!tools::fileExists(script)) events.push_back({now(), istring(11604).format(script.str()), std::string()});
}

// For a change of script outside a load. Without a channel, services or a store, the parameters
// get the defaults of the definition.
void PluginChannelConfig::loadPluginDefinition(const tools::FilePath& scriptPath, bool reload) {
    CThreadSafetyExLock guard(&lock_);
    Channel* channel = getChannel();
    IChannelServices* services = getChannelServices();
    config::Store* store = (channel != nullptr && services != nullptr) ? services->getStore(*channel) : nullptr;
    loadPluginDefinitionLocked(scriptPath, reload, store);
}

// The caller holds lock_ exclusively. Reads the ".plugin" file that belongs to the script, then
// the channel's own parameter values, then the script-wide ones, which go to the cache.
void PluginChannelConfig::loadPluginDefinitionLocked(const tools::FilePath& scriptPath, bool reload,
                                                     config::Store* channelStore) {
    scriptFilename_ = scriptPath;
    // With reload false, an empty path or no definition file, the script name is the one thing
    // that changes.
    if (!reload || scriptPath.isEmpty()) return;
    const tools::FilePath definitionPath(scriptPath.withExtension(".plugin"));
    if (!tools::fileExists(definitionPath)) return;

    config::IniFileStore definition;
    definition.load(definitionPath);
    {
        config::ReadLockedStoreSection locked(definition, kConfigSection);
        authorName_ = config::getStringOr(locked.get(), "AuthorName", false, std::string());
        authorEmailAddress_ = config::getStringOr(locked.get(), "AuthorEmailAddress", false, std::string());
        pluginNotes_ = config::getStringOr(locked.get(), "PluginNotes", false, std::string());
        helpFile_ = config::getStringOr(locked.get(), "HelpFile", false, std::string());
        cachedFeedDisabledForNewChannels_ = config::getIntOr(locked.get(), "DisableCachedFeedForNewChannels", 0) != 0;
    }
    // A help file given as a relative path is resolved against the script's folder, not the
    // current directory. A URL is left as it is.
    if (!helpFile_.empty() && !net::hasUrlScheme(helpFile_)) {
        const tools::Path help(helpFile_);
        if (!help.isAbsolute()) helpFile_ = help.makeAbsolute(scriptPath.dirPath()).str();
    }

    loadParameterDefinitions(definition, channelParameterDefinitions_, "ChannelParameterDefinition-");
    if (channelStore != nullptr)
        loadValues(channelParameterDefinitions_, *channelStore, kChannelParametersSection, channelParameterValues_);
    else {
        // The old values are cleared first, so parameters of the previous script do not linger
        // among the defaults.
        channelParameterValues_.clear();
        for (const ParameterDefinition& d : channelParameterDefinitions_)
            channelParameterValues_[d.getName()] = d.getDefaultValue();
    }

    ParameterDefinitionList pluginDefinitions;
    loadParameterDefinitions(definition, pluginDefinitions, "PluginParameterDefinition-");
    ParameterValueMap globalValues;
    // Read before the cache lock is taken, so the cache is blocked only while the two results are
    // moved in.
    ScriptingEngine::instance().loadParameterValues(storageDefinitions(pluginDefinitions),
                                                    globalSettingsSection(scriptPath), globalValues);
    PluginParameterCache& cache = pluginCache();
    CThreadSafetyExLock cacheGuard(&cache.lock);
    // Replaces the entries for this path, so reloading through one channel refreshes the
    // script-wide values for others with the same script.
    cache.definitions[scriptPath.str()] = std::move(pluginDefinitions);
    cache.values[scriptPath.str()] = std::move(globalValues);
}

// Saves the channel's own parameters. Script-wide ones are written by savePluginParameters
// instead.
void PluginChannelConfig::save(config::Store& store) {
    config::ScopedDeferSave deferred(store);
    CThreadSafetyExSharedLock guard(&lock_);
    ChannelConfig::save(store);
    {
        config::WriteLockedStoreSection locked(store, kConfigSection);
        locked->setPath(config::kUserDataMacro, "ScriptFilename", scriptFilename_);
    }
    // The storage form of the definitions makes the save encipher secrets by name, including those
    // that readClearSecrets took over in the clear.
    saveParameterValues(store, kChannelParametersSection, storageDefinitions(channelParameterDefinitions_),
                        channelParameterValues_);
    deferred.release();
}

tools::FilePath PluginChannelConfig::getScriptFilename() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return scriptFilename_;
}
std::string PluginChannelConfig::getAuthorName() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return authorName_;
}
std::string PluginChannelConfig::getAuthorEmailAddress() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return authorEmailAddress_;
}
std::string PluginChannelConfig::getPluginNotes() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return pluginNotes_;
}
std::string PluginChannelConfig::getHelpFile() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return helpFile_;
}
bool PluginChannelConfig::isCachedFeedDisabledForNewChannels() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return cachedFeedDisabledForNewChannels_;
}
size_t PluginChannelConfig::getChannelParameterDefinitionCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelParameterDefinitions_.size();
}

// Either pointer may be null to skip that part. A script that has not been loaded gives empty
// results, and looking it up adds nothing to the cache.
void getPluginScriptParameters(const PluginChannelConfig& config, ParameterDefinitionList* definitions,
                               ParameterValueMap* values) {
    // Read before the cache lock is taken. The loader holds lock_ when it takes the cache lock, so
    // asking for the name under the cache lock would reverse that order and could deadlock.
    const std::string key = config.getScriptFilename().str();
    PluginParameterCache& cache = pluginCache();
    CThreadSafetyExSharedLock guard(&cache.lock);
    if (definitions != nullptr) {
        auto it = cache.definitions.find(key);
        *definitions = it != cache.definitions.end() ? it->second : ParameterDefinitionList();
    }
    if (values != nullptr) {
        auto it = cache.values.find(key);
        *values = it != cache.values.end() ? it->second : ParameterValueMap();
    }
}

// Replaces the script's values in the cache and stores them. The cached definitions decide how
// each value is written, so the script's definition has to be loaded beforehand.
void savePluginParameters(const ParameterValueMap& values, const PluginChannelConfig& config) {
    const tools::FilePath script = config.getScriptFilename();
    PluginParameterCache& cache = pluginCache();
    // Held over the store write as well, so two saves cannot leave the cache with one set of
    // values and the store with the other.
    CThreadSafetyExLock guard(&cache.lock);
    cache.values[script.str()] = values;
    ScriptingEngine::instance().saveParameterValues(PluginChannelConfig::globalSettingsSection(script),
                                                    storageDefinitions(cache.definitions[script.str()]), values);
}

}  // namespace channels
