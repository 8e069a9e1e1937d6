// Tool bars that stay put while locked, the dialog tool bar, the status
// bar's icon panes, the menu bar and menu buttons, and add-to-workpad
// entries.

#include "config/iniFileStore.h"
#include "options/globalOptions.h"
#include "pellard/tests/beepCounter.h"
#include "pellard/widgets/addToWorkpadMenuButton.h"
#include "pellard/widgets/appMenuButton.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/appToolBar.h"
#include "pellard/widgets/frameSettings.h"

#include "pellard/tests/guiTestSupport.h"

#include <QMainWindow>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using gui_test::countBeep;
using gui_test::gBeeps;

// Gives a test an empty settings store and a beep counter starting at 0. Declared first in a test,
// it is destroyed last, so bars that read the settings go before the store does.
struct ToolBarSettings {
    ToolBarSettings() {
        frameSettings::setStore(&store);
        frameSettings::setBeepHook(&countBeep);
        gBeeps = 0;
    }
    ~ToolBarSettings() {
        // Clears the global pointer before the store member is destroyed.
        frameSettings::setStore(nullptr);
        frameSettings::setBeepHook(nullptr);
    }
    config::IniFileStore store;
};

TEST(AppToolBar, LockedBarsDoNotMoveAndSayWhy) {
    ToolBarSettings s;
    gui_test::RecordingSink sink;
    QMainWindow frame;
    auto* bar = new CAppToolBar("Standard", &frame);
    bar->addAction("New");
    frame.addToolBar(bar);
    auto* dialogBar = new CAppToolBar("Dialog", &frame);  // not lockable
    frame.addToolBar(dialogBar);
    frame.show();
    // From here the bar follows the lock setting. The store is still empty, so this also shows
    // that a missing key means locked.
    bar->setLockable(true);
    EXPECT_FALSE(bar->isMovable());  // locked by default
    EXPECT_TRUE(dialogBar->isMovable());
    EXPECT_TRUE(dialogBar->enterDragMode(true));

    sink.answer = uiLib::IDCANCEL;
    // The point is close to the right edge, to press the bar itself and not its button. A press
    // there is an attempt to drag, which beeps and asks whether to unlock.
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 3, bar->height() / 2));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() - 3, bar->height() / 2));
    EXPECT_EQ(gBeeps, 1);
    ASSERT_EQ(sink.texts.size(), 1u);
    // Cancel leaves both the bar and the setting as they were.
    EXPECT_FALSE(bar->isMovable());
    EXPECT_TRUE(frameSettings::lockMainFrameToolbars());

    sink.answer = uiLib::IDOK;
    // OK unlocks the bars but this attempt still returns false, so the user has to start the drag
    // again.
    EXPECT_FALSE(bar->enterDragMode(true));  // no drag now, even when unlocked
    EXPECT_FALSE(frameSettings::lockMainFrameToolbars());
    EXPECT_EQ(s.store.getVal("Global Options", "LockMainFrameToolbars", true, ""), "0");
    EXPECT_TRUE(bar->isMovable());
    EXPECT_TRUE(bar->enterDragMode(true));  // dragging again works
    // Two beeps and two questions, from the cancelled and the accepted attempt. The third attempt
    // finds the bar unlocked and asks nothing.
    EXPECT_EQ(gBeeps, 2);
    EXPECT_EQ(sink.texts.size(), 2u);
}

// The program's options object writes all its keys when it saves: an unlock
// written only into the store would come back locked after the next start.
TEST(AppToolBar, UnlockGoesThroughTheLoadedOptions) {
    // ToolBarSettings is not used here because the store has to be reached through the options
    // object and not set directly.
    gBeeps = 0;
    frameSettings::setBeepHook(&countBeep);
    config::IniFileStore store;
    // A value to recognise: navBarMode() can only give 2 below if the options were loaded from
    // this store.
    store.setVal("Global Options", "NavBarMode", "2");
    options::GlobalOptionsEnvironment environment;
    environment.userStore = &store;
    options::GlobalOptions globalOptions(environment);
    globalOptions.basic().load();
    frameSettings::setOptions(&globalOptions);
    EXPECT_EQ(frameSettings::navBarMode(), 2);
    EXPECT_EQ(frameSettings::store(), &store);

    gui_test::RecordingSink sink;
    sink.answer = uiLib::IDOK;
    QMainWindow frame;
    auto* bar = new CAppToolBar("Standard", &frame);
    frame.addToolBar(bar);
    bar->setLockable(true);
    EXPECT_FALSE(bar->isMovable());
    // The unlock has to change the loaded object and not just the store, which the next
    // expectation checks before anything is saved.
    EXPECT_FALSE(bar->enterDragMode(true));
    EXPECT_FALSE(globalOptions.basic().getLockMainFrameToolbars());
    EXPECT_TRUE(bar->isMovable());

    // Saving writes the object's values over the store, so the "0" read back must come from the
    // object.
    globalOptions.basic().save(true);
    EXPECT_EQ(store.getVal("Global Options", "LockMainFrameToolbars", true, ""), "0");
    // The options and the store are locals, so the global pointer is dropped before they are
    // destroyed.
    frameSettings::setOptions(nullptr);
    frameSettings::setBeepHook(nullptr);
}

TEST(AppToolBar, DialogToolBarTakesThePlaceholdersCorner) {
    QWidget dialog;
    dialog.resize(300, 200);
    auto* placeholder = new QWidget(&dialog);
    // The placeholder is found by this object name. The bar takes over its top left corner, 20 and
    // 30, and becomes a child of the dialog.
    placeholder->setObjectName("1136");
    placeholder->setGeometry(20, 30, 100, 20);
    // Declared after the dialog on purpose. The call makes this stack object a child of the
    // dialog, and being destroyed first it leaves the dialog before the dialog deletes its
    // children.
    QToolBar bar;
    bar.addAction("One");
    EXPECT_FALSE(createDialogToolBar(&dialog, nullptr));
    // A dialog without the placeholder is refused with false, just as a missing bar is.
    QWidget empty;
    EXPECT_FALSE(createDialogToolBar(&empty, &bar));
    ASSERT_TRUE(createDialogToolBar(&dialog, &bar));
    EXPECT_EQ(bar.parentWidget(), &dialog);
    EXPECT_EQ(bar.pos(), QPoint(20, 30));
    EXPECT_FALSE(bar.isMovable());
}

TEST(AppStatusBar, IconShowsOnlyWithText) {
    CAppStatusBar bar;
    bar.resize(500, 22);
    bar.show();
    QIcon icon = bar.style()->standardIcon(QStyle::SP_MessageBoxInformation);
    // With -1 the pane starts at the width of the icon pane and stays empty, as the icon waits for
    // text.
    bar.initIconPane(1, &icon, -1);
    EXPECT_EQ(bar.paneWidth(1), CAppStatusBar::kIconPaneWidth);
    EXPECT_FALSE(bar.paneShowsIcon(1));
    bar.setPaneTextAndIcon(1, "3 new items", true);
    EXPECT_TRUE(bar.paneShowsIcon(1));
    EXPECT_GT(bar.paneWidth(1), CAppStatusBar::kIconPaneWidth);
    // Remembers the change counter and the width, to show that setting an equal text is skipped
    // and not just drawn the same.
    int changes = bar.paneChanges(1);
    int width = bar.paneWidth(1);
    bar.setPaneTextAndIcon(1, "3 new items", true);  // the same text changes nothing
    EXPECT_EQ(bar.paneChanges(1), changes);
    EXPECT_EQ(bar.paneWidth(1), width);
    // Empty text takes the icon away and brings the pane back to its starting width.
    bar.setPaneTextAndIcon(1, "", true);
    EXPECT_FALSE(bar.paneShowsIcon(1));
    EXPECT_EQ(bar.paneWidth(1), CAppStatusBar::kIconPaneWidth);
    // A pane without an icon never shows one; without fit width it keeps
    // its width.
    bar.initIconPane(2, nullptr, 40);
    // The last argument asks for a fitting width. With false the pane stays at 40 while the whole
    // text is still kept.
    bar.setPaneTextAndIcon(2, "a much longer text than forty pixels", false);
    EXPECT_FALSE(bar.paneShowsIcon(2));
    EXPECT_EQ(bar.paneWidth(2), 40);
    EXPECT_EQ(bar.paneText(2), "a much longer text than forty pixels");
    // A negative pane number is ignored when writing and gives an empty text when reading.
    bar.setPaneTextAndIcon(-1, "ignored", true);
    EXPECT_EQ(bar.paneText(-1), "");
}

// A pane's command comes from a left double-click on it (on its icon too),
// and from nothing else.
TEST(AppStatusBar, ADoubleClickOnAPaneAsksForItsCommand) {
    CAppStatusBar bar;
    bar.resize(500, 22);
    QIcon icon = bar.style()->standardIcon(QStyle::SP_MessageBoxInformation);
    bar.initIconPane(3, nullptr, -1);
    // The icon is set after the pane was made without one, so this covers the later way of giving
    // a pane its icon.
    bar.setPaneIcon(3, &icon);
    bar.setPaneCommand(3, 32979);
    bar.show();
    // The clicks go through the native window, which must exist and be on screen before points can
    // be mapped to it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    std::vector<uint32_t> commands;
    QObject::connect(&bar, &CAppStatusBar::paneCommand, [&](uint32_t command) { commands.push_back(command); });
    // One row for each kind of click, with the commands it should send. An empty list means that
    // nothing is sent.
    struct Case {
        const char* what;
        int pane;
        bool onIcon;
        Qt::MouseButton button;
        bool doubleClick;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"a double-click on the pane", 3, false, Qt::LeftButton, true, {32979}},
        {"a double-click on its icon", 3, true, Qt::LeftButton, true, {32979}},
        {"one click", 3, false, Qt::LeftButton, false, {}},
        {"the right button", 3, false, Qt::RightButton, true, {}},
        {"a pane without a command", 2, false, Qt::LeftButton, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commands.clear();
        QWidget* pane = bar.paneWidget(c.pane);
        ASSERT_NE(pane, nullptr);
        QWidget* target = pane;
        // The icon is a child widget inside the pane. A double click there has to count for the
        // pane as well.
        if (c.onIcon)
            for (QWidget* child : pane->findChildren<QWidget*>())
                if (child->isVisible()) target = child;
        // As the window system delivers it: to the window, at the point.
        const QPoint at = bar.mapFromGlobal(target->mapToGlobal(target->rect().center()));
        if (c.doubleClick)
            QTest::mouseDClick(bar.windowHandle(), c.button, {}, at);
        else
            QTest::mouseClick(bar.windowHandle(), c.button, {}, at);
        EXPECT_EQ(commands, c.expected);
    }
    // A number with no pane gives null, unlike pane 2 above, which exists but has no command.
    EXPECT_EQ(bar.paneWidget(7), nullptr);
}

// Counts the calls, so mouse and keyboard can be checked through the same handler.
struct ClickOwner : CAppMenuButtonClickHandler {
    void onMenuButtonClick(CAppMenuButton*) override { ++clicks; }
    int clicks = 0;
};

TEST(AppMenuButton, HandlerTakesMouseAndKeyboardAlike) {
    ClickOwner owner;
    QWidget dialog;
    auto* button = new CAppMenuButton(&dialog);
    QMenu menu;
    menu.addAction("Entry");
    button->setButtonMenu(&menu);
    // The handler replaces the menu: the button has one, but clicks and keys go to the owner and
    // the menu stays closed.
    setMenuButtonHandler(button, false, &owner, true);
    dialog.show();
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Down);
    QTest::keyClick(button, Qt::Key_Right);  // ignored below-opening buttons
    // The click and the Down key make 2. The Right key adds nothing while the button opens
    // downwards.
    EXPECT_EQ(owner.clicks, 2);
    EXPECT_FALSE(menu.isVisible());
    // Changing the second argument to true changes which arrow key counts, so of the two keys
    // below just one is added and the total goes from 2 to 3.
    setMenuButtonHandler(button, true, &owner, false);
    EXPECT_EQ(button->focusCount(), 0);
    QTest::keyClick(button, Qt::Key_Down);
    QTest::keyClick(button, Qt::Key_Right);
    EXPECT_EQ(owner.clicks, 3);
}

// The menu bar reads the same setting as the tool bars, on each call: with an empty store it is
// locked, and writing "0" frees it without telling the bar.
TEST(AppMenuBar, StaysPutWhileToolBarsAreLocked) {
    ToolBarSettings s;
    CAppMenuBar bar;
    EXPECT_FALSE(bar.enterDragMode());
    s.store.setVal("Global Options", "LockMainFrameToolbars", "0");
    EXPECT_TRUE(bar.enterDragMode());
}

TEST(AddToWorkpadMenuButton, EntriesPerWorkpadCount) {
    QToolBar bar;
    auto* old = bar.addAction("Add to workpad");
    // The tool bar entry to be replaced is found by this object name. With no workpads it is left
    // in place.
    old->setObjectName("33186");
    buildAddToWorkpadMenu(&bar, {});
    EXPECT_EQ(bar.actions().front(), old);
    buildAddToWorkpadMenu(&bar, {{"Reading", "{A}"}});
    // With a single workpad the entry is a button that carries the workpad's id but keeps the
    // general text.
    auto* one = qobject_cast<CAddToWorkpadMenuButton*>(bar.actions().front());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->workpadId(), "{A}");
    EXPECT_EQ(one->text().toStdString(), "Add to workpad");
    one->trigger();
    EXPECT_EQ(CAddToWorkpadMenuButton::takePendingWorkpadId(), "{A}");
    // Taking the id also clears it, so a second command cannot reuse an old choice.
    EXPECT_EQ(CAddToWorkpadMenuButton::takePendingWorkpadId(), "");

    buildAddToWorkpadMenu(&bar, {{"Reading", "{A}"}, {"Research", "{B}"}, {"R&D", "{C}"}});
    // From two workpads on, the place is taken by a drop-down with a name of its own. It also
    // replaces the single button of the step before.
    QAction* drop = bar.actions().front();
    EXPECT_EQ(drop->objectName().toStdString(), "33167");
    ASSERT_NE(drop->menu(), nullptr);
    fillAddToWorkpadPopupMenu(drop->menu(), {{"Reading", "{A}"}, {"Research", "{B}"}, {"R&D", "{C}"}});
    QList<QAction*> entries = drop->menu()->actions();
    ASSERT_EQ(entries.size(), 3);
    auto* e0 = qobject_cast<CAddToWorkpadMenuButton*>(entries[0]);
    auto* e1 = qobject_cast<CAddToWorkpadMenuButton*>(entries[1]);
    auto* e2 = qobject_cast<CAddToWorkpadMenuButton*>(entries[2]);
    ASSERT_TRUE(e0 && e1 && e2);
    // The first workpad keeps the command that means "the first one". The others share one command
    // and differ only by their pending id.
    EXPECT_EQ(e0->commandId(), 33186);
    EXPECT_EQ(e1->commandId(), 33168);
    EXPECT_EQ(e2->commandId(), 33168);
    // Each entry gets the first letter still free as its shortcut: Reading takes R, Research moves
    // on to e, and R&D moves on to D. The ampersand in the name is doubled to show as text, which
    // gives "R&&&D".
    EXPECT_EQ(e0->text().toStdString(), "&Reading");
    EXPECT_EQ(e1->text().toStdString(), "R&esearch");
    EXPECT_EQ(e2->text().toStdString(), "R&&&D");
    e2->trigger();
    EXPECT_EQ(CAddToWorkpadMenuButton::takePendingWorkpadId(), "{C}");
}

}  // namespace

#include "pellard/widgets/appThemeManager.h"

namespace {

TEST(AppThemeManager, TextureOnExistingWindowsButtonThemingAlways) {
    ToolBarSettings s;
    AppThemeManager& themes = AppThemeManager::instance();
    // Never shown, so it has no native window yet, and applyTheme leaves it without the property.
    QWidget notCreated;
    themes.applyTheme(&notCreated);
    EXPECT_FALSE(notCreated.property("dialogTexture").isValid());
    EXPECT_TRUE(AppThemeManager::buttonTheming());
    QWidget shown;
    shown.show();
    themes.applyTheme(&shown);
    // The property records which texture was applied: 6 with themes on, and 1 after they are
    // switched off and the theme is applied again.
    EXPECT_EQ(shown.property("dialogTexture").toInt(), 6);
    s.store.setVal("Global Options", "EnableXpThemes", "0");
    themes.applyTheme(&shown);
    EXPECT_EQ(shown.property("dialogTexture").toInt(), 1);
    EXPECT_FALSE(AppThemeManager::buttonTheming());
    // Takes the texture away while themes are on. The dialog then gets no property at all, but
    // button theming still follows the setting alone.
    themes.setDialogTextureAvailable(false);
    s.store.setVal("Global Options", "EnableXpThemes", "1");
    QWidget other;
    other.show();
    themes.applyTheme(&other);
    EXPECT_FALSE(other.property("dialogTexture").isValid());
    EXPECT_TRUE(AppThemeManager::buttonTheming());
    // The theme manager is one shared instance, so the change is undone for later tests.
    themes.setDialogTextureAvailable(true);
    themes.applyTheme(nullptr);
}

}  // namespace
