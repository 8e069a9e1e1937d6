// Sync actions, the schema walk that makes them, and the disable directives.

#include "sync/syncActions.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "sync/istring.h"
#include "sync/loadSyncData.h"
#include "sync/syncData.h"
#include "xlog/messageLog.h"
#include "xpcre/compiledRe.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

namespace syncdata {

using internal::istring;

namespace {

// Fills the run number into a schema name: the first literal \d+ (three characters, hence the 3)
// gives way to n, so "XsltFilename-\d+" with 3 becomes "XsltFilename-3". A name without the marker
// comes back unchanged for every n, so a loop that counts up through this function must be given a
// name that has it, or it would test one name forever.
std::string numbered(const std::string& name, int n) {
    size_t at = name.find("\\d+");
    if (at == std::string::npos) return name;
    return name.substr(0, at) + std::to_string(n) + name.substr(at + 3);
}

// Looks for the same literal marker that numbered() replaces; the two must agree, since handleKeys
// chooses its counting loops by this answer.
bool isNumbered(const char* name) { return std::strstr(name, "\\d+") != nullptr; }

std::string storeName(const config::Store* store) { return store ? store->getDescription() : std::string(); }

// Decides where a numbered run of sections ends. With a probe key, a section counts when that key
// has a non-empty value; without one, it must hold at least one key or some block data, so a bare,
// empty section ends the run as a missing one does.
bool sectionExists(config::Store& store, const std::string& name, const char* probeKey) {
    if (probeKey) return !store.getVal(name, probeKey, false, "").empty();
    config::StoreSection* section = store.findSection(name);
    if (!section) return false;
    std::vector<std::string> keys;
    store.getKeyNames(name, keys);
    return !keys.empty() || !section->getBlockData().empty();
}

// Turns the key table of one section into actions. Nothing is changed here: the stores are read as
// they stand now, and the actions run later in the order they were added. The table ends at the
// entry whose name is null.
void handleKeys(config::Store& src, config::Store& dest, const std::string& section, const ConfigKeySpec* keys,
                ActionList& list) {
    for (const ConfigKeySpec* k = keys; k->name; ++k) {
        // The delete flag is tested first and so wins over the copy flag; a key with neither flag
        // gets no action.
        if (k->flags & kSyncKeyDelete) {
            list.add(std::make_unique<DeleteConfigFileKeyAction>(dest, section, k->name));
        } else if (k->flags & kSyncKeyCopy) {
            if (!isNumbered(k->name)) {
                // No look at the source is needed here: whether it holds the key is tested when
                // the action runs.
                list.add(std::make_unique<CopyConfigFileKeyAction>(src, dest, section, k->name));
                continue;
            }
            // A section the other machine's file does not hold says nothing
            // about its run of keys, as a key it lacks says nothing.
            if (!src.findSection(section)) continue;
            // A run counts from 1 and ends at the first empty or missing value, so values behind a
            // gap are not seen. The deletes must come before the copies, or they would remove what
            // was just copied. With three values here and two there, the list gets deletes for 1,
            // 2 and 3, then copies for 1 and 2; a present section with no such values clears the
            // run here.
            for (int n = 1; !dest.getVal(section, numbered(k->name, n), false, "").empty(); ++n)
                list.add(std::make_unique<DeleteConfigFileKeyAction>(dest, section, numbered(k->name, n)));
            for (int n = 1; !src.getVal(section, numbered(k->name, n), false, "").empty(); ++n)
                list.add(std::make_unique<CopyConfigFileKeyAction>(src, dest, section, numbered(k->name, n)));
        }
    }
}

void writeQuoted(std::ostream& out, const std::string& text) { out << '<' << text << '>'; }

}  // namespace

// ---- Action

std::string Action::dumpText() const {
    // Goes through the virtual dump, so the log shows the text of the concrete action.
    std::ostringstream out;
    dump(out);
    return out.str();
}

// The common way into an action: the disable directives are asked first, and a match reports the
// action to the visitor as skipped instead of running it. The work itself is in accept, so calling
// accept directly would pass the directives by. A list is an action too and takes the same path,
// as does each of its members.
void Action::execute(LoadSyncData& visitor, bool& stop, std::ostream& log) {
    if (visitor.isActionDisabled(*this)) {
        XLOG(internal::syncLoadGroup) << "Skipping disabled action: " << dumpText() << std::endl;
        visitor.onActionSkipped(*this);
        return;
    }
    XLOG(internal::syncLoadGroup) << "Executing action: " << dumpText() << std::endl;
    // The details are built only when both groups are on, because they are written through the
    // load group; for a channel they include its whole nested list.
    if (internal::syncLoadDetailGroup.enabled() && internal::syncLoadGroup.enabled()) {
        std::ostringstream details;
        dumpDetails(details, "  ");
        XLOG(internal::syncLoadGroup) << details.str();
    }
    accept(visitor, stop, log);
}

void Action::dumpDetails(std::ostream& out, const std::string& indent) const {
    out << indent << "ACTION: " << getTypeName() << '\n';
}

// ---- ActionList

ActionList::ActionList(const ActionList& other) : Action(other) {
    // The list owns its actions through unique pointers, so a copy needs a clone of each; the
    // order is kept, as it matters when deletes precede copies.
    for (const auto& action : other.actions_) actions_.push_back(action->clone());
}

void ActionList::dump(std::ostream& out) const {
    out << "ActionList (" << actions_.size() << ' ' << (actions_.size() == 1 ? "action" : "actions") << ')';
}

void ActionList::dumpDetails(std::ostream& out, const std::string& indent) const {
    out << indent << "ACTION LIST:" << '\n';
    // Each level adds two spaces, so nested lists show as a tree in the log.
    for (const auto& action : actions_) action->dumpDetails(out, indent + "  ");
}

void ActionList::accept(LoadSyncData& visitor, bool& stop, std::ostream& log) {
    for (const auto& action : actions_) {
        // Tested before each action, so the action that sets stop still finishes and the ones
        // after it do not start. The same flag is passed down by reference, which lets a nested
        // list stop the lists around it. What has already run is not undone here.
        if (stop) return;
        action->execute(visitor, stop, log);
    }
}

// ---- Key and section actions

bool CopyConfigFileKeyAction::matchesDisableCopyConfigFileKey(const DisableCopyConfigFileKeyAction& d) const {
    // The comparison belongs to the directive; the action only hands over its own section and key.
    // The other matchesDisable methods work in the same way, each with the directive kind that
    // fits its action.
    return d.matchesKey(section_, key_);
}
void CopyConfigFileKeyAction::dump(std::ostream& out) const {
    out << "CopyConfigFileKeyAction [" << section_ << "]:" << key_;
}
void CopyConfigFileKeyAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- SrcConfigStore = " << storeName(src_) << '\n'
        << indent << "- DestConfigStore = " << storeName(dest_) << '\n'
        << indent << "- Section/KeyName = [" << section_ << "]:" << key_ << '\n';
}
// True for a key that starts with one of the names below, in any letter case. Comparing the start
// rather than the whole name covers numbered keys, and also schema names that still carry their
// \d+ marker, which buildConfigFileActions passes in.
bool isCommandKey(const std::string& key) {
    // What names a program to run, or switches its run on: a report's
    // post-processing command, a user tool's or send-to entry's command,
    // and the kinds of downloaded file opened without a warning (a script
    // or a launcher among them runs at a click).
    static const char* const kPrefixes[] = {"RunPostGenerateExternalCommand", "PostGenerateExternalCommand_",
                                            "CommandTemplate", "SafeLaunchFileExtensions"};
    // A key shorter than the prefix yields a shorter piece and so does not match.
    for (const char* prefix : kPrefixes)
        if (misc::compareNoCase(key.substr(0, std::strlen(prefix)), prefix, -1) == 0) return true;
    return false;
}

bool isPathOrScriptKey(const std::string& key) {
    // Every synchronised key whose value names a file or folder: what the
    // program runs, loads, plays, serves or writes there.
    static const char* const kKeys[] = {
        // Channel files.
        "ScriptFilename", "SoapRequestFilename", "XsltFilename", "FeedTemplateFilename", "ChannelHook",
        // Channel files and the program's defaults for channels.
        "AutoDownloadSaveDir", "ChannelSummaryTemplateFilename", "NewItemSoundFile", "ItemImageFilename",
        // Program options.
        "DefaultAutoDownloadSaveDir", "HiddenFile", "ThemeDllPath", "DefaultErrorSoundFilename",
        "DefaultChannelSummaryTemplateFilename", "ChannelSummaryWatermarkFilename",
        "DefaultChannelReportTemplateFilename",
        // Channel reports.
        "TemplateFilename", "OutputFilename", "PostGenerateExternalCommand_WorkingDir"};
    // Worked on a copy, as the key itself is still needed to read and write the value.
    std::string name = key;
    // A numbered run ("XsltFilename-3", "ChannelHook2") is the key of its run.
    const size_t digits = name.find_last_not_of("0123456789");
    // Cuts trailing digits, then one dash before them: "XsltFilename-3" becomes "XsltFilename-"
    // and then "XsltFilename", while "ChannelHook2" becomes "ChannelHook". A dash not followed by
    // digits stays, and a name made of digits alone is left as it is.
    if (digits != std::string::npos && digits + 1 < name.size()) {
        name.resize(digits + 1);
        if (name.back() == '-') name.pop_back();
    }
    // Here the whole name must match, unlike the prefixes of isCommandKey. A new synchronised key
    // that holds a path has to be added to the list above, or its remote value is copied without
    // acceptRemotePath being asked.
    for (const char* k : kKeys)
        if (misc::compareNoCase(name, k, -1) == 0) return true;
    return false;
}

namespace {

// A store marks itself changed on every value it is given, even its own:
// values already there are not set again, so that a load that brings
// nothing new leaves every file as it was.
void setIfDifferent(config::Store& store, const std::string& section, const std::string& key,
                    const std::string& value) {
    // The value is skipped only when the key was found and its text is equal; a missing section or
    // key is still written, even with an empty value.
    std::string have;
    const config::StoreSection* s = store.findSection(section);
    if (s && s->getKeyVal(key, &have) && have == value) return;
    store.setVal(section, key, value);
}

// The section holds exactly the keys and values of the source's.
bool sameSection(config::Store& a, config::Store& b, const std::string& section) {
    const config::StoreSection* sa = a.findSection(section);
    const config::StoreSection* sb = b.findSection(section);
    // Absent on both sides counts as the same, absent on one side as different.
    if (!sa || !sb) return !sa && !sb;
    std::vector<std::string> subA, subB;
    sa->getSectionNames(subA, false);
    sb->getSectionNames(subB, false);
    // Subsections are not compared, so one on either side is taken as a difference, and the caller
    // then does the full copy.
    if (!subA.empty() || !subB.empty() || sa->getBlockData() != sb->getBlockData()) return false;
    std::vector<std::string> keys, others;
    a.getKeyNames(section, keys);
    b.getKeyNames(section, others);
    // Equal counts together with every key of one side found in the other with the same value mean
    // the same set; the order of the keys plays no part.
    if (keys.size() != others.size()) return false;
    for (const std::string& key : keys) {
        std::string va, vb;
        if (!sa->getKeyVal(key, &va) || !sb->getKeyVal(key, &vb) || va != vb) return false;
    }
    return true;
}

}  // namespace

void CopyConfigFileKeyAction::accept(LoadSyncData& visitor, bool&, std::ostream&) {
    // A key the other machine's file does not hold says nothing about its
    // value: a cut-down or older file must not empty the setting here.
    std::string value;
    const config::StoreSection* remote = src_->findSection(section_);
    if (!remote || !remote->getKeyVal(key_, &value)) return;
    // The visitor has the last word on a path: when it refuses, the method ends before any write
    // and this side's value stays.
    if (isPathOrScriptKey(key_) && !visitor.acceptRemotePath(section_, key_, value)) return;
    // A command is never written from here, whatever its value; the visitor is told of it, with
    // the store and key it was meant for.
    if (isCommandKey(key_)) {
        visitor.refuseRemoteCommand(*dest_, section_, key_, value);
        return;
    }
    setIfDifferent(*dest_, section_, key_, value);
}

bool DeleteConfigFileKeyAction::matchesDisableDeleteConfigFileKey(const DisableDeleteConfigFileKeyAction& d) const {
    return d.matchesKey(section_, key_);
}
void DeleteConfigFileKeyAction::dump(std::ostream& out) const {
    out << "DeleteConfigFileKeyAction: [" << section_ << "]:" << key_;
}
void DeleteConfigFileKeyAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- ConfigStore = " << storeName(store_) << '\n'
        << indent << "- Section/KeyName = [" << section_ << "]:" << key_ << '\n';
}
// Deletes without looking at the source; whether the key should go was settled when the action was
// made.
void DeleteConfigFileKeyAction::accept(LoadSyncData&, bool&, std::ostream&) { store_->deleteKey(section_, key_); }

bool CopyConfigFileSectionAction::matchesDisableCopyConfigFileSection(
    const DisableCopyConfigFileSectionAction& d) const {
    return d.matchesSection(section_);
}
void CopyConfigFileSectionAction::dump(std::ostream& out) const {
    out << "CopyConfigFileSectionAction: [" << section_ << "]";
    if (isRe_) out << "(re)";
}
void CopyConfigFileSectionAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- SrcConfigStore = " << storeName(src_) << '\n'
        << indent << "- DestConfigStore = " << storeName(dest_) << '\n'
        << indent << "- SectionName = " << section_ << '\n'
        << indent << "- IsReSectionName = " << (isRe_ ? 1 : 0) << '\n'
        << indent << "- MergeKeys = " << (mergeKeys_ ? 1 : 0) << '\n';
}
// Copies one section, or with isRe_ the source's sections whose names match, into the destination.
// Names are taken from the source alone, so a matching section that exists only here is not
// touched. Without mergeKeys_ the section is replaced; with it, keys that only this side has stay.
// From A=1, C=3 here and A=2, B=5 there, a replacement leaves A=2, B=5 and a merge leaves A=2,
// B=5, C=3.
void CopyConfigFileSectionAction::accept(LoadSyncData& visitor, bool&, std::ostream&) {
    std::vector<std::string> names;
    if (isRe_) {
        const xpcre::CompiledRe* re = xpcre::getCompiledRe(section_, xpcre::Caseless);
        std::vector<std::string> all;
        src_->getSectionNames(all, true);
        for (const std::string& name : all)
            if (re->match(name)) names.push_back(name);
    } else {
        names.push_back(section_);
    }
    for (const std::string& name : names) {
        // Absent from the other machine's file: nothing is known of it (a
        // cut-down or damaged file must not empty the setting here).
        if (!src_->findSection(name)) continue;
        // Besides saving work, this keeps an equal section from being deleted and written again,
        // which would mark the store as changed. A merge needs no such test, since setIfDifferent
        // makes it value by value.
        if (!mergeKeys_ && sameSection(*src_, *dest_, name)) continue;
        std::vector<std::string> keys;
        if (src_->findSection(name)) src_->getKeyNames(name, keys);
        // A path the load does not accept keeps this side's value.
        std::vector<std::pair<std::string, std::string>> values;
        // The values are gathered in full before the destination is touched: the local ones that
        // stand in for refused values must be read before deleteSection removes them.
        for (const std::string& key : keys) {
            std::string value = src_->getVal(name, key, false, "");
            if (isCommandKey(key)) visitor.refuseRemoteCommand(*dest_, name, key, value);
            if (isCommandKey(key) || (isPathOrScriptKey(key) && !visitor.acceptRemotePath(name, key, value))) {
                // For a command or a refused path the local value overwrites the remote one in
                // value, and is then written back like the others. If this side lacks the key, it
                // is left out altogether.
                const config::StoreSection* local = dest_->findSection(name);
                if (!local || !local->getKeyVal(key, &value)) continue;
            }
            values.emplace_back(key, std::move(value));
        }
        // Must come after the gathering loop and before the writes; afterwards the section is
        // gone, so each gathered value is set anew.
        if (!mergeKeys_) dest_->deleteSection(name);
        for (const auto& [key, value] : values) setIfDifferent(*dest_, name, key, value);
    }
}

bool DeleteConfigFileSectionAction::matchesDisableDeleteConfigFileSection(
    const DisableDeleteConfigFileSectionAction& d) const {
    return d.matchesSection(section_);
}
void DeleteConfigFileSectionAction::dump(std::ostream& out) const {
    out << "DeleteConfigFileSectionAction: [" << section_ << "]";
}
void DeleteConfigFileSectionAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- ConfigStore = " << storeName(store_) << '\n'
        << indent << "- SectionName = " << section_ << '\n';
    if (!preserveKeys_.empty()) {
        out << indent << "- Preserve keys:" << '\n';
        for (const std::string& key : preserveKeys_) out << indent << "  - " << key << '\n';
    }
}
// Removes the section but carries the non-empty values of the preserved keys across the removal,
// which leaves a section holding just those. With nothing to preserve the section disappears.
void DeleteConfigFileSectionAction::accept(LoadSyncData&, bool&, std::ostream&) {
    std::vector<std::pair<std::string, std::string>> kept;
    // Read first, since the values cannot be had once the section is deleted. An empty value is
    // not kept, so a preserved key without content goes with the section.
    if (!preserveKeys_.empty() && store_->findSection(section_))
        for (const std::string& key : preserveKeys_) {
            std::string value = store_->getVal(section_, key, false, "");
            if (!value.empty()) kept.emplace_back(key, value);
        }
    if (!store_->findSection(section_)) return;
    {
        // Only the preserved keys left: deleting and restoring them would
        // change nothing.
        std::vector<std::string> keys;
        store_->getKeyNames(section_, keys);
        const config::StoreSection* s = store_->findSection(section_);
        std::vector<std::string> subsections;
        s->getSectionNames(subsections, false);
        // As many keys as kept values, no subsections and no block data: for a section that holds
        // just a preserved K=v the counts are 1 and 1, and nothing is done. One more key makes it
        // 2 against 1, and the section is deleted and K set again.
        bool onlyKept = keys.size() == kept.size() && subsections.empty() && s->getBlockData().empty();
        for (const auto& [key, value] : kept) {
            std::string have;
            onlyKept = onlyKept && s->getKeyVal(key, &have) && have == value;
        }
        if (onlyKept) return;
    }
    store_->deleteSection(section_);
    if (kept.empty()) return;
    config::ScopedDeferSave defer(*store_);
    for (const auto& [key, value] : kept) store_->setVal(section_, key, value);
}

// ---- Whole-file and channel actions

void SyncGlobalOptionsAction::dump(std::ostream& out) const { out << "SyncGlobalOptionsAction"; }
void SyncGlobalOptionsAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- LocalChannelConfigStore = " << storeName(dest_) << '\n'
        << indent << "- RemoteChannelConfigStore = " << storeName(src_) << '\n';
    list_.dumpDetails(out, indent + "  ");
}
void SyncGlobalOptionsAction::accept(LoadSyncData& visitor, bool& stop, std::ostream& log) {
    // The nested list is not run here: the visitor receives the whole action and decides what
    // happens around it. Channel actions are handed over in the same way.
    visitor.executeSyncGlobalOptionsAction(*this, stop, log);
}

// Reads rows laid end to end: an id ended by a zero byte, a fingerprint ended by a zero byte, then
// eight bytes of time, lowest byte first. The strings are copied, so the record need not outlive
// the constructor. An empty record gives no rows.
LoadItemHistoryAction::LoadItemHistoryAction(archive::DatabaseConn* archive, const std::vector<uint8_t>& record)
    : archive_(archive) {
    const char* p = reinterpret_cast<const char*>(record.data());
    const char* end = p + record.size();
    while (p < end) {
        const char* z1 = static_cast<const char*>(std::memchr(p, 0, end - p));
        if (!z1) break;
        const char* z2 = static_cast<const char*>(std::memchr(z1 + 1, 0, end - z1 - 1));
        // Both terminators and the full eight bytes must lie within the record before a row is
        // read. A cut-off tail ends the parse; the rows before it are kept.
        if (!z2 || end - (z2 + 1) < 8) break;
        archive::DatabaseConn::ItemHistorySyncRecord row;
        row.secondaryItemId.assign(p, z1);
        row.itemFingerprint.assign(z1 + 1, z2);
        uint64_t t = 0;
        // Runs from the last byte down, so that the first ends up lowest: 2C 01 followed by six
        // zero bytes gives 0x012C, which is 300. The cast to unsigned keeps bytes of 0x80 and
        // above from being sign-extended into the higher bits.
        for (int i = 7; i >= 0; --i) t = t << 8 | static_cast<uint8_t>(z2[1 + i]);
        row.timeCreated = static_cast<int64_t>(t);
        rows_.push_back(std::move(row));
        // Past the second terminator and the eight time bytes, 1 + 8. With "ab" and "cd" as
        // strings the row takes 14 bytes: z2 is at offset 5 and the next row starts at 14.
        p = z2 + 9;
    }
}
void LoadItemHistoryAction::dump(std::ostream& out) const { out << "LoadItemHistoryAction"; }
void LoadItemHistoryAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- Item history rows:" << '\n';
    for (const auto& row : rows_)
        out << indent << "  - secondaryItemId=" << row.secondaryItemId << " ; itemFingerprint=" << row.itemFingerprint
            << " ; timeCreated=" << row.timeCreated << '\n';
}
void LoadItemHistoryAction::accept(LoadSyncData& visitor, bool&, std::ostream&) {
    // Without an archive the rows are parsed and can be dumped, but nothing is imported.
    if (archive_) visitor.importItemHistory(*this);
}

bool SyncChannelAction::matchesDisableSyncChannel(const DisableSyncChannelAction& d) const {
    return d.matchesUrl(url_);
}
void SyncChannelAction::dump(std::ostream& out) const {
    out << "SyncChannelAction ";
    writeQuoted(out, url_);
}
void SyncChannelAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- ChannelUrl = ";
    writeQuoted(out, url_);
    out << '\n'
        << indent << "- RemoteChannelConfigStore = " << storeName(src_) << '\n'
        << indent << "- LocalChannelConfigStore = " << storeName(dest_) << '\n';
    list_.dumpDetails(out, indent + "  ");
}
void SyncChannelAction::accept(LoadSyncData& visitor, bool& stop, std::ostream& log) {
    visitor.executeSyncChannelAction(*this, stop, log);
}

// Builds the list for a new channel and runs it at once, against the store the caller passes as
// local. It uses the channel schema and the ordinary actions, so the path and command checks and
// the disable directives apply to a new channel too.
void CreateChannelAction::applyRemoteConfig(LoadSyncData& visitor, config::Store& local, bool& stop,
                                            std::ostream& log) {
    ActionList list;
    buildConfigFileActions(*remote_, local, channelFileSyncSpec, list);
    list.execute(visitor, stop, log);
}
bool CreateChannelAction::matchesDisableCreateChannel(const DisableCreateChannelAction& d) const {
    return d.matchesUrl(url_);
}
void CreateChannelAction::dump(std::ostream& out) const {
    out << "CreateChannelAction ";
    writeQuoted(out, url_);
}
void CreateChannelAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- ChannelUrl = ";
    writeQuoted(out, url_);
    out << '\n' << indent << "- RemoteChannelConfigStore = " << storeName(remote_) << '\n';
}
void CreateChannelAction::accept(LoadSyncData& visitor, bool& stop, std::ostream& log) {
    // Cleared first, so that the path from an earlier run cannot be taken for the result of this
    // one.
    newPath_.clear();
    visitor.createChannel(*this, newPath_, stop, log);
}

void DeleteChannelAction::dump(std::ostream& out) const { out << "DeleteChannelAction " << guid_; }
void DeleteChannelAction::dumpDetails(std::ostream& out, const std::string& indent) const {
    Action::dumpDetails(out, indent);
    out << indent << "- ChannelGuid = " << guid_ << '\n'
        << indent << "- LocalChannelConfigFile = " << localFile_ << '\n';
}
void DeleteChannelAction::accept(LoadSyncData& visitor, bool& stop, std::ostream& log) {
    visitor.deleteChannel(*this, stop, log);
}

// ---- The schema walk

void buildConfigFileActions(config::Store& src, config::Store& dest, const ConfigSectionSpec* table, ActionList& list) {
    for (const ConfigSectionSpec* row = table; row->name; ++row) {
        if (!(row->flags & kSyncSection)) continue;
        // A negative first number marks a single section: without a key table it is copied whole,
        // otherwise key by key. Zero or more starts a numbered run, and the name of such a row
        // must hold the \d+ marker, or the counting loops below would not end.
        if (row->firstNumber < 0) {
            if (!row->keys)
                list.add(std::make_unique<CopyConfigFileSectionAction>(src, dest, row->name,
                                                                       (row->flags & kSyncSectionPattern) != 0, false));
            else
                handleKeys(src, dest, row->name, row->keys, list);
            continue;
        }
        // A run the file holds none of is left as it is here, as a single
        // section the file lacks.
        if (!sectionExists(src, numbered(row->name, row->firstNumber), row->probeKey)) continue;
        // Collects the keys that the deletes below must carry over: those flagged to be preserved,
        // and commands that would otherwise be copied, because the copy refuses them and could not
        // bring them back.
        std::vector<std::string> preserve;
        // A command stays this machine's own, in the section that held it.
        if (row->keys)
            for (const ConfigKeySpec* k = row->keys; k->name; ++k)
                if ((k->flags & kSyncKeyPreserve) || ((k->flags & kSyncKeyCopy) && isCommandKey(k->name)))
                    preserve.push_back(k->name);
        // The old run is cleared before the new one is copied, so that keys the source lacks do
        // not linger in sections with the same number. With three sections here and two there,
        // three deletes are listed, then the copies for the first two. Each loop ends at the first
        // number for which sectionExists says no.
        for (int n = row->firstNumber; sectionExists(dest, numbered(row->name, n), row->probeKey); ++n)
            list.add(std::make_unique<DeleteConfigFileSectionAction>(dest, numbered(row->name, n), preserve));
        for (int n = row->firstNumber; sectionExists(src, numbered(row->name, n), row->probeKey); ++n) {
            if (row->keys)
                handleKeys(src, dest, numbered(row->name, n), row->keys, list);
            else
                list.add(
                    std::make_unique<CopyConfigFileSectionAction>(src, dest, numbered(row->name, n), false, false));
        }
    }
}

// ---- Disable directives

std::string DisableAction::dumpText() const {
    std::ostringstream out;
    dump(out);
    return out.str();
}

// Matches without regard to case. With the pattern "a|b" the texts "a" and "b" match and "ax" does
// not; without the group, "^a|b$" would accept "ax" through its first half.
bool matchesPattern(const std::string& pattern, const std::string& text) {
    // The group keeps an alternation inside the anchors, so that the whole
    // text must match whatever the pattern holds.
    return xpcre::getCompiledRe("^(?:" + pattern + ")$", xpcre::Caseless)
        ->match(text.c_str(), int(text.size()), nullptr);
}

namespace internal {

// Folds ASCII letters only; other bytes must be equal as they are. The length test comes first, so
// the index is valid in both strings.
bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (misc::asciiLower(a[i]) != misc::asciiLower(b[i])) return false;
    return true;
}

// Strips both ends and leaves white space inside alone: " a b " gives "a b". Text of nothing but
// white space gives an empty string.
std::string trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

}  // namespace internal

using internal::equalNoCase;
using internal::trimmed;

void ChannelDisableAction::parse(const std::string& text) { pattern_ = trimmed(text); }

void DisableCreateChannelAction::dump(std::ostream& out) const {
    out << "DisableCreateChannelAction ";
    writeQuoted(out, pattern_);
}
void DisableSyncChannelAction::dump(std::ostream& out) const {
    out << "DisableSyncChannelAction ";
    writeQuoted(out, pattern_);
}

// Reads "[section]" or "[section]:key" and throws when the form does not fit the directive: a
// missing or empty section, a key that is wanted but not there, or one given where none belongs.
// The members may already be set when it throws, so the object must then be dropped, as
// parseDisableDirectives does.
void ConfigDisableAction::parse(const std::string& text) {
    size_t i = 0;
    auto skipWhite = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipWhite();
    if (i >= text.size() || text[i] != '[') throw Exception(istring(13003));
    ++i;
    skipWhite();
    // The first closing bracket ends the section, so its text cannot contain one. White space
    // before the name is skipped, but white space before the bracket stays part of it.
    size_t close = text.find(']', i);
    section_ = text.substr(i, close == std::string::npos ? std::string::npos : close - i);
    if (section_.empty()) throw Exception(istring(13003));
    i = close == std::string::npos ? text.size() : close + 1;
    skipWhite();
    key_.clear();
    bool hasKey = false;
    if (i < text.size() && text[i] == ':') {
        ++i;
        skipWhite();
        // The key is the rest of the text, further colons and trailing spaces included; just one
        // carriage return is taken off. "[A]:" with nothing after it counts as having no key.
        key_ = text.substr(i);
        if (!key_.empty() && key_.back() == '\r') key_.pop_back();
        hasKey = !key_.empty();
    }
    if (wantsKey_ && !hasKey) throw Exception(istring(13004));
    if (!wantsKey_ && hasKey) throw Exception(istring(13005));
}

void ConfigDisableAction::dumpWith(std::ostream& out, const char* name) const {
    out << name << " [" << section_ << "]";
    if (wantsKey_) out << ":" << key_;
}

// Reads one directive per line and appends the good ones to list in their order; what list held
// before stays. A bad line writes one message to errors, adds one to the count returned and does
// not keep the later lines from being read.
int parseDisableDirectives(std::istream& text, std::ostream& errors, DisableActionList& list) {
    int faults = 0;
    std::string line;
    while (std::getline(text, line)) {
        size_t b = line.find_first_not_of(" \t\r");
        // Blank lines are skipped without a fault. Past this point the line has at least one
        // character, which the test of line[0] relies on.
        if (b == std::string::npos) continue;
        line.erase(0, b);
        if (line[0] == '#' || line[0] == '\'' || line.compare(0, 2, "//") == 0) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Split at the first colon, so the later ones stay in the argument: a channel address
        // keeps the colon after its scheme, and a key directive the one between section and key.
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            errors << istring(13030).format(line) << '\n';
            ++faults;
            continue;
        }
        // Not trimmed on the right, so the colon must follow the name directly; with a space
        // between them the kind is reported as unknown. Letter case does not matter.
        std::string kind = line.substr(0, colon);
        std::unique_ptr<DisableAction> directive;
        auto is = [&](const char* name) { return equalNoCase(kind, name); };
        if (is("DisableCreateChannelAction"))
            directive = std::make_unique<DisableCreateChannelAction>();
        else if (is("DisableSyncChannelAction"))
            directive = std::make_unique<DisableSyncChannelAction>();
        else if (is("DisableCopyConfigFileKeyAction"))
            directive = std::make_unique<DisableCopyConfigFileKeyAction>();
        else if (is("DisableDeleteConfigFileKeyAction"))
            directive = std::make_unique<DisableDeleteConfigFileKeyAction>();
        else if (is("DisableCopyConfigFileSectionAction"))
            directive = std::make_unique<DisableCopyConfigFileSectionAction>();
        else if (is("DisableDeleteConfigFileSectionAction"))
            directive = std::make_unique<DisableDeleteConfigFileSectionAction>();
        if (!directive) {
            errors << istring(13031).format(kind) << '\n';
            ++faults;
            continue;
        }
        try {
            // The directive joins the list only after a successful parse; when parse throws, the
            // unique pointer frees it on the next round.
            directive->parse(line.substr(colon + 1));
        } catch (const std::exception& e) {
            errors << istring(13030).format(e.what()) << '\n';
            ++faults;
            continue;
        }
        list.push_back(std::move(directive));
    }
    return faults;
}

}  // namespace syncdata
