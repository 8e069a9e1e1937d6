#pragma once
// Sync actions: small commands that each change one thing during a load
// (copy a key, replace a section, synchronise a channel file, create or
// delete a channel, import the item history). They can be dumped instead
// of run, and every one is first tested against the user's disable
// directives, which each match only actions of their own kind.

#include "archive/databaseConn.h"
#include "sync/syncSchema.h"

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace syncdata {

class LoadSyncData;
class DisableCreateChannelAction;
class DisableSyncChannelAction;
class DisableCopyConfigFileKeyAction;
class DisableDeleteConfigFileKeyAction;
class DisableCopyConfigFileSectionAction;
class DisableDeleteConfigFileSectionAction;

class Action {
public:
    virtual ~Action() = default;
    // Skips the action when a directive disables it, else accepts it.
    virtual void execute(LoadSyncData& visitor, bool& stop, std::ostream& log);
    virtual bool matchesDisableDeleteConfigFileSection(const DisableDeleteConfigFileSectionAction&) const {
        return false;
    }
    virtual bool matchesDisableCopyConfigFileSection(const DisableCopyConfigFileSectionAction&) const { return false; }
    virtual bool matchesDisableDeleteConfigFileKey(const DisableDeleteConfigFileKeyAction&) const { return false; }
    virtual bool matchesDisableCopyConfigFileKey(const DisableCopyConfigFileKeyAction&) const { return false; }
    virtual bool matchesDisableSyncChannel(const DisableSyncChannelAction&) const { return false; }
    virtual bool matchesDisableCreateChannel(const DisableCreateChannelAction&) const { return false; }
    virtual std::string getTypeName() const = 0;
    virtual std::unique_ptr<Action> clone() const = 0;
    virtual void dump(std::ostream& out) const = 0;
    virtual void dumpDetails(std::ostream& out, const std::string& indent) const;
    virtual void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) = 0;

    std::string dumpText() const;
};

class ActionList : public Action {
public:
    ActionList() = default;
    ActionList(const ActionList& other);
    ActionList& operator=(const ActionList&) = delete;
    void add(std::unique_ptr<Action> action) { actions_.push_back(std::move(action)); }
    const std::vector<std::unique_ptr<Action>>& actions() const { return actions_; }
    size_t size() const { return actions_.size(); }

    void execute(LoadSyncData& visitor, bool& stop, std::ostream& log) override { accept(visitor, stop, log); }
    std::string getTypeName() const override { return "ActionList"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<ActionList>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    std::vector<std::unique_ptr<Action>> actions_;
};

class CopyConfigFileKeyAction : public Action {
public:
    CopyConfigFileKeyAction(config::Store& src, config::Store& dest, std::string section, std::string key)
        : src_(&src), dest_(&dest), section_(std::move(section)), key_(std::move(key)) {}
    const std::string& section() const { return section_; }
    const std::string& key() const { return key_; }
    bool matchesDisableCopyConfigFileKey(const DisableCopyConfigFileKeyAction& d) const override;
    std::string getTypeName() const override { return "CopyConfigFileKeyAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<CopyConfigFileKeyAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    config::Store* src_;
    config::Store* dest_;
    std::string section_, key_;
};

// Keys whose value names a file or folder (a script, a hook library, a
// style sheet, a template, a request or sound file, a report's output, a
// download folder...): a value from another machine is applied only when
// the load accepts it (LoadSyncData::acceptRemotePath), whether it comes
// as a key or inside a section copied whole.
bool isPathOrScriptKey(const std::string& key);
// Whether a synchronised key chooses a command that the program runs.
bool isCommandKey(const std::string& key);

class DeleteConfigFileKeyAction : public Action {
public:
    DeleteConfigFileKeyAction(config::Store& store, std::string section, std::string key)
        : store_(&store), section_(std::move(section)), key_(std::move(key)) {}
    const std::string& section() const { return section_; }
    const std::string& key() const { return key_; }
    bool matchesDisableDeleteConfigFileKey(const DisableDeleteConfigFileKeyAction& d) const override;
    std::string getTypeName() const override { return "DeleteConfigFileKeyAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<DeleteConfigFileKeyAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    config::Store* store_;
    std::string section_, key_;
};

class CopyConfigFileSectionAction : public Action {
public:
    CopyConfigFileSectionAction(config::Store& src, config::Store& dest, std::string section, bool isReSectionName,
                                bool mergeKeys)
        : src_(&src), dest_(&dest), section_(std::move(section)), isRe_(isReSectionName), mergeKeys_(mergeKeys) {}
    const std::string& section() const { return section_; }
    bool matchesDisableCopyConfigFileSection(const DisableCopyConfigFileSectionAction& d) const override;
    std::string getTypeName() const override { return "CopyConfigFileSectionAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<CopyConfigFileSectionAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    config::Store* src_;
    config::Store* dest_;
    std::string section_;
    bool isRe_, mergeKeys_;
};

class DeleteConfigFileSectionAction : public Action {
public:
    DeleteConfigFileSectionAction(config::Store& store, std::string section, std::vector<std::string> preserveKeys)
        : store_(&store), section_(std::move(section)), preserveKeys_(std::move(preserveKeys)) {}
    const std::string& section() const { return section_; }
    bool matchesDisableDeleteConfigFileSection(const DisableDeleteConfigFileSectionAction& d) const override;
    std::string getTypeName() const override { return "DeleteConfigFileSectionAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<DeleteConfigFileSectionAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    config::Store* store_;
    std::string section_;
    std::vector<std::string> preserveKeys_;
};

// The options file as a whole: its list runs under one deferred save.
class SyncGlobalOptionsAction : public Action {
public:
    SyncGlobalOptionsAction(config::Store& dest, config::Store& src) : dest_(&dest), src_(&src) {}
    config::Store& destination() const { return *dest_; }
    ActionList& list() { return list_; }
    std::string getTypeName() const override { return "SyncGlobalOptionsAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<SyncGlobalOptionsAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    config::Store* dest_;
    config::Store* src_;
    ActionList list_;
};

using ItemHistoryRows = std::vector<archive::DatabaseConn::ItemHistorySyncRecord>;

class LoadItemHistoryAction : public Action {
public:
    // Rows are read from the record's bytes; a row cut short ends them.
    LoadItemHistoryAction(archive::DatabaseConn* archive, const std::vector<uint8_t>& record);
    const ItemHistoryRows& rows() const { return rows_; }
    std::string getTypeName() const override { return "LoadItemHistoryAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<LoadItemHistoryAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    archive::DatabaseConn* archive_;
    ItemHistoryRows rows_;
};

class SyncChannelAction : public Action {
public:
    SyncChannelAction(std::string url, config::Store& src, config::Store& dest)
        : url_(std::move(url)), src_(&src), dest_(&dest) {}
    const std::string& url() const { return url_; }
    config::Store& destination() const { return *dest_; }
    ActionList& list() { return list_; }
    bool matchesDisableSyncChannel(const DisableSyncChannelAction& d) const override;
    std::string getTypeName() const override { return "SyncChannelAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<SyncChannelAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    std::string url_;
    config::Store* src_;
    config::Store* dest_;
    ActionList list_;
};

class CreateChannelAction : public Action {
public:
    CreateChannelAction(std::string url, config::Store& remote) : url_(std::move(url)), remote_(&remote) {}
    const std::string& url() const { return url_; }
    config::Store& remoteStore() const { return *remote_; }
    const std::string& newChannelFilePath() const { return newPath_; }
    // Copies the synchronised parts of the remote channel file into a new
    // local one.
    void applyRemoteConfig(LoadSyncData& visitor, config::Store& local, bool& stop, std::ostream& log);
    bool matchesDisableCreateChannel(const DisableCreateChannelAction& d) const override;
    std::string getTypeName() const override { return "CreateChannelAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<CreateChannelAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    std::string url_;
    config::Store* remote_;
    std::string newPath_;
};

class DeleteChannelAction : public Action {
public:
    DeleteChannelAction(std::string guid, std::string localFile)
        : guid_(std::move(guid)), localFile_(std::move(localFile)) {}
    const std::string& guid() const { return guid_; }
    const std::string& localFile() const { return localFile_; }
    std::string getTypeName() const override { return "DeleteChannelAction"; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<DeleteChannelAction>(*this); }
    void dump(std::ostream& out) const override;
    void dumpDetails(std::ostream& out, const std::string& indent) const override;
    void accept(LoadSyncData& visitor, bool& stop, std::ostream& log) override;

private:
    std::string guid_, localFile_;
};

// Appends the copy and delete actions the table calls for.
void buildConfigFileActions(config::Store& src, config::Store& dest, const ConfigSectionSpec* table, ActionList& list);

// ---- Disable directives

class DisableAction {
public:
    virtual ~DisableAction() = default;
    virtual bool matches(const Action& action) const = 0;
    // The text after the directive's colon; throws RuntimeError when bad.
    virtual void parse(const std::string& text) = 0;
    virtual void dump(std::ostream& out) const = 0;
    std::string dumpText() const;
};

// Whole-text, case-less match of a directive pattern.
bool matchesPattern(const std::string& pattern, const std::string& text);

class ChannelDisableAction : public DisableAction {
public:
    void parse(const std::string& text) override;
    const std::string& urlPattern() const { return pattern_; }
    bool matchesUrl(const std::string& url) const { return matchesPattern(pattern_, url); }

protected:
    std::string pattern_;
};

class DisableCreateChannelAction : public ChannelDisableAction {
public:
    bool matches(const Action& a) const override { return a.matchesDisableCreateChannel(*this); }
    void dump(std::ostream& out) const override;
};

class DisableSyncChannelAction : public ChannelDisableAction {
public:
    bool matches(const Action& a) const override { return a.matchesDisableSyncChannel(*this); }
    void dump(std::ostream& out) const override;
};

class ConfigDisableAction : public DisableAction {
public:
    explicit ConfigDisableAction(bool wantsKey) : wantsKey_(wantsKey) {}
    void parse(const std::string& text) override;
    const std::string& sectionPattern() const { return section_; }
    const std::string& keyPattern() const { return key_; }
    bool matchesKey(const std::string& section, const std::string& key) const {
        return matchesPattern(key_, key) && matchesPattern(section_, section);
    }
    bool matchesSection(const std::string& section) const { return matchesPattern(section_, section); }

protected:
    void dumpWith(std::ostream& out, const char* name) const;
    bool wantsKey_;
    std::string section_, key_;
};

class DisableCopyConfigFileKeyAction : public ConfigDisableAction {
public:
    DisableCopyConfigFileKeyAction() : ConfigDisableAction(true) {}
    bool matches(const Action& a) const override { return a.matchesDisableCopyConfigFileKey(*this); }
    void dump(std::ostream& out) const override { dumpWith(out, "DisableCopyConfigFileKeyAction"); }
};

class DisableDeleteConfigFileKeyAction : public ConfigDisableAction {
public:
    DisableDeleteConfigFileKeyAction() : ConfigDisableAction(true) {}
    bool matches(const Action& a) const override { return a.matchesDisableDeleteConfigFileKey(*this); }
    void dump(std::ostream& out) const override { dumpWith(out, "DisableDeleteConfigFileKeyAction"); }
};

class DisableCopyConfigFileSectionAction : public ConfigDisableAction {
public:
    DisableCopyConfigFileSectionAction() : ConfigDisableAction(false) {}
    bool matches(const Action& a) const override { return a.matchesDisableCopyConfigFileSection(*this); }
    void dump(std::ostream& out) const override { dumpWith(out, "DisableCopyConfigFileSectionAction"); }
};

class DisableDeleteConfigFileSectionAction : public ConfigDisableAction {
public:
    DisableDeleteConfigFileSectionAction() : ConfigDisableAction(false) {}
    bool matches(const Action& a) const override { return a.matchesDisableDeleteConfigFileSection(*this); }
    void dump(std::ostream& out) const override { dumpWith(out, "DisableDeleteConfigFileSectionAction"); }
};

using DisableActionList = std::vector<std::unique_ptr<DisableAction>>;

// Reads directive lines into list; every faulty line is reported on errors
// and dropped. Returns the number of faulty lines.
int parseDisableDirectives(std::istream& text, std::ostream& errors, DisableActionList& list);

namespace internal {
// ASCII letters compared without regard to case; every other byte as it is.
bool equalNoCase(const std::string& a, const std::string& b);
// Without the spaces, tabs and line ends around it.
std::string trimmed(const std::string& text);
}  // namespace internal

}  // namespace syncdata
