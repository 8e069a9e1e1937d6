// The template settings panel of the Advanced page: names trimmed and
// required, values verbatim, duplicates kept in row order, content types
// kept by name, and the Add, Delete and Move buttons.

#include "../../options/tests/optionsSheetTestSupport.h"

#include "pellard/common/templateSettingsMiniDlg.h"
#include "pellard/widgets/appListModel.h"

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using TemplatesPanel = CTemplateSettingsMiniDlg;

// The outcome of one pass through the panel; stored is the list the options hold once the sheet
// has closed.
struct TemplatesRun {
    bool openAfterOk = false;
    std::vector<std::string> messages;
    shared::TemplateSettingsList stored;
};

TemplatesRun throughTemplates(const shared::TemplateSettingsList& list,
                              const std::function<void(TemplatesPanel&)>& act) {
    Fixture f;
    // The list has to be in the options before the sheet is built on them.
    f.options.templateSettings().setTemplateSettingsList(list);
    TemplatesRun run;
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    SheetRun sheetRun = runSheet(f, sheet, [&] {
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<TemplatesPanel*>(QApplication::activeModalWidget());
            if (!panel) return;
            act(*panel);
            panel->OnOK();
            run.openAfterOk = panel->isVisible();
            // Ends a panel that refused OK, so that the sheet can still be confirmed. In that case
            // stored shows whether the refused rows leaked into the options.
            if (run.openAfterOk) panel->OnCancel();
        });
        button(&sheet.advancedPage(), A::kTemplates)->click();
    });
    run.messages = sheetRun.messages;
    run.stored = f.options.templateSettings().getTemplateSettingsList();
    return run;
}

// The type is set apart from the value because the panel's rows hold only name and value text; the
// tests check which type each row ends up with.
shared::TemplateSetting setting(const char* name, const char* value, tools::TextValType type) {
    return {name, tools::TextVal(value, type)};
}

TEST(TemplateSettingsMiniDlgTest, NamesTrimmedValuesVerbatimTypesKeptByName) {
    const shared::TemplateSettingsList list = {setting("Title", "<b>x</b>", tools::textValHtml),
                                               setting("Size", "10", tools::textValText)};
    // Column 0 is the name and column 1 the value. The rows are changed directly in the model, so
    // OK sees them exactly as written here.
    TemplatesRun run = throughTemplates(list, [](TemplatesPanel& panel) {
        AppListModel& rows = panel.list()->rows();
        EXPECT_EQ("<b>x</b>", rows.text(0, 1).toStdString()) << "markup shown as it stands";
        screenshot(&panel, "template-settings-mini-dialog");
        // Only the value changes, so the row keeps the HTML type of Title, and the blanks around
        // the new value stay.
        rows.setText(0, 1, QStringLiteral("  new  "));
        // No setting was called Other when the panel opened, so the type of Size is not carried
        // over to the renamed row.
        rows.setText(1, 0, QStringLiteral("Other"));
        // Trimmed, this name equals Title, so the new row takes the HTML type and stays as a
        // second entry of that name.
        rows.insertRow(rows.count(), {QStringLiteral("  Title "), QStringLiteral("dup")});
        // The type is looked up with case: title does not match Title and gets the unknown type.
        rows.insertRow(rows.count(), {QStringLiteral("title"), QStringLiteral("case")});
    });
    EXPECT_FALSE(run.openAfterOk);
    const shared::TemplateSettingsList expected = {
        setting("Title", "  new  ", tools::textValHtml), setting("Other", "10", tools::textValUnknown),
        setting("Title", "dup", tools::textValHtml), setting("title", "case", tools::textValUnknown)};
    EXPECT_EQ(expected, run.stored);
}

TEST(TemplateSettingsMiniDlgTest, ABlankNameStopsOkWithItsMessage) {
    const shared::TemplateSettingsList list = {setting("A", "1", tools::textValText)};
    TemplatesRun run = throughTemplates(list, [](TemplatesPanel& panel) {
        // The name is empty once trimmed, which is enough to refuse OK although the row has a
        // value.
        panel.list()->rows().insertRow(1, {QStringLiteral("   "), QStringLiteral("value")});
    });
    EXPECT_TRUE(run.openAfterOk);
    ASSERT_EQ(1u, run.messages.size());
    EXPECT_EQ("Please enter a parameter name.", run.messages[0]);
    // The added row must not reach the options: after the refusal and the cancel they hold the
    // list they started with.
    EXPECT_EQ(list, run.stored);
}

TEST(TemplateSettingsMiniDlgTest, TheButtonsAddDeleteAndMove) {
    // Empty: nothing selected, the moves off; Add makes a row and edits it.
    bool upEnabled = true, downEnabled = true, editing = false;
    // All three flags start at the value the checks below reject or are set inside the handler, so
    // a handler that never ran is noticed.
    TemplatesRun run = throughTemplates({}, [&](TemplatesPanel& panel) {
        upEnabled = panel.GetDlgItem(TemplatesPanel::kMoveUp)->isEnabled();
        downEnabled = panel.GetDlgItem(TemplatesPanel::kMoveDown)->isEnabled();
        panel.OnCommand(TemplatesPanel::kAdd);
        editing = panel.list()->isEditing();
        // The editor opened by Add is closed first, so that it cannot write its own text over the
        // name set next.
        panel.list()->cancelEdit();
        // The new row needs a name, or OK would refuse it as blank.
        panel.list()->rows().setText(0, 0, QStringLiteral("New"));
    });
    EXPECT_FALSE(upEnabled);
    EXPECT_FALSE(downEnabled);
    EXPECT_TRUE(editing);
    EXPECT_EQ((shared::TemplateSettingsList{setting("New", "", tools::textValUnknown)}), run.stored);

    // Move the first down, delete the (now) last.
    const shared::TemplateSettingsList list = {setting("A", "1", tools::textValText),
                                               setting("B", "2", tools::textValText),
                                               setting("C", "3", tools::textValText)};
    run = throughTemplates(list, [](TemplatesPanel& panel) {
        // No row is selected by hand first: with rows present the first one is already current. A,
        // B, C becomes B, A, C.
        panel.OnCommand(TemplatesPanel::kMoveDown);  // A below B
        // Row 2 is C, which the move left in place; deleting it leaves B, A.
        panel.list()->selectItem(2, true);
        panel.OnCommand(TemplatesPanel::kDelete);
    });
    EXPECT_EQ(
        (shared::TemplateSettingsList{setting("B", "2", tools::textValText), setting("A", "1", tools::textValText)}),
        run.stored);
}

}  // namespace
}  // namespace options_sheet_test
