/*
 * Moves a search between a search::Query and the controls of template 400. onInitSubDialog
 * prepares the controls and has to run before initFromQuery, which needs the date pickers put in
 * there; saveToQuery reads the controls back once validateSearchText has accepted the text. Clicks
 * arrive in OnCmdMsg and typing in onTextChanged, and updateControlStates then enables the time
 * fields and tells the parent. fullSearchText_ keeps the whole query while the box may show only
 * its beginning; lastSearchText_ keeps what the box last showed, so that the parent can be given
 * the old and the new text.
 */
#include "pellard/common/searchQuerySubDialog.h"

#include "options/globalOptions.h"
#include "pellard/common/channelSourceSeams.h"
#include "pellard/common/searchQueryText.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/shell/searchOptions.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "tools/dateTime.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>

using uiLib::internal::istring;

namespace {

using SearchQuerySubDialog = CSearchQuerySubDialog;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The two EDIT entries for the dates are placeholders that onInitSubDialog replaces with date
// pickers. The ids must stay those of the class, because the code reaches each control through
// getDlgItem.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SearchQuerySubDialog::kTemplateId,
    0,
    250,
    100,
    "",
    8,
    "",
    {
        {"STATIC", SearchQuerySubDialog::kIdSearchLabel, "&Search for:", 0, 2, 120, 8, kChild},
        {"COMBOBOX", SearchQuerySubDialog::kIdSearchText, "", 0, 12, 226, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", SearchQuerySubDialog::kIdEditQuery, "", 230, 11, 18, 14, kTab},
        {"BUTTON", SearchQuerySubDialog::kIdAdvanced, "Ad&vanced syntax", 0, 30, 120, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"STATIC", SearchQuerySubDialog::kIdWhereLabel, "Search in:", 0, 46, 50, 8, kChild},
        {"BUTTON", SearchQuerySubDialog::kIdDescriptions, "&Descriptions", 54, 45, 70, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", SearchQuerySubDialog::kIdTitles, "&Titles", 128, 45, 60, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"STATIC", SearchQuerySubDialog::kIdWhenLabel, "Results must be:", 0, 60, 80, 8, kChild},
        {"BUTTON", SearchQuerySubDialog::kIdAnyTime, "From an&y time", 0, 72, 70, 10, kTab | uiLib::BS_AUTORADIOBUTTON},
        {"BUTTON", SearchQuerySubDialog::kIdLast, "From the &last:", 0, 86, 64, 10, kTab | uiLib::BS_AUTORADIOBUTTON},
        // The interval's longest entry ("2 weeks") leaves room for two
        // pickers that show a whole date ("28 Sep 2026") each.
        {"COMBOBOX", SearchQuerySubDialog::kIdInterval, "", 66, 84, 40, 80, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", SearchQuerySubDialog::kIdBetween, "&Between:", 110, 72, 50, 10, kTab | uiLib::BS_AUTORADIOBUTTON},
        {"EDIT", SearchQuerySubDialog::kIdStart, "", 110, 84, 62, 14, kTab},
        {"STATIC", SearchQuerySubDialog::kIdAnd, "and", 174, 86, 13, 8, kChild},
        {"EDIT", SearchQuerySubDialog::kIdEnd, "", 188, 84, 62, 14, kTab},
    }}};

// One size shared by all instances of the sub-dialog for as long as the program runs.
// editSearchQueryText fills it from the host's window while its width is 0.
MiniDialogSize& searchQuerySubDialogEditorSize() {
    static MiniDialogSize size;
    return size;
}

QAbstractButton* searchQuerySubDialogButtonOf(const uiLib::SubDialog& sub, int32_t id) {
    return qobject_cast<QAbstractButton*>(sub.getDlgItem(id));
}
// A control that is missing or is not a button counts as unticked.
bool searchQuerySubDialogChecked(const uiLib::SubDialog& sub, int32_t id) {
    QAbstractButton* b = searchQuerySubDialogButtonOf(sub, id);
    return b && b->isChecked();
}
// Null until onInitSubDialog has replaced the plain edit, so callers test the result.
QDateEdit* dateOf(const uiLib::SubDialog& sub, int32_t id) { return qobject_cast<QDateEdit*>(sub.getDlgItem(id)); }

}  // namespace

QComboBox* CSearchQuerySubDialog::searchTextBox() const { return qobject_cast<QComboBox*>(getDlgItem(kIdSearchText)); }

void CSearchQuerySubDialog::onCreated(QWidget* hostWindow) {
    setComboBoxMaxTextLength(hostWindow, kIdSearchText, 1000);
}

bool CSearchQuerySubDialog::onInitSubDialog() {
    // This limit decides how much of a long query setSearchText shows: of 1500 characters the box
    // gets the first 1000, and fullSearchText_ keeps the rest.
    if (QComboBox* box = searchTextBox(); box && box->lineEdit()) box->lineEdit()->setMaxLength(1000);
    for (int32_t id : {kIdSearchLabel, kIdWhereLabel, kIdWhenLabel})
        if (QWidget* label = getDlgItem(id)) label->setFont(*getBoldFont());
    // The box is only hidden, not cleared: initFromQuery still sets it and saveToQuery still reads
    // it, so a query's syntax flag survives editing while the engine lacks the advanced syntax.
    if (QWidget* advanced = getDlgItem(kIdAdvanced)) advanced->setVisible(advancedSearchSyntaxAvailable());
    if (auto* edit = qobject_cast<QPushButton*>(getDlgItem(kIdEditQuery))) {
        edit->setIcon(ProgramPictures::resourceIcon(696));
        edit->setToolTip(QString::fromStdString(istring(21108)));
        edit->setAccessibleName(edit->toolTip());
    }
    // The cast skips a control that already is a date picker, so a repeated call does not replace
    // it again. Today's date stands until initFromQuery loads an absolute window.
    for (int32_t id : {kIdStart, kIdEnd})
        if (QWidget* plain = getDlgItem(id); plain && !qobject_cast<QDateEdit*>(plain)) {
            auto* picker = replaceControl(plain, new QDateEdit(host()));
            picker->setCalendarPopup(true);
            picker->setDate(QDate::currentDate());
        }
    connectSubDialogButtons(*this, {kIdEditQuery, kIdTitles, kIdDescriptions, kIdAnyTime, kIdLast, kIdBetween});
    if (QComboBox* box = searchTextBox()) {
        // The box is also the context object, so the connection ends with the box. The lambda uses
        // this, so the sub-dialog must live as long as the box does.
        QObject::connect(box, &QComboBox::editTextChanged, box,
                         [this](const QString& text) { onTextChanged(text.trimmed().toStdString()); });
    }
    // This already calls the parent's onSearchQueryUpdated, so the parent must be ready for it
    // before initFromQuery has loaded a query.
    updateControlStates();
    return true;
}

bool CSearchQuerySubDialog::OnCmdMsg(uint32_t id) {
    switch (id) {
        case kIdEditQuery:
            onEditQuery();
            return true;
        case kIdLast:
            // The states come first because a disabled widget does not take the focus, and the
            // interval is disabled until its radio button is seen as checked. The same order holds
            // for kIdBetween.
            updateControlStates();
            if (QWidget* w = getDlgItem(kIdInterval)) w->setFocus();
            return true;
        case kIdBetween:
            updateControlStates();
            if (QWidget* w = getDlgItem(kIdStart)) w->setFocus();
            return true;
        case kIdTitles:
        case kIdDescriptions:
        case kIdAnyTime:
            updateControlStates();
            return true;
        default:
            return false;
    }
}

// Enables the interval only for "From the last" and the dates only for "Between". Each call also
// notifies the parent, even when no state changed.
void CSearchQuerySubDialog::updateControlStates() {
    if (QWidget* interval = getDlgItem(kIdInterval)) interval->setEnabled(searchQuerySubDialogChecked(*this, kIdLast));
    for (int32_t id : {kIdStart, kIdEnd, kIdAnd})
        if (QWidget* w = getDlgItem(id)) w->setEnabled(searchQuerySubDialogChecked(*this, kIdBetween));
    if (parent_) parent_->onSearchQueryUpdated();
}

void CSearchQuerySubDialog::onTextChanged(const std::string& text) {
    // The parent is told before lastSearchText_ is overwritten, so it gets the previous text and
    // lastSearchText() still returns that during the call. onSearchQueryUpdated follows from
    // updateControlStates, when the new text is stored.
    if (parent_) parent_->onSearchTextChanged(lastSearchText_, text);
    lastSearchText_ = text;
    updateControlStates();
}

void CSearchQuerySubDialog::initFromQuery(const search::Query& query) {
    if (auto* interval = qobject_cast<QComboBox*>(getDlgItem(kIdInterval))) {
        interval->clear();
        for (int id : {20756, 20758, 20759, 20761, 20762}) interval->addItem(QString::fromStdString(istring(id)));
    }
    QComboBox* box = searchTextBox();
    if (box) {
        // Loading is not typing: with the box's signals blocked, onTextChanged does not run and
        // the parent gets no onSearchTextChanged. The saved queries go in first so that the
        // query's own text is what remains in the edit line.
        QSignalBlocker quiet(box);
        fillSavedQueriesComboBox(box, searchDialogOptions().search().getSavedQueryStrings());
        setSearchText(query.getQueryString(), box, &fullSearchText_);
    }
    if (QAbstractButton* b = searchQuerySubDialogButtonOf(*this, kIdAdvanced))
        b->setChecked(!query.getEscapeSpecialChars());
    if (QAbstractButton* b = searchQuerySubDialogButtonOf(*this, kIdDescriptions))
        b->setChecked(query.getSearchLocations() & kSearchDescriptions);
    if (QAbstractButton* b = searchQuerySubDialogButtonOf(*this, kIdTitles))
        b->setChecked(query.getSearchLocations() & kSearchTitles);
    // Window type 1 is a span between two dates and type 2 a length of time back from now; other
    // types select "From any time".
    if (query.getWindowType() == 1) {
        if (QAbstractButton* b = searchQuerySubDialogButtonOf(*this, kIdBetween)) b->setChecked(true);
        if (QDateEdit* start = dateOf(*this, kIdStart))
            start->setDate(QDateTime::fromSecsSinceEpoch(query.getWindowStart()).date());
        if (QDateEdit* end = dateOf(*this, kIdEnd))
            end->setDate(QDateTime::fromSecsSinceEpoch(query.getWindowVal2()).date());
    } else if (query.getWindowType() == 2) {
        if (QAbstractButton* b = searchQuerySubDialogButtonOf(*this, kIdLast)) b->setChecked(true);
        if (auto* interval = qobject_cast<QComboBox*>(getDlgItem(kIdInterval)))
            interval->setEditText(
                QString::fromStdString(tools::formatElapsedTime(static_cast<int32_t>(query.getWindowVal1()), false)));
    } else if (QAbstractButton* b = searchQuerySubDialogButtonOf(*this, kIdAnyTime)) {
        b->setChecked(true);
    }
    // Set by hand because the signals were blocked above. It is taken from the box, trimmed and
    // perhaps shortened, in the same form in which typing delivers the text.
    lastSearchText_ = box ? box->currentText().trimmed().toStdString() : std::string();
    updateControlStates();
}

bool CSearchQuerySubDialog::saveToQuery(search::Query& query, bool allowEmptyText) {
    std::string text;
    bool advanced = false;
    uint32_t locations = 0;
    if (!validateSearchText(searchTextBox(), fullSearchText_, allowEmptyText,
                            searchQuerySubDialogButtonOf(*this, kIdAdvanced),
                            searchQuerySubDialogButtonOf(*this, kIdDescriptions),
                            searchQuerySubDialogButtonOf(*this, kIdTitles), true, &text, &advanced, &locations))
        return false;
    // The query stores whether special characters are escaped, the opposite of the advanced box;
    // initFromQuery inverts it in the same way. The text is stored before the time window is
    // checked, so a refused interval leaves the query with new text and its old window.
    query.set(text, !advanced, locations);
    if (searchQuerySubDialogChecked(*this, kIdLast)) {
        auto* interval = qobject_cast<QComboBox*>(getDlgItem(kIdInterval));
        int32_t seconds = 0;
        if (!interval || !tools::parseTimeInterval(interval->currentText().trimmed().toStdString(), &seconds)) {
            uiLib::appMessageBox(istring(20366), uiLib::MB_OK);
            if (interval) interval->setFocus();
            return false;
        }
        query.setRelativeWindow(static_cast<uint32_t>(seconds));
    } else if (searchQuerySubDialogChecked(*this, kIdBetween)) {
        const QDate startDate = dateOf(*this, kIdStart) ? dateOf(*this, kIdStart)->date() : QDate::currentDate();
        const QDate endDate = dateOf(*this, kIdEnd) ? dateOf(*this, kIdEnd)->date() : QDate::currentDate();
        // The dates are widened to whole local days, from 00:00:00 to 23:59:59, so the same date
        // in both pickers covers that entire day.
        const int64_t start = QDateTime(startDate, QTime(0, 0, 0)).toSecsSinceEpoch();
        const int64_t end = QDateTime(endDate, QTime(23, 59, 59)).toSecsSinceEpoch();
        query.setAbsoluteWindow(std::min(start, end), std::max(start, end));
    } else if (searchQuerySubDialogChecked(*this, kIdAnyTime)) {
        // The caller's query may still carry a window from before, which would go on limiting the
        // results.
        query.clearWindow();
    } else {
        uiLib::appMessageBox(istring(20367), uiLib::MB_OK);
        return false;
    }
    return true;
}

void CSearchQuerySubDialog::onEditQuery() {
    QComboBox* box = searchTextBox();
    // The editor gets the whole query, not just the part that fits the box.
    std::string text = resolveSearchText(box, fullSearchText_);
    if (editSearchQueryText(getDlgItem(kIdEditQuery), text, searchQuerySubDialogEditorSize())) {
        setSearchText(text, box, &fullSearchText_);
        // The box signals only when its visible text changes. An edit beyond the shown beginning
        // changes fullSearchText_ alone, so this explicit call is what lets the parent hear of it.
        // When the signal did fire, this second call passes equal old and new texts.
        onTextChanged(box ? box->currentText().trimmed().toStdString() : text);
    }
    if (box) {
        box->setFocus();
        if (box->lineEdit()) box->lineEdit()->selectAll();
    }
}
