// The channel hook sheet and the hooks list of the Advanced page, the
// application plug-in sheet and the plug-in channel's parameters page and
// dialogs: the property grid's rows by type, required rows, show-if, Reset
// and Cancel, names and their limits, and hook files that cannot load.

#include "sheetsTestSupport.h"

#include "channels/appPlugin.h"
#include "channels/channelHook.h"
#include "channels/scriptingEngine.h"
#include "pellard/common/appPluginPropSheet.h"
#include "pellard/common/channelAdvancedPropPage.h"
#include "pellard/common/channelHookPropSheet.h"
#include "pellard/common/channelHooksEditListBox.h"
#include "pellard/common/channelParamsPropPage.h"
#include "pellard/common/channelPluginDlgs.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/propertyGrid.h"

#include <gtest/gtest.h>

namespace {

using namespace sheets_test;
using A = CChannelAdvancedPropPage;
using L = ChannelHooksEditListBox;

// A hook of each parameter type; "Mode" shows "Detail" only when it is
// "full", "Verbose" shows "Level".
const char* kHookDefinition =
    "[Config]\nScriptFilename=run.py\nAuthorName=Ann\nAuthorEmailAddress=ann@example.org\n"
    "PluginNotes=Line one\nNotes=First line\\nSecond line\n"
    "[GlobalChannelHookParameterDefinition-1]\nName=Timeout\nType=int\nDefaultValue=10\n"
    "[ChannelHookParameterDefinition-1]\nName=Count\nType=int\nDefaultValue=3\n"
    "[ChannelHookParameterDefinition-2]\nName=Verbose\nType=bool\nDefaultValue=0\n"
    "[ChannelHookParameterDefinition-3]\nName=Level\nType=string\nShowIf=Verbose==-1\n"
    "[ChannelHookParameterDefinition-4]\nName=Mode\nType=string\nChoices=short|full\nDefaultValue=short\n"
    "[ChannelHookParameterDefinition-5]\nName=Detail\nType=string\nShowIf=Mode==full\n"
    "[ChannelHookParameterDefinition-6]\nName=Target\nType=string\nIsRequired=1\nDefaultValue=inbox\n"
    "[ChannelHookParameterDefinition-7]\nName=Secret\nType=password\n"
    "[ChannelHookParameterDefinition-8]\nName=Ratio\nType=double\nDefaultValue=0.5\n";

// Adds a settings store and a hook definition file to the shared fixture. The base class is built
// first, so dir exists when hookFile is written into it. Tests declare the fixture before their
// channels, so the channels are destroyed while the folder and the store still exist.
struct HookFixture : Fixture {
    config::IniFileStore settings;
    std::string hookFile = dir.write("hooks/mail.hook", kHookDefinition);
    // The scripting engine is one object for the whole process and is given the address of a
    // member here. The destructor's body runs before settings is destroyed, so clearing the
    // pointer there keeps the engine from carrying a dead address into the next test.
    HookFixture() { channels::ScriptingEngine::instance().setSettingsStore(&settings); }
    ~HookFixture() { channels::ScriptingEngine::instance().setSettingsStore(nullptr); }
    // The stored Count is 5 while the definition's default is 3, so a test can tell a kept value
    // from a default one. The number in ChannelHook1 ties the hook file to its values in the
    // ChannelHookConfig-1 section.
    LoadedChannel hooked() {
        return load("hooked", "rss",
                    "[Config]\nRssChannelUrl=https://127.0.0.1/feed.xml\n[Channel Hooks]\nChannelHook1=" + hookFile +
                        "\n[ChannelHookConfig-1]\n_DisplayName=Mine\nCount=5\n");
    }
};

// The hook sheet that New opens (posted) is cancelled once it runs.
void cancelNextHookSheet() {
    // Has to be queued before the sheet opens, because a modal sheet blocks the code that opened
    // it. After 100 ms the callback looks at the active modal window and presses Cancel only if
    // that is a hook sheet; otherwise it does nothing.
    gui_test::whenModal(
        [] {
            if (auto* s = dynamic_cast<CChannelHookPropSheet*>(QApplication::activeModalWidget()))
                s->button(uiLib::kIdCancel)->click();
        },
        100);
}

// A row shown or kept aside by its show-if condition.
CAppProp* row(CAppPropList* grid, const std::string& name) {
    // getProperty is the fallback for a row that the first lookup does not find. A name known to
    // neither gives null, so callers that dereference the result rely on the definition above
    // holding that name.
    CAppProp* shownRow = grid->findPropertyByName(name);
    return shownRow ? shownRow : grid->getProperty(name);
}

// A row counts as shown only if the lookup finds it and the grid does not have it detached;
// failing either test means hidden.
bool shown(CAppPropList* grid, const std::string& name) {
    CAppProp* p = grid->findPropertyByName(name);
    return p && !grid->isDetached(p);
}

// Takes the grid through its starting state, the changes that reveal rows, and an OK refused for
// an empty required row. The values are read back from the hook afterwards to show that the
// refused run left Count alone.
TEST(ChannelHookSheetTest, GridRowsByTypeShowIfAndRequiredRows) {
    HookFixture f;
    LoadedChannel ch = f.hooked();
    // The hook is taken by index on the next line, so the test has to stop here if the list is
    // empty.
    ASSERT_EQ(ch->getSettings().getHookList().size(), 1u);
    channels::ChannelHook& hook = *ch->getSettings().getHookList()[0];
    CChannelHookPropSheet sheet(hook, nullptr);
    SheetRun run = runSheet(f, sheet, [&] {
        EXPECT_EQ(sheet.GetActivePage(), &sheet.paramsPage());
        CAppPropList* grid = sheet.paramsPage().grid().grid();
        ASSERT_NE(grid, nullptr);
        // The definition has eight channel parameters. Level is hidden because Verbose starts at 0
        // and Detail because Mode starts as short, which leaves six; the global Timeout is not
        // among them. An ASSERT in this lambda ends only the lambda, and runSheet then still
        // presses OK and closes the sheet.
        ASSERT_EQ(grid->propertyCount(), 6) << "rows";
        ASSERT_NE(row(grid, "Count"), nullptr);
        EXPECT_EQ(row(grid, "Count")->getValue().toString(), "5");
        EXPECT_EQ(row(grid, "Verbose")->formatProperty(), CAppPropList::noText());
        EXPECT_NE(dynamic_cast<CPasswordAppProp*>(row(grid, "Secret")), nullptr);
        // Choices=short|full is split at the bar into two options.
        EXPECT_EQ(dynamic_cast<CParameterAppProp*>(row(grid, "Mode"))->options().size(), 2);
        EXPECT_FALSE(shown(grid, "Level"));
        EXPECT_FALSE(shown(grid, "Detail"));
        screenshot(&sheet, "hook-sheet-parameters");
        // A free-text row looks at nothing; a boolean and a choice row do.
        const int before = sheet.paramsPage().grid().reevaluations();
        row(grid, "Count")->setValue(QStringLiteral("6"));
        EXPECT_EQ(sheet.paramsPage().grid().reevaluations(), before);
        // Level's condition reads Verbose==-1, so this also pins down that a true boolean is
        // compared as -1.
        row(grid, "Verbose")->setValue(true);
        EXPECT_TRUE(shown(grid, "Level"));
        row(grid, "Mode")->setValue(QStringLiteral("full"));
        EXPECT_TRUE(shown(grid, "Detail"));
        // One evaluation for Verbose and one for Mode make the 2; the change of Count added none.
        EXPECT_EQ(sheet.paramsPage().grid().reevaluations(), before + 2);
        // A required row left empty keeps the sheet open.
        row(grid, "Target")->setValue(QString());
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            sheet.SetActivePage(i);
            screenshot(&sheet, "hook-sheet-page-" + sheet.GetPage(i)->caption().toLower().toStdString());
        }
        // The empty Target is still pending after the tour of the pages. The run goes back to its
        // page before runSheet presses OK.
        sheet.SetActivePage(CChannelHookPropSheet::ParamsPage);
    });
    EXPECT_TRUE(run.openAfterOk);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(contains(run.messages.front(), "Target")) << run.messages.front();
    channels::ParameterDefinitionList definitions;
    channels::ParameterValueMap values;
    hook.getChannelParameters(definitions, values);
    // The grid held 6 when runSheet cancelled the refused sheet. The hook still has 5, so an edit
    // reaches it only through an accepted OK.
    EXPECT_EQ(values["Count"], "5");
}

// Two sheets run one after the other on the same hook, so the refusal can be seen to leave the old
// name in place before the accepted run replaces it.
TEST(ChannelHookSheetTest, NameIsRequiredTrimmedAndLimited) {
    HookFixture f;
    LoadedChannel ch = f.hooked();
    channels::ChannelHook& hook = *ch->getSettings().getHookList()[0];
    {
        CChannelHookPropSheet sheet(hook, nullptr);
        SheetRun run = runSheet(f, sheet, [&] {
            auto* name = edit(&sheet.paramsPage(), CChannelHookParamsPropPage::kName);
            EXPECT_EQ(name->maxLength(), 50);
            // Three blanks are trimmed to nothing, so the name counts as missing.
            name->setText(QStringLiteral("   "));
        });
        EXPECT_TRUE(run.openAfterOk);
        // Comparing the whole vector also proves that the refusal is reported exactly once.
        EXPECT_EQ(run.messages, std::vector<std::string>{"You must enter a name for this channel hook."});
        EXPECT_EQ(hook.getDisplayName(false), "Mine");
    }
    CChannelHookPropSheet sheet(hook, nullptr);
    SheetRun run = runSheet(f, sheet, [&] {
        setText(&sheet.paramsPage(), CChannelHookParamsPropPage::kName, "  Mail me  ");
        // The name was typed on the parameters page and OK is pressed from the log page, so OK has
        // to store both pages and not just the active one.
        sheet.SetActivePage(CChannelHookPropSheet::LogPage);
        setChecked(&sheet.logPage(), CChannelHookLogPropPage::kEnable, true);
    });
    EXPECT_EQ(run.result, uiLib::IDOK);
    EXPECT_EQ(hook.getDisplayName(false), "Mail me");
    EXPECT_TRUE(hook.isLogEnabled());
}

// Reset works on the grid alone: the row goes from 5 to the default 3 at once, while the hook
// keeps 5 because the run ends with Cancel.
TEST(ChannelHookSheetTest, ResetThenCancelLeavesTheValues) {
    HookFixture f;
    LoadedChannel ch = f.hooked();
    channels::ChannelHook& hook = *ch->getSettings().getHookList()[0];
    CChannelHookPropSheet sheet(hook, nullptr);
    SheetRun run = runSheet(
        f, sheet,
        [&] {
            button(&sheet.paramsPage(), CChannelHookParamsPropPage::kReset)->click();
            EXPECT_EQ(row(sheet.paramsPage().grid().grid(), "Count")->getValue().toString(), "3");
        },
        true);
    EXPECT_EQ(run.messages, std::vector<std::string>{"Reset all parameters back to their default values?"});
    channels::ParameterDefinitionList definitions;
    channels::ParameterValueMap values;
    hook.getChannelParameters(definitions, values);
    EXPECT_EQ(values["Count"], "5");
}

// Covers the pending state of the list: added and deleted hooks stay a matter of the list box
// until the channel sheet is accepted, and Cancel drops both kinds of change.
TEST(ChannelHooksListTest, NewAndDeleteBelongToTheListUntilOk) {
    HookFixture f;
    LoadedChannel ch = f.hooked();
    const std::string before = ch.file();
    const std::string second = f.dir.write("hooks/second.hook", "[Config]\nScriptFilename=second.py\n");
    // Replaces the file dialog of New. The chooser belongs to the list class, not to one list, and
    // captures second by reference, so it is cleared at the end of the test before the string goes
    // away.
    L::setHookFileChooser([&](QWidget*) { return second; });
    // New, then Cancel of the channel sheet: the new hook is gone, the
    // channel keeps its own.
    {
        CChannelPropSheet sheet(nullptr, *ch);
        runSheet(
            f, sheet,
            [&] {
                sheet.SetActivePage(&sheet.advancedPage());
                // The new hook's sheet opens by itself; Cancel it.
                cancelNextHookSheet();
                sheet.advancedPage().hooksList()->newHook();
                // The new hook's sheet is posted, so it opens only when events are handled. This
                // call therefore stays inside the sheet's modal run until the queued Cancel closes
                // it.
                QApplication::processEvents();
                // Cancelling the hook's own sheet does not take the hook off the list: the
                // channel's hook and the new one make 2, of which 1 is added.
                EXPECT_EQ(sheet.advancedPage().hooksList()->count(), 2);
                EXPECT_EQ(sheet.advancedPage().hooksList()->addedCount(), 1u);
                // With an addition already pending, the first row is deleted as well, so the
                // Cancel of the channel sheet has to undo both.
                sheet.advancedPage().hooksList()->setCurrentRow(0);
                sheet.advancedPage().hooksList()->deleteHook();
            },
            true);
        EXPECT_EQ(ch->getSettings().getHookList().size(), 1u);
        // The whole text is compared, so any change written to the channel file would show.
        EXPECT_EQ(ch.file(), before);
    }
    // New and OK: both hooks are the channel's and in its file.
    CChannelPropSheet sheet(nullptr, *ch);
    // The same channel is used again and still has one hook after the cancelled run; with the new
    // one that gives the 2 expected below.
    SheetRun run = runSheet(f, sheet, [&] {
        sheet.SetActivePage(&sheet.advancedPage());
        cancelNextHookSheet();
        sheet.advancedPage().hooksList()->newHook();
        QApplication::processEvents();
        screenshot(&sheet, "channel-sheet-advanced-hooks");
    });
    EXPECT_EQ(run.result, uiLib::IDOK);
    EXPECT_EQ(ch->getSettings().getHookList().size(), 2u);
    EXPECT_TRUE(contains(ch.file(), "second.hook")) << ch.file();
    L::setHookFileChooser(nullptr);
}

// Each case writes a hook file that is broken in one way, picks it through New and expects one
// message, no entry in the list and, at the end, no hook in the channel.
TEST(ChannelHooksListTest, HookFilesThatCannotLoadAreRefused) {
    HookFixture f;
    LoadedChannel ch = f.rss();
    const std::string before = ch.file();
    struct Case {
        const char* file;
        const char* text;
        const char* reason;
    };
    for (const Case& c :
         {Case{"noScript", "[Config]\nDisplayName=no script\n", ""},
          Case{"badType",
               "[Config]\nScriptFilename=x.py\n[ChannelHookParameterDefinition-1]\nName=Colour\n"
               "Type=colour\n",
               "Invalid type for parameter"},
          Case{"noType", "[Config]\nScriptFilename=x.py\n[ChannelHookParameterDefinition-1]\nName=Size\n",
               "Missing type for parameter"}}) {
        const std::string broken = f.dir.write(std::string("hooks/") + c.file + ".hook", c.text);
        // broken lives for one pass of the loop and is captured by reference, so each pass sets
        // the chooser again before New can call it.
        L::setHookFileChooser([&](QWidget*) { return broken; });
        CChannelPropSheet sheet(nullptr, *ch);
        SheetRun run = runSheet(f, sheet, [&] {
            sheet.SetActivePage(&sheet.advancedPage());
            sheet.advancedPage().hooksList()->newHook();
            // A refused file adds no entry, so there is no hook sheet to cancel here as there was
            // in the test above.
            EXPECT_EQ(sheet.advancedPage().hooksList()->count(), 0) << c.file;
        });
        ASSERT_EQ(run.messages.size(), 1u) << c.file;
        // rfind with position 0 tests whether the message starts with this text. The reason for
        // the refusal is then searched for anywhere in the message.
        EXPECT_EQ(run.messages[0].rfind("Can't load the channel hook.\n\n", 0), 0u) << run.messages[0];
        EXPECT_TRUE(contains(run.messages[0], c.reason)) << run.messages[0];
    }
    EXPECT_TRUE(ch->getSettings().getHookList().empty());
    L::setHookFileChooser(nullptr);
}

// A plug-in of the test's own: its definition file and nothing behind it.
struct TestPlugin : channels::AppPlugin {
    // The overrides are empty, because the sheet needs only the definition and the parameter
    // values, and those come from the base class through loadDefinition.
    TestPlugin() : channels::AppPlugin(nullptr) {}
    tools::FilePath generateMainPage() override { return tools::FilePath(); }
    void processRequest(const std::string&, const std::string&, std::vector<char>&, channels::Channel*) override {}

protected:
    void load(config::IniFileStore&, const tools::FilePath&) override {}
};

// Uses one plug-in with parameter sections and one without. The first is edited and accepted, then
// reset and cancelled, so the second sheet starts from what the first one saved.
TEST(AppPluginSheetTest, PagesByDefinitionsResetAndSave) {
    HookFixture f;
    auto withParameters = std::make_unique<TestPlugin>();
    {
        auto store = std::make_unique<config::IniFileStore>();
        const std::string path =
            f.dir.write("plugins/weather.plugin",
                        "[Config]\nAppPluginId=weather\nAppPluginDisplayName=Weather\nAuthorName=Wes\n"
                        "[PluginParameterDefinition-1]\nName=City\nType=string\nDefaultValue=Oslo\n"
                        "[PluginParameterDefinition-2]\nName=Days\nType=int\nDefaultValue=3\nIsRequired=1\n");
        store->load(tools::FilePath(path));
        // The store has already read the file and is moved into the plug-in, which takes it over;
        // the path is passed along separately.
        withParameters->loadDefinition(std::move(store), tools::FilePath(path));
    }
    auto bare = std::make_unique<TestPlugin>();
    {
        auto store = std::make_unique<config::IniFileStore>();
        const std::string path = f.dir.write("plugins/bare.plugin", "[Config]\nAppPluginId=bare\n");
        store->load(tools::FilePath(path));
        bare->loadDefinition(std::move(store), tools::FilePath(path));
    }
    EXPECT_EQ(CAppPluginPropSheet(nullptr, *bare, false).GetPageCount(), 1);
    EXPECT_EQ(CAppPluginPropSheet(nullptr, *bare, false).iconStrip(), 527);

    CAppPluginPropSheet sheet(nullptr, *withParameters, true);
    EXPECT_EQ(sheet.GetPageCount(), 2);
    SheetRun run = runSheet(f, sheet, [&] {
        EXPECT_EQ(sheet.GetActivePage(), &sheet.paramsPage());
        screenshot(&sheet, "plugin-sheet-parameters");
        sheet.SetActivePage(&sheet.detailsPage());
        screenshot(&sheet, "plugin-sheet-details");
        // The definition names an author but no e-mail address, so this control is off.
        EXPECT_FALSE(sheet.detailsPage().GetDlgItem(CAppPluginDetailsPropPage::kEmail)->isEnabled());
        sheet.SetActivePage(&sheet.paramsPage());
        // City starts as the default Oslo. Days is required but has the default 3, so OK is not
        // refused because of it.
        row(sheet.paramsPage().grid().grid(), "City")->setValue(QStringLiteral("Bergen"));
    });
    EXPECT_EQ(run.result, uiLib::IDOK);
    EXPECT_EQ(withParameters->getPluginParameterValues()["City"], "Bergen");

    // Reset, then Cancel: the values stay.
    CAppPluginPropSheet again(nullptr, *withParameters, true);
    // Reset would put City back to Oslo; ending with Cancel has to leave the saved Bergen.
    runSheet(
        f, again, [&] { button(&again.paramsPage(), CAppPluginParamsPropPage::kReset)->click(); }, true);
    EXPECT_EQ(withParameters->getPluginParameterValues()["City"], "Bergen");
}

// Opens a channel whose parameters come from a plug-in definition, looks at the page's controls
// and the details dialog, and ends with an OK refused for a required parameter that has no value.
TEST(PluginChannelParamsTest, PageAndDialogsOfAPluginChannel) {
    HookFixture f;
    const std::string script = f.dir.write("scripts/tides.js", "// nothing\n");
    // The channel file names only the script. The definition lies beside it under the same base
    // name, tides, and has to be found that way, since its path is handed to nothing.
    f.dir.write("scripts/tides.plugin",
                "[Config]\nAuthorName=Tia\nPluginNotes=Tides\\nand more\n"
                "[ChannelParameterDefinition-1]\nName=Harbour\nType=string\nIsRequired=1\n");
    LoadedChannel ch = f.load("tides", "plugin", "[Config]\nScriptFilename=" + script + "\n");
    CChannelPropSheet sheet(nullptr, *ch);
    // Stops here if the definition was not picked up, because the run below works on the
    // parameters page.
    ASSERT_TRUE(sheet.hasParamsPage());
    SheetRun run = runSheet(f, sheet, [&] {
        sheet.SetActivePage(&sheet.paramsPage());
        CChannelParamsPropPage& page = sheet.paramsPage();
        EXPECT_FALSE(page.GetDlgItem(CChannelParamsPropPage::kCreateNow)->isVisible());
        // The definition holds one channel parameter and no global one, so this control is off.
        EXPECT_FALSE(page.GetDlgItem(CChannelParamsPropPage::kGlobal)->isEnabled());
        EXPECT_FALSE(page.GetDlgItem(CChannelParamsPropPage::kInfo)->isVisible());
        screenshot(&sheet, "channel-sheet-page-plugin");
        // Queued before onDetails, because the dialog is modal and blocks that call until it is
        // closed.
        onNextPanel<CChannelPluginDetailsDlg>([](CChannelPluginDetailsDlg& d) {
            EXPECT_EQ(d.windowTitle(), "tides.js");
            screenshot(&d, "plugin-channel-details-dialog");
        });
        page.onDetails();
    });
    // The required harbour is missing: the page stays, nothing saved.
    EXPECT_TRUE(run.openAfterOk);
    ASSERT_FALSE(run.messages.empty());
    // Harbour is required and has neither a default nor a value in the channel file. The last
    // message is the one looked at, since OK is the last thing pressed before the refusal.
    EXPECT_TRUE(contains(run.messages.back(), "Harbour")) << run.messages.back();
}

}  // namespace
