#pragma once
// CFindChannelDlg (dialog 442): finds channels by name, description or
// feed URL, by plain text or by a regular expression, and opens the ones
// the user picks. It starts compact (OK reads "Search"); a search that
// finds something adds the list of matches (OK reads "Open"). The last
// query is kept in the options (section "Last FindChannel Query").

#include "pellard/dialogs/appDialog.h"

#include <QSize>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace channels {
class Channel;
}
class QTreeWidget;

struct FindChannelQuery {
    std::string searchText;
    bool regularExpression = false;
    bool searchNames = true;
    bool searchDescriptions = false;
    bool searchUrls = false;

    // From and to the keys of the options' record.
    void load(const std::map<std::string, std::string>& keys);
    std::map<std::string, std::string> save() const;
    // The options' last query, and storing one there (with the section
    // saved).
    static FindChannelQuery last();
    static void storeLast(const FindChannelQuery& query);

    // A pattern that does not compile matches nothing.
    bool matches(const channels::Channel& channel) const;
};

class CFindChannelDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 442;
    static constexpr int32_t kIdSearchLabel = 1598, kIdSearchText = 1158, kIdRegex = 1468, kIdSearchInLabel = 1162,
                             kIdNames = 1469, kIdDescriptions = 1470, kIdUrls = 1471, kIdSearchAgain = 1476,
                             kIdSeparator = 1473, kIdMatchesLabel = 1474, kIdList = 1475, kIdSelectAll = 1331,
                             kIdSelectNone = 1332;
    static constexpr int kMaxSearchText = 100;

    explicit CFindChannelDlg(QWidget* parent);

    // How more than the threshold of channels open; null restores the
    // open-channels worker dialog.
    using ManyChannelsOpener = std::function<void(const std::vector<channels::Channel*>& channels, QWidget* parent)>;
    static void setManyChannelsOpener(ManyChannelsOpener opener);

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    bool inResultsState() const { return results_; }
    QTreeWidget* list() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    FindChannelQuery readControls() const;
    // True when rows were shown.
    bool search(bool fromOk);
    void open();
    void enterResultsState();
    void layoutControls();

    QSize fullSize_;
    int compactHeight_ = 0;
    bool results_ = false;
    bool placementSaved_ = false;
};
