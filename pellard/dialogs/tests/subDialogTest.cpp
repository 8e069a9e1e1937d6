/*
 * Checks that a sub-dialog's controls are put straight into a host dialog, at the spot of a
 * placeholder or in the page area of a tab control, and are removed again on a switch. The host
 * passes its data exchange on to the switcher, which is how a page's fields get loaded along with
 * the host's. A switcher is given its host and placeholder by init, or is attached to a tab
 * control, before it shows a page. The pages count and record the calls they get, and the tests
 * compare those records with the host's controls.
 */
#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/appSubDialog.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/dialogs/subDialogTabCtrl.h"
#include "uiLib/resourceTable.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using namespace uiLib;

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// A host with a placeholder 500 between two edits, and a tab control 700.
const RegisterDialog host{DialogTemplate{47201,
                                         DS_SETFONT,
                                         260,
                                         200,
                                         "Host",
                                         8,
                                         "MS Shell Dlg",
                                         {{"EDIT", 400, "", 7, 7, 100, 14, kChild | WS_TABSTOP},
                                          {"STATIC", 500, "", 7, 25, 240, 60, kChild},
                                          {"EDIT", 600, "", 7, 90, 100, 14, kChild | WS_TABSTOP},
                                          {"SysTabControl32", 700, "", 7, 110, 240, 80, kChild | WS_TABSTOP}}}};
const RegisterDialog fileOptions{
    DialogTemplate{47202,
                   DS_SETFONT,
                   240,
                   60,
                   "",
                   8,
                   "MS Shell Dlg",
                   {{"STATIC", 2001, "File:", 0, 2, 30, 8, kChild},
                    {"EDIT", 2002, "", 35, 0, 150, 14, kChild | WS_TABSTOP},
                    {"COMBOBOX", 2003, "", 35, 20, 100, 50, kChild | CBS_DROPDOWN | WS_TABSTOP}}}};
// No flags and no font name, unlike the file page, so the two pages cover both ways of choosing a
// font.
const RegisterDialog ftpOptions{
    DialogTemplate{47203, 0, 240, 60, "", 8, "", {{"EDIT", 3001, "", 0, 0, 150, 14, kChild | WS_TABSTOP}}}};

struct Host : CAppDialog {
    Host() : CAppDialog(47201, nullptr) {}
    // Without this call the sub-dialog's fields would not take part in the host's exchange, and
    // edit 2002 would stay empty.
    void DoDataExchange(CDataExchange& dx) override {
        ++exchanges;
        switcher.DoDataExchange(dx);
    }
    SubDialogSwitcher switcher;
    int exchanges = 0;
};

struct FileOptions : AppSubDialog, IUnloadAndValidateSubDialog {
    int32_t getTemplateId() const override { return 47202; }
    void DoDataExchange(CDataExchange& dx) override { DDX_Text(dx, 2002, path); }
    // Counts how often the controls were created; the comma then yields true as the result.
    bool onInitSubDialog() override { return ++inits, true; }
    void onCreated(QWidget*) override {
        auto* combo = qobject_cast<QComboBox*>(getDlgItem(2003));
        // -1 means that the hook ran but found no edit inside the combo box; the initial 0 means
        // that it never ran.
        limitSeen = combo && combo->lineEdit() ? combo->lineEdit()->maxLength() : -1;
    }
    bool unloadAndValidate(bool final) override {
        // Keeps every question's final flag in order, so a test can check both how often it was
        // asked and for what.
        asked.push_back(final);
        return allow;
    }
    std::string path = "/tmp/sync.dat";
    int inits = 0;
    int limitSeen = 0;
    bool allow = true;
    std::vector<bool> asked;
};

struct FtpOptions : AppSubDialog, IUnloadAndValidateSubDialog {
    int32_t getTemplateId() const override { return 47203; }
    bool unloadAndValidate(bool) override { return allow; }
    bool allow = true;
};

// The tab-stop controls that follow w in the focus chain, up to n.
std::vector<int32_t> tabChainAfter(QWidget* w, size_t n) {
    std::vector<int32_t> ids;
    // The focus chain is a ring, so the walk ends on coming back to w, even with fewer than n
    // controls found. Widgets that Tab skips or that have no positive control id are passed over.
    QWidget* start = w;
    for (QWidget* next = w->nextInFocusChain(); next && next != start && ids.size() < n;
         next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && controlId(next) > 0) ids.push_back(controlId(next));
    return ids;
}

TEST(SubDialogTest, ControlsFollowThePlaceholderInTheTabChain) {
    // The pages are declared before the host and so outlive it, along with the switcher in it that
    // points to them.
    FileOptions file;
    FtpOptions ftp;
    Host h;
    h.Create(47201, nullptr);
    h.switcher.init(&h, 500, true);
    h.switcher.switchTo(&file, true);
    // Tab from the control before the placeholder: the new ones, then 600.
    EXPECT_EQ((std::vector<int32_t>{2002, 2003, 600}), tabChainAfter(h.GetDlgItem(400), 3));
    EXPECT_EQ("/tmp/sync.dat", getDlgItemText(&h, 2002, false));  // loaded by the host's exchange
    EXPECT_EQ(h.GetDlgItem(2002), h.focusWidget());
    EXPECT_TRUE(h.GetDlgItem(500)->isHidden());
    EXPECT_EQ(30, file.limitSeen);  // limited before the hook ran
    // Placed at the placeholder's corner.
    EXPECT_EQ(h.GetDlgItem(500)->pos().y(), h.GetDlgItem(2002)->pos().y());
    // Its host font, since the template sets one.
    EXPECT_EQ(h.font(), h.GetDlgItem(2002)->font());

    // Switching to the same one only moves the focus.
    h.switcher.switchTo(&file, true);
    // Still 1: the controls were not built a second time.
    EXPECT_EQ(1, file.inits);
    // A template without a font flag sends none: the system font.
    QFont big = h.font();
    // The host's font is made to differ from the system font; if they were equal, the comparison
    // below could not tell which one the control got.
    big.setPointSize(20);
    h.setFont(big);
    h.switcher.switchTo(&ftp, false);
    EXPECT_EQ(nullptr, h.GetDlgItem(2002));
    ASSERT_NE(nullptr, h.GetDlgItem(3001));
    EXPECT_EQ(QApplication::font(), h.GetDlgItem(3001)->font());
}

TEST(SubDialogTest, CreatedAndDestroyedAHundredTimes) {
    FileOptions file;
    FtpOptions ftp;
    Host h;
    h.Create(47201, nullptr);
    // Counted before any sub-dialog exists, so a control left behind by any of the hundred
    // switches shows up as a higher count after clear.
    const int children = h.children().size();
    h.switcher.init(&h, 500, false);
    for (int i = 0; i < 100; ++i) {
        // Even rounds show the file page and odd ones the FTP page, so each is built 50 times. The
        // cast gives both branches of the conditional one common type.
        h.switcher.switchTo(i % 2 ? static_cast<SubDialog*>(&ftp) : &file, false);
        ASSERT_NE(nullptr, h.GetDlgItem(i % 2 ? 3001 : 2002));
    }
    h.switcher.clear();
    EXPECT_EQ(children, h.children().size());
    EXPECT_EQ(50, file.inits);
    // Enabling and hiding goes only to the sub-dialog's own controls.
    h.switcher.switchTo(&file, false);
    file.enableControls(false, true);
    EXPECT_TRUE(h.GetDlgItem(2002)->isHidden());
    EXPECT_FALSE(h.GetDlgItem(2002)->isEnabled());
    EXPECT_TRUE(h.GetDlgItem(400)->isEnabled());
}

TEST(SubDialogTest, TabControlRefusesAndValidates) {
    Host h;
    h.Create(47201, nullptr);
    auto* tabs = dynamic_cast<SubDialogTabCtrl*>(h.GetDlgItem(700));
    ASSERT_NE(nullptr, tabs);
    EXPECT_FALSE(tabs->validate());  // no callback: false
    // The page arrives as a SubDialog, which is unrelated to the validating interface; the dynamic
    // cast crosses between the two bases of the page object.
    SubDialogTabCtrl::PageCallback ask = [](SubDialog* page, bool final, intptr_t) {
        return dynamic_cast<IUnloadAndValidateSubDialog*>(page)->unloadAndValidate(final);
    };
    tabs->setPageCallback(ask, 0);
    FileOptions file;
    FtpOptions ftp;
    SubDialogSwitcher switcher;
    tabs->addPage("File", &file, nullptr);
    tabs->addPage("FTP", &ftp, nullptr);
    tabs->attach(&switcher);
    // Attaching shows the first page at once, without a change of tab.
    EXPECT_EQ(&file, switcher.current());
    QRect area = tabs->displayAreaInParent();
    EXPECT_TRUE(area.contains(h.GetDlgItem(2002)->geometry().topLeft()));
    file.allow = false;
    tabs->setCurrentIndex(1);
    EXPECT_EQ(0, tabs->currentIndex());  // refused: stays on the page
    EXPECT_EQ(&file, switcher.current());
    // One entry, so the page was asked once when it was left, with final false, and not again when
    // the tab went back to 0.
    EXPECT_EQ(std::vector<bool>{false}, file.asked);
    file.allow = true;
    tabs->setCurrentIndex(1);
    EXPECT_EQ(&ftp, switcher.current());
    EXPECT_EQ(nullptr, h.GetDlgItem(2002));
    // Validation shows the first page that disagrees.
    file.allow = false;
    // The FTP page on show agrees, so the refusal comes from the hidden file page, and validate
    // brings that one to the front.
    EXPECT_FALSE(tabs->validate());
    EXPECT_EQ(0, tabs->currentIndex());
    EXPECT_EQ(&file, switcher.current());
    file.allow = true;
    EXPECT_TRUE(tabs->validate());
}

TEST(SubDialogTest, DisablingAndRestoringChildren) {
    Host h;
    h.Create(47201, nullptr);
    // Disabled beforehand, so that the restore can be seen to bring back just what
    // disableChildWindows turned off: 400 comes back and 600 stays as it was.
    h.GetDlgItem(600)->setEnabled(false);
    disableChildWindows(&h);
    EXPECT_FALSE(h.GetDlgItem(400)->isEnabled());
    restoreEnabledWindows();
    EXPECT_TRUE(h.GetDlgItem(400)->isEnabled());
    EXPECT_FALSE(h.GetDlgItem(600)->isEnabled());
}

}  // namespace
