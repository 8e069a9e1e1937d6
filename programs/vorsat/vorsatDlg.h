#pragma once
// The channel maintenance program's window: a user of the installation,
// that user's channels by display name, one of the settings that the
// program's settings file defines and a value; Set writes the value into
// every chosen channel file, Folders files the chosen channels into a set
// of channel folders.

#include <QDialog>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace config {
class Store;
}

namespace vorsat {

// One settable value: a section of the settings file names the channel
// file's section and key, and the text shown under the setting.
struct SettingDefinition {
    std::string name;
    std::string sectionName;
    std::string keyName;
    std::string description;
};

// Every section of the settings file but Config and Debug, in the store's
// order; RuntimeError 15106 to 15108 names the first section that lacks a
// key.
std::vector<SettingDefinition> loadSettingDefinitions(config::Store& settings);

// A user with the channel files found at start-up.
struct UserChannels {
    std::string name;
    config::Store* userConfig = nullptr;  // for the channel folders; not owned
    std::set<std::string> channelFiles;
};

class CVorsatDlg : public QDialog {
    Q_OBJECT
public:
    enum Control {
        kUserCombo = 1000,
        kSettingCombo = 1001,
        kValueEdit = 1002,
        kChannelList = 1003,
        kSetButton = 1004,
        kDescription = 1005,
        kFoldersButton = 1011,
    };

    // settings: the program's settings file's store (its Config switches).
    CVorsatDlg(config::Store& settings, std::vector<SettingDefinition> definitions, std::vector<UserChannels> users,
               QWidget* parent = nullptr);

    void onSet();
    void onFolders();

    QComboBox* userCombo() const { return userCombo_; }
    QComboBox* settingCombo() const { return settingCombo_; }
    QLineEdit* valueEdit() const { return valueEdit_; }
    QListWidget* channelList() const { return channelList_; }
    QPushButton* setButton() const { return setButton_; }
    QPushButton* foldersButton() const { return foldersButton_; }
    QLabel* description() const { return description_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onUserChanged();
    void onSettingChanged();
    void updateButtons();
    // The selected rows' channel files, in list order.
    std::vector<std::string> selectedFiles() const;
    // Loads, changes and saves each file in turn; the first that fails
    // stops the rest and is reported.
    void changeFiles(const std::vector<std::string>& files, const std::function<void(config::Store&)>& change);

    config::Store& settings_;
    std::vector<SettingDefinition> definitions_;
    std::vector<UserChannels> users_;
    QComboBox* userCombo_;
    QListWidget* channelList_;
    QPushButton* foldersButton_;
    QComboBox* settingCombo_;
    QLineEdit* valueEdit_;
    QPushButton* setButton_;
    QLabel* description_;
};

}  // namespace vorsat
