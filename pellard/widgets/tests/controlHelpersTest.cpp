/*
 * Exercises the helpers that dialogs and windows share, by building small widgets, calling a
 * helper and reading back what the widget then shows or returns. Fields and combo boxes are found
 * by control id, and a recording sink collects the messages a helper would show. The tool bar
 * tests go through process-wide tables and modes, and the item pane test through a global metadata
 * table, so those tests put the shared state back when they finish. Several tests run a table of
 * cases, where each row names its input and the expected outcome.
 */
#include "archive/feed.h"
#include "archive/metadataInfoTable.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/bcgTimeIntervalsCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/toolBarResourceTable.h"
#include "rss/feedParser.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "tools/timeIntervals.h"
#include "uiLib/imageDepth.h"
#include "uiLib/istring.h"
#include "uiLib/resourceTable.h"

#include "pellard/tests/guiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QComboBox* addCombo(QWidget* host, int32_t id, bool editable) {
    auto* combo = new QComboBox(host);
    combo->setEditable(editable);
    setControlId(combo, id);
    return combo;
}

TEST(ControlHelpersTest, ComboBoxLimitsByDefaultAndById) {
    gui_test::DebugSwitches debug;
    // The switch name ends in the control id. The value 0 lifts the limit for box 1234, and 12
    // replaces the usual 30 for box 1300.
    debug.set("ComboBoxMaxTextLen_1234", "0");
    debug.set("ComboBoxMaxTextLen_1300", "12");
    QWidget dialog;
    QComboBox* list = addCombo(&dialog, 1100, false);
    QComboBox* plain = addCombo(&dialog, 1200, true);
    QComboBox* unlimited = addCombo(&dialog, 1234, true);
    QComboBox* custom = addCombo(&dialog, 1300, true);
    setComboBoxMaxTextLengths(&dialog);
    EXPECT_EQ(nullptr, list->lineEdit());  // a drop-down list has no text to limit
    EXPECT_EQ(30, plain->lineEdit()->maxLength());
    // Compared with a fresh line edit instead of a number, so the expectation follows whatever Qt
    // uses as its own limit.
    EXPECT_EQ(QLineEdit().maxLength(), unlimited->lineEdit()->maxLength());
    EXPECT_EQ(12, custom->lineEdit()->maxLength());
    // One box, with its own default, always applied.
    setComboBoxMaxTextLength(&dialog, 1200, 50);
    EXPECT_EQ(50, plain->lineEdit()->maxLength());
    // A switch for the id beats the default passed in: box 1300 stays at 12 although 50 is given,
    // while box 1200, which has no switch, went from 30 to 50.
    setComboBoxMaxTextLength(&dialog, 1300, 50);
    EXPECT_EQ(12, custom->lineEdit()->maxLength());
}

TEST(ControlHelpersTest, MenuAcceleratorsAndAmpersands) {
    struct Case {
        std::string caption;
        std::set<char> used;
        bool firstOnly;
        std::string result;
    };
    // An accelerator already in the caption is kept. Otherwise the first free letter or digit gets
    // the ampersand, so Exit with E taken becomes E&xit, but stays bare when the switch limits the
    // search to the first character. Letters are compared in upper case: the small p, e and n of
    // Open count as taken by P, E and N, which leaves nothing to assign.
    const Case cases[] = {
        {"E&xit", {}, false, "E&xit"},    {"Exit", {'E'}, false, "E&xit"},
        {"Exit", {'E'}, true, "Exit"},    {"exit", {}, false, "&exit"},
        {"&&Save", {}, false, "&&&Save"},  // a doubled ampersand is no accelerator
        {"2 days", {}, false, "&2 days"},  // digits count
        {"...", {}, false, "..."},        {"Open", {'O', 'P', 'E', 'N'}, false, "Open"},
    };
    for (const Case& c : cases) {
        gui_test::DebugSwitches debug;
        if (c.firstOnly) debug.set("DisableExtendedAutoAssignMenuAccelerator", "1");
        // The helper changes both arguments in place, so each case works on copies of its constant
        // row.
        std::string caption = c.caption;
        std::set<char> used = c.used;
        autoAssignMenuAccelerator(caption, used);
        EXPECT_EQ(c.result, caption) << c.caption;
    }
    std::set<char> used;
    std::string caption = "Exit";
    autoAssignMenuAccelerator(caption, used);
    // The chosen letter is added to the set. Passing one set along for all captions of a menu is
    // what keeps two entries from getting the same letter.
    EXPECT_EQ((std::set<char>{'E'}), used);
    // Each ampersand is doubled whether or not it already has a neighbour, so one becomes two and
    // two become four.
    EXPECT_EQ("Fish && Chips &&&&", escapeMenuAmpersands("Fish & Chips &&"));
}

TEST(ControlHelpersTest, NumbersFromFieldsWithTheirMessages) {
    const std::string optional = "\n\nThis field is optional.";
    struct Case {
        std::string text;
        bool required;
        std::string units;
        bool ok;
        bool given;
        int32_t value;
        std::string message;
    };
    // An empty optional field succeeds with given left false. Text without a number gets the short
    // message, and a number outside 1 to 60 gets the range, with the units if there are some. The
    // note about optional fields follows the range message only, not the short one. A value too
    // large for 32 bits must be reported as out of range and not wrap round to some valid number.
    const Case cases[] = {
        {"", false, "minutes", true, false, 0, ""},
        {"   ", true, "minutes", false, false, 0, "Please enter a valid update interval."},
        {"abc", false, "minutes", false, false, 0, "Please enter a valid update interval."},
        {"  42 minutes", true, "minutes", true, true, 42, ""},
        {"0", false, "minutes", false, false, 0, "Please enter a valid update interval (1-60 minutes)." + optional},
        {"61", true, "", false, false, 0, "Please enter a valid update interval (1-60)."},
        {"99999999999999", true, "", false, false, 0, "Please enter a valid update interval (1-60)."},
        {"-5", true, "", false, false, 0, "Please enter a valid update interval (1-60)."},
    };
    for (const Case& c : cases) {
        gui_test::RecordingSink sink;
        QWidget dialog;
        auto* edit = new QLineEdit(QString::fromStdString(c.text), &dialog);
        setControlId(edit, 1040);
        auto* other = new QLineEdit(&dialog);
        dialog.show();
        // Focus starts on the other field, so the later focus check can pass only if the helper
        // moved it to the faulty one. The dialog is shown first because a hidden widget cannot
        // hold focus.
        other->setFocus();
        QApplication::processEvents();
        int32_t value = 0;
        bool given = false;
        EXPECT_EQ(c.ok, getDlgItemNumber(&dialog, c.units, 1040, "update interval", c.required, 1, 60, value, given))
            << c.text;
        EXPECT_EQ(c.given, given) << c.text;
        // An empty optional field is a success without a number, so value is compared only when
        // one was given.
        if (c.ok && c.given) {
            EXPECT_EQ(c.value, value);
        }
        if (c.message.empty()) {
            EXPECT_TRUE(sink.texts.empty()) << c.text;
        } else {
            // Asserted, not expected, because the next line reads the first element.
            ASSERT_EQ(1u, sink.texts.size()) << c.text;
            EXPECT_EQ(c.message, sink.texts[0]);
            EXPECT_TRUE(edit->hasFocus()) << c.text;
        }
    }
}

TEST(ControlHelpersTest, ArchivePeriodsShowAndReadBack) {
    struct Show {
        int32_t days;
        bool allowDefault;
        QString text;
    };
    // Special values come first: -2 is Always and -1 is Default. Whole weeks are shown as weeks,
    // so 7 gives 1 week while 10 stays 10 days. Where no default is allowed, -1 is shown as 4
    // weeks instead.
    for (const Show& s : {Show{-2, false, "Always"}, Show{10, false, "10 days"}, Show{-1, true, "Default"},
                          Show{-1, false, "4 weeks"}, Show{7, true, "1 week"}}) {
        QComboBox combo;
        combo.setEditable(true);
        setArchivePeriodCombo(&combo, s.days, s.allowDefault);
        EXPECT_EQ(s.text, combo.currentText()) << s.days;
        // Allowing the default adds one entry to the list of three.
        EXPECT_EQ(s.allowDefault ? 4 : 3, combo.count());
    }
    struct Read {
        QString text;
        bool allowDefault;
        bool ok;
        int32_t days;
    };
    // Words are matched without regard to case, and weeks are turned into days, so 3 weeks reads
    // as 3 * 7 = 21. Default is refused where it is not allowed, and so are zero days, hours and
    // plain words.
    for (const Read& r :
         {Read{"Always", false, true, -2}, Read{"always", false, true, -2}, Read{"10 days", false, true, 10},
          Read{"3 weeks", false, true, 21}, Read{"DEFAULT", true, true, -1}, Read{"Default", false, false, 0},
          Read{"0 days", false, false, 0}, Read{"12 hours", false, false, 0}, Read{"soon", true, false, 0}}) {
        gui_test::RecordingSink sink;
        QComboBox combo;
        combo.setEditable(true);
        combo.setEditText(r.text);
        // 99 matches no expected result, so finding it afterwards shows that a refused entry
        // leaves the caller's value untouched.
        int32_t days = 99;
        EXPECT_EQ(r.ok, getArchivePeriod(&combo, days, r.allowDefault)) << r.text.toStdString();
        if (r.ok) {
            EXPECT_EQ(r.days, days);
            EXPECT_TRUE(sink.texts.empty());
        } else {
            EXPECT_EQ(99, days);
            ASSERT_EQ(1u, sink.texts.size());
            EXPECT_EQ("Please enter how long you want to archive content for.", sink.texts[0]);
        }
    }
}

TEST(ControlHelpersTest, TimeRangesEndingAtMidnightReadBackAsZero) {
    CBCGTimeIntervalsCtrl control;
    tools::TimeIntervals intervals;
    intervals.clear();
    // Times are seconds since midnight: this range runs from 32400 to 45000, which is 9:00 to
    // 12:30.
    intervals.addInterval(9 * 3600, 12 * 3600 + 30 * 60);
    // An end of 0 means the midnight that closes the day. The control needs an end after the
    // start, so it holds kDay there, and reading back has to turn that into 0 again.
    intervals.addInterval(22 * 3600, 0);
    fillTimeRangesCtrl(control, intervals);
    ASSERT_EQ(2u, control.intervals().size());
    EXPECT_EQ(CBCGTimeIntervalsCtrl::kDay, control.intervals()[1].end);  // shown on the next day
    fillTimeRangesCtrl(control, intervals);                              // refilled, not added to
    tools::TimeIntervals back;
    readTimeRangesCtrl(control, back);
    EXPECT_EQ(intervals.toString(), back.toString());
}

TEST(ControlHelpersTest, SmallStylingHelpers) {
    QWidget dialog;
    auto* edit = new QLineEdit(&dialog);
    auto* button = new QPushButton(&dialog);
    // A line edit becomes read-only but stays enabled, so its text can still be selected and
    // copied. A push button has no read-only state and is disabled instead.
    disableControl(edit);
    disableControl(button);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_FALSE(button->isEnabled());

    AppUrlLinkButton mail(nullptr);
    setEmailLinkButton("help@example.org", "Rivno 2 question", &mail);
    // The subject is percent-encoded for the link, each space becoming %20, while the visible text
    // is the bare address.
    EXPECT_EQ("mailto:help@example.org?subject=Rivno%202%20question", mail.url());
    EXPECT_EQ(QStringLiteral("help@example.org"), mail.text());
    EXPECT_TRUE(mail.isEnabled());
    // Without an address there is nothing to link to, so the subject is dropped and the button is
    // emptied and disabled, even though it was in use before.
    setEmailLinkButton("", "ignored", &mail);
    EXPECT_EQ("", mail.url());
    EXPECT_TRUE(mail.text().isEmpty());
    EXPECT_FALSE(mail.isEnabled());

    QPushButton all, none;
    setSelectAllNoneButtons(&all, &none);
    EXPECT_EQ(QStringLiteral("Select all"), all.toolTip());
    EXPECT_EQ(QStringLiteral("Select none"), none.toolTip());

    // Only the letters A to Z change. The bytes of Ä pass through as they are, so the result does
    // not depend on a locale.
    std::string mixed = "ÄBC-xyZ 1";
    toLowerInPlace(mixed);
    EXPECT_EQ("Äbc-xyz 1", mixed);
    EXPECT_EQ("abc", toLowerCopy("ABC"));

    QWidget window;
    QPixmap image = makeTreeDragImage({{QIcon(), "News"}, {QIcon(), "A much longer folder name"}}, &window);
    ASSERT_FALSE(image.isNull());
    QFontMetrics metrics(window.font());
    // The image must fit the longest caption beside a 16 pixel icon, not just the first one.
    EXPECT_GT(image.width(), metrics.horizontalAdvance(QStringLiteral("A much longer folder name")) + 16);
    // Each item gets one row as tall as the larger of the font and the 16 pixel icon, plus one
    // pixel. With a font 14 pixels high, two items give 2 * (16 + 1) = 34.
    EXPECT_EQ(2 * (std::max(metrics.height(), 16) + 1), image.height());
    // With no widget to draw for, the result is a null pixmap.
    EXPECT_TRUE(makeTreeDragImage({{QIcon(), "x"}}, nullptr).isNull());
}

}  // namespace

#include "tools/channelFolderTree.h"

#include <QTreeWidget>

namespace {

TEST(ControlHelpersTest, ChannelFoldersWithTheirCheckBoxes) {
    tools::ChannelFolderNode whole(tools::ChannelFolderInfo("root", "All"));
    auto* news = whole.appendChild(tools::ChannelFolderInfo("g-news", "News"));
    news->appendChild(tools::ChannelFolderInfo("g-local", "Local"));
    auto* tech = whole.appendChild(tools::ChannelFolderInfo("g-tech", "Tech"));
    // g-none names no folder in the tree. It must be ignored on filling and be absent from the set
    // read back.
    std::set<std::string> checked{"g-local", "g-none"};

    QTreeWidget tree;
    fillChannelFoldersTreeCtrl(&tree, &whole, nullptr, QIcon(), &checked, true);
    ASSERT_EQ(2, tree.topLevelItemCount());  // the whole tree's root is not shown
    QTreeWidgetItem* first = tree.topLevelItem(0);
    EXPECT_EQ(QStringLiteral("News"), first->text(0));
    EXPECT_TRUE(first->isExpanded());
    ASSERT_EQ(1, first->childCount());
    EXPECT_EQ(Qt::Checked, first->child(0)->checkState(0));
    // A ticked child does not tick its parent: each folder keeps its own state.
    EXPECT_EQ(Qt::Unchecked, first->checkState(0));
    EXPECT_TRUE(tree.selectedItems().isEmpty());  // scrolled to, not selected

    // Ticks a second folder as a user would, so the set read back mixes a tick from the filling
    // with one made later.
    tree.topLevelItem(1)->setCheckState(0, Qt::Checked);
    std::set<std::string> back;
    getCheckedChannelFolders(&tree, back);
    EXPECT_EQ((std::set<std::string>{"g-local", "g-tech"}), back);

    // A given root is shown itself; a refill starts afresh.
    fillChannelFoldersTreeCtrl(&tree, &whole, tech, QIcon(), nullptr, false);
    ASSERT_EQ(1, tree.topLevelItemCount());
    EXPECT_EQ(QStringLiteral("Tech"), tree.topLevelItem(0)->text(0));
    back.clear();
    getCheckedChannelFolders(&tree, back);
    // The refill was given no set of checked folders, so the tick made on Tech above must be gone.
    EXPECT_TRUE(back.empty());
}

}  // namespace

namespace {

// Turns a bar into a list that can be compared with resourceIds. It relies on each button's object
// name being its command id in decimal; separators become a bar character.
std::vector<std::string> buttonIds(const QToolBar& bar) {
    std::vector<std::string> ids;
    for (QAction* action : bar.actions())
        ids.push_back(action->isSeparator() ? "|" : action->objectName().toStdString());
    return ids;
}

// Gives the expected list for buttonIds, where command 0 in the resource stands for a separator.
// The result of find is used directly, so the resource must be in the table.
std::vector<std::string> resourceIds(int32_t resource) {
    std::vector<std::string> ids;
    for (int32_t command : ToolBarResourceTable::instance().find(resource)->commands)
        ids.push_back(command == 0 ? "|" : std::to_string(command));
    return ids;
}

// Samples one pixel of the first button's icon, away from the edge. A bar without buttons gives 0,
// which is fully transparent and so equals none of the opaque colours the tests expect.
QRgb firstImageColour(const QToolBar& bar) {
    for (QAction* action : bar.actions())
        if (!action->isSeparator()) return action->icon().pixmap(16, 16).toImage().pixel(5, 5);
    return 0;
}

// Forces the image depth for one scope. The destructor sets 0, the automatic choice, and not the
// earlier value, so these guards are not made for nesting.
struct ImageDepth {
    explicit ImageDepth(int32_t depth) { uiLib::setForcedImageDepth(depth); }
    ~ImageDepth() { uiLib::setForcedImageDepth(0); }
};

}  // namespace

TEST(ControlHelpersTest, AppToolBarsAsTheWindowsCreateThem) {
    QMainWindow frame;
    // Each row is one bar as a window creates it: the caption's string id with its expected text,
    // the two bitmap resources, the control id, and whether the bar is locked and may use large
    // icons. The last row differs from the rest by being locked and kept small.
    struct Case {
        int32_t caption;
        const char* text;
        int32_t resource, highColour, id;
        bool locked, largeIcons;
    } cases[] = {
        {20688, "General", 154, 487, 50, false, true}, {20689, "Print", 482, 490, 51, false, true},
        {20690, "Tools", 334, 488, 52, false, true},   {20691, "Channels", 129, 486, 53, false, true},
        {20693, "Search", 296, 489, 54, false, true},  {20930, "My Channels", 432, 492, 1000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Created without an owner; createAppToolBar makes the frame its parent, and the frame
        // then deletes it.
        auto* bar = new CAppToolBar(QString());
        AppToolBarSettings settings{
            uiLib::internal::istring(c.caption), &frame, c.resource, c.highColour, c.id, c.locked, c.largeIcons};
        // Every button shows the program's picture of its command.
        EXPECT_TRUE(createAppToolBar(settings, *bar));
        for (QAction* action : bar->actions()) {
            // These two ids are exempt from the picture check only. The list comparison below
            // still requires them to be on the bar.
            if (action->isSeparator() || action->objectName() == "33065" || action->objectName() == "1176") continue;
            EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
        }
        EXPECT_EQ(&frame, bar->parentWidget());
        // The control id in decimal is the bar's object name, which is also how bar 54 is found
        // further down.
        EXPECT_EQ(bar, frame.findChild<CAppToolBar*>(QString::number(c.id)));
        EXPECT_EQ(QString::fromUtf8(c.text), bar->windowTitle());
        EXPECT_EQ(c.locked, bar->isLocked());
        EXPECT_EQ(c.largeIcons, bar->largeIconsEnabled());
        EXPECT_EQ(resourceIds(c.resource), buttonIds(*bar));
        // The large-icon mode is off here, so even the bars that allow large icons stay at 16
        // pixels.
        EXPECT_EQ(QSize(16, 16), bar->iconSize());
        // Starts a new row before bar 53, so the bars are spread over two rows of the frame.
        if (c.id == 53) frame.addToolBarBreak();
        if (c.id != 1000) {
            frame.addToolBar(bar);
        } else {
            bar->hide();  // its pane places it
        }
    }
    frame.setCentralWidget(new QWidget);
    frame.resize(1000, 120);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_TRUE(gui_test::looksDrawn(gui_test::screenshot(&frame, "mainFrameToolBars")));
    // Prompts give the tool tip and the text.
    QAction* find = frame.findChild<CAppToolBar*>("54")->findChild<QAction*>("32977");
    // Asserted because the following lines use the pointer.
    ASSERT_NE(nullptr, find);
    EXPECT_EQ(QStringLiteral("Search your archived channel content"), find->toolTip());
    EXPECT_EQ(QStringLiteral("Find"), find->text());

    // With the large-icon mode on, only the bars that allow it grow.
    CAppToolBar::setLargeIcons(true);
    CAppToolBar large{QString()}, small{QString()};
    createAppToolBar({"", &frame, 154, 487, 60, false, true}, large);
    createAppToolBar({"", &frame, 432, 492, 61, true, false}, small);
    // The mode belongs to the class, not to a bar, so it is switched off at once for whatever is
    // created next. Both bars keep the size they got at creation, which the checks below read
    // after the switch.
    CAppToolBar::setLargeIcons(false);
    EXPECT_EQ(QSize(32, 32), large.iconSize());
    EXPECT_EQ(QSize(16, 16), small.iconSize());
    EXPECT_TRUE(large.windowTitle().isEmpty()) << "an empty caption leaves the window text alone";
}

TEST(ControlHelpersTest, AppToolBarImagesFollowTheImageDepth) {
    // Bar 47990 with its own bitmap in blue and a high-colour one (47992)
    // in red; bar 47997 has no bitmap of its own.
    ToolBarResourceTable::instance().add({47990, {1, 0, 2}});
    ToolBarResourceTable::instance().add({47997, {1, 2}});
    uiLib::ResourceTable::instance().addBitmap(47990, gui_test::stripPng(2, Qt::blue));
    uiLib::ResourceTable::instance().addBitmap(47992, gui_test::stripPng(2, Qt::red));
    // Automatic and 32 bit depth take the high-colour bitmap, while 24 and 8 take the bar's own.
    // If the high-colour id is 0 or names no bitmap, as with 47998, the bar's own is used even at
    // 32. The last row is the reverse: 47997 has no bitmap of its own, so the high-colour one
    // serves even at 24.
    struct Case {
        int32_t forcedDepth, highColour;
        QColor expected;
        int32_t resource = 47990;
    } cases[] = {
        {0, 47992, Qt::red},  // automatic: Qt draws alpha images on every screen
        {32, 47992, Qt::red}, {24, 47992, Qt::blue},
        {8, 47992, Qt::blue}, {32, 47998, Qt::blue},  // no such high-colour bitmap
        {0, 0, Qt::blue},     {24, 47992, Qt::red, 47997},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.forcedDepth) + "/" + std::to_string(c.highColour));
        // Declared before the bar, so the forced depth holds both while the bar is created and
        // while its icon is drawn for the check.
        ImageDepth depth(c.forcedDepth);
        CAppToolBar bar{QString()};
        EXPECT_TRUE(createAppToolBar({"General", nullptr, c.resource, c.highColour, 50, false, true}, bar));
        EXPECT_EQ(c.expected.rgb(), firstImageColour(bar));
    }

    // A resource that does not exist is an error, logged; the bar is empty
    // but whole.
    testing_support::LogCapture log;
    CAppToolBar missing{QString()};
    EXPECT_FALSE(createAppToolBar({"Nothing", nullptr, 47777, 47778, 70, false, false}, missing));
    EXPECT_TRUE(missing.actions().isEmpty());
    EXPECT_EQ(QStringLiteral("Nothing"), missing.windowTitle());
    EXPECT_NE(std::string::npos, log.text().find("47777")) << log.text();
    // The table is one shared instance, so the two made-up bars are taken out again before other
    // tests use it.
    ToolBarResourceTable::instance().remove(47990);
    ToolBarResourceTable::instance().remove(47997);
}

TEST(ControlHelpersTest, ItemPaneFieldsAreTheOnesTheSampleFeedFills) {
    testing_support::TempDir dir;
    // Each entry under the columns section is a display name and a field, written either as a
    // plain name or as a macro inside other text. The key that starts with an underscore is no
    // field: its value becomes the description of the module's fields.
    const std::string module = dir.write("test.mm",
                                         "[Config]\nName=Test\n"
                                         "[Item Pane Columns]\n"
                                         "_AvailabilityMsg=Needs the test module\n"
                                         "Comments=comments\n"
                                         "Category=category\n"
                                         "Rights=copyright\n"
                                         "Link={%ITEM-METADATA% url}\n"
                                         "Wrapped=<{%ITEM-METADATA% copyright}>\n");
    archive::getMetadataInfoTable().load({tools::FilePath(module)});
    rss::FeedParser parser;
    std::unique_ptr<archive::Feed> feed =
        parser.parse("http://h.test/feed",
                     "<rss version=\"2.0\"><channel><title>T</title><link>http://h.test/</link>"
                     "<item><title>One</title><link>http://h.test/1</link><comments>http://h.test/1#c</comments></item>"
                     "<item><title>Two</title><link>http://h.test/2</link><category>News</category></item>"
                     "</channel></rss>");
    ASSERT_TRUE(feed);
    archive::Feed empty;

    // Joins name and field into one string per choice and keeps the order, so the comparisons also
    // check the sorting: Comments comes first in the module, but Category comes first in the list.
    auto keys = [](const archive::Feed* sample) {
        std::vector<archive::ItemMetadataFieldChoice> fields;
        fillItemPaneFieldList(sample, fields);
        std::vector<std::string> out;
        for (const auto& f : fields) out.push_back(f.displayName + "=" + f.itemFieldSpec);
        return out;
    };
    // These lead the list whatever the sample holds. Timestamp appears twice, with and without its
    // caption, so the display name alone does not identify a choice.
    const std::vector<std::string> always{"Author=author", "Timestamp=timestamp noCaption", "Timestamp=timestamp"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = always;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // A null sample means no filter, so every field is offered. An empty feed is different: it is
    // a sample that fills nothing, and leaves only the fixed choices.
    EXPECT_EQ(with({"Category=category", "Comments=comments", "Link={%ITEM-METADATA% url}", "Rights=copyright",
                    "Wrapped=<{%ITEM-METADATA% copyright}>"}),
              keys(nullptr));
    // Only the macro of a field's own text counts, not the text around it.
    EXPECT_EQ(with({"Category=category", "Comments=comments", "Link={%ITEM-METADATA% url}"}), keys(feed.get()));
    EXPECT_EQ(always, keys(&empty));

    std::vector<archive::ItemMetadataFieldChoice> fields;
    fillItemPaneFieldList(nullptr, fields);
    EXPECT_EQ("This feed item information is always available.", fields[1].description);
    EXPECT_EQ("Available for channels that tag feed items with their author.", fields[0].description);
    // Index 3 is the first entry after the three fixed ones, here Category, so it carries the
    // module's own message.
    EXPECT_EQ("Needs the test module", fields[3].description);
    // The metadata table is global. Loading an empty list removes this test's fields for the tests
    // that follow.
    archive::getMetadataInfoTable().load({});
}
