#pragma once
// The channel folders of one user, to tick the ones that the chosen
// channels go into.

#include <QDialog>

#include <set>
#include <string>

class QTreeWidget;

namespace config {
class Store;
}

namespace vorsat {

// The channel folders of one user, to tick the ones the chosen channels
// go into.
class CChannelFoldersDlg : public QDialog {
    Q_OBJECT
public:
    CChannelFoldersDlg(config::Store& userConfig, QWidget* parent);
    // IDOK (1) with the chosen folders, or IDCANCEL (2), also at once when
    // the user has no channel folders.
    int run();
    // The GUIDs of the ticked folders.
    const std::set<std::string>& chosenFolders() const { return chosen_; }
    QTreeWidget* tree() const { return tree_; }

private:
    bool fill();
    void onOk();

    config::Store& userConfig_;
    QTreeWidget* tree_;
    std::set<std::string> chosen_;
};

}  // namespace vorsat
