#pragma once
// COptionsPropSheet: the program's Options dialog. Each page copies what it
// edits from the global options when it is first shown and writes it back
// on OK; the sheet then saves every option section in one step and tells
// the windows that the options changed. A page never shown keeps its
// options as they were. One sheet at a time; a second attempt focuses it.

#include "options/globalOptions.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/dialogs/hintsPropPage.h"
#include "pellard/options/advancedOptionsPropPage.h"
#include "pellard/options/archiveOptionsPropPage.h"
#include "pellard/options/displayPropPage.h"
#include "pellard/options/enclosureOptionsPropPage.h"
#include "pellard/options/fontsPropPage.h"
#include "pellard/options/generalOptionsPropPage.h"

#include <functional>

// The pages, built before the sheet and gone after it (the sheet's base
// lets go of them when it goes).
struct OptionsSheetPages {
    explicit OptionsSheetPages(options::GlobalOptions& options);
    CGeneralOptionsPropPage general_;
    CDisplayPropPage display_;
    CFontsPropPage fonts_;
    CAdvancedOptionsPropPage advanced_;
    CEnclosureOptionsPropPage enclosures_;
    CArchiveOptionsPropPage archive_;
    CHintsPropPage hints_;
};

class COptionsPropSheet : private OptionsSheetPages, public CAppPropertySheet {
public:
    // Page order in the sheet.
    enum Page {
        GeneralPage = 0,
        DisplayPage = 1,
        AdvancedPage = 2,
        ArchivePage = 3,
        EnclosuresPage = 4,
        FontsPage = 5,
        HintsPage = 6
    };

    explicit COptionsPropSheet(QWidget* parent, int selectPage = GeneralPage,
                               options::GlobalOptions& options = options::GlobalOptions::instance());
    ~COptionsPropSheet() override;

    // Beeps and gives IDCANCEL when canOpen(false) refuses.
    int DoModal() override;
    bool OnInitDialog() override;
    // Saves every section and fires the options-changed event, once, also
    // after a failed save (which is shown); the sheet then closes.
    bool saveChanges() override;

    // Whether the dialog may open now; with messages, a refusal says why.
    // An open sheet gets the focus instead.
    static bool canOpen(bool showMessages);
    static COptionsPropSheet* openSheet();
    // Whether the application's main window exists yet; unset: the bridge
    // host's main window.
    static void setMainWindowCheck(std::function<bool()> check);
    // The options-changed event (display changed, full reload); unset: the
    // current UI handler's.
    static void setOptionsChangedHook(std::function<void(bool, bool)> hook);

    void setDisplayChanged() { displayChanged_ = true; }
    bool displayChanged() const { return displayChanged_; }
    options::GlobalOptions& globalOptions() { return options_; }

    CGeneralOptionsPropPage& generalPage() { return general_; }
    CDisplayPropPage& displayPage() { return display_; }
    CFontsPropPage& fontsPage() { return fonts_; }
    CAdvancedOptionsPropPage& advancedPage() { return advanced_; }
    CArchiveOptionsPropPage& archivePage() { return archive_; }
    CEnclosureOptionsPropPage& enclosuresPage() { return enclosures_; }
    CHintsPropPage& hintsPage() { return hints_; }

protected:
    void done(int result) override;

private:
    options::GlobalOptions& options_;
    bool displayChanged_ = false;
};

// The entry point of the Options command (32835) of the main window and
// the tray: asks canOpen (with messages) and runs the sheet on the page
// for the parent. IDOK, IDCANCEL, or IDCANCEL when it may not open.
int openOptionsSheet(QWidget* parent, int page = COptionsPropSheet::GeneralPage);
