/*
 * Checks the path of channel parameters through the property grid: definitions and stored values
 * fill it, conditions hide and restore its rows, and the edited rows are read back as strings.
 * GridFixture holds one grid with its definitions, and most tests change a property or use its
 * editor and then read the whole grid into a new map. After a change that affects a condition,
 * updatePropertyGridEnabledStates has to run before the visible rows are compared. Validation
 * messages are caught by a recording sink, so their exact text can be tested.
 */
#include "pellard/widgets/propertyGrid.h"

#include "pellard/tests/guiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using channels::ParameterDefinition;
using channels::ParameterDefinitionList;
using channels::ParameterValueMap;

namespace {

// One parameter in short form, so that a test table names only the fields it cares about. The
// arguments are positional: to set a late one such as the choices, a test must also write out
// those before it.
struct Def {
    Def(std::string name_, int32_t type_, std::string default_, bool masked_ = false, bool required_ = false,
        std::string showIf_ = {}, bool autoTrim_ = true, channels::ParameterChoiceList choices_ = {},
        bool restricted_ = false)
        : name(std::move(name_)),
          type(type_),
          defaultValue(std::move(default_)),
          masked(masked_),
          required(required_),
          showIf(std::move(showIf_)),
          autoTrim(autoTrim_),
          choices(std::move(choices_)),
          restricted(restricted_) {}
    std::string name;
    int32_t type;
    std::string defaultValue;
    bool masked, required;
    std::string showIf;
    bool autoTrim;
    channels::ParameterChoiceList choices;
    bool restricted;
};

// The password type overrides the row: such a parameter is masked and not trimmed, whatever masked
// and autoTrim say. That is why a password of " pw " can be expected back with its spaces.
ParameterDefinition make(const Def& d) {
    return ParameterDefinition(d.name, d.type, d.defaultValue, "about " + d.name, false,
                               d.masked || d.type == channels::kParamTypePassword, d.required, d.showIf,
                               d.type != channels::kParamTypePassword && d.autoTrim, "", d.choices, d.restricted);
}

// Lists the top-level rows in grid order. A hidden property is not among them, so comparing the
// whole list checks both visibility and position.
std::vector<std::string> visibleNames(const CAppPropList& grid) {
    std::vector<std::string> out;
    for (int i = 0; i < grid.propertyCount(); ++i) out.push_back(grid.topProperty(i)->name());
    return out;
}

// Keeps the definitions beside the grid because the condition tests pass them in again after the
// grid is filled. Members are destroyed in reverse order, so the grid goes before the definitions.
struct GridFixture {
    explicit GridFixture(std::vector<Def> defs, ParameterValueMap values = {}) {
        for (const Def& d : defs) definitions.push_back(make(d));
        // Sized before filling, as the name column is checked against fractions of the viewport
        // width.
        grid.resize(400, 300);
        grid.show();
        fillPropertyGrid(grid, definitions, values);
    }
    // Starts from an empty map on each call, so a key that is present was written by this read.
    // Pass ok to learn whether validation succeeded; the values come back in either case.
    ParameterValueMap read(bool validate = false, bool* ok = nullptr) {
        ParameterValueMap values;
        bool result = readPropertyGrid(grid, values, validate);
        if (ok) *ok = result;
        return values;
    }
    ParameterDefinitionList definitions;
    CAppPropList grid;
};

TEST(PropertyGridTest, BuildsEachTypeAndReadsItBack) {
    GridFixture t({{"Count", channels::kParamTypeInt, "12"},
                   {"Enabled", channels::kParamTypeBool, "1"},
                   {"Ratio", channels::kParamTypeDouble, "3.14159265"},
                   {"Title", channels::kParamTypeString, "  padded  "},
                   {"Secret", channels::kParamTypePassword, " pw "},
                   {"Token", channels::kParamTypeString, "abc", true},
                   {"Log", channels::kParamTypeFile, "/tmp/a.log"},
                   {"Folder", channels::kParamTypeDir, "/tmp"},
                   {"Odd", 99, "kept out"},
                   {"NotNumber", channels::kParamTypeInt, "twelve"}},
                  {{"Count", "7"}, {"Title", ""}});
    // The map's entry wins, even when it is empty; else the default.
    EXPECT_EQ(7, t.grid.topProperty(0)->getValue().toInt());
    EXPECT_EQ(QString(), t.grid.topProperty(3)->getValue().toString());
    EXPECT_EQ(QMetaType::Bool, t.grid.topProperty(1)->getValue().typeId());
    // Secrets are never shown in the grid.
    for (int i : {4, 5}) {
        // Row 4 is masked by its type and row 5 only by its flag; both must get the password
        // property.
        ASSERT_NE(nullptr, dynamic_cast<CPasswordAppProp*>(t.grid.topProperty(i)));
        EXPECT_FALSE(t.grid.topProperty(i)->text(1).contains(QStringLiteral("pw")));
        EXPECT_FALSE(t.grid.topProperty(i)->text(1).contains(QStringLiteral("abc")));
    }
    EXPECT_EQ(CParameterAppProp::Kind::file, dynamic_cast<CParameterAppProp*>(t.grid.topProperty(6))->kind());
    EXPECT_EQ(CParameterAppProp::Kind::folder, dynamic_cast<CParameterAppProp*>(t.grid.topProperty(7))->kind());
    EXPECT_EQ(t.grid.topProperty(0), t.grid.currentItem());

    ParameterValueMap values = t.read();
    EXPECT_EQ("7", values["Count"]);
    EXPECT_EQ("1", values["Enabled"]);
    // Doubles come back with six significant digits, so 3.14159265 loses its tail.
    EXPECT_EQ("3.14159", values["Ratio"]);
    EXPECT_EQ("", values["Title"]);
    EXPECT_EQ(" pw ", values["Secret"]);  // passwords are not trimmed
    EXPECT_EQ("abc", values["Token"]);
    EXPECT_EQ("/tmp/a.log", values["Log"]);
    EXPECT_EQ("/tmp", values["Folder"]);
    // Text that is no number, here "twelve", ends up as 0 in an integer property.
    EXPECT_EQ("0", values["NotNumber"]);
    EXPECT_EQ(0u, values.count("Odd"));  // an unknown type is shown but never read back

    t.grid.topProperty(1)->setValue(false);
    EXPECT_EQ("0", t.read()["Enabled"]);
}

TEST(PropertyGridTest, ChoicesShowTheirLabelsAndReadBackTheirValues) {
    GridFixture t(
        {{"Mode", channels::kParamTypeString, "A", false, false, "", true, {{"a", "Alpha"}, {"b", ""}}, false},
         {"Kind", channels::kParamTypeString, "b", false, false, "", true, {{"a", "Alpha"}, {"b", ""}}, true}});
    CAppProp* mode = t.grid.topProperty(0);
    CAppProp* kind = t.grid.topProperty(1);
    // The default "A" finds the choice "a" regardless of case and shows its label. The choice "b"
    // has an empty label, so its value is shown instead.
    EXPECT_EQ(QStringLiteral("Alpha"), mode->getValue().toString());
    EXPECT_EQ(QStringLiteral("b"), kind->getValue().toString());
    EXPECT_EQ((QStringList{"Alpha", "b"}), dynamic_cast<CParameterAppProp*>(mode)->options());
    EXPECT_EQ("a", t.read()["Mode"]);

    // Free typing only without a restriction.
    ASSERT_TRUE(t.grid.editProperty(mode));
    auto* combo = qobject_cast<QComboBox*>(t.grid.inPlaceEditor());
    ASSERT_NE(nullptr, combo);
    EXPECT_TRUE(combo->isEditable());
    combo->setEditText(QStringLiteral("something else"));
    // Text that matches no choice is returned as typed.
    EXPECT_EQ("something else", t.read()["Mode"]);  // commits the editor first

    ASSERT_TRUE(t.grid.editProperty(kind));
    combo = qobject_cast<QComboBox*>(t.grid.inPlaceEditor());
    ASSERT_NE(nullptr, combo);
    EXPECT_FALSE(combo->isEditable());
    // Picks the label "Alpha", which must be read back as its value "a".
    combo->setCurrentIndex(0);
    EXPECT_EQ("a", t.read()["Kind"]);
}

TEST(PropertyGridTest, ShowIfConditionsHideAndRestoreInOrder) {
    struct Case {
        std::string condition;
        QVariant modeValue;
        bool shown;
    } cases[] = {
        {"Mode == \"full\"", QStringLiteral("FULL"), true},
        {"Mode!=full", QStringLiteral("FULL"), false},
        {"Mode == full", QStringLiteral("part"), false},
        {"mode != \"x\"", QStringLiteral("y"), true},
        {"Flag == -1", true, true},  // booleans read -1 and 0
        {"Flag == 1", true, false},
        {"Mode = full", QStringLiteral("part"), true},   // no operator: ignored
        {"Missing == 1", QStringLiteral("part"), true},  // unknown control: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        GridFixture t({{"Mode", channels::kParamTypeString, "none"},
                       {"Flag", channels::kParamTypeBool, "0"},
                       {"Detail", channels::kParamTypeString, "d", false, true, c.condition},
                       {"Last", channels::kParamTypeString, "z"}});
        // The type of the value selects the row to change: a boolean goes to Flag, a string to
        // Mode.
        t.grid.findPropertyByName(c.modeValue.typeId() == QMetaType::Bool ? "Flag" : "Mode")->setValue(c.modeValue);
        updatePropertyGridEnabledStates(t.grid, t.definitions);
        // The lookup finds visible properties only, so null means hidden.
        EXPECT_EQ(c.shown, t.grid.findPropertyByName("Detail") != nullptr);
        // A hidden property is not read back, even when required.
        bool ok = false;
        ParameterValueMap values = t.read(true, &ok);
        EXPECT_EQ(c.shown, values.count("Detail") == 1);
        EXPECT_TRUE(ok);
    }

    // Hidden, then shown again: back in its place between its neighbours.
    GridFixture t({{"Mode", channels::kParamTypeString, "full"},
                   {"Detail", channels::kParamTypeString, "d", false, false, "Mode==full"},
                   {"Sub", channels::kParamTypeString, "s", false, false, "Detail==d"},
                   {"Last", channels::kParamTypeString, "z"}});
    EXPECT_EQ((std::vector<std::string>{"Mode", "Detail", "Sub", "Last"}), visibleNames(t.grid));
    t.grid.findPropertyByName("Mode")->setValue(QStringLiteral("short"));
    updatePropertyGridEnabledStates(t.grid, t.definitions);
    // Sub's control is hidden now, so Sub stays as it was.
    EXPECT_EQ((std::vector<std::string>{"Mode", "Sub", "Last"}), visibleNames(t.grid));
    // The condition says "full"; the comparison ignores case, so "Full" brings Detail back.
    t.grid.findPropertyByName("Mode")->setValue(QStringLiteral("Full"));
    updatePropertyGridEnabledStates(t.grid, t.definitions);
    EXPECT_EQ((std::vector<std::string>{"Mode", "Detail", "Sub", "Last"}), visibleNames(t.grid));
}

TEST(PropertyGridTest, MissingRequiredValuesAreReported) {
    gui_test::RecordingSink sink;
    {
        GridFixture t({{"Host", channels::kParamTypeString, "x"},
                       {"User", channels::kParamTypeString, "", false, true},
                       {"Key", channels::kParamTypeString, "   ", false, true}});
        // Set to the opposite of the expected result, so the check fails if the flag is never
        // written.
        bool ok = true;
        ParameterValueMap values = t.read(true, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(3u, values.size());  // filled all the same
        // Both missing parameters are named in a single message, not one each.
        ASSERT_EQ(1u, sink.texts.size());
        EXPECT_EQ("Please enter something for the following parameters:\n    \"User\"\n    \"Key\"\n", sink.texts[0]);
        // The first missing parameter becomes the current row, ready for the user to fill in.
        EXPECT_EQ(t.grid.findPropertyByName("User"), t.grid.currentItem());
        // Without the check nothing is shown.
        t.read(false, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(1u, sink.texts.size());
    }
    // The sink outlives both blocks, so the earlier message must go before the next count.
    sink.texts.clear();
    {
        // Only spaces count as empty when the value is trimmed, not otherwise.
        GridFixture t({{"User", channels::kParamTypeString, "bob", false, true},
                       {"Key", channels::kParamTypeString, "   ", false, true, "", true},
                       {"Pad", channels::kParamTypeString, "   ", false, true, "", false}});
        bool ok = true;
        t.read(true, &ok);
        EXPECT_FALSE(ok);
        ASSERT_EQ(1u, sink.texts.size());
        // A single missing parameter gets a one-line wording instead of the list. Pad holds the
        // same spaces as Key but is not trimmed, so it counts as filled.
        EXPECT_EQ("Please enter something for the \"Key\" parameter.", sink.texts[0]);
        EXPECT_EQ(t.grid.findPropertyByName("Key"), t.grid.currentItem());
    }
}

TEST(PropertyGridTest, NameColumnWidth) {
    GridFixture empty({});
    EXPECT_EQ(0, empty.grid.propertyCount());
    const int width = empty.grid.viewport()->width();
    // Without any names the column takes a third of the width, give or take a pixel of rounding.
    EXPECT_NEAR(width / 3, empty.grid.columnWidth(0), 1);

    GridFixture wide({{std::string(200, 'W'), channels::kParamTypeString, ""}});
    // A name of 200 letters would need far more room than there is: the column grows beyond its
    // usual third but stops at half, which leaves space for the values.
    EXPECT_LE(wide.grid.columnWidth(0), wide.grid.viewport()->width() / 2);
    EXPECT_GT(wide.grid.columnWidth(0), wide.grid.viewport()->width() / 3);
}

}  // namespace
