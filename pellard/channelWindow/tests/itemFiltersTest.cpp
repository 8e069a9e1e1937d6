// The item filter dialogs and the content presentation panel: the checks of
// a feed item filter in their order (the regular expression only when its
// box is ticked, a folder or a missing file as icon, no highlight at all),
// search fields typed in any case, content filters, the pop-up's lists and
// switches, Cancel leaving everything, and the panel in both modes.

#include "pellard/common/contentPresentationSubDialog.h"
#include "pellard/common/itemFilterDlg.h"
#include "pellard/common/itemFiltersMiniDlg.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/smallControls.h"
#include "testing/tempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Returns the picture so a caller can check it with looksDrawn. The folder comes from
// RIVNO_SCREENSHOT_DIR, or is "screenshots" under the working directory when the variable is not
// set. mkpath makes missing parents too and accepts a folder that already exists, so each caller
// can just ask for its shot.
QImage itemFiltersShot(QWidget* widget, const std::string& name) {
    QDir().mkpath(QString::fromStdString(
        std::string(std::getenv("RIVNO_SCREENSHOT_DIR") ? std::getenv("RIVNO_SCREENSHOT_DIR") : "screenshots") +
        "/channelWindow"));
    return gui_test::screenshot(widget, "channelWindow/" + name);
}

// Finds a control by its object name, which is the control id in decimal. The search goes through
// all descendants and needs both name and type to match, so T may be a base such as
// QAbstractButton. With no match it returns null, and the callers use the pointer unchecked, so a
// changed id or control class shows up as a crash of the test.
template <class T>
T* itemFiltersControl(QWidget* dialog, int32_t id) {
    return dialog->findChild<T*>(QString::number(id));
}

// The rows of the case table fill this by position: search text, regular expression box, field,
// text colour box, back colour box, icon path. A new member belongs at the end, or every row must
// change with it.
struct FilterInput {
    std::string search;
    bool regExp = false;
    std::string field;
    bool textColour = false, backColour = false;
    std::string icon;
};

// Fills the dialog as a user would and presses OK: the message shown, if
// any, and the filter the dialog holds.
std::string pressOk(CItemFilterDlg& dialog, const FilterInput& in) {
    // The controls must exist by now, so the caller runs Create first. Every control is written,
    // even with an empty or false value, so what the dialog opened with does not leak into the
    // case.
    itemFiltersControl<QLineEdit>(&dialog, CItemFilterDlg::kSearchText)->setText(QString::fromStdString(in.search));
    itemFiltersControl<QAbstractButton>(&dialog, CItemFilterDlg::kRegExp)->setChecked(in.regExp);
    // Types into the combo box instead of choosing an entry, which is how blank and unlisted
    // fields reach the check. Qt ignores setEditText on a box that is not editable.
    itemFiltersControl<QComboBox>(&dialog, CItemFilterDlg::kField)->setEditText(QString::fromStdString(in.field));
    itemFiltersControl<QAbstractButton>(&dialog, CItemFilterDlg::kTextColourCheck)->setChecked(in.textColour);
    itemFiltersControl<QAbstractButton>(&dialog, CItemFilterDlg::kBackColourCheck)->setChecked(in.backColour);
    itemFiltersControl<QLineEdit>(&dialog, CItemFilterDlg::kIcon)->setText(QString::fromStdString(in.icon));
    // Made just before OK, so the first text it holds is the message that this press brought up.
    gui_test::RecordingSink sink;
    // The dialog is never run modally here. Starting from 0 lets the caller tell a refused OK,
    // which leaves 0, from an accepted one, which gives IDOK.
    dialog.setResult(0);
    dialog.OnOK();
    return sink.texts.empty() ? std::string() : sink.texts.front();
}

// Each row goes through a dialog of its own. A refused row must show its message and leave the
// result at 0; an accepted row must also have stored the input in the dialog's filter.
TEST(ItemFilterDlgTest, TheChecksInTheirOrder) {
    testing_support::TempDir dir;
    const std::string picture = dir.path() + "/mark.png";
    QFile file(QString::fromStdString(picture));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three letters, not a real picture, and the row that uses it is accepted: the icon check asks
    // for an existing file and does not decode it.
    file.write("png");
    file.close();
    struct Case {
        FilterInput in;
        const char* message;  // empty: accepted
        const char* storedField;
    };
    // Two ways for an icon path to be wrong: the folder exists but is not a file, and none.png is
    // never made.
    const std::string folder = dir.path(), missing = dir.path() + "/none.png";
    // Pairs of rows pin down the rules. "a(b" is refused with the regular expression box ticked
    // and accepted without it. Both bad icon rows tick no colour and still get the icon message,
    // not the one about highlighting. A picture alone is highlight enough. "Title" and "TITLE" are
    // both stored as "name!", "Anywhere" as "_Anywhere", and the unlisted "category" as typed.
    const Case cases[] = {
        {{"", false, "Title", true, false, ""}, "Please enter something to search for.", ""},
        {{"a(b", true, "Title", true, false, ""}, "Please enter a valid regular expression.", ""},
        {{"a(b", false, "Title", true, false, ""}, "", "name!"},
        {{"x", false, "  ", true, false, ""}, "Please specify where you want to search.", ""},
        {{"x", false, "title", false, false, folder}, "Please specify a file to use for the item icon.", ""},
        {{"x", false, "title", false, false, missing}, "Please specify a file to use for the item icon.", ""},
        {{"x", false, "title", false, false, ""}, "Please specify how you want matching items to be highlighted.", ""},
        {{"x", false, "TITLE", false, false, picture}, "", "name!"},
        {{"x", false, "category", false, true, ""}, "", "category"},
        {{"^new", true, "Anywhere", true, true, ""}, "", "_Anywhere"},
    };
    for (const Case& c : cases) {
        CItemFilterDlg dialog(shared::FeedItemFilter(), nullptr);
        ASSERT_TRUE(dialog.Create(CItemFilterDlg::kTemplateId, nullptr));
        const std::string message = pressOk(dialog, c.in);
        EXPECT_EQ(message, c.message) << c.in.search << " " << c.in.field;
        EXPECT_EQ(dialog.result(), *c.message ? 0 : uiLib::IDOK) << c.in.search;
        // A refused row has no stored filter to compare.
        if (*c.message) continue;
        EXPECT_EQ(dialog.filter.getSearchLocation(), c.storedField);
        EXPECT_EQ(dialog.filter.getSearchText(), c.in.search);
        EXPECT_EQ(dialog.filter.getIsRegExp(), c.in.regExp);
        // A colour of -1 means none, so the stored value must differ from -1 exactly when its box
        // was ticked.
        EXPECT_EQ(dialog.filter.getForegroundColour() != -1, c.in.textColour);
        EXPECT_EQ(dialog.filter.getBackgroundColour() != -1, c.in.backColour);
        EXPECT_EQ(dialog.filter.getImageFile().str(), c.in.icon);
    }
}

// The opposite direction to the test above: a stored filter is given to the dialog and the
// controls must show it.
TEST(ItemFilterDlgTest, AFieldTypedIsShownAsTypedWhenEditedAgain) {
    shared::FeedItemFilter filter;
    filter.setCriteria("category", true, "sport", false);
    // Text colour 0x0000FF, no background colour and no icon, so only one of the two colour boxes
    // may come up ticked.
    filter.setDisplay(0x0000FF, -1, tools::FilePath());
    CItemFilterDlg dialog(filter, nullptr);
    ASSERT_TRUE(dialog.Create(CItemFilterDlg::kTemplateId, nullptr));
    EXPECT_EQ(itemFiltersControl<QComboBox>(&dialog, CItemFilterDlg::kField)->currentText(), "category");
    EXPECT_EQ(itemFiltersControl<QComboBox>(&dialog, CItemFilterDlg::kField)->count(), 5);
    EXPECT_TRUE(itemFiltersControl<QAbstractButton>(&dialog, CItemFilterDlg::kTextColourCheck)->isChecked());
    EXPECT_TRUE(dialog.textColour()->isEnabled());
    EXPECT_FALSE(dialog.backColour()->isEnabled()) << "its box is not ticked";
    // The stored number keeps red in its lowest byte: 0x0000FF is red 255, green 0, blue 0.
    // Reading it in the order of a web colour would give blue.
    EXPECT_EQ(dialog.textColour()->color(), QColor(255, 0, 0));
    EXPECT_TRUE(gui_test::looksDrawn(itemFiltersShot(&dialog, "itemFilterDialog")));

    // A new filter shows the first field.
    CItemFilterDlg fresh(shared::FeedItemFilter(), nullptr);
    ASSERT_TRUE(fresh.Create(CItemFilterDlg::kTemplateId, nullptr));
    EXPECT_EQ(itemFiltersControl<QComboBox>(&fresh, CItemFilterDlg::kField)->currentText(), "Title/description");
}

// The faults are tried one at a time: no name with a good pattern, a name with a blank pattern,
// then a group that is never closed. The last row is valid and leaves the replacement alone, which
// must be accepted.
TEST(ItemContentFilterDlgTest, NamePatternAndAnEmptyReplacement) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* message;
    };
    const Case cases[] = {{"", "ads?", "Please enter a name for this filter."},
                          {"Ads", "  ", "Please specify something to search for."},
                          {"Ads", "(unclosed", "Please enter a valid regular expression."},
                          {"Ads", "<div class=\"ad\">.*?</div>", ""}};
    for (const Case& c : cases) {
        rss::ItemContentFilter start;
        // The test sets neither the id nor the target address through a control. They have to come
        // out of OnOK as they went in, or an edited filter would lose its identity and the feeds
        // it applies to.
        start.id = "kept";
        start.targetFeedUrl = "http://example.org/*";
        CItemContentFilterDlg dialog(start, nullptr);
        ASSERT_TRUE(dialog.Create(CItemContentFilterDlg::kTemplateId, nullptr));
        itemFiltersControl<QLineEdit>(&dialog, CItemContentFilterDlg::kName)->setText(c.name);
        itemFiltersControl<QPlainTextEdit>(&dialog, CItemContentFilterDlg::kPattern)->setPlainText(c.pattern);
        gui_test::RecordingSink sink;
        dialog.OnOK();
        EXPECT_EQ(sink.texts.empty() ? std::string() : sink.texts.front(), c.message) << c.pattern;
        if (*c.message) continue;
        EXPECT_EQ(dialog.result(), uiLib::IDOK);
        EXPECT_EQ(dialog.filter.replaceText, "") << "matches are removed";
        EXPECT_EQ(dialog.filter.id, "kept");
        EXPECT_EQ(dialog.filter.targetFeedUrl, "http://example.org/*");
    }
}

// A filter on the title with red text, no background and no icon. The filters it makes differ only
// in their search text, so the tests use that text to follow a row as it moves.
shared::FeedItemFilter filterOf(const std::string& text) {
    shared::FeedItemFilter f;
    f.setCriteria("name!", true, text, false);
    f.setDisplay(0xFF, -1, tools::FilePath());
    return f;
}

// Both rounds make the same edits and differ only in the button pressed at the end. Cancel goes
// first on purpose: the second round opens from the same lists and must find three rows again,
// which shows that the cancelled edits stayed inside the pop-up.
TEST(ItemFiltersMiniDlgTest, TheListsMoveDeleteAndComeBackOnlyWithOk) {
    shared::FeedItemFilters filters;
    for (const char* t : {"one", "two", "three"}) filters.push_back(filterOf(t));
    rss::ItemContentFilters content;
    content.filters.push_back({"Ads", "id1", "ad", "", ""});
    // A separate list beside the filters, holding a name that none of them has. The comparison
    // after OK fails if the pop-up hands back the filters but drops these names.
    content.filterNames = {"Off"};

    for (bool ok : {false, true}) {
        CItemFiltersMiniDlg popup(nullptr, filters, content, std::nullopt, std::nullopt);
        int result = 0;
        // Set up before popup(), because that call returns only once this callback has pressed OK
        // or Cancel.
        gui_test::whenModal([&] {
            CFeedItemFiltersSubDialog& page = popup.filtersPage();
            ASSERT_NE(page.list(), nullptr);
            EXPECT_EQ(page.list()->rows().count(), 3);
            EXPECT_EQ(page.list()->rows().text(0, 0).toStdString(), "Title contains \"one\"");
            EXPECT_FALSE(page.isCommandEnabled(CItemRuleListSubDialog::kMoveUp)) << "the first row";
            // Alt+Up on the first row does nothing; Alt+Down moves it.
            page.onListKeyDown(page.list(), 0, Qt::Key_Up, 4);
            // The list goes from one, two, three to two, one, three, and the selection moves along
            // with "one" to row 1.
            page.onListKeyDown(page.list(), 0, Qt::Key_Down, 4);
            EXPECT_EQ(page.filters[1].getSearchText(), "one");
            EXPECT_EQ(page.list()->firstSelected(), 1);
            // Deletes "one" at its new place, which leaves two, three. The selection stays at
            // index 1, now "three".
            page.onListKeyDown(page.list(), 1, Qt::Key_Delete, 0);
            EXPECT_EQ(page.filters.size(), 2u);
            EXPECT_EQ(page.list()->firstSelected(), 1) << "the next row";
            // The content tab: neither switch given, neither shown.
            popup.tabs()->setCurrentIndex(1);
            QCoreApplication::processEvents();
            CItemContentFiltersSubDialog& contentPage = popup.contentPage();
            QWidget* autoBox = contentPage.getDlgItem(CItemContentFiltersSubDialog::kAutoDownload);
            ASSERT_NE(autoBox, nullptr);
            EXPECT_FALSE(autoBox->isVisible());
            EXPECT_FALSE(contentPage.getDlgItem(CItemContentFiltersSubDialog::kShowIndicator)->isVisible());
            EXPECT_EQ(popup.helpContext(), 646);
            EXPECT_TRUE(gui_test::looksDrawn(itemFiltersShot(&popup, "itemFiltersContentTab")));
            if (ok)
                popup.OnOK();
            else
                popup.OnCancel();
        });
        result = popup.popup();
        EXPECT_EQ(result, ok ? uiLib::IDOK : uiLib::IDCANCEL);
        // After Cancel only the result is checked here; the row count of the next round covers the
        // rest.
        if (!ok) continue;
        ASSERT_EQ(popup.feedItemFilters.size(), 2u);
        EXPECT_EQ(popup.feedItemFilters[0].getSearchText(), "two");
        EXPECT_EQ(popup.feedItemFilters[1].getSearchText(), "three");
        EXPECT_EQ(popup.itemContentFilters, content) << "the content list and its second part kept";
        // Both switches went in without a value and must come back without one, not as false, so
        // that the caller can tell "not offered" from "switched off".
        EXPECT_FALSE(popup.autoDownload.has_value());
        EXPECT_FALSE(popup.showIndicator.has_value());
    }
}

// The first switch is given as true and not touched, the second is given as false and ticked. Both
// come back true, one carried through and one changed. The two lists are empty, which the pop-up
// must accept as well.
TEST(ItemFiltersMiniDlgTest, TheSwitchesComeBackWhenGiven) {
    CItemFiltersMiniDlg popup(nullptr, {}, {}, true, false);
    gui_test::whenModal([&] {
        popup.tabs()->setCurrentIndex(1);
        QCoreApplication::processEvents();
        auto* indicator = qobject_cast<QAbstractButton*>(
            popup.contentPage().getDlgItem(CItemContentFiltersSubDialog::kShowIndicator));
        ASSERT_NE(indicator, nullptr);
        EXPECT_TRUE(indicator->isVisible());
        indicator->setChecked(true);
        popup.OnOK();
    });
    ASSERT_EQ(popup.popup(), uiLib::IDOK);
    EXPECT_EQ(popup.autoDownload, std::optional<bool>(true));
    EXPECT_EQ(popup.showIndicator, std::optional<bool>(true));
}

// The panel serves a single channel or the defaults for all channels, and the flag given to its
// constructor decides which controls and entries it offers.
TEST(ContentPresentationSubDialogTest, DefaultsModeAndCancelledPopups) {
    for (bool defaults : {false, true}) {
        QWidget host;
        host.resize(500, 300);
        auto* place = new QWidget(&host);
        // The placeholder's object name is the id passed to create, which is how the panel finds
        // its place in the host.
        place->setObjectName("1600");
        place->setGeometry(0, 0, 480, 200);
        CContentPresentationSubDialog panel(defaults);
        panel.create(&host, 1600, true);
        host.show();
        for (int32_t id : {CContentPresentationSubDialog::kShowFeedItems, CContentPresentationSubDialog::kShowLast,
                           CContentPresentationSubDialog::kPresentation}) {
            auto* box = qobject_cast<QComboBox*>(panel.getDlgItem(id));
            ASSERT_NE(box, nullptr) << id;
            // "Default" is a choice only for a channel, as the defaults have nothing further to
            // fall back on. findText gives the index, where 0 is a valid hit, and -1 when the text
            // is absent.
            EXPECT_EQ(box->findText("Default") >= 0, !defaults) << id;
        }
        // Both boxes exist in either mode and one of them is hidden. The host has been shown by
        // now; before that isVisible would be false for both.
        EXPECT_EQ(panel.getDlgItem(CContentPresentationSubDialog::kRiverOfNews)->isVisible(), defaults);
        EXPECT_EQ(panel.getDlgItem(CContentPresentationSubDialog::kCompact)->isVisible(), !defaults);

        // Cancel in either pop-up leaves the values.
        panel.feedItemFilters.push_back(filterOf("kept"));
        panel.itemPaneColumns = {{"Author", "author", 80}};
        panel.windowLayout = 2;
        // Set up afresh for each of the two pop-ups, since each one blocks its run call until
        // something cancels it.
        gui_test::whenModal([] {
            if (auto* d = dynamic_cast<CAppDialog*>(QApplication::activeModalWidget())) d->OnCancel();
        });
        EXPECT_EQ(panel.runFiltersPopup(), uiLib::IDCANCEL);
        gui_test::whenModal([] {
            if (auto* d = dynamic_cast<CAppDialog*>(QApplication::activeModalWidget())) d->OnCancel();
        });
        EXPECT_EQ(panel.runItemPanePopup(), uiLib::IDCANCEL);
        ASSERT_EQ(panel.feedItemFilters.size(), 1u);
        EXPECT_EQ(panel.windowLayout, 2);
        EXPECT_EQ(panel.itemPaneColumns.size(), 1u);
        panel.destroy();
    }
}

// One number holds the whole setting: 0 is the default, a negative number is a count of items and
// a positive one a number of days. So "10 items" is -10 and "2 weeks" is 14.
TEST(ContentPresentationSubDialogTest, ShowTheLastTextsBothWays) {
    struct Case {
        const char* text;
        bool defaults;
        int32_t window;  // when read
        int32_t error;   // the message's string id, 0 when read
    };
    // Case and outer spaces do not matter, so " default " reads as 0. Blank text gives 20141, an
    // item count that is not a number above zero gives 20142, and other text gives 20143,
    // including "Default" when the defaults themselves are edited. A count too large for 32 bits
    // is limited to -INT32_MAX.
    for (const Case& c : {Case{"Default", false, 0, 0}, Case{" default ", false, 0, 0}, Case{"Default", true, 0, 20143},
                          Case{"10 items", false, -10, 0}, Case{"1 item", true, -1, 0}, Case{"0 items", false, 0, 20142},
                          Case{"-3 items", false, 0, 20142}, Case{"many items", false, 0, 20142},
                          Case{"99999999999 items", false, -INT32_MAX, 0}, Case{"2 weeks", true, 14, 0},
                          Case{"1 week", false, 7, 0}, Case{"3 hours", false, 0, 20143}, Case{"", false, 0, 20141},
                          Case{"   ", true, 0, 20141}, Case{"whenever", false, 0, 20143}}) {
        SCOPED_TRACE(c.text);
        // 12345 is a window that no row expects, so it shows whether a refused read left the
        // caller's value alone.
        int32_t window = 12345, error = 0;
        const bool read = parseShowFeedItemsWindow(c.text, c.defaults, window, &error);
        EXPECT_EQ(read, c.error == 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(window, read ? c.window : 12345) << "unchanged when refused";
    }
    // What is written reads back as the same window.
    for (int32_t window : {0, -1, -25, 7, 14, 31, 365}) {
        int32_t back = 12345;
        EXPECT_TRUE(parseShowFeedItemsWindow(formatShowFeedItemsWindow(window), false, back, nullptr))
            << formatShowFeedItemsWindow(window);
        EXPECT_EQ(back, window) << formatShowFeedItemsWindow(window);
    }
    EXPECT_EQ(formatShowFeedItemsWindow(-1), "1 item");
    EXPECT_EQ(formatShowFeedItemsWindow(-25), "25 items");
}

// Each round fills the panel from one set of values, reads it back unchanged, then breaks one
// control at a time and expects the read to refuse.
TEST(ContentPresentationSubDialogTest, HostsFillItAndReadItBack) {
    testing_support::TempDir dir;
    // A real file, because the read refuses a template path that is missing or is a folder.
    const std::string file = dir.write("mine.template", "<html></html>");
    gui_test::RecordingSink sink;
    for (bool defaults : {false, true}) {
        SCOPED_TRACE(defaults);
        QWidget host;
        host.resize(500, 300);
        auto* place = new QWidget(&host);
        place->setObjectName("1600");
        place->setGeometry(0, 0, 480, 200);
        CContentPresentationSubDialog panel(defaults);
        panel.create(&host, 1600, true);
        host.show();
        // QApplication::focusWidget reports the focus of the active window only, and the checks on
        // where a refused read puts the focus depend on it.
        QApplication::setActiveWindow(&host);
        ContentPresentationValues in;
        in.templateFile = tools::Path(file);
        // Sets only the box that is visible in this mode, compact for a channel and river of news
        // for the defaults.
        in.compact = !defaults;
        in.riverOfNews = defaults;
        in.windowLayout = 2;
        in.itemPaneColumns = {{"Author", "author", 80}};
        in.showFeedItemsMode = 1;
        in.showFeedItemsWindow = -25;
        in.descriptionFormat = 2;
        in.feedItemFilters.push_back(filterOf("kept"));
        if (defaults) in.autoDownloadItemContentFilters = false;
        initContentPresentationSubDialog(panel, in);
        using P = CContentPresentationSubDialog;
        // The stored numbers as the user sees them: window -25 is "25 items", format 2 is "Plain
        // text" and mode 1 is "Unread only".
        EXPECT_EQ(itemFiltersControl<QComboBox>(&host, P::kShowLast)->currentText(), "25 items");
        EXPECT_EQ(itemFiltersControl<QComboBox>(&host, P::kPresentation)->currentText(), "Plain text");
        EXPECT_EQ(itemFiltersControl<QComboBox>(&host, P::kShowFeedItems)->currentText(), "Unread only");

        ContentPresentationValues out;
        // Asserted, not just expected, because the refusal checks below start from a copy of these
        // values.
        ASSERT_TRUE(readContentPresentationSubDialog(panel, out));
        EXPECT_EQ(out.templateFile.str(), file);
        EXPECT_EQ(out.compact, !defaults);
        EXPECT_EQ(out.riverOfNews, defaults);
        EXPECT_EQ(out.windowLayout, 2);
        EXPECT_EQ(out.itemPaneColumns, in.itemPaneColumns);
        EXPECT_EQ(out.showFeedItemsMode, 1);
        EXPECT_EQ(out.showFeedItemsWindow, -25);
        EXPECT_EQ(out.descriptionFormat, 2);
        ASSERT_EQ(out.feedItemFilters.size(), 1u);
        EXPECT_EQ(out.autoDownloadItemContentFilters, in.autoDownloadItemContentFilters);

        // Each fault stops the read with its message; the values stay.
        struct Bad {
            const char* what;
            std::function<void()> make;
            std::string message;
            int32_t focus;
        };
        // Built inside the round, as the functions capture this round's host by reference. Each
        // one spoils a single control. Index -1 leaves a combo box with nothing chosen, and typed
        // text is used where the box can be edited.
        const std::vector<Bad> bad = {
            {"missing template",
             [&] {
                 itemFiltersControl<QLineEdit>(&host, P::kTemplateFile)
                     ->setText(QString::fromStdString(dir.file("gone.template")));
             },
             "Can't find the specified channel summary template file.", P::kTemplateFile},
            {"a folder as template",
             [&] {
                 itemFiltersControl<QLineEdit>(&host, P::kTemplateFile)->setText(QString::fromStdString(dir.path()));
             },
             "Can't find the specified channel summary template file.", P::kTemplateFile},
            {"no item count", [&] { itemFiltersControl<QComboBox>(&host, P::kShowLast)->setEditText("0 items"); },
             "Please enter a valid item count.", P::kShowLast},
            {"no format", [&] { itemFiltersControl<QComboBox>(&host, P::kPresentation)->setCurrentIndex(-1); },
             "Please choose how you want the feed items to be presented.", P::kPresentation},
            {"no mode", [&] { itemFiltersControl<QComboBox>(&host, P::kShowFeedItems)->setCurrentIndex(-1); },
             "Please choose which feed items you want to show.", P::kShowFeedItems},
        };
        for (const Bad& b : bad) {
            SCOPED_TRACE(b.what);
            // Filling the panel again undoes the fault of the previous entry, so only one fault is
            // present at a time and the message can belong only to it.
            initContentPresentationSubDialog(panel, in);
            b.make();
            // The sink outlives both rounds, so it is emptied before each read that counts its
            // messages.
            sink.texts.clear();
            ContentPresentationValues kept = out;
            EXPECT_FALSE(readContentPresentationSubDialog(panel, kept));
            ASSERT_EQ(sink.texts.size(), 1u);
            EXPECT_EQ(sink.texts[0], b.message);
            EXPECT_EQ(kept.showFeedItemsWindow, -25);
            // The refused control gets the focus, so the user lands on what has to be corrected.
            EXPECT_EQ(QApplication::focusWidget(), panel.getDlgItem(b.focus));
        }
        // An empty template: the global default for a channel, refused for
        // the defaults themselves.
        initContentPresentationSubDialog(panel, in);
        itemFiltersControl<QLineEdit>(&host, P::kTemplateFile)->clear();
        sink.texts.clear();
        // The same empty field has two outcomes: accepted for a channel, which then uses the
        // default template, and refused with one message for the defaults, which have no other
        // template to turn to.
        EXPECT_EQ(readContentPresentationSubDialog(panel, out), !defaults);
        if (defaults) {
            ASSERT_EQ(sink.texts.size(), 1u);
            EXPECT_EQ(sink.texts[0],
                      "Please choose a default template file to use for channels that don't have one specifically "
                      "configured.");
        }
        // Taken down while the host and its placeholder still exist; the next round builds all of
        // them anew in the other mode.
        panel.destroy();
    }
}

}  // namespace
