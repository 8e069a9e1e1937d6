#pragma once
// COrganizeChannelFiltersDlg: the channel filters in their order with
// their hotkeys (the hotkey table dialog over the filter list). OK applies
// the selected filter to My Channels, or, when picking for another window,
// returns its name; after a change it saves the list in its new order.

#include "pellard/dialogs/hotkeyTableDlg.h"
#include "shared/channelFilter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class COrganizeChannelFiltersDlg : public CHotkeyTableDlg {
public:
    // current: the filter to select at the start (may be null).
    COrganizeChannelFiltersDlg(const shared::ChannelFilter* current, bool picking, QWidget* parent);

    // The name of the filter selected when the dialog closed (plain form);
    // empty when none.
    const std::string& getSelectedFilterName() const { return selectedName_; }

    // The new channel filter wizard: true after Finish, with the filter
    // filled. Installed by the wizard; until then new filters are made
    // with the filter dialog.
    using FilterWizard =
        std::function<bool(shared::ChannelFilter& filter, const std::vector<std::string>& names, QWidget* parent)>;
    static void setFilterWizard(FilterWizard wizard);
    // How the filter dialog runs for editing and creating; the dialog
    // itself unless a test puts its own (null restores it). True after OK
    // with the filter changed in place.
    using FilterEditor = std::function<bool(shared::ChannelFilter& filter, const std::vector<std::string>& names,
                                            bool isNew, QWidget* parent)>;
    static void setFilterEditor(FilterEditor editor);
    // What "&Activate" does with a filter; the My Channels pane unless a
    // test puts its own (null restores it).
    using FilterActivator = std::function<void(const shared::ChannelFilter& filter)>;
    static void setFilterActivator(FilterActivator activator);
    // Whether Shift is held (the wizard setting's inversion); tests set it.
    std::function<bool()> isShiftDown;

    void OnOK() override;
    void OnCancel() override;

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
    bool createItem(shared::ChannelFilter& filter);
    std::vector<std::string> itemNames() const;
    shared::ChannelFilter* filterOf(int32_t id) const;
    int32_t keep(const shared::ChannelFilter& filter);
    void rememberSelectedFilter();

    std::optional<shared::ChannelFilter> current_;
    bool picking_;
    std::string selectedName_;
    // The dialog's copies of the filters; a row's id is its place here + 1.
    std::vector<std::unique_ptr<shared::ChannelFilter>> filters_;
};
