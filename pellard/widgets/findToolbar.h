#pragma once
// CFindToolbar: the main window's "Search" tool bar: a search box, then
// Find, New search agent and Find channel. Enter in the box runs a search
// of the archive with the user's saved search settings.

#include "pellard/widgets/appToolBar.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QLineEdit;

// A search as the find tool bar hands it to the search runner.
struct FindToolbarQuery {
    std::string text;
    // The saved search settings (the saved query's five settings).
    std::map<std::string, std::string> settings;
    int32_t descriptionFormat = 0;  // DefaultSearchResultsFeedItemDescriptionFormat
    bool fromSearchBox = true;      // the runner shows the text and saves it as the last search
    bool newWindow = false;         // Shift: a new results window
};

class CFindToolbar : public CAppToolBar {
    Q_OBJECT
public:
    enum : int32_t { ID_SEARCH_BOX = 33065, ID_FIND = 32977, ID_NEW_SEARCH_AGENT = 33045, ID_FIND_CHANNEL = 33078 };
    static constexpr int32_t kControlId = 54;
    static constexpr int32_t kToolBarResource = 296, kHighColourBitmap = 489;

    explicit CFindToolbar(QWidget* mainFrame = nullptr);
    // Loads tool bar 296 and puts the search box in place of its button
    // 33065; false when the tool bar resource is missing.
    bool create();
    QLineEdit* findSearchBox() const { return box_; }
    void setSearchText(const std::string& text);
    std::string getSearchText() const;
    // Empty or blank: a beep only.
    void runSearch(bool shiftHeld = false);

    // The saved query (settings and description format) and the runner of
    // searches; set by the application.
    static void setSavedQuerySource(std::function<FindToolbarQuery()> source);
    static void setSearchRunner(std::function<void(const FindToolbarQuery&)> runner);

signals:
    void command(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* box_ = nullptr;
};
