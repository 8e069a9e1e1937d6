// A channel filter and a channel report made from the organise dialogs on a
// profile's first start, as scripts/run starts it: the program defines its
// five standard filters and five standard reports, and the person's own
// come on top. Tools > Channel filters..., New on the dialog's tool bar,
// the wizard with a name and "new items", Finish, OK; then Tools > Channel
// reports..., New, the wizard with a name, Finish, OK. The session ends
// with SIGTERM within a second, the delayed saves as shipped; at the next
// start both are in config.ini and in the program, after the standard ones.

#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/wizards/channelReportSourceSubDialogs.h"
#include "pellard/wizards/newChannelFilterWizard.h"
#include "pellard/wizards/newChannelReportWizard.h"
#include "pellard/wizards/organizeChannelFiltersDlg.h"
#include "pellard/wizards/organizeChannelReportsDlg.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/organiseSupport.h"
#include "uiLib/dialogTemplate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

namespace organise_reports_and_filters {

// The visible control of the id inside the window (a wizard's pages share
// ids, only the page shown counts).
QWidget* shownControl(QWidget* window, int id) {
    if (!window) return nullptr;
    for (QWidget* widget : window->findChildren<QWidget*>(QString::number(id)))
        if (widget->isVisible()) return widget;
    return nullptr;
}

QWidget* wizardButton(int32_t id) {
    QWidget* wizard = driven::modalWindow();
    if (!dynamic_cast<CAppPropertySheet*>(wizard)) return nullptr;
    QWidget* button = shownControl(wizard, id);
    return button && button->isEnabled() ? button : nullptr;
}

// The organise dialog's tool bar button for the command.
template <class Dialog>
QWidget* toolButton(int32_t command) {
    auto* dialog = dynamic_cast<Dialog*>(driven::modalWindow());
    if (!dialog || !dialog->toolbar() || !dialog->toolbarAction(command)) return nullptr;
    QWidget* button = dialog->toolbar()->widgetForAction(dialog->toolbarAction(command));
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

// The wizard the New button opened, named on its first page, then Next on
// each page (with what it proposes, after pageShown has had its say) and
// Finish, back in the organise dialog.
template <class Dialog>
void goesThroughTheWizard(driven::Person& person, const std::string& what, int32_t nameId, const QString& name,
                          std::function<void()> pageShown = nullptr) {
    person
        .clicksWidget("New on the " + what + " dialog's tool bar",
                      [] { return toolButton<Dialog>(CHotkeyTableDlg::kCmdNew); })
        .waitsFor("the " + what + " wizard's first page",
                  [nameId] { return wizardButton(kIdWizNext) && shownControl(driven::modalWindow(), nameId); })
        .types(
            "the name", [nameId] { return shownControl(driven::modalWindow(), nameId); }, name)
        .waitsFor("Next on each page of the " + what + " wizard, then Finish",
                  [pageShown] {
                      if (dynamic_cast<Dialog*>(driven::modalWindow())) return true;
                      if (organise::messageBox())
                          throw std::runtime_error("the wizard says: " +
                                                   organise::messageBox()->text().toStdString());
                      if (pageShown) pageShown();
                      // From a timer of its own: a page that refuses opens a
                      // box, whose loop must not run inside this step.
                      QWidget* button = wizardButton(kIdWizFinish);
                      if (!button) button = wizardButton(kIdWizNext);
                      QPointer<QWidget> target(button);
                      if (button)
                          QTimer::singleShot(0, [target] {
                              if (target) QTest::mouseClick(target.data(), Qt::LeftButton);
                          });
                      return false;
                  })
        .waitsFor("the new row in the " + what + " dialog",
                  [name] {
                      auto* dialog = dynamic_cast<Dialog*>(driven::modalWindow());
                      return dialog && organise::rowOf(dialog->list(), name);
                  })
        .clicks("OK", [] { return driven::modalWindow(); }, uiLib::kIdOk)
        .waitsFor("the " + what + " dialog closed", [] { return driven::modalWindow() == nullptr; });
}

TEST(AReportAndAFilterFromTheOrganiseDialogs, OnAFirstStartStayAfterSigtermWithinASecond) {
    driven::DrivenProgram program;
    // As shipped, the channel pack index has no address: no new user's
    // offer of the installed packs comes between the dialogs.
    program.setResourceAddresses("ChannelPackIndexUrl=");
    driven::Person person;
    CControlCenterMyChannelsWnd* pane = nullptr;
    std::string left;
    person.waitsFor("the main window with My Channels", [&] {
        QMainWindow* shown = person.mainWindow();
        pane = shown && shown->isVisible() ? organise::myChannels(shown) : nullptr;
        return pane && pane->topLevelItemCount() > 0;
    });
    person.choosesCommand(32962)
        .waitsFor("the channel filters dialog", [] { return toolButton<COrganizeChannelFiltersDlg>(CHotkeyTableDlg::kCmdNew); });
    goesThroughTheWizard<COrganizeChannelFiltersDlg>(
        person, "channel filters", CNewChannelFilterWizardStartPropPage::kIdName, QStringLiteral("Mine, new items"),
        [] {
            // A filter needs a rule: on the page that offers it, new items.
            if (auto* byItems = qobject_cast<QAbstractButton*>(shownControl(
                    driven::modalWindow(), CNewChannelFilterWizardFilterTypePropPage::kIdByItems)))
                if (!byItems->isChecked()) byItems->click();
        });
    person.choosesCommand(32968)
        .waitsFor("the channel reports dialog", [] { return toolButton<COrganizeChannelReportsDlg>(CHotkeyTableDlg::kCmdNew); });
    goesThroughTheWizard<COrganizeChannelReportsDlg>(
        person, "channel reports", CNewChannelReportWizardStartPropPage::kIdName, QStringLiteral("Mine weekly"), [] {
            // The report's channels: those of the filter just made.
            auto* filter = qobject_cast<QComboBox*>(
                shownControl(driven::modalWindow(), CChannelReportChannelFilterSourceSubDialog::kIdFilter));
            const int mine = filter ? filter->findText(QStringLiteral("Mine, new items")) : -1;
            if (mine >= 0 && filter->currentIndex() != mine) filter->setCurrentIndex(mine);
        });
    person.does("notes the tree", [&] { left = driven::treeText(pane); })
        .pauses(std::chrono::milliseconds(300))
        .does("the session ends: SIGTERM", [] { ::kill(::getpid(), SIGTERM); });

    ASSERT_TRUE(driven::ranToTheEnd(person, program.run(person))) << program.log();
    const std::string config = program.home().read("cfg/rivno/config.ini");
    EXPECT_NE(config.find("FilterName=Mine, new items"), std::string::npos) << config;
    EXPECT_NE(config.find("ReportName=Mine weekly"), std::string::npos) << config;

    const driven::StartedAgain again = driven::startAgain(program, left);
    EXPECT_TRUE(driven::showsTheTreeAgain(again, left));
    // The person's own after the five standard ones of each.
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    EXPECT_EQ(lines(again.filters), 6) << again.filters;
    EXPECT_EQ(lines(again.reports), 6) << again.reports;
    EXPECT_NE(again.filters.find("\nMine, new items\n"), std::string::npos) << again.filters;
    EXPECT_NE(again.reports.find("\nMine weekly\n"), std::string::npos) << again.reports;
}

}  // namespace organise_reports_and_filters
