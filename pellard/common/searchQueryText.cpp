/*
 * Carries a search text between its full form and the one-line box, and checks it before it goes
 * into a query. setSearchText and resolveSearchText are a pair: the first encodes line breaks and
 * cuts the text to the box's limit, the second decodes them and gives back the kept whole text.
 * validateSearchText starts from the resolved text and uses advancedSearchFeaturesOf to decide
 * whether to show the hint. Nothing is stored here; the caller owns the whole text and the
 * editor's size.
 */
#include "pellard/common/searchQueryText.h"

#include "misc/stringHelpers.h"
#include "options/globalOptions.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/dialogs/htmlEditCtrlMiniDlg.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <QLineEdit>

#include <regex>

using uiLib::internal::istring;

bool advancedSearchSyntaxAvailable() { return options::GlobalOptions::instance().search().getSearchImpl() == 1; }

void setSearchText(const std::string& text, QComboBox* searchBox, std::string* wholeText) {
    if (wholeText) *wholeText = text;
    if (!searchBox) return;
    std::string shown = text;
    tools::encodeNewlines(shown);
    const QLineEdit* line = searchBox->lineEdit();
    // A box without an edit line has no limit of its own, so the default maximum of QLineEdit is
    // used.
    const int limit = line ? line->maxLength() : 32767;
    QString value = QString::fromStdString(shown);
    if (value.size() > limit) value.truncate(limit);
    searchBox->setEditText(value);
}

std::string resolveSearchText(const QComboBox* searchBox, const std::string& wholeText) {
    if (!searchBox) return wholeText;
    std::string text = searchBox->currentText().trimmed().toStdString();
    // Decoding has to come before the comparison below, since wholeText holds real line breaks and
    // the box holds their markers.
    tools::decodeNewlines(text);
    // The box may show the start of a longer text; an emptied box is no
    // such start.
    if (!text.empty() && text.size() < wholeText.size() && wholeText.compare(0, text.size(), text) == 0)
        return wholeText;
    return text;
}

// The result follows the order of the two lists, not that of the text: site:a OR b gives "OR",
// "site:".
std::string advancedSearchFeaturesOf(const std::string& text) {
    std::string found;
    auto add = [&found](const std::string& feature) {
        if (!found.empty()) found += ", ";
        found += "\"" + feature + "\"";
    };
    // Operators count only in capitals with a space on both sides, so "cats AND dogs" matches
    // while "cats and dogs" or a leading "AND" does not.
    for (const char* op : {"AND", "OR", "NOT"})
        if (text.find(std::string(" ") + op + " ") != std::string::npos) add(op);
    for (const char* filter : {"state:", "site:", "smartsite:", "folder:", "subfolders:"}) {
        // A filter must begin the text or follow white space; otherwise smartsite: would be
        // reported as site: as well.
        const std::regex pattern(std::string("(^|\\s)") + filter);
        if (std::regex_search(text, pattern)) add(filter);
    }
    return found;
}

bool validateSearchText(QComboBox* searchBox, const std::string& wholeText, bool allowEmptyText,
                        QAbstractButton* advancedBox, QAbstractButton* descriptionsBox, QAbstractButton* titlesBox,
                        bool checkAdvancedHint, std::string* textOut, bool* advancedOut, uint32_t* locationsOut) {
    const std::string text = resolveSearchText(searchBox, wholeText);
    auto refuse = [](int message, QWidget* focus) {
        uiLib::appMessageBox(istring(message), uiLib::MB_OK);
        if (focus) focus->setFocus();
        return false;
    };
    if (text.empty() && !allowEmptyText) return refuse(20368, searchBox);
    bool advanced = advancedBox && advancedBox->isChecked();
    const bool engineSyntax = advancedSearchSyntaxAvailable();
    // Only an engine with the advanced syntax, and only with the box ticked, refuses a leading
    // wildcard; in plain text these characters pass.
    if (engineSyntax && advanced && !text.empty() && (text[0] == '*' || text[0] == '?'))
        return refuse(20369, searchBox);
    if (engineSyntax && checkAdvancedHint && !advanced && CHintDlg::isHintEnabled("UsingAdvancedSearchFeatures")) {
        const std::string features = advancedSearchFeaturesOf(text);
        if (!features.empty()) {
            CHintDlg hint("UsingAdvancedSearchFeatures", searchBox ? searchBox->parentWidget() : nullptr, features);
            const int answer = hint.DoModal();
            if (answer == uiLib::IDCANCEL) {
                if (searchBox) searchBox->setFocus();
                return false;
            }
            // Yes also ticks the visible box, so the dialog agrees with the value returned, and
            // the tick stays even if the check of the locations then fails. An answer other than
            // Yes or Cancel goes on with the plain syntax.
            if (answer == uiLib::IDYES) {
                if (advancedBox) advancedBox->setChecked(true);
                advanced = true;
            }
        }
    }
    // The values are single bits, so both boxes together give 0x600. A missing box counts as
    // unticked.
    uint32_t locations = 0;
    if (descriptionsBox && descriptionsBox->isChecked()) locations |= kSearchDescriptions;
    if (titlesBox && titlesBox->isChecked()) locations |= kSearchTitles;
    if (locations == 0) return refuse(20370, descriptionsBox);
    // The outputs are written only after every check has passed, so a refusal leaves the caller's
    // variables untouched.
    if (textOut) *textOut = text;
    if (advancedOut) *advancedOut = advanced;
    if (locationsOut) *locationsOut = locations;
    return true;
}

bool editSearchQueryText(QWidget* ownerButton, std::string& text, MiniDialogSize& rememberedSize) {
    QWidget* parent = ownerButton ? ownerButton->parentWidget() : nullptr;
    // A width of 0 means no size is remembered yet, so the first editor takes that of the
    // top-level window around the button.
    if (rememberedSize.cx == 0 && parent) {
        const QWidget* host = parent->window();
        rememberedSize.cx = host->width();
        rememberedSize.cy = host->height();
    }
    const int scrollWidth = uiLib::getDebugInt("SearchQueryStringMiniDlgScrollWidth", 1000);
    CHtmlEditCtrlMiniDlg editor(istring(20663), scrollWidth, text, parent, &rememberedSize, 192610, 461);
    // popupBelow runs the editor itself: a second popup ran it again.
    if (editor.popupBelow(ownerButton, 3, -37, -20) != uiLib::IDOK) return false;
    text = editor.text;
    return true;
}
