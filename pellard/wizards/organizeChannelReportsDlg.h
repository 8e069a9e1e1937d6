#pragma once
// COrganizeChannelReportsDlg: the channel reports in their order with
// their hotkeys (the hotkey table dialog over the report list). OK runs the
// selected report now; Properties edits it in the report dialog; new and
// copied reports come from the report wizard (or the dialog, by the
// option, Shift choosing the other). After a change OK saves the list in
// its new order.

#include "pellard/dialogs/hotkeyTableDlg.h"
#include "shared/channelReportConfig.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class COrganizeChannelReportsDlg : public CHotkeyTableDlg {
public:
    explicit COrganizeChannelReportsDlg(QWidget* parent);

    // Whether Shift is held (the wizard setting's inversion); tests set it.
    std::function<bool()> isShiftDown;
    // How a report runs now ("&Run"); the generation dialog unless a test
    // puts its own (true: it ran). Null restores it.
    using ReportRunner = std::function<bool(const shared::ChannelReportConfig& report, QWidget* parent)>;
    static void setReportRunner(ReportRunner runner);

protected:
    bool getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) override;
    std::string getItemCaption(int32_t id) override;
    bool beginSave() override;
    void saveItem(int32_t id, const win32tools::Hotkey& hotkey) override;
    bool endSave() override;
    bool openItem(int32_t id) override;
    void editItem(int32_t id, bool& changed) override;
    bool newItem(HotkeyTableRow& row) override;
    bool canCopyItem() override { return true; }
    bool copyItem(int32_t id, HotkeyTableRow& row) override;

private:
    bool createItem(shared::ChannelReportConfig& report);
    std::set<std::string> itemNames() const;
    int32_t keep(const shared::ChannelReportConfig& report);
    shared::ChannelReportConfig* reportOf(int32_t id) const;
    std::vector<std::unique_ptr<shared::ChannelReportConfig>> reports_;
};
