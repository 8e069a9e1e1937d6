#pragma once
// The option group of the channel report definitions: up to five, one
// section each ("Channel Report Config " followed by 1 to 5), and a hotkey
// per report in list order (section "Channel Report Hotkeys").

#include "shared/channelReportConfig.h"
#include "shared/optionsBase.h"
#include "win32tools/hotkeyTable.h"

#include <string>
#include <vector>

namespace config {
class Store;
}

namespace shared {

class ChannelReportConfigs : public OptionsBase {
public:
    static constexpr const char* kSectionPrefix = "Channel Report Config ";
    static constexpr const char* kHotkeysSection = "Channel Report Hotkeys";
    static constexpr int32_t kHotkeyCommandId = 32820;

    // The application's table: its hotkeys take part in dispatch.
    explicit ChannelReportConfigs(win32tools::HotkeyTableOwner* hotkeyOwner);
    // An editing copy: a table with no owner and the identifier -1.
    ChannelReportConfigs();
    ~ChannelReportConfigs() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    // The lookups take no lock: callers racing with load or changes hold
    // the group's lock themselves.
    ChannelReportConfig* getReport(int32_t index);
    ChannelReportConfig* findReportByGuid(const std::string& guid);
    // Appends a copy (one with an empty GUID gets a new GUID) and the
    // hotkey; with notify, the flag goes to the engine afterwards. Neither
    // the maximum nor the store is looked at.
    void addReport(const ChannelReportConfig& report, const win32tools::Hotkey& hotkey, bool notify, bool flag);
    int32_t getCount() const;
    win32tools::HotkeyTable& getHotkeyTable() { return hotkeys_; }

    std::vector<ChannelReportConfig>& getReports() { return reports_; }
    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    std::vector<ChannelReportConfig> reports_;
    win32tools::HotkeyTable hotkeys_;
};

}  // namespace shared
