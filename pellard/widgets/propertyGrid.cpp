/*
 * Turns parameter definitions into editable properties and the edited values back into stored
 * text. fillPropertyGrid converts a stored value to its shown form, builds a property of the
 * matching type and tags it with the address of its definition. That address then identifies the
 * property whether it is shown or hidden, gives its place in definition order and tells
 * readPropertyGrid how to convert the value back. Show-if conditions and reading both work on the
 * properties currently in the grid, so a hidden parameter neither controls others nor reaches the
 * result map.
 */
#include "pellard/widgets/propertyGrid.h"

#include "channels/scriptEnvironment.h"
#include "misc/stringHelpers.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "tools/textUtils.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

using channels::ParameterDefinition;
using channels::ParameterDefinitionList;
using channels::ParameterValueMap;

namespace {

// Where a property keeps its definition.
constexpr int kDefinitionRole = Qt::UserRole + 0x107;

// Never fails: leading digits count and the rest is ignored, so "12px" gives 12 and "abc" or empty
// text gives 0. Values beyond int are clamped, so "3000000000" gives INT_MAX.
int parseInt(const std::string& text) {
    // strtoll sets errno only on error, so an old ERANGE left by another call would be taken for
    // an overflow here.
    errno = 0;
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return n < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(n);
}

void trimWide(QString& text) { text = text.trimmed(); }

// The label a choice shows: its alias, else its value.
std::string shownChoice(const channels::ParameterChoice& choice) {
    return choice.second.empty() ? choice.first : choice.second;
}

// "desc|pattern|desc|pattern|" into the chooser's filters.
void addFilters(CAppFileExtEditCtrl& edit, const std::string& filter) {
    // Splits at the bars first, then takes the parts in pairs. "Text|*.txt|All|*.*|" gives four
    // parts and two filters; the closing bar adds no empty part because the loop ends once start
    // reaches the length.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    // With no filter text the chooser keeps the filters it got from init.
    if (parts.empty()) return;
    edit.resetFilterStream();
    // The i + 1 test drops a last description that has no pattern.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) edit.addFilter(parts[i], parts[i + 1]);
}

}  // namespace

CParameterAppProp::CParameterAppProp(const std::string& name, const QVariant& value, const std::string& description,
                                     Kind kind)
    : CAppProp(name, value, description), kind_(kind) {}

// Choices come before the kind, so a file or folder property that has options gets a combo box and
// no chooser. Plain properties without options use the base class editor. onUpdateValue has to
// recognise the editors made here.
QWidget* CParameterAppProp::createInPlaceEdit(QWidget* parent, bool& defaultFormat) {
    if (!options_.isEmpty()) {
        auto* combo = new QComboBox(parent);
        combo->addItems(options_);
        // Restricted choices: only a listed entry can be picked.
        combo->setEditable(allowEdit() && isEnabled());
        const QString current = formatProperty();
        // MatchFixedString compares whole entries without regard to case, so a stored "fast" finds
        // the entry "Fast".
        const int index = combo->findText(current, Qt::MatchFixedString);
        if (index >= 0) combo->setCurrentIndex(index);
        // Set after the index, because selecting an entry replaces the edit text. This keeps a
        // value that is not in the list, or that differs from its entry in case.
        if (combo->isEditable()) combo->setEditText(current);
        defaultFormat = false;
        return combo;
    }
    if (kind_ == Kind::file) {
        auto* edit = new CAppFileExtEditCtrl(parent);
        edit->init(parent, name(), 1, fileDialog_.defaultExtension, false, nullptr);
        addFilters(*edit, fileDialog_.filter);
        defaultFormat = true;
        return edit;
    }
    if (kind_ == Kind::folder) {
        auto* edit = new CAppFolderExtEditCtrl(parent);
        edit->init(parent, name(), description(), nullptr);
        defaultFormat = true;
        return edit;
    }
    return CAppProp::createInPlaceEdit(parent, defaultFormat);
}

// Handles two editors itself, the combo box of a property with options and the line edit of a
// double; the others go to the base class. The new value keeps the type of the old one, which
// readText and later edits depend on.
void CParameterAppProp::onUpdateValue(QWidget* editor) {
    QString text;
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && !options_.isEmpty()) {
        text = combo->currentText();
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && getValue().typeId() == QMetaType::Double) {
        // A read-only editor leaves the value alone, so the number is not parsed again from its
        // displayed text.
        if (edit->isReadOnly()) return;
        text = edit->text();
    } else {
        CAppProp::onUpdateValue(editor);
        return;
    }
    switch (getValue().typeId()) {
        case QMetaType::Int:
            setValue(parseInt(text.toStdString()));
            break;
        case QMetaType::Double:
            setValue(std::strtod(text.toStdString().c_str(), nullptr));
            break;
        case QMetaType::Bool:
            // Text that is not a number counts as false, since parseInt gives 0 for it.
            setValue(parseInt(text.toStdString()) != 0);
            break;
        default:
            setValue(text);
            break;
    }
}

const ParameterDefinition* propertyDefinition(const CAppProp* property) {
    if (!property) return nullptr;
    // A property without the role data yields an invalid variant, which converts to a null
    // pointer. Callers take that as "not made from a definition".
    return static_cast<const ParameterDefinition*>(property->data(0, kDefinitionRole).value<const void*>());
}

namespace {

// Picks the variant type that later decides how the property is edited and compared. The shown
// text is parsed for numbers and booleans and kept as text for the rest, including types not
// listed here.
CAppProp* makeProperty(const ParameterDefinition& definition, const std::string& shown) {
    const std::string& name = definition.getName();
    const std::string& description = definition.getDescription();
    const QString text = QString::fromStdString(shown);
    // Tested before the type, so a masked parameter is a password property holding text even when
    // its definition says int or bool.
    if (definition.isMasked()) return new CPasswordAppProp(name, text, description);
    using Kind = CParameterAppProp::Kind;
    switch (definition.getType()) {
        case channels::kParamTypeInt:
            return new CParameterAppProp(name, parseInt(shown), description);
        case channels::kParamTypeBool:
            return new CParameterAppProp(name, parseInt(shown) != 0, description);
        case channels::kParamTypeDouble:
            return new CParameterAppProp(name, std::strtod(shown.c_str(), nullptr), description);
        case channels::kParamTypeFile: {
            auto* p = new CParameterAppProp(name, text, description, Kind::file);
            CParameterAppProp::FileDialogSettings settings;
            settings.defaultExtension = definition.getDefaultFileExtn();
            // Definitions may give ".txt" or "txt"; the settings hold the form without the dot.
            if (!settings.defaultExtension.empty() && settings.defaultExtension.front() == '.')
                settings.defaultExtension.erase(0, 1);
            // The definition's filters come without a closing bar, and an all-files pair is added
            // behind them: "Text|*.txt" becomes "Text|*.txt|", the resource text, then "|*.*|".
            // Without filters of its own the parameter gets no all-files entry either.
            if (!definition.getFileFilters().empty())
                settings.filter =
                    definition.getFileFilters() + "|" + std::string(uiLib::internal::istring(20722)) + "|*.*|";
            p->setFileDialog(std::move(settings));
            return p;
        }
        case channels::kParamTypeDir:
            return new CParameterAppProp(name, text, description, Kind::folder);
        default:
            return new CParameterAppProp(name, text, description);
    }
}

// The value as the platform's plain variant-to-text conversion gives it:
// booleans read -1 and 0.
QString variantText(const QVariant& value) {
    // Show-if conditions are compared with this text, so a condition on a checked boolean has to
    // be written with -1. This differs from the stored form, where readText writes 1.
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
    return value.toString();
}

// Works on addresses, so the pointer must be to an element of this very list and not to a copy.
// Null or a foreign pointer gives the list size, which sorts behind every real definition.
size_t definitionIndex(const ParameterDefinitionList& definitions, const ParameterDefinition* definition) {
    if (definitions.empty() || definition < definitions.data() || definition >= definitions.data() + definitions.size())
        return definitions.size();
    return static_cast<size_t>(definition - definitions.data());
}

// Looks only at properties now in the grid, ignoring case; the first match wins.
CAppProp* findVisible(const CAppPropList& grid, const QString& name) {
    for (int i = 0; i < grid.propertyCount(); ++i)
        if (CAppProp* p = grid.topProperty(i);
            p && QString::fromStdString(p->name()).compare(name, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

// The property made from this definition, visible or hidden.
CAppProp* propertyOf(const CAppPropList& grid, const ParameterDefinition& definition, bool& visible) {
    // Compares definition addresses, not names, so another property of the same name is not
    // mistaken for this one.
    for (int i = 0; i < grid.propertyCount(); ++i)
        if (CAppProp* p = grid.topProperty(i); p && propertyDefinition(p) == &definition) {
            visible = true;
            return p;
        }
    visible = false;
    // The lookup by name also reaches detached properties, which the loop above cannot see. The
    // address is checked again because the name alone does not prove the match.
    CAppProp* hidden = grid.getProperty(definition.getName());
    return hidden && propertyDefinition(hidden) == &definition ? hidden : nullptr;
}

}  // namespace

// Can be called again after each change of a value: properties already in the right state are left
// where they are. Definitions are handled in order, so hiding one affects the conditions that come
// after it in the same pass.
void updatePropertyGridEnabledStates(CAppPropList& grid, const ParameterDefinitionList& definitions) {
    for (const ParameterDefinition& definition : definitions) {
        const std::string& condition = definition.getShowIf();
        if (condition.empty()) continue;
        bool equal = true;
        // "==" is looked for first and "!=" only when it is absent. A condition with neither, or
        // an empty one, leaves the property as it is.
        size_t at = condition.find("==");
        if (at == std::string::npos) {
            at = condition.find("!=");
            equal = false;
        }
        if (at == std::string::npos) continue;
        // Both operators are two characters long, hence at + 2. For mode != "Fast" the controlling
        // name is mode and the wanted value is Fast, with one pair of quotes removed so that the
        // value may contain outer spaces.
        QString controlling = QString::fromStdString(condition.substr(0, at)).trimmed();
        QString wanted = QString::fromStdString(condition.substr(at + 2)).trimmed();
        if (wanted.size() >= 2 && wanted.startsWith(QLatin1Char('"')) && wanted.endsWith(QLatin1Char('"')))
            wanted = wanted.mid(1, wanted.size() - 2);

        CAppProp* control = findVisible(grid, controlling);
        // If the controlling property is hidden or unknown there is no value to compare, and the
        // dependent property keeps its current state.
        if (!control) continue;
        const bool same = variantText(control->getValue()).compare(wanted, Qt::CaseInsensitive) == 0;
        const bool show = equal ? same : !same;

        bool visible = false;
        CAppProp* property = propertyOf(grid, definition, visible);
        if (!property) continue;
        if (!show && visible) {
            // Takes the property out of the grid without losing its value; propertyOf finds it
            // again when the condition next holds.
            grid.detachProperty(property);
        } else if (show && !visible) {
            // Back in definition order: before the first visible property
            // whose definition comes later.
            const size_t mine = definitionIndex(definitions, &definition);
            // Stays -1 when no visible property belongs later. With definitions A, B, C and B
            // coming back between A and C, C has index 2 > 1, so B goes in at position 1.
            int position = -1;
            for (int i = 0; i < grid.propertyCount(); ++i)
                if (definitionIndex(definitions, propertyDefinition(grid.topProperty(i))) > mine) {
                    position = i;
                    break;
                }
            grid.insertProperty(property, position);
        }
    }
    grid.doItemsLayout();
}

void fillPropertyGrid(CAppPropList& grid, const ParameterDefinitionList& definitions, const ParameterValueMap& values) {
    for (const ParameterDefinition& definition : definitions) {
        auto it = values.find(definition.getName());
        const std::string& value = it != values.end() ? it->second : definition.getDefaultValue();
        // The grid works with the alias of a choice, the map with its value; readPropertyGrid
        // makes the reverse step through lookupName.
        const std::string shown = channels::lookupAlias(definition, value);
        CAppProp* property = makeProperty(definition, shown);
        if (!definition.getChoices().empty()) {
            // Masked parameters fail this cast, so their choices are not offered.
            if (auto* withChoices = dynamic_cast<CParameterAppProp*>(property)) {
                for (const auto& choice : definition.getChoices())
                    withChoices->addOption(QString::fromStdString(shownChoice(choice)));
                withChoices->setAllowEdit(!definition.hasRestrictedChoices());
            }
        }
        // Stores the address of the list element itself, which is why the loop variable must stay
        // a reference.
        property->setData(0, kDefinitionRole, QVariant::fromValue<const void*>(&definition));
        grid.addProperty(property);
    }
    // Done only after all properties are in, because a condition may name a parameter defined
    // further down.
    updatePropertyGridEnabledStates(grid, definitions);

    // The viewport may have no width before the first layout; the grid's own width stands in then.
    const int width = grid.viewport()->width() > 0 ? grid.viewport()->width() : grid.width();
    if (definitions.empty()) {
        grid.setColumnWidth(0, width / 3);
    } else {
        const QFontMetrics metrics(grid.font());
        int widest = metrics.horizontalAdvance(QStringLiteral("Property"));
        for (int i = 0; i < grid.propertyCount(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(grid.topProperty(i)->name())) +
                                          grid.indentation() + 8);
        // Capped at half so that the value column keeps room: in a grid 300 wide, names needing
        // 190 get 150.
        grid.setColumnWidth(0, std::min(widest, width / 2));
    }
    grid.doItemsLayout();
    if (grid.propertyCount() > 0) grid.setCurrentItem(grid.topProperty(0));
}

namespace {

// Gives the text in stored form, before aliases are turned back. Known is false for a type not
// handled here, and the caller then leaves the parameter out of the map.
QString readText(const CAppProp& property, int32_t type, bool& known) {
    known = true;
    const QVariant& value = property.getValue();
    // Comes before the type switch because a masked int holds text, which toInt would change.
    if (dynamic_cast<const CPasswordAppProp*>(&property)) return value.toString();
    switch (type) {
        case channels::kParamTypeInt:
            return QString::number(value.toInt());
        case channels::kParamTypeBool:
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case channels::kParamTypeDouble: {
            // A stream with default precision writes six significant digits and no trailing zeros:
            // 2.50 gives 2.5 and 0.12345678 gives 0.123457.
            std::wostringstream out;
            out << value.toDouble();
            return QString::fromStdWString(out.str());
        }
        case channels::kParamTypeString:
        case channels::kParamTypePassword:
        case channels::kParamTypeFile:
        case channels::kParamTypeDir:
            return value.toString();
        default:
            known = false;
            return {};
    }
}

}  // namespace

bool readPropertyGrid(CAppPropList& grid, ParameterValueMap& values, bool validate) {
    // Must come first, otherwise the text still in an open editor would be missing from the values
    // read below.
    grid.commitInPlaceEdit();
    values.clear();
    std::vector<CAppProp*> missing;
    for (int i = 0; i < grid.propertyCount(); ++i) {
        CAppProp* property = grid.topProperty(i);
        const ParameterDefinition* definition = propertyDefinition(property);
        if (!definition) continue;
        bool known = false;
        QString text = readText(*property, definition->getType(), known);
        if (!known) continue;
        // Trimmed before the lookup and the required test, so blanks alone do not satisfy a
        // required parameter that is trimmed.
        if (definition->getAutoTrim()) trimWide(text);
        std::string value = channels::lookupName(*definition, text.toStdString());
        // Numbers and booleans always read as some text, so this mostly concerns strings, files
        // and folders. Hidden parameters are not in the loop and cannot block the user.
        if (definition->isRequired() && value.empty()) missing.push_back(property);
        values.emplace(definition->getName(), std::move(value));
    }
    if (!validate || missing.empty()) return true;

    uiLib::internal::istring message(20567, static_cast<int32_t>(missing.size()));
    // A single name goes straight into the message; several are listed one per indented line. In
    // both cases the first one in grid order becomes the current item.
    if (missing.size() == 1) {
        message.format(tools::quoteString(missing.front()->name()));
        uiLib::appMessageBox(message, uiLib::MB_OK);
        grid.setCurrentItem(missing.front());
    } else {
        std::string lines;
        for (CAppProp* p : missing) lines += "    " + tools::quoteString(p->name()) + "\n";
        grid.setCurrentItem(missing.front());
        message.format(lines);
        uiLib::appMessageBox(message, uiLib::MB_OK);
    }
    return false;
}
