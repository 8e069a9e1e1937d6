#pragma once
// COptionsPropSheet: the program's Options dialog. Each page copies what it
// edits from the global options when it is first shown and writes it back
// on OK; the sheet then saves every option section in one step and tells
// the windows that the options changed. A page never shown keeps its
// options as they were. One sheet at a time; a second attempt focuses it.

#include "options/globalOptions.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/dialogs/hintsPropPage.h"
#include "pellard/options/advancedOptionsPropPage.h"
#include "pellard/options/archiveOptionsPropPage.h"
#include "pellard/options/displayPropPage.h"
#include "pellard/options/enclosureOptionsPropPage.h"
#include "pellard/options/fontsPropPage.h"
#include "pellard/options/generalOptionsPropPage.h"

#include <functional>
#include <memory>

// The pages, built before the sheet and gone after it (the sheet's base
// lets go of them when it goes).
struct OptionsSheetPages {
    explicit OptionsSheetPages(options::GlobalOptions& options);
    CGeneralOptionsPropPage general_;
    CDisplayPropPage display_;
    CChannelConfigPropPage channelDefaults_;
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
        ChannelDefaultsPage = 2,
        AdvancedPage = 3,
        ArchivePage = 4,
        EnclosuresPage = 5,
        FontsPage = 6,
        HintsPage = 7
    };
    // The help context of the page of new channels' defaults.
    static constexpr int32_t kChannelDefaultsHelpContext = 0x2F012;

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
    CChannelConfigPropPage& channelDefaultsPage() { return channelDefaults_; }
    // The unsaved channel that carries the defaults of new channels while
    // the sheet is open.
    channels::Channel* scratchChannel() const { return scratch_.get(); }
    CFontsPropPage& fontsPage() { return fonts_; }
    CAdvancedOptionsPropPage& advancedPage() { return advanced_; }
    CArchiveOptionsPropPage& archivePage() { return archive_; }
    CEnclosureOptionsPropPage& enclosuresPage() { return enclosures_; }
    CHintsPropPage& hintsPage() { return hints_; }

protected:
    void done(int result) override;

private:
    void copyScratchIntoDefaults();
    // The "MessageLog" switches of the user's debug.ini as the file holds them now.
    static void rereadMessageLogSwitches();

    options::GlobalOptions& options_;
    bool displayChanged_ = false;
    std::unique_ptr<channels::Channel> scratch_;
};

// The entry point of the Options command (32835) of the main window and
// the tray: asks canOpen (with messages) and runs the sheet on the page
// for the parent, over the program's options. IDOK, IDCANCEL, or IDCANCEL
// when it may not open.
int openOptionsSheet(QWidget* parent, int page = COptionsPropSheet::GeneralPage,
                     options::GlobalOptions& options = options::GlobalOptions::instance());
