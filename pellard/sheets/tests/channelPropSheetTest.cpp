// The channel property sheet over channels loaded from files: the pages
// each kind gets, Cancel leaving the file as it was, OK writing the pages
// that were shown with one save, and the Configuration, Details and
// Advanced pages' conversions, limits and refusals.

#include "sheetsTestSupport.h"

#include "channels/channelSettings.h"
#include "channels/pluginChannel.h"
#include "channels/rssChannel.h"
#include "channels/searchChannel.h"
#include "options/globalOptions.h"
#include "pellard/common/channelAdvancedPropPage.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/common/channelDetailsPropPage.h"
#include "pellard/common/channelHooksEditListBox.h"
#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/common/itemPaneConfigMiniDlg.h"
#include "pellard/sheets/channelErrorsPropPage.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "shared/channelDesktopSettings.h"

#include <gtest/gtest.h>

namespace {

using namespace sheets_test;
using ChannelPropSheetSheet = CChannelPropSheet;
using C = CChannelConfigPropPage;
using ChannelDetailsPropPage = CChannelDetailsPropPage;
using A = CChannelAdvancedPropPage;

// Captions are collected in page order, so comparing the result with an expected list checks the
// order of the tabs as well as which pages exist.
std::vector<std::string> pageCaptions(ChannelPropSheetSheet& sheet) {
    std::vector<std::string> out;
    for (int i = 0; i < sheet.GetPageCount(); ++i) out.push_back(sheet.GetPage(i)->caption().toStdString());
    return out;
}

TEST(ChannelPropSheetTest, PagesFollowTheChannelKind) {
    Fixture f;
    LoadedChannel rss = f.rss();
    LoadedChannel search = f.load("found", "search", "[Search Channel Config]\nQueryString=rivers\n");
    // The script is named but not created here, so the Plugin page has to come from the channel's
    // kind and not from a script that can be read.
    LoadedChannel plugin = f.load("made", "plugin", "[Config]\nScriptFilename=" + f.dir.file("none.js") + "\n");
    // A local plug-in address of a plug-in that is not loaded.
    LoadedChannel served = f.rss("http://127.0.0.1:8900/plugins/NotLoaded/feed");
    // These lists are compared as whole vectors, so a page in the wrong place fails just as a
    // missing one does. The plug-in channel differs by one page, which stands between Details and
    // Advanced.
    const std::vector<std::string> four{"Channel", "Details", "Advanced", "Errors"};
    const std::vector<std::string> five{"Channel", "Details", "Plugin", "Advanced", "Errors"};
    struct Case {
        const char* what;
        channels::Channel* channel;
        std::vector<std::string> pages;
        // The icon strip has to match the page list: 504 goes with the four pages and 505 with the
        // five that include Plugin. A channel whose address points at an unloaded plug-in must get
        // both the short list and 504.
        int32_t strip;
    };
    for (const Case& c : {Case{"rss", rss.channel.get(), four, 504}, Case{"search", search.channel.get(), four, 504},
                          Case{"plug-in", plugin.channel.get(), five, 505},
                          Case{"unloaded plug-in", served.channel.get(), four, 504}}) {
        // The sheet is not run here. Its pages and strip are settled by the constructor, so they
        // can be read without showing a window.
        ChannelPropSheetSheet sheet(nullptr, *c.channel);
        EXPECT_EQ(pageCaptions(sheet), c.pages) << c.what;
        EXPECT_EQ(sheet.iconStrip(), c.strip) << c.what;
    }
}

TEST(ChannelPropSheetTest, CancelLeavesTheChannelFileAsItWas) {
    Fixture f;
    LoadedChannel ch = f.rss();
    const std::string before = ch.file();
    // The save counter is a static of the sheet class and runs on across sheets, so it is compared
    // with its value before the run and not with zero.
    const int saves = ChannelPropSheetSheet::channelSaveCount();
    ChannelPropSheetSheet sheet(nullptr, *ch);
    SheetRun run = runSheet(
        f, sheet,
        [&] {
            // The Configuration page is edited straight away, while Details and Advanced are
            // edited after the loop below has shown them. A page is initialised when it is first
            // shown, and its controls are needed for the edits.
            setText(&sheet.configPage(), C::kInterval, "2 hours");
            setChecked(&sheet.configPage(), C::kPlaySound, true);
            // Showing every page matters for what Cancel has to prove: pages that were initialised
            // and then edited are the ones OK would write, so a page left unvisited would make the
            // unchanged file a weaker result.
            for (int i = 0; i < sheet.GetPageCount(); ++i) {
                sheet.SetActivePage(i);
                screenshot(&sheet, "channel-sheet-page-" + sheet.GetPage(i)->caption().toLower().toStdString());
            }
            setText(&sheet.detailsPage(), ChannelDetailsPropPage::kName, "Renamed");
            setChecked(&sheet.advancedPage(), A::kExcludeFromSearch, true);
        },
        true);
    EXPECT_EQ(run.result, uiLib::IDCANCEL);
    EXPECT_EQ(ch.file(), before);
    EXPECT_EQ(ChannelPropSheetSheet::channelSaveCount(), saves);
    // The interval is kept in seconds, and 86400 is the day the fixture's channel starts with. The
    // settings object in memory is checked as well as the file, since an edit could reach one
    // without the other.
    EXPECT_EQ(ch->getSettings().getAutoUpdateInterval(), 86400);
    EXPECT_FALSE(ch->getSettings().isExcludedFromSearch());
}

TEST(ChannelPropSheetTest, OkWritesThePagesShownWithOneSave) {
    Fixture f;
    LoadedChannel ch = f.rss();
    const int saves = ChannelPropSheetSheet::channelSaveCount();
    ChannelPropSheetSheet sheet(nullptr, *ch);
    SheetRun run = runSheet(f, sheet, [&] {
        // Only the page first shown is edited, and two of its fields change. 90 minutes is stored
        // as 90 * 60 = 5400 seconds.
        setText(&sheet.configPage(), C::kInterval, "90 minutes");
        setChecked(&sheet.configPage(), C::kMarkReadOnClose, true);
    });
    EXPECT_EQ(run.result, uiLib::IDOK);
    // The streamed text is evaluated only when the check fails, which here means the list has an
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(run.messages.empty()) << run.messages.front();
    // Two changed fields must still end in a single save, so the counter goes up by exactly one.
    EXPECT_EQ(ChannelPropSheetSheet::channelSaveCount(), saves + 1);
    const std::string saved = ch.file();
    EXPECT_TRUE(contains(saved, "AutoUpdateInterval=5400")) << saved;
    EXPECT_TRUE(contains(saved, "AutoMarkAllAsViewedOnClose=1")) << saved;
    // The pages never shown wrote nothing of their own.
    EXPECT_FALSE(sheet.detailsPage().isInitialised());
    EXPECT_FALSE(sheet.advancedPage().isInitialised());
}

TEST(ChannelPropSheetTest, ConfigurationIntervalAndSound) {
    Fixture f;
    struct Case {
        const char* what;
        bool autoUpdate;
        const char* interval;
        bool saved;
        // For a refused case this is the interval the channel had before, 86400, as nothing may be
        // written.
        int32_t storedInterval;
    };
    // Both typed and listed texts go through the same conversion: "3 hours" gives 3 * 3600 =
    // 10800. With updates off the text is not judged at all, so "now and then" is accepted and the
    // stored day stays, while the same words with updates on are refused.
    for (const Case& c :
         {Case{"typed interval", true, "90 minutes", true, 5400}, Case{"listed interval", true, "3 hours", true, 10800},
          Case{"updates off: any text", false, "now and then", true, 86400},
          Case{"not an interval", true, "now and then", false, 86400}, Case{"empty", true, "", false, 86400}}) {
        // Each case loads its own channel, so an interval saved by one case cannot pass for the
        // untouched value in the next.
        LoadedChannel ch = f.rss();
        const std::string before = ch.file();
        ChannelPropSheetSheet sheet(nullptr, *ch);
        SheetRun run = runSheet(f, sheet, [&] {
            setChecked(&sheet.configPage(), C::kAutoUpdate, c.autoUpdate);
            setText(&sheet.configPage(), C::kInterval, c.interval);
        });
        // The comparison is between two booleans: the sheet ended with OK exactly when the case
        // says it is saved.
        EXPECT_EQ(run.result == uiLib::IDOK, c.saved) << c.what;
        EXPECT_EQ(ch->getSettings().getAutoUpdateInterval(), c.storedInterval) << c.what;
        if (!c.saved) {
            EXPECT_TRUE(run.openAfterOk) << c.what;
            // This has to be the fatal form, because the next line indexes the first message. It
            // also pins the count, so a refusal shows one message and not one for each field.
            ASSERT_EQ(run.messages.size(), 1u) << c.what;
            EXPECT_EQ(run.messages[0], "Please specify how often you want this channel to be updated.");
            EXPECT_EQ(ch.file(), before) << c.what;
        }
    }
    // A sound file chosen before is dropped when the sound is unticked.
    LoadedChannel ch = f.rss();
    channels::getChannelDesktopSettings(*ch).setPlaySoundOnNewItem(true);
    channels::getChannelDesktopSettings(*ch).setNewItemSoundFile(tools::FilePath("/tmp/ding.wav"));
    ChannelPropSheetSheet sheet(nullptr, *ch);
    runSheet(f, sheet, [&] { setChecked(&sheet.configPage(), C::kPlaySound, false); });
    EXPECT_TRUE(channels::getChannelDesktopSettings(*ch).getNewItemSoundFile().isEmpty());
}

TEST(ChannelPropSheetTest, ConfigurationContentPresentation) {
    Fixture f;
    using P = CContentPresentationSubDialog;
    const std::string mine = f.dir.write("mine.template", "<html></html>");
    LoadedChannel ch = f.rss();
    channels::ChannelSettings& settings = ch->getSettings();
    // The settings are filled before the sheet is made, so the run first checks how stored numbers
    // turn into texts and then how changed texts turn back into numbers.
    settings.setChannelSummaryTemplateFilename(tools::Path(mine), false);
    settings.setShowFeedItemsMode(1);
    // The sign tells the two kinds of window apart. A negative value counts items, so -25 is shown
    // as "25 items"; a positive one counts days, so "2 weeks" typed below is stored as 14.
    settings.setShowFeedItemsWindow(-25);
    settings.setFeedItemDescriptionFormat(2);
    {
        // The stored values, shown; changed; the item pane's position from
        // its pop-up; all written back on OK.
        ChannelPropSheetSheet sheet(nullptr, *ch);
        SheetRun run = runSheet(f, sheet, [&] {
            C& page = sheet.configPage();
            EXPECT_EQ(combo(&page, P::kShowLast)->currentText(), "25 items");
            EXPECT_EQ(combo(&page, P::kShowFeedItems)->currentText(), "Unread only");
            EXPECT_EQ(combo(&page, P::kPresentation)->currentText(), "Plain text");
            EXPECT_EQ(edit(&page, P::kTemplateFile)->text().toStdString(), mine);
            EXPECT_TRUE(button(&page, P::kCompact)->isVisible());
            EXPECT_FALSE(button(&page, P::kRiverOfNews)->isVisible());
            screenshot(&sheet, "channel-configuration-presentation");
            // The window is typed as free text and need not be an entry of the list, so the edit
            // text is set and not the index.
            combo(&page, P::kShowLast)->setEditText("2 weeks");
            // The entry is found by the value stored with it, so the check does not depend on the
            // order of the list or on its captions.
            combo(&page, P::kPresentation)->setCurrentIndex(combo(&page, P::kPresentation)->findData(1));
            setChecked(&page, P::kCompact, true);
            // The handler is set up before the button is clicked, since the click is what brings
            // up the pop-up. It picks position 3, which is expected in the file as
            // ChannelWindowLayout=3.
            onNextPanel<CItemPaneConfigMiniDlg>([](CItemPaneConfigMiniDlg& pane) {
                auto* position = qobject_cast<QComboBox*>(getDlgItem(&pane, CItemPaneConfigMiniDlg::kPosition));
                position->setCurrentIndex(position->findData(3));
            });
            button(&page, P::kItemPane)->click();
        });
        EXPECT_EQ(run.result, uiLib::IDOK);
        EXPECT_TRUE(run.messages.empty()) << run.messages.front();
        const std::string saved = ch.file();
        // ShowFeedItemsMode was not touched in the sheet. It is listed to show that OK writes an
        // unchanged field back with the value it had, beside the four that changed.
        for (const char* line : {"ShowFeedItemsWindow=14", "FeedItemDescriptionFormat=1", "ShowFeedItemsMode=1",
                                 "ShowCompactChannelSummary=1", "ChannelWindowLayout=3"})
            EXPECT_TRUE(contains(saved, line)) << line << "\n" << saved;
        EXPECT_EQ(ch->getSettings().getChannelSummaryTemplateFilename().str(), mine);
    }
    {
        // A window that is none keeps the sheet open and writes nothing.
        const std::string before = ch.file();
        ChannelPropSheetSheet sheet(nullptr, *ch);
        // A count of zero has the right form but is no window, so it is refused with a message
        // about the count. The file still holds the 14 days from the block above and has to keep
        // them.
        SheetRun run = runSheet(f, sheet, [&] { combo(&sheet.configPage(), P::kShowLast)->setEditText("0 items"); });
        EXPECT_TRUE(run.openAfterOk);
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0], "Please enter a valid item count.");
        EXPECT_EQ(ch.file(), before);
    }
}

TEST(ChannelPropSheetTest, DisplayNameSizeAndErrorModeTexts) {
    EXPECT_EQ(C::displayNamePointSize(8), 20);
    EXPECT_EQ(C::displayNamePointSize(40), 16);  // 12 raised to the minimum
    Fixture f;
    LoadedChannel ch = f.rss("https://127.0.0.1/feed.xml", "");
    // The error count is set before the sheet is built, and the page then shows it in brackets in
    // its error text.
    ch->getState().setNConsecutiveUpdateErrors(5);
    ChannelPropSheetSheet sheet(nullptr, *ch);
    runSheet(
        f, sheet,
        [&] {
            C& page = sheet.configPage();
            EXPECT_EQ(getWindowText(page.GetDlgItem(C::kErrorText), false),
                      "This channel has had too many update errors (5).");
            // The interval warning follows the text as it is typed: with five errors on record
            // "hour" brings it up and "day" clears it, with no need to leave the field or press
            // OK.
            setText(&page, C::kInterval, "hour");
            EXPECT_FALSE(getWindowText(page.GetDlgItem(C::kErrorIntervalText), false).empty());
            screenshot(&sheet, "channel-sheet-configuration-error-mode");
            setText(&page, C::kInterval, "day");
            EXPECT_TRUE(getWindowText(page.GetDlgItem(C::kErrorIntervalText), false).empty());
            // The short interval is put back first so that the warning is due again. Without this
            // step the text would already be empty and unticking the box would prove nothing.
            setText(&page, C::kInterval, "hour");
            setChecked(&page, C::kAutoUpdate, false);
            EXPECT_TRUE(getWindowText(page.GetDlgItem(C::kErrorIntervalText), false).empty());
        },
        true);
}

TEST(ChannelPropSheetTest, GlobalSoundHintCancelWritesNothing) {
    Fixture f;
    // With all sound disabled globally, ticking the channel's own sound makes OK raise a question
    // first. The flag lives in a singleton shared by the whole process.
    options::GlobalOptions::instance().basic().setDisableAllSound(true);
    LoadedChannel ch = f.rss();
    const std::string before = ch.file();
    // This is the answer the recording sink gives to a message, so the question about the global
    // setting is met with Cancel.
    f.sink.answer = uiLib::IDCANCEL;
    ChannelPropSheetSheet sheet(nullptr, *ch);
    SheetRun run = runSheet(f, sheet, [&] {
        // A valid new interval is entered beside the sound. It shows that Cancel at the question
        // holds back the whole write and not just the sound setting.
        setText(&sheet.configPage(), C::kInterval, "2 hours");
        setChecked(&sheet.configPage(), C::kPlaySound, true);
    });
    EXPECT_TRUE(run.openAfterOk);
    EXPECT_EQ(ch.file(), before);
    EXPECT_FALSE(channels::getChannelDesktopSettings(*ch).getPlaySoundOnNewItem());
    // The question must not have switched the global flag off either. That is checked before the
    // flag is put back for whatever runs next in this process.
    EXPECT_TRUE(options::GlobalOptions::instance().basic().getDisableAllSound());
    options::GlobalOptions::instance().basic().setDisableAllSound(false);
}

TEST(ChannelPropSheetTest, DetailsConversionsAndLimits) {
    Fixture f;
    struct Case {
        const char* what;
        // Each case edits the Details page through this function, and the loop below does the
        // rest. The message is left empty for a case that is saved, and check is null for a case
        // that is refused.
        std::function<void(ChannelDetailsPropPage&)> act;
        bool saved;
        std::string message;
        std::function<void(channels::Channel&)> check;
    };
    // One character more than the 80 the page allows. The same text is used again at the end,
    // where the limit is off.
    const std::string eightyOne(81, 'n');
    // The image sizes are tried around their limits: width 144 is accepted and 145 refused, and
    // height 401 is one over 400. A width that is no number gets a shorter message than one out of
    // range, and an empty width is valid and stored as -1.
    const Case cases[] = {
        {"bare home page",
         [](ChannelDetailsPropPage& p) { setText(&p, ChannelDetailsPropPage::kHome, "example.org/blog"); }, true, "",
         [](channels::Channel& c) { EXPECT_EQ(c.getConfig().getHomeUrl().toString(), "https://example.org/blog"); }},
        {"width out of range", [](ChannelDetailsPropPage& p) { setText(&p, ChannelDetailsPropPage::kWidth, "145"); },
         false, "Please enter a valid channel image width (1-144 pixels).\n\nThis field is optional.", nullptr},
        {"width not a number", [](ChannelDetailsPropPage& p) { setText(&p, ChannelDetailsPropPage::kWidth, "wide"); },
         false, "Please enter a valid channel image width.", nullptr},
        {"height out of range", [](ChannelDetailsPropPage& p) { setText(&p, ChannelDetailsPropPage::kHeight, "401"); },
         false, "Please enter a valid channel image height (1-400 pixels).\n\nThis field is optional.", nullptr},
        {"empty width", [](ChannelDetailsPropPage& p) { setText(&p, ChannelDetailsPropPage::kWidth, ""); }, true, "",
         [](channels::Channel& c) { EXPECT_EQ(c.getConfig().getPreferredDisplayInfo().imageWidth, -1); }},
        {"width 144", [](ChannelDetailsPropPage& p) { setText(&p, ChannelDetailsPropPage::kWidth, "144"); }, true, "",
         [](channels::Channel& c) { EXPECT_EQ(c.getConfig().getImageWidth(), 144); }},
        {"name too long", [&](ChannelDetailsPropPage& p) { setText(&p, ChannelDetailsPropPage::kName, eightyOne); },
         false, "The channel name is too long.\n\nPlease enter 80 characters or less.", nullptr},
    };
    // The feed URL as typed: the scheme goes in front once, a URL keeps its
    // own, and a text of which no URL can be made is refused (it was saved
    // as "https://https://not a url at all").
    struct Typed {
        const char* typed;
        const char* saved;  // null: refused
    };
    const Typed typed[] = {
        {"feeds.example.org/rss", "https://feeds.example.org/rss"},
        {"  example.org/feed  ", "https://example.org/feed"},
        {"http://example.org/feed", "http://example.org/feed"},
        {"https://example.org/feed?x=1", "https://example.org/feed?x=1"},
        {"ftp://example.org/feed.xml", "ftp://example.org/feed.xml"},
        {"feed://example.org/rss", "https://example.org/rss"},
        {"feed:http://example.org/rss", "http://example.org/rss"},
        // Typed after the field's own "https://": the typed scheme holds.
        {"https://http://example.org/feed", "http://example.org/feed"},
        {"https://feed:http://example.org/rss", "http://example.org/rss"},
        {"not a url at all", nullptr},
        {"example .org/feed", nullptr},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The lambdas keep a reference to the table entry, which stays valid because the table
    // outlives the list of cases. One loop can then run the field cases and the URL cases alike.
    for (const Typed& t : typed)
        all.push_back(
            {t.typed, [&t](ChannelDetailsPropPage& p) { setText(&p, CRssChannelParamsSubDialog::kIdUrl, t.typed); },
             t.saved != nullptr, t.saved ? "" : "Please specify the URL of the new channel's feed.",
             [&t](channels::Channel& c) {
                 // The saved text may be null, and comparing with it is fine only because the loop
                 // calls check for accepted cases alone. The cast is to a reference, so a channel
                 // of another kind would throw instead of giving null.
                 EXPECT_EQ(dynamic_cast<channels::RssChannel&>(c).getRssConfig().getChannelUrl().toString(), t.saved)
                     << t.typed;
             }});
    // A fresh channel and a fresh sheet for each case keep the untouched file a valid yardstick
    // for the refusals.
    for (const Case& c : all) {
        LoadedChannel ch = f.rss();
        const std::string before = ch.file();
        ChannelPropSheetSheet sheet(nullptr, *ch);
        SheetRun run = runSheet(f, sheet, [&] {
            // The Details page has to be shown before it is edited. This gives it its controls,
            // and makes it one of the pages that OK checks and writes.
            sheet.SetActivePage(&sheet.detailsPage());
            c.act(sheet.detailsPage());
        });
        EXPECT_EQ(run.result == uiLib::IDOK, c.saved) << c.what;
        if (c.saved) {
            EXPECT_TRUE(run.messages.empty()) << c.what << ": " << run.messages.front();
            if (c.check) c.check(*ch);
        } else {
            EXPECT_TRUE(run.openAfterOk) << c.what;
            ASSERT_FALSE(run.messages.empty()) << c.what;
            EXPECT_EQ(run.messages.front(), c.message) << c.what;
            EXPECT_EQ(ch.file(), before) << c.what;
        }
    }
    // With the limit switched off any length goes.
    f.debug.set("MaxChannelDisplayNameLength", "0");
    // A value of 0 means no limit and not a limit of zero characters. The name of 81 characters
    // refused above is now saved whole.
    LoadedChannel ch = f.rss();
    ChannelPropSheetSheet sheet(nullptr, *ch);
    SheetRun run = runSheet(f, sheet, [&] {
        sheet.SetActivePage(&sheet.detailsPage());
        setText(&sheet.detailsPage(), ChannelDetailsPropPage::kName, eightyOne);
    });
    EXPECT_EQ(run.result, uiLib::IDOK);
    EXPECT_EQ(ch->getConfig().getPreferredDisplayInfo().displayName.text(), eightyOne);
}

TEST(ChannelPropSheetTest, DetailsOfAFileChannelAndValidation) {
    Fixture f;
    const std::string feed = f.dir.write("local.xml", "<rss version=\"2.0\"><channel><title>L</title></channel></rss>");
    // The address has the file scheme in front and a slash at the end. The page must show neither,
    // just the plain path, which is checked below.
    LoadedChannel file = f.rss("file://" + feed + "/");
    ChannelPropSheetSheet sheet(nullptr, *file);
    SheetRun run = runSheet(
        f, sheet,
        [&] {
            sheet.SetActivePage(&sheet.detailsPage());
            ChannelDetailsPropPage& page = sheet.detailsPage();
            EXPECT_EQ(page.source(), ChannelDetailsPropPage::Source::File);
            EXPECT_FALSE(page.GetDlgItem(ChannelDetailsPropPage::kValidate)->isEnabled());
            EXPECT_EQ(getWindowText(page.fileSubDialog().feedEdit(), true), feed);
            screenshot(&sheet, "channel-sheet-details-file");
            // The button is disabled for a file channel, so the handler is called directly to
            // reach its own refusal. The two guard the same rule separately.
            page.onValidate();
        },
        true);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], "File-based channels cannot be validated.");

    // A missing file is refused and nothing is written.
    const std::string before = file.file();
    ChannelPropSheetSheet again(nullptr, *file);
    run = runSheet(f, again, [&] {
        again.SetActivePage(&again.detailsPage());
        // The path lies in the test folder but no such file was written. The wording of the
        // refusal is left open here; a message, an open sheet and an unchanged file are what
        // count.
        again.detailsPage().fileSubDialog().feedEdit()->setText(QString::fromStdString(f.dir.file("gone.xml")));
    });
    EXPECT_TRUE(run.openAfterOk);
    EXPECT_FALSE(run.messages.empty());
    EXPECT_EQ(file.file(), before);

    // An RSS channel goes to the online validator from the Errors page.
    LoadedChannel rss = f.rss();
    ChannelPropSheetSheet third(nullptr, *rss);
    runSheet(
        f, third,
        [&] {
            third.SetActivePage(&third.errorsPage());
            // Validation started from the Errors page uses the Details page, which was not shown
            // in this sheet. It has to be initialised on the way without becoming the active page,
            // and the next two checks hold both halves of that.
            third.errorsPage().onValidate();
            EXPECT_EQ(third.GetActivePage(), &third.errorsPage());
            EXPECT_TRUE(third.detailsPage().isInitialised());
        },
        true);
    // The fixture records the addresses sent for validation. Comparing the whole list shows that
    // the RSS channel was sent once and that the file channel above added nothing.
    EXPECT_EQ(f.validated, std::vector<std::string>{"https://127.0.0.1/feed.xml"});
}

// The Details page shows and saves a plug-in channel's script and a search
// channel's query through their sub-dialogs; what they refuse leaves the
// file as it was.
TEST(ChannelPropSheetTest, DetailsOfPluginAndSearchChannelsSaveTheirSource) {
    Fixture f;
    // Each script has a .plugin file of the same name beside it with its parameter definitions.
    // This one defines one parameter and the other two, so the count tells which definition the
    // channel holds.
    const std::string tides = f.dir.write("scripts/tides.js", "// tides\n");
    f.dir.write("scripts/tides.plugin", "[ChannelParameterDefinition-1]\nName=Harbour\nType=string\n");
    const std::string waves = f.dir.write("scripts/waves.js", "// waves\n");
    f.dir.write("scripts/waves.plugin",
                "[ChannelParameterDefinition-1]\nName=Beach\nType=string\n"
                "[ChannelParameterDefinition-2]\nName=Height\nType=int\nDefaultValue=2\n");
    LoadedChannel plugin = f.load("made", "plugin", "[Config]\nScriptFilename=" + tides + "\n");
    // The reference reaches into the live channel and is read again after each sheet, so it shows
    // what OK did to the object without loading the channel anew.
    auto& pluginConfig = dynamic_cast<channels::PluginChannel&>(*plugin).getPluginConfig();
    const std::string pluginFile = plugin.file();
    struct PluginCase {
        const char* what;
        std::string script;
        // Part of the expected message, looked for within the whole text. An empty string marks
        // the case that is accepted.
        std::string message;
    };
    // The refused script comes first on purpose. Both passes expect the old script in the field
    // when the sheet opens, and the accepted one changes the channel for good.
    for (const PluginCase& c : {PluginCase{"missing script", f.dir.file("scripts/gone.js"), "Can't find"},
                                PluginCase{"another script", waves, ""}}) {
        ChannelPropSheetSheet sheet(nullptr, *plugin);
        SheetRun run = runSheet(f, sheet, [&] {
            sheet.SetActivePage(&sheet.detailsPage());
            ChannelDetailsPropPage& page = sheet.detailsPage();
            EXPECT_EQ(page.source(), ChannelDetailsPropPage::Source::Plugin) << c.what;
            EXPECT_EQ(getDlgItemText(&page, CPluginChannelParamsSubDialog::kIdScript, true), tides) << c.what;
            if (c.message.empty()) screenshot(&sheet, "channel-sheet-details-plugin");
            setText(&page, CPluginChannelParamsSubDialog::kIdScript, c.script);
        });
        if (!c.message.empty()) {
            EXPECT_TRUE(run.openAfterOk) << c.what;
            ASSERT_FALSE(run.messages.empty()) << c.what;
            EXPECT_TRUE(contains(run.messages.front(), c.message)) << run.messages.front();
            EXPECT_EQ(plugin.file(), pluginFile) << c.what;
            continue;
        }
        EXPECT_EQ(run.result, uiLib::IDOK);
        EXPECT_EQ(pluginConfig.getScriptFilename().str(), waves);
        // The new script's definition is loaded.
        EXPECT_EQ(pluginConfig.getChannelParameterDefinitionCount(), 2u);
        // The path is written in full, as it was typed, and not shortened to a name relative to
        // the channel.
        EXPECT_TRUE(contains(plugin.file(), "ScriptFilename=" + waves)) << plugin.file();
    }

    LoadedChannel search = f.load("found", "search", "[Search Channel Config]\nQueryString=rivers\n");
    auto& searchConfig = dynamic_cast<channels::SearchChannel&>(*search).getSearchConfig();
    const std::string searchFile = search.file();
    // The empty query is refused and has to come before "lakes", since both passes expect to find
    // "rivers" in the box.
    for (const std::string& text : {std::string(), std::string("lakes")}) {
        ChannelPropSheetSheet sheet(nullptr, *search);
        SheetRun run = runSheet(f, sheet, [&] {
            sheet.SetActivePage(&sheet.detailsPage());
            ChannelDetailsPropPage& page = sheet.detailsPage();
            EXPECT_EQ(page.source(), ChannelDetailsPropPage::Source::Search);
            QComboBox* box = page.searchSubDialog().searchTextBox();
            // A failed ASSERT in a lambda leaves the lambda and not the test, which is enough here
            // to keep the null box from being used.
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->currentText().toStdString(), "rivers");
            if (!text.empty()) screenshot(&sheet, "channel-sheet-details-search");
            box->setEditText(QString::fromStdString(text));
        });
        if (text.empty()) {
            EXPECT_TRUE(run.openAfterOk);
            EXPECT_FALSE(run.messages.empty());
            EXPECT_EQ(search.file(), searchFile);
            continue;
        }
        // The result can be wrong without any message having been shown, so the list is checked
        // before its first entry is used in the failure text.
        EXPECT_EQ(run.result, uiLib::IDOK) << (run.messages.empty() ? "" : run.messages.front());
        EXPECT_EQ(searchConfig.getQuery().getQueryString(), "lakes");
        EXPECT_TRUE(contains(search.file(), "QueryString=lakes")) << search.file();
        // A changed query goes first in the saved ones.
        const std::vector<std::string> saved = options::GlobalOptions::instance().search().getSavedQueryStrings();
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved.front(), "lakes");
    }
}

TEST(ChannelPropSheetTest, AdvancedExcludeFromSearchRemovesRowsOnce) {
    Fixture f;
    std::vector<uint32_t> removed;
    // The remover is shared by the Advanced pages and keeps a reference to the local list, so it
    // is taken out again before the list goes out of scope.
    A::setSearchRemover([&](uint32_t id) { removed.push_back(id); });
    LoadedChannel ch = f.rss();
    // The first pass turns the exclusion on and removes the rows. In the second the box is already
    // ticked when the sheet opens, so saving changes nothing and the list must still hold a single
    // id.
    for (int pass = 0; pass < 2; ++pass) {
        ChannelPropSheetSheet sheet(nullptr, *ch);
        SheetRun run = runSheet(f, sheet, [&] {
            sheet.SetActivePage(&sheet.advancedPage());
            setChecked(&sheet.advancedPage(), A::kExcludeFromSearch, true);
        });
        EXPECT_EQ(run.result, uiLib::IDOK);
    }
    EXPECT_EQ(removed, std::vector<uint32_t>{ch->getLocalChannelId()});
    EXPECT_TRUE(contains(ch.file(), "ExcludeFromSearch=1"));

    // A search channel is always left out, and never removed again.
    LoadedChannel search = f.load("found", "search", "[Search Channel Config]\nQueryString=rivers\n");
    ChannelPropSheetSheet sheet(nullptr, *search);
    runSheet(f, sheet, [&] {
        sheet.SetActivePage(&sheet.advancedPage());
        EXPECT_TRUE(button(&sheet.advancedPage(), A::kExcludeFromSearch)->isChecked());
        EXPECT_FALSE(button(&sheet.advancedPage(), A::kExcludeFromSearch)->isEnabled());
    });
    // Showing the page and pressing OK must not count as a change here, although the box is
    // ticked. The one entry is still that of the RSS channel above.
    EXPECT_EQ(removed.size(), 1u);
    A::setSearchRemover(nullptr);
}

TEST(ChannelPropSheetTest, AdvancedKeepForAndArchivePeriods) {
    Fixture f;
    struct Case {
        const char* keepFor;
        bool saved;
        int32_t days;
    };
    // The stored unit is whole days. "2 weeks" gives 14, and "36 hours" is a day and a half that
    // is cut down to 1. Keeping items as long as the feed item is stored as 0, and the refused
    // text leaves the 7 the channel had.
    for (const Case& c : {Case{"keep WITH feed item", true, 0}, Case{"2 weeks", true, 14}, Case{"36 hours", true, 1},
                          Case{"forever-ish", false, 7}}) {
        LoadedChannel ch = f.rss();
        ChannelPropSheetSheet sheet(nullptr, *ch);
        SheetRun run = runSheet(f, sheet, [&] {
            sheet.SetActivePage(&sheet.advancedPage());
            // Offline reading is ticked first so that the period applies when OK reads the page.
            setChecked(&sheet.advancedPage(), A::kOffline, true);
            setText(&sheet.advancedPage(), A::kOfflineKeepFor, c.keepFor);
        });
        EXPECT_EQ(run.result == uiLib::IDOK, c.saved) << c.keepFor;
        EXPECT_EQ(ch->getSettings().getKeepOfflineFeedItemsInterval(), c.days) << c.keepFor;
        if (!c.saved) {
            EXPECT_EQ(run.messages.front(), "Please enter how long you want to keep offline feed items for.");
        }
    }
}

}  // namespace
