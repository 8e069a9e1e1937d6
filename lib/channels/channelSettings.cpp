/*
 * Keeps the update, archive, display, folder and hook settings of one channel behind a
 * reader-writer lock and moves them between memory and a config store. A new object starts as a
 * copy of the default channel settings; load falls back to the same defaults for keys it cannot
 * use, and save writes the object back. A group of values shares one heap block that exists only
 * while one of them differs from its default. Hooks are owned here, are not copied between
 * settings objects, and hear of changes through the installed channel services. Methods ending in
 * Locked, as well as rare and setRare, rely on the caller holding the lock.
 */
#include "channels/channelSettings.h"

#include "channels/channelHook.h"
#include "channels/generalOptionsSource.h"
#include "channels/istring.h"
#include "config/store.h"
#include "shared/basicOptions.h"
#include "tools/fileTests.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace channels {

using internal::istring;

namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Process-wide defaults, used when a setting holds its marker value: -1 for the mode, the format
// and the archive time, 0 for the window. They are atomic because no settings object's lock covers
// them. A setting left at its marker follows a changed default from the next read on.
std::atomic<int32_t> defaultShowFeedItemsMode{0};
std::atomic<int32_t> defaultShowFeedItemsWindow{7};
std::atomic<int32_t> defaultFeedItemDescriptionFormat{0};
std::atomic<int32_t> defaultArchiveTime{28};

// Without installed services the event is dropped. What the hook throws passes through to the
// caller, which releaseHooksLocked needs in order to report it.
void raiseHookEvent(ChannelHook& hook, Channel* channel, HookEventKind kind) {
    IChannelServices* services = getChannelServices();
    if (services != nullptr) services->raiseHookEvent(hook, channel, kind);
}

void raiseHookEventQuietly(ChannelHook& hook, Channel* channel, HookEventKind kind) {
    try {
        raiseHookEvent(hook, channel, kind);
    } catch (...) {
        // A hook that cannot take the news is still attached or loaded.
    }
}

// Rethrowing is the only way to reach the exception object behind the pointer. The pointer must
// not be null, so callers pass std::current_exception() from inside a catch block. Anything not
// derived from std::exception gives an empty text.
std::string exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

}  // namespace

// Copies the installed factory under its mutex but calls it after the mutex is released, so
// building a hook, which may take long or come back here, does not hold up other users of the
// factory.
std::unique_ptr<ChannelHook> ChannelHook::create(const tools::FilePath& hookFile) {
    Factory factory;
    {
        std::lock_guard<std::mutex> guard(factoryMutex());
        factory = factorySlot();
    }
    // With no factory installed this throws; load catches it and reports the hook as one that
    // could not be loaded.
    if (!factory) throw RuntimeError(istring(11614));
    return factory(hookFile);
}

// ---------------------------------------------------------------------------

ChannelSettings::ChannelSettings(Channel* channel) : channel_(channel) {
    // The lookup gives null while no general options exist, and it may give this very object when
    // the defaults themselves are being built. In both cases the members keep their initial
    // values.
    const ChannelSettings* defaults = getDefaultChannelSettings();
    if (defaults != nullptr && defaults != this) copyFrom(*defaults);
}

// Hooks still held are destroyed without a detached event. An owner that wants them told has to
// call releaseChannelHooks first.
ChannelSettings::~ChannelSettings() { destroyHooksSilently(); }

// Takes over the values only: this object keeps its channel, drops its own hooks without events
// and does not receive those of the other object. The self-assignment test keeps an object from
// losing its hooks and from locking itself twice.
ChannelSettings& ChannelSettings::operator=(const ChannelSettings& other) {
    if (this == &other) return *this;
    copyFrom(other);
    destroyHooksSilently();
    return *this;
}

// Copies all values, including those load and save do not handle, such as the pending update time,
// but leaves the channel pointer and the hooks alone. A field added to the class must be added
// here too, or new channels will not inherit it from the defaults.
void ChannelSettings::copyFrom(const ChannelSettings& other) {
    CThreadSafetyExLock guard(&lock_);
    CThreadSafetyExSharedLock otherGuard(&other.lock_);
    autoUpdateEnabled_ = other.autoUpdateEnabled_;
    autoUpdateInterval_ = other.autoUpdateInterval_;
    specificUpdateTime_ = other.specificUpdateTime_;
    disableErrorMode_ = other.disableErrorMode_;
    forceUpdate_ = other.forceUpdate_;
    pendingUpdateTime_ = other.pendingUpdateTime_;
    allowEmptyFeeds_ = other.allowEmptyFeeds_;
    additionalSgmlEntityDecoding_ = other.additionalSgmlEntityDecoding_;
    archiveTime_ = other.archiveTime_;
    excludeFromSearch_ = other.excludeFromSearch_;
    strictItemUniqueness_ = other.strictItemUniqueness_;
    autoSetStrictItemUniqueness_ = other.autoSetStrictItemUniqueness_;
    // The block is duplicated, so a later setRare on one object cannot change the other. Only the
    // item content filters stay shared, which is fine for a pointer to const.
    rare_ = other.rare_ ? std::make_unique<RareValues>(*other.rare_) : nullptr;
    autoDownloadEnabled_ = other.autoDownloadEnabled_;
    autoDownloadKeepForInterval_ = other.autoDownloadKeepForInterval_;
    enableOfflineFeedItems_ = other.enableOfflineFeedItems_;
    offlineFeedItemDownloadFlags_ = other.offlineFeedItemDownloadFlags_;
    keepOfflineFeedItemsInterval_ = other.keepOfflineFeedItemsInterval_;
    trackRevisedItems_ = other.trackRevisedItems_;
    channelFolders_ = other.channelFolders_;
    showCompactChannelSummary_ = other.showCompactChannelSummary_;
    showFeedItemsMode_ = other.showFeedItemsMode_;
    showFeedItemsWindow_ = other.showFeedItemsWindow_;
    feedItemDescriptionFormat_ = other.feedItemDescriptionFormat_;
    enableSafeFeedContent_ = other.enableSafeFeedContent_;
    allowEmbeddedMultimedia_ = other.allowEmbeddedMultimedia_;
    allowSvg_ = other.allowSvg_;
    minimumUpdateInterval_ = other.minimumUpdateInterval_;
}

// Unlike releaseHooksLocked this raises no events, so it suits destruction and assignment, where a
// throwing hook could not be reported.
void ChannelSettings::destroyHooksSilently() {
    CThreadSafetyExLock guard(&lock_);
    if (hooks_) hooks_->clear();
}

// Gives readers an empty list while none has been allocated, so they need no null test. The
// reference may be used only as long as the caller holds the lock.
const ChannelHookList& ChannelSettings::hooksLocked() const {
    static const ChannelHookList none;
    return hooks_ ? *hooks_ : none;
}

// Allocates the list on first use, so a channel without hooks carries just a null pointer. It
// changes the object, hence the caller needs the exclusive lock.
ChannelHookList& ChannelSettings::ownHooksLocked() {
    if (!hooks_) hooks_ = std::make_unique<ChannelHookList>();
    return *hooks_;
}

// Replaces the values and hooks with what the store holds. Hook problems do not stop the load;
// they are appended to errors for the caller to raise later. The store section is locked before
// the object, the same order as in save, so that the two cannot block each other.
void ChannelSettings::load(config::Store& store, ChannelErrorInfoList& errors) {
    // The values a missing, unreadable or out-of-range key falls back to:
    // the default channel settings, or what this object holds.
    const ChannelSettings* defaults = getDefaultChannelSettings();
    // The constructor already fills base from the defaults when they exist. Otherwise, or when
    // this object is the defaults, base takes a snapshot of the current values. It has to be taken
    // before the exclusive lock below, because copyFrom locks its source itself.
    ChannelSettings base(nullptr);
    if (defaults == nullptr || defaults == this) base.copyFrom(*this);

    config::ReadLockedStoreSection locked(store, kSection);
    const config::StoreSection* s = locked.get();
    CThreadSafetyExLock guard(&lock_);
    autoUpdateEnabled_ = config::getBoolOr(s, "IsAutoUpdateEnabled", base.autoUpdateEnabled_);
    autoUpdateInterval_ = config::getIntOr(s, "AutoUpdateInterval", base.autoUpdateInterval_);
    specificUpdateTime_ = config::getInt64Or(s, "SpecificUpdateTime", base.specificUpdateTime_);
    disableErrorMode_ = config::getBoolOr(s, "DisableErrorMode", base.disableErrorMode_);
    forceUpdate_ = config::getIntOr(s, "ForceUpdate", base.forceUpdate_);
    allowEmptyFeeds_ = config::getBoolOr(s, "AllowEmptyFeeds", base.allowEmptyFeeds_);
    // A value outside the range counts as unusable: a stored 7 is not cut to 5 but replaced by the
    // base value.
    additionalSgmlEntityDecoding_ =
        config::getIntInRangeOr(s, "AdditionalSgmlEntityDecoding", base.additionalSgmlEntityDecoding_, 0, 5);
    // The lower limit lets the marker -1 through, which getArchiveTime can turn into the
    // process-wide default.
    archiveTime_ = config::getIntInRangeOr(s, "ArchiveTime", base.archiveTime_, -2, INT32_MAX);
    excludeFromSearch_ = config::getBoolOr(s, "ExcludeFromSearch", base.excludeFromSearch_);
    strictItemUniqueness_ = config::getBoolOr(s, "StrictItemUniqueness", base.strictItemUniqueness_);
    autoSetStrictItemUniqueness_ =
        config::getBoolOr(s, "AutoSetStrictItemUniqueness", base.autoSetStrictItemUniqueness_);
    // The values never stored stay as they are.
    RareValues rare = this->rare();
    // The rare values are gathered in a local copy and put in place in one step further down, so
    // the shared block is allocated only if something in it is really set.
    const RareValues& baseRare = base.rare();
    rare.encodingOverride = config::getStringOr(s, "EncodingOverride", false, baseRare.encodingOverride);
    rare.feedXmlParserOverride = config::getStringOr(s, "FeedXmlParserOverride", false, baseRare.feedXmlParserOverride);
    rare.baseUrlOverride = net::Url(config::getUrlOr(s, "BaseUrlOverride", baseRare.baseUrlOverride.toString()));
    autoDownloadEnabled_ = config::getBoolOr(s, "IsAutoDownloadEnabled", base.autoDownloadEnabled_);
    enableOfflineFeedItems_ = config::getBoolOr(s, "EnableOfflineFeedItems", base.enableOfflineFeedItems_);
    offlineFeedItemDownloadFlags_ =
        config::getULongOr(s, "OfflineFeedItemDownloadFlags", base.offlineFeedItemDownloadFlags_);
    keepOfflineFeedItemsInterval_ =
        config::getIntOr(s, "KeepOfflineFeedItemsInterval", base.keepOfflineFeedItemsInterval_);
    trackRevisedItems_ = config::getBoolOr(s, "TrackRevisedItems", base.trackRevisedItems_);
    // Folders have no fallback to the defaults: if the section is missing, the channel ends up in
    // no folder, which isInFolderOrRoot treats as being in the root.
    channelFolders_.clear();
    if (s != nullptr) s->getNumberedValSet("ChannelFolder-", channelFolders_);
    rare.channelSummaryTemplateFilename =
        config::getPathOr(s, "ChannelSummaryTemplateFilename", baseRare.channelSummaryTemplateFilename);
    showCompactChannelSummary_ = config::getBoolOr(s, "ShowCompactChannelSummary", base.showCompactChannelSummary_);
    showFeedItemsMode_ = config::getIntInRangeOr(s, "ShowFeedItemsMode", base.showFeedItemsMode_, -1, 2);
    showFeedItemsWindow_ = config::getIntOr(s, "ShowFeedItemsWindow", base.showFeedItemsWindow_);
    feedItemDescriptionFormat_ =
        config::getIntInRangeOr(s, "FeedItemDescriptionFormat", base.feedItemDescriptionFormat_, -1, 3);
    enableSafeFeedContent_ = config::getBoolOr(s, "EnableSafeFeedContent", base.enableSafeFeedContent_);
    rare.htmlStripperAdjustmentCmds =
        config::getStringOr(s, "HtmlStripperAdjustmentCmds", false, baseRare.htmlStripperAdjustmentCmds);
    allowEmbeddedMultimedia_ = config::getBoolOr(s, "AllowEmbeddedMultimedia", base.allowEmbeddedMultimedia_);
    allowSvg_ = config::getBoolOr(s, "AllowSVG", base.allowSvg_);
    // Keeps the rule that the block exists only while it holds a value that is not the default.
    if (rare.isDefault())
        rare_.reset();
    else
        rare_ = std::make_unique<RareValues>(std::move(rare));

    // Hooks from an earlier load are told that they are detached and destroyed before new ones are
    // created, so loading twice does not double the list.
    releaseHooksLocked();
    for (int n = 1; n <= kMaxHooks; ++n) {
        tools::Path path;
        {
            // The hooks section is locked just for reading one path, so this lock is not held
            // while the hook is created and reads its own sections from the store.
            config::ReadLockedStoreSection hooks(store, kHooksSection);
            path = config::getPathOr(hooks.get(), "ChannelHook" + std::to_string(n), tools::Path());
        }
        path.removeTrailingSlashes();
        // The first number without a path ends the list. With ChannelHook1 and ChannelHook3
        // present but no ChannelHook2, only the first is loaded.
        if (path.isEmpty()) break;
        const tools::FilePath hookFile(path);
        // A missing file skips this hook only; the next number is still tried. Without a channel,
        // as for the default settings, the problem is not recorded.
        if (!tools::fileExists(hookFile)) {
            if (channel_ != nullptr) errors.push_back({now(), istring(11648).format(hookFile.str()), std::string()});
            continue;
        }
        std::unique_ptr<ChannelHook> hook;
        try {
            hook = ChannelHook::create(hookFile);
            // The hook's own configuration and settings sit in sections with the same number as
            // its path key, so hook 2 reads ChannelHookConfig-2 and ChannelHookSettings-2. save
            // has to keep the three in step.
            hook->loadAttachment(hookFile, store, "ChannelHookConfig-" + std::to_string(n),
                                 "ChannelHookSettings-" + std::to_string(n));
        } catch (...) {
            // A hook whose attachment failed to load is destroyed here and never enters the list,
            // and it gets no event.
            hook.reset();
            if (channel_ != nullptr)
                errors.push_back(
                    {now(), istring(11649).format(hookFile.str()), exceptionText(std::current_exception())});
            continue;
        }
        // Raised only once the attachment is loaded, so the hook has its configuration by then.
        // Loading raises no attached event; that one belongs to setChannelHooks.
        raiseHookEventQuietly(*hook, channel_, HookEventKind::loaded);
        ownHooksLocked().push_back(std::move(hook));
    }
}

// Writes the values, then rebuilds the numbered hook sections from scratch. The object is only
// read, so a shared lock is enough, while the store section is locked for writing throughout.
void ChannelSettings::save(config::Store& store) const {
    config::WriteLockedStoreSection locked(store, kSection);
    config::StoreSection* s = locked.get();
    CThreadSafetyExSharedLock guard(&lock_);
    s->setBool("IsAutoUpdateEnabled", autoUpdateEnabled_);
    s->setInt("AutoUpdateInterval", autoUpdateInterval_);
    s->setInt64("SpecificUpdateTime", specificUpdateTime_);
    // A negative value means that nothing is forced for this channel. The key is removed instead,
    // so a later load takes the value from its base.
    if (forceUpdate_ >= 0)
        s->setInt("ForceUpdate", forceUpdate_);
    else
        s->deleteKey("ForceUpdate");
    s->setBool("AllowEmptyFeeds", allowEmptyFeeds_);
    s->setInt("AdditionalSgmlEntityDecoding", additionalSgmlEntityDecoding_);
    s->setInt("ArchiveTime", archiveTime_);
    s->setBool("ExcludeFromSearch", excludeFromSearch_);
    s->setBool("StrictItemUniqueness", strictItemUniqueness_);
    s->setBool("AutoSetStrictItemUniqueness", autoSetStrictItemUniqueness_);
    const RareValues& rare = this->rare();
    s->setVal("EncodingOverride", rare.encodingOverride);
    s->setBool("IsAutoDownloadEnabled", autoDownloadEnabled_);
    s->setBool("EnableOfflineFeedItems", enableOfflineFeedItems_);
    s->setULong("OfflineFeedItemDownloadFlags", offlineFeedItemDownloadFlags_);
    s->setInt("KeepOfflineFeedItemsInterval", keepOfflineFeedItemsInterval_);
    s->setBool("TrackRevisedItems", trackRevisedItems_);
    s->setNumberedValSet("ChannelFolder-", channelFolders_);
    s->setPath(config::kUserDataMacro, "ChannelSummaryTemplateFilename", rare.channelSummaryTemplateFilename);
    s->setBool("ShowCompactChannelSummary", showCompactChannelSummary_);
    s->setInt("ShowFeedItemsMode", showFeedItemsMode_);
    s->setInt("ShowFeedItemsWindow", showFeedItemsWindow_);
    s->setInt("FeedItemDescriptionFormat", feedItemDescriptionFormat_);
    s->setBool("EnableSafeFeedContent", enableSafeFeedContent_);
    s->setVal("HtmlStripperAdjustmentCmds", rare.htmlStripperAdjustmentCmds);
    s->setBool("AllowEmbeddedMultimedia", allowEmbeddedMultimedia_);
    s->setBool("AllowSVG", allowSvg_);

    // Removes the old hook sections before new ones are written. Otherwise, going from three hooks
    // to one would leave sections 2 and 3 behind. The walk ends at the first number whose
    // configuration section is missing or empty.
    for (int n = 1;; ++n) {
        const std::string configName = "ChannelHookConfig-" + std::to_string(n);
        config::StoreSection* hookConfig = store.findSection(configName);
        if (hookConfig == nullptr || hookConfig->isEmpty()) break;
        store.deleteSection(configName);
        store.deleteSection("ChannelHookSettings-" + std::to_string(n));
    }
    // The paths go as well, because load would otherwise keep finding the higher numbers of a
    // formerly longer list.
    store.deleteSection(kHooksSection);

    const ChannelHookList& held = hooksLocked();
    // load reads no number above kMaxHooks, so nothing beyond it is written.
    const size_t count = held.size() < static_cast<size_t>(kMaxHooks) ? held.size() : kMaxHooks;
    for (size_t i = 0; i < count; ++i) {
        // Numbers in the store start at 1 and have no gaps, as load stops at the first gap: the
        // hook at index 0 becomes ChannelHook1.
        const std::string number = std::to_string(i + 1);
        config::StoreSection* hooks = store.getSection(kHooksSection);
        hooks->setPath(config::kUserDataMacro, "ChannelHook" + number, held[i]->getHookFilename());
        held[i]->saveAttachment(store, "ChannelHookConfig-" + number, "ChannelHookSettings-" + number);
    }
}

void ChannelSettings::releaseChannelHooks() {
    CThreadSafetyExLock guard(&lock_);
    releaseHooksLocked();
}

// Tells each hook that it is detached and destroys it before turning to the next. A hook that
// throws is reported as a channel error, if there are services and a channel, and is destroyed all
// the same. The caller must hold the exclusive lock.
void ChannelSettings::releaseHooksLocked() {
    if (!hooks_) return;
    for (auto& hook : *hooks_) {
        try {
            raiseHookEvent(*hook, channel_, HookEventKind::detached);
        } catch (...) {
            IChannelServices* services = getChannelServices();
            if (services != nullptr && channel_ != nullptr)
                services->raiseChannelError(channel_, {now(), istring(11650).format(hook->getDisplayName(true)),
                                                       exceptionText(std::current_exception())});
        }
        // Must come after the event and the error text, since both still use the hook.
        hook.reset();
    }
    hooks_->clear();
}

// Replaces the list, where the new list may contain hooks this object already owns. With A and B
// held and B and C given, C hears loaded and attached, B hears nothing and lives on, and A hears
// detached and is destroyed by the final assignment. Hooks are matched by address.
void ChannelSettings::setChannelHooks(ChannelHookList hooks) {
    CThreadSafetyExLock guard(&lock_);
    auto contains = [](const ChannelHookList& list, const ChannelHook* hook) {
        for (const auto& entry : list)
            if (entry.get() == hook) return true;
        return false;
    };
    for (auto& hook : hooks)
        if (!contains(hooksLocked(), hook.get())) {
            raiseHookEventQuietly(*hook, channel_, HookEventKind::loaded);
            raiseHookEventQuietly(*hook, channel_, HookEventKind::attached);
        }
    // Avoids allocating a list just to store nothing. Past this line ownHooksLocked makes sure the
    // list exists, which the final assignment relies on.
    if (!hooks_ && hooks.empty()) return;
    for (auto& hook : ownHooksLocked()) {
        if (contains(hooks, hook.get())) {
            // Ownership moves to the new list; release ours so that it is
            // not destroyed twice.
            (void)hook.release();
            continue;
        }
        raiseHookEventQuietly(*hook, channel_, HookEventKind::detached);
    }
    *hooks_ = std::move(hooks);
}

// ---------------------------------------------------------------------------
// Accessors

bool ChannelSettings::RareValues::isDefault() const {
    // Decides whether the block may be freed. A field added to RareValues must be tested here, or
    // setRare could throw the block away while that field still holds a value.
    return encodingOverride.empty() && feedXmlParserOverride.empty() && baseUrlOverride.isEmpty() &&
           autoDownloadFileTypes.empty() && autoDownloadSaveDir.isEmpty() && !itemContentFilters &&
           channelSummaryTemplateFilename.isEmpty() && htmlStripperAdjustmentCmds.empty();
}

// The reference points into the block or to the shared defaults; a setter may free the block, so
// it must not be used after the lock is given up.
const ChannelSettings::RareValues& ChannelSettings::rare() const {
    // Never destroyed: a channel may still be read while statics go.
    static const RareValues* const defaults = new RareValues();
    return rare_ ? *rare_ : *defaults;
}

// Setting a value back to its default frees the block once all are.
template <class T>
void ChannelSettings::setRare(T RareValues::*member, T value) {
    // Allocated even if the value turns out to be the default; the test after the assignment then
    // frees it again.
    if (!rare_) rare_ = std::make_unique<RareValues>();
    (*rare_).*member = std::move(value);
    if (rare_->isDefault()) rare_.reset();
}

// Getters return copies made under the shared lock, so the caller can go on using the result while
// another thread changes the setting.
#define CHANNELS_GET(type, name, member)                \
    type ChannelSettings::name() const {                \
        CThreadSafetyExSharedLock guard(&lock_);        \
        return member;                                  \
    }
#define CHANNELS_SET(type, name, member)                \
    void ChannelSettings::name(type value) {            \
        CThreadSafetyExLock guard(&lock_);              \
        member = value;                                 \
    }
#define CHANNELS_GET_RARE(type, name, member)           \
    type ChannelSettings::name() const {                \
        CThreadSafetyExSharedLock guard(&lock_);        \
        return rare().member;                           \
    }
// The value is converted to the field's own type first, so that both arguments of setRare lead to
// the same template type.
#define CHANNELS_SET_RARE(type, name, member)           \
    void ChannelSettings::name(type value) {            \
        CThreadSafetyExLock guard(&lock_);              \
        setRare(&RareValues::member, decltype(RareValues::member)(value)); \
    }

// Settings whose getter has to resolve a marker or apply a minimum have only their setter in this
// list; those getters are written out further down.
CHANNELS_GET(bool, isAutoUpdateEnabled, autoUpdateEnabled_)
CHANNELS_SET(bool, setAutoUpdateEnabled, autoUpdateEnabled_)
CHANNELS_SET(int32_t, setAutoUpdateInterval, autoUpdateInterval_)
CHANNELS_GET(int32_t, getMinimumUpdateInterval, minimumUpdateInterval_)
CHANNELS_GET(int64_t, getSpecificUpdateTime, specificUpdateTime_)
CHANNELS_SET(int64_t, setSpecificUpdateTime, specificUpdateTime_)
CHANNELS_GET(bool, isErrorModeDisabled, disableErrorMode_)
CHANNELS_SET(bool, setErrorModeDisabled, disableErrorMode_)
CHANNELS_GET(int32_t, getForceUpdate, forceUpdate_)
CHANNELS_SET(int32_t, setForceUpdate, forceUpdate_)
CHANNELS_GET(int64_t, getPendingUpdateTime, pendingUpdateTime_)
CHANNELS_SET(int64_t, setPendingUpdateTime, pendingUpdateTime_)
CHANNELS_GET(bool, allowEmptyFeeds, allowEmptyFeeds_)
CHANNELS_SET(bool, setAllowEmptyFeeds, allowEmptyFeeds_)
CHANNELS_GET(int32_t, getAdditionalSgmlEntityDecoding, additionalSgmlEntityDecoding_)
CHANNELS_SET(int32_t, setAdditionalSgmlEntityDecoding, additionalSgmlEntityDecoding_)
CHANNELS_SET(int32_t, setArchiveTime, archiveTime_)
CHANNELS_GET(bool, isExcludedFromSearch, excludeFromSearch_)
CHANNELS_SET(bool, setExcludedFromSearch, excludeFromSearch_)
CHANNELS_GET(bool, getStrictItemUniqueness, strictItemUniqueness_)
CHANNELS_SET(bool, setStrictItemUniqueness, strictItemUniqueness_)
CHANNELS_GET(bool, getAutoSetStrictItemUniqueness, autoSetStrictItemUniqueness_)
CHANNELS_GET_RARE(std::string, getEncodingOverride, encodingOverride)
CHANNELS_SET_RARE(const std::string&, setEncodingOverride, encodingOverride)
CHANNELS_GET_RARE(std::string, getFeedXmlParserOverride, feedXmlParserOverride)
CHANNELS_SET_RARE(const std::string&, setFeedXmlParserOverride, feedXmlParserOverride)
CHANNELS_GET_RARE(net::Url, getBaseUrlOverride, baseUrlOverride)
CHANNELS_SET_RARE(const net::Url&, setBaseUrlOverride, baseUrlOverride)
CHANNELS_GET(bool, isAutoDownloadEnabled, autoDownloadEnabled_)
CHANNELS_SET(bool, setAutoDownloadEnabled, autoDownloadEnabled_)
CHANNELS_GET_RARE(std::vector<std::string>, getAutoDownloadFileTypes, autoDownloadFileTypes)
CHANNELS_SET_RARE(const std::vector<std::string>&, setAutoDownloadFileTypes, autoDownloadFileTypes)
CHANNELS_GET_RARE(tools::DirPath, getAutoDownloadSaveDir, autoDownloadSaveDir)
CHANNELS_SET_RARE(const tools::DirPath&, setAutoDownloadSaveDir, autoDownloadSaveDir)
CHANNELS_GET(int32_t, getAutoDownloadKeepForInterval, autoDownloadKeepForInterval_)
CHANNELS_SET(int32_t, setAutoDownloadKeepForInterval, autoDownloadKeepForInterval_)
CHANNELS_GET(bool, isOfflineFeedItemsEnabled, enableOfflineFeedItems_)
CHANNELS_SET(bool, setOfflineFeedItemsEnabled, enableOfflineFeedItems_)
CHANNELS_GET(uint32_t, getOfflineFeedItemDownloadFlags, offlineFeedItemDownloadFlags_)
CHANNELS_SET(uint32_t, setOfflineFeedItemDownloadFlags, offlineFeedItemDownloadFlags_)
CHANNELS_GET(int32_t, getKeepOfflineFeedItemsInterval, keepOfflineFeedItemsInterval_)
CHANNELS_SET(int32_t, setKeepOfflineFeedItemsInterval, keepOfflineFeedItemsInterval_)
CHANNELS_GET(bool, getTrackRevisedItems, trackRevisedItems_)
CHANNELS_SET(bool, setTrackRevisedItems, trackRevisedItems_)
CHANNELS_GET_RARE(std::shared_ptr<const rss::ItemContentFilters>, getItemContentFilters, itemContentFilters)
CHANNELS_SET_RARE(std::shared_ptr<const rss::ItemContentFilters>, setItemContentFilters, itemContentFilters)
CHANNELS_GET_RARE(tools::Path, getChannelSummaryTemplateFilename, channelSummaryTemplateFilename)
CHANNELS_GET(bool, getShowCompactChannelSummary, showCompactChannelSummary_)
CHANNELS_SET(int32_t, setShowFeedItemsMode, showFeedItemsMode_)
CHANNELS_SET(int32_t, setShowFeedItemsWindow, showFeedItemsWindow_)
CHANNELS_SET(int32_t, setFeedItemDescriptionFormat, feedItemDescriptionFormat_)
CHANNELS_GET(bool, isSafeFeedContentEnabled, enableSafeFeedContent_)
CHANNELS_SET(bool, setSafeFeedContentEnabled, enableSafeFeedContent_)
CHANNELS_GET_RARE(std::string, getHtmlStripperAdjustmentCmds, htmlStripperAdjustmentCmds)
CHANNELS_SET_RARE(const std::string&, setHtmlStripperAdjustmentCmds, htmlStripperAdjustmentCmds)
CHANNELS_GET(bool, allowEmbeddedMultimedia, allowEmbeddedMultimedia_)
CHANNELS_SET(bool, setAllowEmbeddedMultimedia, allowEmbeddedMultimedia_)
CHANNELS_GET(bool, allowSvg, allowSvg_)
CHANNELS_SET(bool, setAllowSvg, allowSvg_)
CHANNELS_SET(const std::set<std::string>&, setChannelFolders, channelFolders_)

#undef CHANNELS_GET
#undef CHANNELS_SET
#undef CHANNELS_GET_RARE
#undef CHANNELS_SET_RARE

int32_t ChannelSettings::getAutoUpdateInterval() const {
    {
        CThreadSafetyExSharedLock guard(&lock_);
        // The usual case needs only the shared lock, so readers do not hold each other up.
        if (autoUpdateInterval_ >= minimumUpdateInterval_) return autoUpdateInterval_;
    }
    // Raised under the exclusive lock taken afresh: upgrading a shared hold
    // would deadlock two readers that both found a low value.
    CThreadSafetyExLock guard(&lock_);
    // Tested again because another thread may have changed the value between the two locks. The
    // raised value is kept, not just returned: with a minimum of 60 and a stored 15, the caller
    // gets 60 and a later save writes 60.
    if (autoUpdateInterval_ < minimumUpdateInterval_) autoUpdateInterval_ = minimumUpdateInterval_;
    return autoUpdateInterval_;
}

void ChannelSettings::setStrictItemUniqueness() { setStrictItemUniqueness(true); }

// Clears only the note that strictness was set automatically; the strictness itself stays as it
// is.
void ChannelSettings::clearAutoSetStrictItemUniqueness() {
    CThreadSafetyExLock guard(&lock_);
    autoSetStrictItemUniqueness_ = false;
}

// With useDefault, -1 becomes the process-wide default, 28 unless changed. Without it the raw
// marker is returned, so a caller can tell an explicit 28 from an inherited one. Other values,
// including -2, come back unchanged in both cases.
int32_t ChannelSettings::getArchiveTime(bool useDefault) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return (useDefault && archiveTime_ == -1) ? getDefaultArchiveTime() : archiveTime_;
}

// Both settings are read under one lock, so the answer never mixes an old value of one with a new
// value of the other.
bool ChannelSettings::showRevisedItemsSeparately() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return trackRevisedItems_ && strictItemUniqueness_;
}

// Path and compact flag change under one hold of the lock, so a save or copy running at the same
// time sees them as a pair. An empty path puts the template back to its default and may free the
// rare block.
void ChannelSettings::setChannelSummaryTemplateFilename(const tools::Path& path, bool compact) {
    CThreadSafetyExLock guard(&lock_);
    setRare(&RareValues::channelSummaryTemplateFilename, path);
    showCompactChannelSummary_ = compact;
}

int32_t ChannelSettings::getShowFeedItemsMode(bool useDefault) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return useDefault ? resolveShowFeedItemsMode(showFeedItemsMode_) : showFeedItemsMode_;
}

int32_t ChannelSettings::getShowFeedItemsWindow(bool useDefault) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return useDefault ? resolveShowFeedItemsWindow(showFeedItemsWindow_) : showFeedItemsWindow_;
}

int32_t ChannelSettings::getFeedItemDescriptionFormat(bool useDefault) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return useDefault ? resolveFeedItemDescriptionFormat(feedItemDescriptionFormat_) : feedItemDescriptionFormat_;
}

// A plain membership test; unlike isInFolderOrRoot it gives the root folder's id no special
// meaning.
bool ChannelSettings::isInChannelFolder(const std::string& folderId) const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelFolders_.count(folderId) != 0;
}

bool ChannelSettings::isInFolderOrRoot(const std::string& folderId) const {
    CThreadSafetyExSharedLock guard(&lock_);
    // The root is not stored as a folder: a channel is in it exactly when it has no folder at all.
    // Adding a first folder therefore takes the channel out of the root, and removing the last one
    // puts it back.
    if (folderId == kRootFolderId) return channelFolders_.empty();
    return channelFolders_.count(folderId) != 0;
}

// Adding an id that is already present changes nothing, as the folders form a set.
void ChannelSettings::addChannelFolder(const std::string& folderId) {
    CThreadSafetyExLock guard(&lock_);
    channelFolders_.insert(folderId);
}

void ChannelSettings::removeChannelFolder(const std::string& folderId) {
    CThreadSafetyExLock guard(&lock_);
    channelFolders_.erase(folderId);
}

// Ids the channel is not in are ignored. The whole batch runs under one lock, so no reader sees it
// half done.
void ChannelSettings::removeChannelFolders(const std::set<std::string>& folderIds) {
    CThreadSafetyExLock guard(&lock_);
    for (const std::string& id : folderIds) channelFolders_.erase(id);
}

size_t ChannelSettings::getChannelFolderCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return channelFolders_.size();
}

// Only -1 is replaced; with the initial default a stored -1 gives 0, while 2 stays 2.
int32_t ChannelSettings::resolveShowFeedItemsMode(int32_t mode) {
    return mode == -1 ? defaultShowFeedItemsMode.load() : mode;
}
int32_t ChannelSettings::resolveShowFeedItemsWindow(int32_t window) {
    // The marker here is 0, not -1: a stored 0 gives 7 under the initial default, and 3 stays 3.
    return window == 0 ? defaultShowFeedItemsWindow.load() : window;
}
int32_t ChannelSettings::resolveFeedItemDescriptionFormat(int32_t format) {
    return format == -1 ? defaultFeedItemDescriptionFormat.load() : format;
}
int32_t ChannelSettings::getDefaultShowFeedItemsMode() { return defaultShowFeedItemsMode.load(); }
void ChannelSettings::setDefaultShowFeedItemsMode(int32_t mode) { defaultShowFeedItemsMode.store(mode); }
int32_t ChannelSettings::getDefaultShowFeedItemsWindow() { return defaultShowFeedItemsWindow.load(); }
void ChannelSettings::setDefaultShowFeedItemsWindow(int32_t window) { defaultShowFeedItemsWindow.store(window); }
int32_t ChannelSettings::getDefaultFeedItemDescriptionFormat() { return defaultFeedItemDescriptionFormat.load(); }
void ChannelSettings::setDefaultFeedItemDescriptionFormat(int32_t format) {
    defaultFeedItemDescriptionFormat.store(format);
}
int32_t ChannelSettings::getDefaultArchiveTime() { return defaultArchiveTime.load(); }
void ChannelSettings::setDefaultArchiveTime(int32_t days) { defaultArchiveTime.store(days); }

// ---------------------------------------------------------------------------

DefaultChannelSettings::DefaultChannelSettings() : settings_(nullptr) {}
DefaultChannelSettings::~DefaultChannelSettings() = default;

// The held settings have no channel, so load records no hook errors for them, and keys it cannot
// use keep their present values if this object is the installed default.
void DefaultChannelSettings::load(config::Store& store) {
    ChannelErrorInfoList ignored;  // the defaults drop hook problems
    settings_.load(store, ignored);
}

void DefaultChannelSettings::save(config::Store& store) const { settings_.save(store); }

// Returns null without general options, and also when they hold no default settings or an object
// of another type, since dynamic_cast gives null for both. The result points into the options'
// object, so the caller does not own it.
const ChannelSettings* getDefaultChannelSettings() {
    const shared::BasicOptions* options = getGeneralOptions();
    if (options == nullptr) return nullptr;
    const auto* holder = dynamic_cast<const DefaultChannelSettings*>(options->getDefaultChannelSettings());
    return holder != nullptr ? &holder->settings() : nullptr;
}

// True as soon as one id matches, so an empty set gives false. The root id in the set matches
// settings without any folder. The settings are locked anew for each id, not once for the whole
// walk.
bool isInAnyChannelFolder(const std::set<std::string>& folderIds, const ChannelSettings& settings) {
    for (const std::string& id : folderIds)
        if (settings.isInFolderOrRoot(id)) return true;
    return false;
}

}  // namespace channels
