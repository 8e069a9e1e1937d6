// The sheets of channels whose feed a plug-in makes, and of what the
// channel sheet opens, as a person reaches them in the running program.
//
// A plug-in channel is made as a person makes one: File > New channel,
// the plug-in kind, the script's path, its parameters page, Next until
// Finish. Its sheet opens from My Channels with Alt+Enter and has the
// Plugin page; the page's Details and Global buttons open the script's
// details and global parameters dialogs; a channel parameter changed on
// the page and a global one changed in the dialog are saved (the channel
// file, the scripting settings) and the script's next run gets both.
//
// "Exclude from search" ticked on the Advanced page takes the channel's
// items out of the search index when the sheet is OKed, once: the other
// channel's items stay, and a second OK removes nothing more. The hook
// sheet opened from the same page saves its name and values into the
// channel file.
//
// An application plug-in's sheet opens from the Control Center's Plugins
// pane and from the plug-in's own window; its global value is saved.

#include "channels/appPlugin.h"
#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/channelHook.h"
#include "channels/channelSettings.h"
#include "channels/pluginChannel.h"
#include "pellard/channelTree/controlCenterAppPluginsWnd.h"
#include "pellard/common/appPluginPropSheet.h"
#include "pellard/common/channelAdvancedPropPage.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/common/channelHookPropSheet.h"
#include "pellard/common/channelParamsPropPage.h"
#include "pellard/common/channelPluginDlgs.h"
#include "pellard/common/pluginChannelParamsSubDialog.h"
#include "pellard/common/showChannelInMiniDlgs.h"
#include "pellard/sheets/appPluginMdiChildWnd.h"
#include "pellard/sheets/channelPropSheet.h"
#include "pellard/widgets/browserToolbar.h"
#include "pellard/wizards/newChannelPropPage.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "programs/rivno/tests/driven/sheetsSupport.h"
#include "programs/rivno/tests/driven/subscribeSupport.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "uiLib/dialogTemplate.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

namespace plugin_sheet_scenarios {

using organise::myChannels;
using organise::rowOf;
using sheets_driven::channelManager;
using sheets_driven::clicksPage;
using sheets_driven::editsGridValue;
using sheets_driven::gridValue;
using sheets_driven::indexHits;
using sheets_driven::looksAtEveryPage;
using sheets_driven::shownSheet;

// The wizard while it is on screen, else null. The steps below ask for it afresh when they run,
// because the pointer is of no use before the wizard opens or after it closes.
CNewChannelWizard* shownWizard() {
    CNewChannelWizard* w = CNewChannelWizard::getCurrent();
    return w && w->isVisible() ? w : nullptr;
}

// The wizard shows the page, and its Next (or Finish) can be pressed.
bool wizardOn(CAppPropertyPage* (*page)(CNewChannelWizard&), int32_t button) {
    // The tests run from the cheapest to the most specific: there must be a wizard before its page
    // is asked for, and the page must be the active one before its button counts. Any miss gives
    // false, so a waiting step just asks again on its next tick.
    CNewChannelWizard* w = shownWizard();
    // The page is compared by address with the wizard's own page object, so neither the page's
    // title nor its position in the wizard matters here.
    if (!w || w->GetActivePage() != page(*w)) return false;
    QWidget* b = driven::control(w, button);
    // The step after each such wait clicks this very button, so it must be enabled and not merely
    // there. A click on a disabled button would do nothing, and the following wait would run out
    // its limit.
    return b && b->isVisible() && b->isEnabled();
}

// These six give the wizard's pages one common signature. The accessors return different page
// types; taking the address here converts each to the shared base class, so wizardOn can take a
// plain function pointer and compare it with the active page.
CAppPropertyPage* firstPage(CNewChannelWizard& w) { return &w.newChannelPage(); }
CAppPropertyPage* parametersPage(CNewChannelWizard& w) { return &w.paramsPage(); }
CAppPropertyPage* detailsPage(CNewChannelWizard& w) { return &w.detailsPage(); }
CAppPropertyPage* configurationPage(CNewChannelWizard& w) { return &w.configPage(); }
CAppPropertyPage* advancedPage(CNewChannelWizard& w) { return &w.advancedPage(); }
CAppPropertyPage* confirmationPage(CNewChannelWizard& w) { return &w.confirmPage(); }

// Finds the channel by its dynamic type, not by name, since its title comes from the script's
// feed. The first match is returned, which is enough for a profile where one plug-in channel is
// made. Null means that there is no manager yet or no such channel yet, and the callers poll until
// that changes.
channels::PluginChannel* thePluginChannel() {
    channels::ChannelManager* manager = channelManager();
    if (!manager) return nullptr;
    for (channels::Channel* channel : manager->getChannels())
        if (auto* plugin = dynamic_cast<channels::PluginChannel*>(channel)) return plugin;
    return nullptr;
}

// Gives the stored value of a channel parameter. A null channel, a parameter that is not stored
// and one stored as empty text all give an empty string, so callers compare with the non-empty
// text they expect.
std::string channelValue(channels::PluginChannel* channel, const std::string& name) {
    if (!channel) return std::string();
    channels::PluginChannelConfig& config = channel->getPluginConfig();
    // The lock is held until the function returns, because values refers to the configuration's
    // own map and is not a copy. The returned string is built before the guard goes, so the caller
    // never touches the shared map.
    CThreadSafetyExSharedLock guard(&config.getLock());
    const auto& values = config.getChannelParameterValues();
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

// A script that makes a feed of one item from its channel parameter
// (Harbour) and its global one (Units), both read from the invocation
// file the program hands it.
const char* kTidesScript =
    "#!/bin/sh\n"
    "value() { sed -n \"s/^$1 *= *//p\" \"$2\" | head -n 1 | tr -d '\\r'; }\n"
    "h=$(value Harbour \"$1\")\n"
    "u=$(value Units \"$1\")\n"
    "printf '<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Tides at %s</title>"
    "<link>http://127.0.0.1/</link><description>Tide tables</description><item><title>High water at %s</title>"
    "<link>http://127.0.0.1/tides/%s/%s</link><guid>tide-%s-%s</guid><description>Heights in %s</description>"
    "</item></channel></rss>' \"$h\" \"$h\" \"$h\" \"$u\" \"$h\" \"$u\" \"$u\"\n";

// Harbour is required and has no default, so the wizard has to be given one; Units has a default
// and is left alone there. The wizard's run therefore works with Bergen and metres, and a later
// change to feet can be told from the default.
const char* kTidesDefinition =
    "[Config]\nAuthorName=Tia\nAuthorEmailAddress=tia@example.org\nPluginNotes=Tide tables of a harbour\n"
    "[ChannelParameterDefinition-1]\nName=Harbour\nType=string\nIsRequired=1\n"
    "[PluginParameterDefinition-1]\nName=Units\nType=string\nDefaultValue=metres\n";

// Both parameters travel into the item's link, which makes the script's runs visible from outside:
// Bergen with metres gives the path /tides/Bergen/metres, Stavanger with feet gives
// /tides/Stavanger/feet. The scenario changes one value on the channel's page and the other in the
// global dialog, then reads the files and the archive once the program has ended.
TEST(PluginChannelSheetAsAPersonOpensIt, MadeInTheWizardItsParametersAreSavedAndReachTheScript) {
    driven::DrivenProgram program;
    program.prepareProfile("", "[MessageLog]\nNewChannelWizard=1\n");
    const std::string script = program.home().write("ChannelPlugins/tides/tides.sh", kTidesScript);
    // The script starts with an interpreter line and needs the execute permission to be run as a
    // program. Asserting it here stops the test at the cause, instead of at a wizard page that
    // never comes.
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    program.home().write("ChannelPlugins/tides/tides.plugin", kTidesDefinition);

    // From here to the run at the end, the calls on the person mostly queue steps and do nothing
    // yet. Their functions run later in the program's event loop, so they look windows up at that
    // time, and the locals they capture by reference must live until the run returns.
    driven::Person person;
    auto theWizard = [] { return static_cast<QWidget*>(shownWizard()); };
    auto theSheet = [] { return static_cast<QWidget*>(shownSheet<CChannelPropSheet>()); };
    // The Plugin page of the sheet, or null while no channel sheet is shown. The clicks on Details
    // and Global search for their buttons inside this page, not in the whole sheet.
    auto thePage = []() -> QWidget* {
        CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
        return sheet ? &sheet->paramsPage() : nullptr;
    };
    // These three are filled in by steps and read by later ones, so a step that uses them must be
    // queued after the one that sets them. The file's name is copied as text because it is needed
    // after the program has ended, when the channel can no longer be asked.
    CControlCenterMyChannelsWnd* pane = nullptr;
    channels::PluginChannel* tides = nullptr;
    std::string channelFile;
    person.waitsFor("the main window is shown", [&] {
        // The person's main window is null until the session begins, hence the test before it is
        // asked whether it is visible.
        pane = person.mainWindow() && person.mainWindow()->isVisible() ? myChannels(person.mainWindow()) : nullptr;
        return pane != nullptr;
    });
    // Choosing the command may open a modal wizard, whose own event loop then carries out the
    // steps that follow. Each click on Next is preceded by a wait for the page it leaves, so a
    // slow page change cannot make a click land on the wrong page.
    person.choosesCommand(CMainFrame::kCmdNewChannel)
        .waitsFor("the new channel wizard", [] { return wizardOn(firstPage, kIdWizNext); })
        .clicks(
            "the plug-in kind", []() -> QWidget* { return shownWizard() ? &shownWizard()->newChannelPage() : nullptr; },
            CNewChannelPropPage::kIdPlugin)
        .types(
            "the script's path",
            [] {
                // The path field belongs to the plug-in choice on the first page, which is why the
                // kind is clicked before the path is typed.
                CNewChannelWizard* w = shownWizard();
                return w ? w->newChannelPage().GetDlgItem(CPluginChannelParamsSubDialog::kIdScript) : nullptr;
            },
            QString::fromStdString(script))
        .takesScreenshot(theWizard, "sheets", "plugin-channel-wizard-1-script")
        .clicks("Next on the new channel page", theWizard, kIdWizNext)
        .waitsFor("the plug-in's parameters page", [] { return wizardOn(parametersPage, kIdWizNext); });
    // This helper takes the person and adds its steps to the same queue, so the chain is
    // interrupted here and taken up again below. The order of the statements is the order in which
    // the person acts. The grid is passed as a function because the page does not exist yet when
    // the step is queued.
    editsGridValue(
        person, "the wizard's parameters",
        []() -> CAppPropList* { return shownWizard() ? shownWizard()->paramsPage().grid().grid() : nullptr; },
        "Harbour", QStringLiteral("Bergen"));
    // The wait for the Details page also covers the script's first run. It uses the default limit
    // of sixty seconds, after which the session fails with this step's description.
    person.takesScreenshot(theWizard, "sheets", "plugin-channel-wizard-2-parameters")
        .clicks("Next on the parameters page", theWizard, kIdWizNext)
        .waitsFor("the script's feed is there: the Details page", [] { return wizardOn(detailsPage, kIdWizNext); })
        .clicks("Next on Details", theWizard, kIdWizNext)
        .waitsFor("the Configuration page", [] { return wizardOn(configurationPage, kIdWizNext); })
        .clicks("Next on Configuration", theWizard, kIdWizNext)
        .waitsFor("the Advanced page", [] { return wizardOn(advancedPage, kIdWizNext); })
        .clicks("Next on Advanced", theWizard, kIdWizNext)
        .waitsFor("the confirmation page", [] { return wizardOn(confirmationPage, kIdWizFinish); })
        .clicks("Finish", theWizard, kIdWizFinish)
        .waitsFor("the wizard is closed", [] { return CNewChannelWizard::getCurrent() == nullptr; })
        .waitsFor("My Channels lists the plug-in channel by its feed's title",
                  [&] {
                      // Looked up again on each tick until the channel exists. The row's title,
                      // Tides at Bergen, already shows that the script ran with the harbour typed
                      // in the wizard; the stored value is then checked separately.
                      tides = thePluginChannel();
                      if (!tides || !rowOf(pane, "Tides at Bergen")) return false;
                      channelFile = tides->getChannelFilename().str();
                      return channelValue(tides, "Harbour") == "Bergen";
                  })
        .does("selects the channel and presses Alt+Enter",
              [&] {
                  // The key goes to the pane and acts on its selected row, so the row has to be
                  // selected first.
                  organise::selectRow(pane, rowOf(pane, "Tides at Bergen"));
                  organise::pressKey(pane, Qt::Key_Return, Qt::AltModifier);
              })
        // Configuration, Details, Plugin, Advanced and Errors.
        .waitsFor("the channel's sheet with its five pages", [&] {
            // Comparing the channel's address makes sure that the sheet belongs to the channel
            // just made. The page count is checked along with the Plugin page, so an extra page or
            // a lost one is noticed too.
            CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
            return sheet && &sheet->channel() == tides && sheet->hasParamsPage() && sheet->GetPageCount() == 5;
        });
    // The tour of the pages may leave another page in front, and the buttons and the grid used
    // next are on the Plugin page. That page is therefore clicked explicitly afterwards.
    looksAtEveryPage<CChannelPropSheet>(person, "plugin-channel-sheet", 5);
    clicksPage<CChannelPropSheet>(person, "Plugin", [](CChannelPropSheet& s) { return &s.paramsPage(); });
    person
        .waitsFor(
            "the page shows the channel's harbour, and its Global button is enabled",
            [] {
                CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
                // The two buttons are held to different rules: Global must be enabled, while the
                // create button must exist and stay hidden. A missing create button fails the
                // check just as a visible one does.
                QWidget* global = sheet ? sheet->paramsPage().GetDlgItem(CChannelParamsPropPage::kGlobal) : nullptr;
                QWidget* create = sheet ? sheet->paramsPage().GetDlgItem(CChannelParamsPropPage::kCreateNow) : nullptr;
                // The sheet is used without a test of its own at the end of this condition: global
                // is non-null only when the sheet was found, and the operators stop at the first
                // false.
                return global && global->isEnabled() && create && !create->isVisible() &&
                       gridValue(sheet->paramsPage().grid().grid(), "Harbour") == "Bergen";
            })
        .clicks("Details", thePage, CChannelParamsPropPage::kDetails)
        .waitsFor("the script's details",
                  [] {
                      // The title is the script's file name and the author comes from the
                      // definition file beside it, so both files are shown to have been found. A
                      // control that is not a label gives null from the cast and counts as not
                      // ready.
                      auto* details = shownSheet<CChannelPluginDetailsDlg>();
                      auto* author = details
                                         ? qobject_cast<QLabel*>(details->GetDlgItem(CChannelPluginDetailsDlg::kAuthor))
                                         : nullptr;
                      return details && details->windowTitle() == QStringLiteral("tides.sh") && author &&
                             author->text() == QStringLiteral("Tia");
                  })
        .takesScreenshot([] { return static_cast<QWidget*>(shownSheet<CChannelPluginDetailsDlg>()); }, "sheets",
                         "plugin-channel-details-dialog")
        .clicks(
            "OK in the details", [] { return static_cast<QWidget*>(shownSheet<CChannelPluginDetailsDlg>()); },
            uiLib::kIdOk)
        .waitsFor("back in the channel's sheet", [] { return shownSheet<CChannelPropSheet>() != nullptr; })
        .clicks("Global", thePage, CChannelParamsPropPage::kGlobal)
        .waitsFor("the script's global parameters, Units at its default", [] {
            // Nothing has stored a value for Units yet, so metres can come only from the
            // definition's default. Without this check, the later feet could not be told from a
            // value that had been there all along.
            auto* globals = shownSheet<CChannelPluginParamsDlg>();
            return globals && globals->windowTitle() == QStringLiteral("tides.sh") &&
                   gridValue(globals->grid().grid(), "Units") == "metres";
        });
    // Units is changed and OKed in its own dialog while the channel's sheet stays open beneath it.
    // Harbour is changed afterwards on the page, so the sheet's OK also has to work after a nested
    // dialog has been used.
    editsGridValue(
        person, "the global parameters",
        []() -> CAppPropList* {
            auto* s = shownSheet<CChannelPluginParamsDlg>();
            return s ? s->grid().grid() : nullptr;
        },
        "Units", QStringLiteral("feet"));
    person
        .takesScreenshot([] { return static_cast<QWidget*>(shownSheet<CChannelPluginParamsDlg>()); }, "sheets",
                         "plugin-channel-global-parameters-dialog")
        .clicks(
            "OK in the global parameters", [] { return static_cast<QWidget*>(shownSheet<CChannelPluginParamsDlg>()); },
            uiLib::kIdOk)
        .waitsFor("back in the channel's sheet", [] { return shownSheet<CChannelPropSheet>() != nullptr; });
    editsGridValue(
        person, "the Plugin page",
        []() -> CAppPropList* {
            auto* s = shownSheet<CChannelPropSheet>();
            return s ? s->paramsPage().grid().grid() : nullptr;
        },
        "Harbour", QStringLiteral("Stavanger"));
    // A closed sheet alone would not show that the value was taken, so the wait asks for the
    // channel's new harbour as well. For the right click the row is sought by the shorter text
    // Tides at, which fits both the old title and the one the update brings. One hit for Stavanger
    // then means the new item was indexed, as the first item names Bergen.
    person.takesScreenshot(theSheet, "sheets", "plugin-channel-sheet-harbour-changed")
        .clicks("OK", theSheet, uiLib::kIdOk)
        .waitsFor(
            "the sheet closed with the new harbour in the channel",
            [&] { return CChannelPropSheet::current() == nullptr && channelValue(tides, "Harbour") == "Stavanger"; })
        // The script's next run gets both values: its item is indexed.
        .does("right-clicks the channel", [&] { organise::rightClickRow(pane, rowOf(pane, "Tides at")); })
        .waitsFor("the context menu with Update now", [] { return organise::popupItem(32828) != nullptr; })
        .does("chooses Update now", [] { organise::clickPopupItem(32828); })
        .waitsFor("the script's new item, of Stavanger, in the search index",
                  [] { return indexHits("Stavanger") == 1; })
        .takesScreenshot([&] { return static_cast<QWidget*>(person.mainWindow()); }, "sheets",
                         "plugin-channel-updated-with-the-new-harbour")
        .leaves();

    // The queued steps are carried out inside this call, which returns when the program has ended.
    // The exit code is kept and checked after the person's own failure, whose text says which step
    // went wrong.
    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    // Checked besides the failure, because a program that quits early can end the run without any
    // step having failed.
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // The channel's value is in its file; the script's global value in the
    // scripting settings, which the profile's options file holds.
    ASSERT_FALSE(channelFile.empty());
    // Read after the program has ended, so the test sees what was really written to disk and not
    // what the program held in memory.
    const std::string file = testing_support::readFile(channelFile);
    EXPECT_NE(file.find("Harbour=Stavanger"), std::string::npos) << file;
    // The old value must be gone as well: a file with a line for each harbour would pass the check
    // above.
    EXPECT_EQ(file.find("Harbour=Bergen"), std::string::npos) << file;
    const std::string config = program.home().read("cfg/rivno/config.ini");
    // The section's name goes on after this prefix, and the test does not depend on the rest. The
    // search for the value starts at the section, so an equal line earlier in the file does not
    // count.
    const size_t section = config.find("[Channel Plugin Global Settings: ");
    ASSERT_NE(section, std::string::npos) << config;
    EXPECT_NE(config.find("Units=feet", section), std::string::npos) << config;
    // The script's runs: the wizard's with the first values, the update's
    // with both new ones.
    EXPECT_EQ(driven::archiveValue(program.archivePath(),
                                   "SELECT COUNT(*) FROM item WHERE item_url = 'http://127.0.0.1/tides/Bergen/metres'"),
              "1");
    // The address is matched exactly, so both values must have reached the same run. A run with
    // the new harbour and the old unit would have stored /tides/Stavanger/metres, and this count
    // would be 0.
    EXPECT_EQ(
        driven::archiveValue(program.archivePath(),
                             "SELECT COUNT(*) FROM item WHERE item_url = 'http://127.0.0.1/tides/Stavanger/feet'"),
        "1");
}

// The default of Count is 3, the channel's file starts with 5 and the person types 7. With three
// different numbers, the value found at the end tells whether it is the default, the old value or
// the new one.
const char* kNotifyHook =
    "[Config]\nScriptFilename=notify.py\nAuthorName=Ann\nAuthorEmailAddress=ann@example.org\n"
    "Notes=Tells the harbour master\n"
    "[ChannelHookParameterDefinition-1]\nName=Count\nType=int\nDefaultValue=3\n";

// The lines of the log that record a removal of one channel's items from
// the search index.
int indexRemovals(const std::string& log) {
    // Counts the occurrences of the marker text. Each search starts one character after the start
    // of the last match, which cannot find the same match again; a log without the marker gives 0.
    // The count means something only when the profile has the index's log lines turned on.
    int count = 0;
    for (size_t at = log.find("(Delete items for parent)"); at != std::string::npos;
         at = log.find("(Delete items for parent)", at + 1))
        ++count;
    return count;
}

// Two channels are used so that the removal can be seen to touch one of them: Tides is excluded,
// while Waves keeps its three items throughout. The hook is edited in the same visit to the sheet,
// so a single OK has to save both changes.
TEST(ExcludeFromSearchAsAPersonTicksIt, TheChannelsItemsLeaveTheIndexOnceAndTheHookKeepsItsValues) {
    using Server = testing_support::LoopbackHttpServer;
    Server server([](const Server::Request& request) {
        // The server tells the feeds apart by their path, and any path other than that of Waves
        // gets the Tides feed. Each feed has three items, which is where the expected three hits
        // for each title come from.
        const std::string title = request.target == "/waves.xml" ? "Waves" : "Tides";
        return Server::reply(200, "OK", driven::feedTitled(title, 3), {{"Content-Type", "application/rss+xml"}});
    });
    driven::DrivenProgram program;
    // The index writes a line for each removal of a channel's items.
    program.prepareProfile("", "[MessageLog]\nSearchPerformance=1\n");
    // The hook is written first because its path goes into the channel's file below.
    const std::string hookFile = program.home().write("data/rivno/Hooks/notify.hook", kNotifyHook);
    // This channel's file is written out by hand because it needs more than an address. The 1 in
    // ChannelHook1 and the 1 in the section ChannelHookConfig-1 belong together: the section holds
    // that hook's display name and values.
    program.home().write("cfg/rivno/Channels/Tides.channel",
                         "[Config]\nRssChannelUrl=" + server.url("/tides.xml") + "\n[Channel Hooks]\nChannelHook1=" +
                             hookFile + "\n[ChannelHookConfig-1]\n_DisplayName=Harbour master\nCount=5\n");
    program.addChannel("Waves.channel", server.url("/waves.xml"));

    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string tidesFile;
    auto theSheet = [] { return static_cast<QWidget*>(shownSheet<CChannelPropSheet>()); };
    auto theAdvancedPage = []() -> QWidget* {
        CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
        return sheet ? &sheet->advancedPage() : nullptr;
    };
    // The list is found anew on every call because the sheet is opened twice in this scenario. A
    // pointer kept from the first sheet would not be the second one's list.
    auto hookList = []() -> QListWidget* {
        CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
        return sheet ? qobject_cast<QListWidget*>(sheet->advancedPage().GetDlgItem(CChannelAdvancedPropPage::kHooks))
                     : nullptr;
    };
    auto excludeBox = []() -> QAbstractButton* {
        CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
        return sheet ? qobject_cast<QAbstractButton*>(
                           sheet->advancedPage().GetDlgItem(CChannelAdvancedPropPage::kExcludeFromSearch))
                     : nullptr;
    };
    person
        .waitsFor("both channels in My Channels, their items in the search index",
                  [&] {
                      pane = person.mainWindow() && person.mainWindow()->isVisible() ? myChannels(person.mainWindow())
                                                                                     : nullptr;
                      // Three hits for each title are the starting point that the later checks
                      // rest on. Without it, zero hits for Tides could just mean that its items
                      // had not been indexed yet.
                      return pane && rowOf(pane, "Tides") && rowOf(pane, "Waves") && indexHits("Tides") == 3 &&
                             indexHits("Waves") == 3;
                  })
        .does("selects Tides and presses Alt+Enter",
              [&] {
                  organise::selectRow(pane, rowOf(pane, "Tides"));
                  organise::pressKey(pane, Qt::Key_Return, Qt::AltModifier);
              })
        .waitsFor("Tides's sheet", [&] {
            CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
            // The title is checked before the file's name is taken, so the name read at the end is
            // that of Tides and not of the other channel.
            if (!sheet || sheet->windowTitle() != QStringLiteral("Tides")) return false;
            tidesFile = sheet->channel().getChannelFilename().str();
            return true;
        });
    // The Configuration page's two small option pop-ups, each beside its
    // box (the button is enabled while the box is ticked).
    auto theConfigPage = []() -> CAppPropertyPage* {
        CChannelPropSheet* sheet = shownSheet<CChannelPropSheet>();
        return sheet ? &sheet->configPage() : nullptr;
    };
    // The loop runs while the steps are being queued, not while they are carried out. It lays down
    // the same series twice, first for the sidebar and then for the tray, and the second series
    // starts once the first pop-up has closed.
    for (const auto& [box, button, name] :
         {std::tuple{CChannelConfigPropPage::kSidebar, CChannelConfigPropPage::kSidebarOptions, "sidebar"},
          std::tuple{CChannelConfigPropPage::kTrayMenu, CChannelConfigPropPage::kTrayMenuOptions, "tray"}}) {
        // Plain copies for the lambdas to capture by value. The steps run long after the loop has
        // ended, when its variables are gone, so a reference to them would dangle.
        const int32_t boxId = box;
        const std::string what = name;
        person
            .does("ticks the " + what + " box unless it is ticked",
                  [theConfigPage, boxId] {
                      CAppPropertyPage* page = theConfigPage();
                      auto* check = page ? qobject_cast<QAbstractButton*>(page->GetDlgItem(boxId)) : nullptr;
                      // An exception thrown in a step ends the session with this text, which names
                      // the cause at once instead of letting a later wait run out.
                      if (!check) throw std::runtime_error("the Configuration page has no such box");
                      // Clicked only when unticked, because a click on a ticked box would clear it
                      // and so disable the options button that the next step presses.
                      if (!check->isChecked())
                          QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, check->rect().center());
                  })
            .clicks(
                "the " + what + " options button", [theConfigPage]() -> QWidget* { return theConfigPage(); }, button)
            .waitsFor("the " + what + " pop-up",
                      [what] {
                          // The two pop-ups are different classes, so the name picks the one to
                          // look for. With tray it is the system tray's dialog, with sidebar the
                          // other.
                          const bool shown = what == "tray" ? shownSheet<CShowChannelInSystemTrayMiniDlg>() != nullptr
                                                            : shownSheet<CShowChannelInSidebarMiniDlg>() != nullptr;
                          // Its controls are enabled once it has slid into
                          // place.
                          QWidget* ok = shown ? driven::control(driven::modalWindow(), uiLib::kIdOk) : nullptr;
                          return ok && ok->isEnabled();
                      })
            .takesScreenshot(driven::modalWindow, "sheets", "configuration-page-" + what + "-pop-up")
            .clicks("Cancel in the pop-up", driven::modalWindow, uiLib::kIdCancel)
            .waitsFor("back in the channel's sheet", [] { return shownSheet<CChannelPropSheet>() != nullptr; });
    }
    clicksPage<CChannelPropSheet>(person, "Advanced", [](CChannelPropSheet& s) { return &s.advancedPage(); });
    // The click toggles the box, so its state is checked on both sides of it. Had the box started
    // ticked, the click would have cleared it and the scenario would have tested the opposite.
    person.waitsFor("Exclude from search is not ticked", [&] { return excludeBox() && !excludeBox()->isChecked(); })
        .clicks("Exclude from search", theAdvancedPage, CChannelAdvancedPropPage::kExcludeFromSearch)
        .waitsFor("Exclude from search ticked", [&] { return excludeBox() && excludeBox()->isChecked(); })
        .takesScreenshot(theSheet, "sheets", "advanced-page-exclude-from-search-ticked")
        .does("selects the hook",
              [&] {
                  QListWidget* hooks = hookList();
                  // Exactly one hook is expected, the one from the channel's file. The throw also
                  // covers the case of no list at all, so item 0 below is sure to exist.
                  if (!hooks || hooks->count() != 1) throw std::runtime_error("the hook list does not hold the hook");
                  // The item's rectangle is in the coordinates of the viewport, so the click is
                  // sent to the viewport and not to the list widget around it.
                  QTest::mouseClick(hooks->viewport(), Qt::LeftButton, Qt::NoModifier,
                                    hooks->visualItemRect(hooks->item(0)).center());
              })
        .clicks("the hook's Properties", theAdvancedPage, CChannelAdvancedPropPage::kHookProperties)
        // The hook's sheet opens on its Parameters page.
        .waitsFor("the hook's sheet on its Parameters page",
                  [] {
                      CChannelHookPropSheet* sheet = shownSheet<CChannelHookPropSheet>();
                      // The page must be both the active one and visible, because the next steps
                      // type into its name field and its grid.
                      return sheet && sheet->GetActivePage() == &sheet->paramsPage() && sheet->paramsPage().isVisible();
                  })
        .types(
            "a new name for the hook",
            [] {
                CChannelHookPropSheet* sheet = shownSheet<CChannelHookPropSheet>();
                return sheet ? sheet->paramsPage().GetDlgItem(CChannelHookParamsPropPage::kName) : nullptr;
            },
            QStringLiteral("  Harbour office "));
    // The name was typed with spaces around it, two in front and one behind. The list and the
    // channel's file are later expected to hold Harbour office without them, so the trimming is
    // tested along with the saving.
    editsGridValue(
        person, "the hook's parameters",
        []() -> CAppPropList* {
            auto* s = shownSheet<CChannelHookPropSheet>();
            return s ? s->paramsPage().grid().grid() : nullptr;
        },
        "Count", QStringLiteral("7"));
    person
        .takesScreenshot([] { return static_cast<QWidget*>(shownSheet<CChannelHookPropSheet>()); }, "sheets",
                         "hook-sheet-parameters-changed")
        .clicks(
            "OK in the hook's sheet", [] { return static_cast<QWidget*>(shownSheet<CChannelHookPropSheet>()); },
            uiLib::kIdOk)
        .waitsFor("back in the channel's sheet, the hook listed by its new name",
                  [&] {
                      // The new name is expected in the list while the channel's sheet is still
                      // open, before its OK. The channel's file is checked separately at the end.
                      QListWidget* hooks = hookList();
                      return shownSheet<CChannelPropSheet>() && hooks && hooks->count() == 1 &&
                             hooks->item(0)->text() == QStringLiteral("Harbour office");
                  })
        .clicks("OK", theSheet, uiLib::kIdOk)
        .waitsFor("the sheet closed", [] { return CChannelPropSheet::current() == nullptr; })
        .waitsFor("Tides's items have left the search index; Waves's are there",
                  [] { return indexHits("Tides") == 0 && indexHits("Waves") == 3; })
        // The sheet again: the box stays ticked, and its OK removes nothing
        // more.
        .does("right-clicks Tides", [&] { organise::rightClickRow(pane, rowOf(pane, "Tides")); })
        .waitsFor("the context menu with Properties", [] { return organise::popupItem(32827) != nullptr; })
        .does("chooses Properties", [] { organise::clickPopupItem(32827); })
        .waitsFor("Tides's sheet again", [] { return shownSheet<CChannelPropSheet>() != nullptr; });
    // The second visit opens the sheet from the context menu, where the first used the keyboard.
    // What it shows must come from the saved state, as it is a new sheet. It is OKed without a
    // change, which is the case that must not remove the items again.
    clicksPage<CChannelPropSheet>(person, "Advanced", [](CChannelPropSheet& s) { return &s.advancedPage(); });
    person
        .waitsFor("Exclude from search still ticked, the hook by its new name",
                  [&] {
                      QListWidget* hooks = hookList();
                      return excludeBox() && excludeBox()->isChecked() && hooks && hooks->count() == 1 &&
                             hooks->item(0)->text() == QStringLiteral("Harbour office");
                  })
        .clicks("OK", theSheet, uiLib::kIdOk)
        .waitsFor("the sheet closed", [] { return CChannelPropSheet::current() == nullptr; })
        .waitsFor("Waves's items still in the index", [] { return indexHits("Waves") == 3; })
        .leaves();

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    // Exactly one removal in the whole run: 0 would mean that the first OK removed nothing in this
    // way, 2 that the unchanged second OK removed the items again. The search hits alone could not
    // show the second case, since they are zero either way.
    EXPECT_EQ(indexRemovals(program.log()), 1) << program.log();
    ASSERT_FALSE(tidesFile.empty());
    const std::string file = testing_support::readFile(tidesFile);
    // The three lines cover the two sources of the change: the first comes from the Advanced page,
    // the other two from the hook's sheet. The failing line is printed with the file, as the loop
    // would otherwise not tell which one was missing.
    for (const char* line : {"ExcludeFromSearch=1", "_DisplayName=Harbour office", "Count=7"})
        EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
}

// An application plug-in as it is installed: its folder, with its
// definition and script, in the program's AppPlugins folder (beside the
// program, where the installation keeps them). The folder is this
// process's own and goes when the scenario ends.
class InstalledAppPlugin {
public:
    // The folder must exist before the files are written into it. The script's name here has to
    // agree with the Plugin line in the definition, since the definition refers to it by name. A
    // folder that cannot be made throws, and the scenario does not go on without its plug-in.
    explicit InstalledAppPlugin(const std::string& definition, const std::string& script) {
        // On Linux this link leads to the running executable. Resolving it gives the real folder,
        // whatever the working directory is and even when the program was started through a
        // symbolic link.
        const std::filesystem::path exeDir = std::filesystem::canonical("/proc/self/exe").parent_path();
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = exeDir / "AppPlugins" / ("driven-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        write("harbour.plugin", definition);
        const std::string scriptPath = write("harbour.sh", script);
        ::chmod(scriptPath.c_str(), 0700);
    }
    ~InstalledAppPlugin() {
        // Removal reports its errors through this variable instead of throwing, because an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Not copyable, because each object removes its folder when it goes: a copy would delete the
    // files while the other object still stood for them.
    InstalledAppPlugin(const InstalledAppPlugin&) = delete;
    InstalledAppPlugin& operator=(const InstalledAppPlugin&) = delete;

private:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (folder_ / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is complete by the time its path is returned and its permissions are changed.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path folder_;
};

// Null while the window has no workspace bar, so a waiting step can call it from the first tick
// on.
CControlCenterAppPluginsWnd* pluginsPane(QMainWindow* window) {
    CWorkspaceBar* bar = organise::workspace(window);
    return bar ? bar->getPluginsPane() : nullptr;
}

std::string pluginValue(channels::AppPlugin* plugin, const std::string& name) {
    if (!plugin) return std::string();
    // Works on its own copy of the map, so the search does not depend on the plug-in's map staying
    // unchanged. As with the channel's values, a missing plug-in or a missing name gives an empty
    // string.
    const channels::ParameterValueMap values = plugin->getPluginParameterValues();
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

CAppPluginMdiChildWnd* pluginWindow(QMainWindow* window) {
    if (!window) return nullptr;
    // Searches the main window's children at any depth and passes over hidden ones. While the
    // plug-in's window has not been opened the result is null, which the waits take as not yet.
    for (CAppPluginMdiChildWnd* child : window->findChildren<CAppPluginMdiChildWnd*>())
        if (child->isVisible()) return child;
    return nullptr;
}

// The Plugins pane lists the installed plug-in; Alt+Enter on it opens its
// sheet (Details first, then Parameters), a global value changed there is
// kept by the plug-in and saved with the scripting settings; Enter opens
// the plug-in's window, whose Properties button opens the sheet again on
// Details with the new value.
TEST(AppPluginSheetAsAPersonOpensIt, FromThePluginsPaneAndThePluginsWindow) {
    // The process id is part of the plug-in's id too, so processes running side by side do not
    // share one.
    const std::string id = "driven-harbour-" + std::to_string(::getpid());
    // Made before the program object and therefore destroyed after it, so the files stay in place
    // for as long as the program may use them. Port has a default of Bergen, which the first look
    // at the sheet expects.
    const InstalledAppPlugin installed(
        "[Config]\nPlugin=harbour.sh\nAppPluginId=" + id +
            "\nAppPluginDisplayName=Harbour board\nAuthorName=Hal\nAuthorEmailAddress=hal@example.org\n"
            "PluginNotes=Ships in the harbour\n"
            "[PluginParameterDefinition-1]\nName=Port\nType=string\nDefaultValue=Bergen\n",
        "#!/bin/sh\nprintf '<html><body><h1>Harbour board</h1><p>Ships due today</p></body></html>'\n");
    driven::DrivenProgram program;
    // This person keeps the windows' navigation bars shown (an option of
    // the Options sheet), so the plug-in window shows its tool bar.
    program.prepareProfile("NavBarMode=1\n");

    driven::Person person;
    // Set by the first steps and used by the later ones. The plug-in's pointer is also what the
    // check after OK reads the new value from, without going through the sheet.
    CControlCenterAppPluginsWnd* pane = nullptr;
    channels::AppPlugin* plugin = nullptr;
    auto theSheet = [] { return static_cast<QWidget*>(shownSheet<CAppPluginPropSheet>()); };
    person
        .waitsFor("the main window is shown",
                  [&] {
                      pane = person.mainWindow() && person.mainWindow()->isVisible() ? pluginsPane(person.mainWindow())
                                                                                     : nullptr;
                      return pane != nullptr;
                  })
        .does("clicks the Plugins tab", [&] { organise::clickTab(person.mainWindow(), CWorkspaceBar::kPlugins); })
        .waitsFor("the Plugins pane lists the plug-in",
                  [&] {
                      // The pane exists before its tab is clicked, so its visibility is tested
                      // first. The row may appear later than the pane, and until then the plug-in
                      // stays null and the wait goes on.
                      QTreeWidgetItem* row = pane->isVisible() ? rowOf(pane, "Harbour board") : nullptr;
                      plugin = row ? CControlCenterAppPluginsWnd::pluginOf(row) : nullptr;
                      return plugin != nullptr;
                  })
        .takesScreenshot([&] { return static_cast<QWidget*>(person.mainWindow()); }, "sheets",
                         "plugins-pane-with-the-plugin")
        .does("selects the plug-in and presses Alt+Enter",
              [&] {
                  organise::clickRow(pane, rowOf(pane, "Harbour board"));
                  organise::pressKey(pane, Qt::Key_Return, Qt::AltModifier);
              })
        .waitsFor("the plug-in's sheet on its Details page, with its two pages", [] {
            CAppPluginPropSheet* sheet = shownSheet<CAppPluginPropSheet>();
            auto* author =
                sheet ? qobject_cast<QLabel*>(sheet->detailsPage().GetDlgItem(CAppPluginDetailsPropPage::kAuthor))
                      : nullptr;
            // The title is the display name and the label the author, both from the definition
            // written above. Details has to be the active page on opening, without a click on its
            // tab.
            return sheet && sheet->GetPageCount() == 2 && sheet->GetActivePage() == &sheet->detailsPage() &&
                   sheet->windowTitle() == QStringLiteral("Harbour board") && author &&
                   author->text() == QStringLiteral("Hal");
        });
    looksAtEveryPage<CAppPluginPropSheet>(person, "app-plugin-sheet-from-the-plugins-pane", 2);
    // Checked before the edit, to show that the definition's default is in the grid while nothing
    // else has been stored.
    person.waitsFor("Port at its default", [] {
        CAppPluginPropSheet* sheet = shownSheet<CAppPluginPropSheet>();
        return sheet && gridValue(sheet->paramsPage().grid().grid(), "Port") == "Bergen";
    });
    editsGridValue(
        person, "the plug-in's parameters",
        []() -> CAppPropList* {
            auto* s = shownSheet<CAppPluginPropSheet>();
            return s ? s->paramsPage().grid().grid() : nullptr;
        },
        "Port", QStringLiteral("Stavanger"));
    person.clicks("OK", theSheet, uiLib::kIdOk)
        .waitsFor("the sheet closed, the plug-in holding the new value",
                  [&] { return !shownSheet<CAppPluginPropSheet>() && pluginValue(plugin, "Port") == "Stavanger"; })
        .does("presses Enter on the plug-in",
              [&] {
                  // The row is selected again because the sheet has been open in between. Enter
                  // without Alt opens the plug-in's window, where Alt+Enter opened its sheet.
                  organise::selectRow(pane, rowOf(pane, "Harbour board"));
                  organise::pressKey(pane, Qt::Key_Return);
              })
        .waitsFor("the plug-in's window shows its page",
                  [&] {
                      CAppPluginMdiChildWnd* window = pluginWindow(person.mainWindow());
                      // The page's text comes back asynchronously, so the first calls may give an
                      // empty or older answer. Each tick asks again until the text that the script
                      // printed is there.
                      return window && driven::pageText(window).find("Ships due today") != std::string::npos;
                  })
        .takesScreenshot([&] { return static_cast<QWidget*>(person.mainWindow()); }, "sheets", "app-plugin-window")
        .clicksWidget("the window's Properties button",
                      [&]() -> QWidget* {
                          CAppPluginMdiChildWnd* window = pluginWindow(person.mainWindow());
                          CBrowserToolbar* bar = window ? window->browserToolbar() : nullptr;
                          QAction* properties = bar ? bar->findButton(CAppPluginMdiChildWnd::kCmdProperties) : nullptr;
                          // The tool bar holds an action, and a mouse click needs the widget that
                          // stands for it. The bar is used without a test because the action is
                          // non-null only when the bar was found.
                          return properties ? bar->widgetForAction(properties) : nullptr;
                      })
        .waitsFor("the sheet on its Details page, the new value on its Parameters page",
                  [] {
                      CAppPluginPropSheet* sheet = shownSheet<CAppPluginPropSheet>();
                      // This sheet is a new one, opened from the window, and must again start on
                      // Details. The value is therefore looked at only after the click on
                      // Parameters below.
                      return sheet && sheet->GetActivePage() == &sheet->detailsPage();
                  })
        .takesScreenshot(theSheet, "sheets", "app-plugin-sheet-from-its-window");
    clicksPage<CAppPluginPropSheet>(person, "Parameters", [](CAppPluginPropSheet& s) { return &s.paramsPage(); });
    person
        .waitsFor("Port shows the new value",
                  [] {
                      CAppPluginPropSheet* sheet = shownSheet<CAppPluginPropSheet>();
                      // The sheet is left with Cancel after this, since the person only looks.
                      // Stavanger must already be stored by the earlier OK, and the settings read
                      // at the end still have to hold it.
                      return sheet && gridValue(sheet->paramsPage().grid().grid(), "Port") == "Stavanger";
                  })
        .clicks("Cancel", theSheet, uiLib::kIdCancel)
        .waitsFor("the sheet closed", [] { return !shownSheet<CAppPluginPropSheet>(); })
        .leaves();

    const int exitCode = program.run(person);
    EXPECT_FALSE(person.failed()) << person.failure() << "\n" << program.log();
    EXPECT_TRUE(person.finished());
    EXPECT_EQ(exitCode, 0);
    const std::string config = program.home().read("cfg/rivno/config.ini");
    // Here too the section is found by the start of its name, and the value is sought from there
    // on. The assertion stops the test when the section is missing, because a search from npos
    // would find nothing and hide the real cause.
    const size_t section = config.find("[App Plugin Global Settings: ");
    ASSERT_NE(section, std::string::npos) << config;
    EXPECT_NE(config.find("Port=Stavanger", section), std::string::npos) << config;
}

}  // namespace plugin_sheet_scenarios
