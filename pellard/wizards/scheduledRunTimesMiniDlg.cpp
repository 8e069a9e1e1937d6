/*
 * Edits a list of run times, each set by day of month or by day of week, and an optional limit for
 * overdue runs. Each list item stores the address of a run time owned by entries_, so items and
 * entries must be added, replaced and deleted together. Selecting a row fills the controls from
 * its run time; a change in the controls builds a new run time that takes the old one's place.
 * loading_ stops the time control from writing back while code fills it. OnOK copies the result to
 * runTimes and overdueThreshold once the limit has been parsed.
 */
#include "pellard/wizards/scheduledRunTimesMiniDlg.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "tools/dateTime.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

using uiLib::internal::istring;

namespace {

using ScheduledRunTimesMiniDlg = CScheduledRunTimesMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The run time is a STATIC only to hold the place and id of the time control that OnInitDialog
// creates. The threshold is a CBS_DROPDOWN, unlike the other combo boxes, so that an interval can
// also be typed.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ScheduledRunTimesMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    220,
    196,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ScheduledRunTimesMiniDlg::kIdCaption, "", 7, 5, 120, 9, kChild},
        {"LISTBOX", ScheduledRunTimesMiniDlg::kIdList, "*** SCHEDULED RUN TIMES ***", 7, 16, 206, 64,
         kTab | uiLib::WS_BORDER},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdNew, "&New", 7, 82, 40, 13, kTab},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdDelete, "&Delete", 50, 82, 40, 13, kTab},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdUp, "Move &up", 93, 82, 45, 13, kTab},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdDown, "Move do&wn", 141, 82, 50, 13, kTab},
        {"BUTTON", -1, "", 7, 98, 206, 58, kChild | uiLib::BS_GROUPBOX},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdByMonthDay, "Day of &month:", 13, 108, 62, 10,
         kTab | uiLib::BS_AUTORADIOBUTTON},
        {"COMBOBOX", ScheduledRunTimesMiniDlg::kIdMonthDay, "", 78, 106, 50, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdByWeekDay, "Day of &week:", 13, 124, 62, 10,
         kTab | uiLib::BS_AUTORADIOBUTTON},
        {"COMBOBOX", ScheduledRunTimesMiniDlg::kIdWeek, "", 78, 122, 40, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"COMBOBOX", ScheduledRunTimesMiniDlg::kIdWeekDay, "", 121, 122, 86, 100, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", ScheduledRunTimesMiniDlg::kIdOfEachMonth, "of each month", 121, 137, 80, 8, kChild},
        {"STATIC", ScheduledRunTimesMiniDlg::kIdTimeLabel, "&Time:", 13, 142, 40, 8, kChild},
        {"STATIC", ScheduledRunTimesMiniDlg::kIdTime, "*** RUN TIME ***", 78, 139, 50, 13, kTab},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdOverdue, "Dont run if &overdue by more than:", 7, 162, 130, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"COMBOBOX", ScheduledRunTimesMiniDlg::kIdThreshold, "", 140, 160, 73, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", ScheduledRunTimesMiniDlg::kIdHelp, "&Help", 7, 177, 40, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 109, 177, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 177, 50, 14, kTab},
    }}};

// Limits offered in the threshold box, in hours: 72 is three days, 336 is two weeks. They are
// suggestions, as OnOK parses whatever text the box holds.
const int32_t kThresholdHours[] = {1, 3, 12, 24, 72, 168, 336};

QComboBox* scheduledRunTimesCombo(const QWidget* dialog, int32_t id) {
    return qobject_cast<QComboBox*>(getDlgItem(dialog, id));
}
QAbstractButton* scheduledRunTimesButton(const QWidget* dialog, int32_t id) {
    return qobject_cast<QAbstractButton*>(getDlgItem(dialog, id));
}
bool scheduledRunTimesChecked(const QWidget* dialog, int32_t id) {
    QAbstractButton* b = scheduledRunTimesButton(dialog, id);
    return b && b->isChecked();
}
// The radio buttons are not grouped by the builder: each click sets both.
void setRadio(const QWidget* dialog, int32_t on, int32_t off) {
    // Auto-exclusive goes off first, because Qt refuses to uncheck the checked button of an
    // exclusive group.
    if (QAbstractButton* b = scheduledRunTimesButton(dialog, off)) b->setAutoExclusive(false), b->setChecked(false);
    if (QAbstractButton* b = scheduledRunTimesButton(dialog, on)) b->setAutoExclusive(false), b->setChecked(true);
}
// Returns -1 when the box is missing or nothing is selected. Callers test for a negative value,
// not for zero, since 0 is a valid day of the week.
intptr_t selectedData(QComboBox* box) {
    return box && box->currentIndex() >= 0 ? box->currentData().value<qlonglong>() : -1;
}

}  // namespace

CScheduledRunTimesMiniDlg::CScheduledRunTimesMiniDlg(const std::vector<tools::ScheduledRunTime>& times,
                                                     int32_t threshold, const std::string& caption, QWidget* parent)
    : CMiniDialog(kTemplateId, parent), runTimes(times), overdueThreshold(threshold), caption_(caption) {}

CScheduledRunTimesMiniDlg::~CScheduledRunTimesMiniDlg() = default;

bool CScheduledRunTimesMiniDlg::OnInitDialog() {
    // Stays set until the list and the combo boxes are filled, so that a timeChanged signal during
    // the setup does not reach applyControlsToSelectedRunTime.
    loading_ = true;
    list_ = qobject_cast<QListWidget*>(GetDlgItem(kIdList));
    if (QWidget* placeholder = GetDlgItem(kIdTime); placeholder && !time_) {
        time_ = replaceControl(placeholder, new CAppDateTimeCtrl(this));
        time_->setDisplayFormat(QStringLiteral("HH:mm"));
        connect(time_, &QDateTimeEdit::timeChanged, this, [this] {
            if (!loading_) applyControlsToSelectedRunTime();
        });
    }
    CMiniDialog::OnInitDialog();
    positionWindowOverParent(this);
    for (int32_t id : {kIdByMonthDay, kIdByWeekDay, kIdTimeLabel, kIdCaption})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    // The caption names the list; its mnemonic mark is not shown.
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(kIdCaption)))
        label->setText(accessibleTextOf(QString::fromStdString(caption_)) + QStringLiteral(":"));
    // The day travels as item data, so the code does not depend on positions: "5" stands at index
    // 4 with data 5. Index -1 leaves the box blank until a run time is shown.
    if (QComboBox* days = scheduledRunTimesCombo(this, kIdMonthDay)) {
        for (int day = 1; day <= 31; ++day) addComboBoxItem(std::to_string(day), days, day);
        addComboBoxItem(istring(21065), days, tools::ScheduledRunTime::lastDayOfMonth);
        days->setCurrentIndex(-1);
    }
    // The data 1 to 3 is the occurrence handed to ScheduledRunTime; fillDayOfWeekCombo also
    // chooses the days on offer by it.
    if (QComboBox* week = scheduledRunTimesCombo(this, kIdWeek)) {
        addComboBoxItem(istring(21066), week, 1);
        addComboBoxItem(istring(21067), week, 2);
        addComboBoxItem(istring(21068), week, 3);
        week->setCurrentIndex(-1);
    }
    fillDayOfWeekCombo();
    if (QComboBox* box = scheduledRunTimesCombo(this, kIdThreshold)) {
        QStringList texts;
        for (int32_t hours : kThresholdHours)
            texts << QString::fromStdString(tools::formatElapsedTime(hours * 3600, false));
        texts.sort(Qt::CaseInsensitive);
        box->addItems(texts);
        // 259200 seconds are 72 hours, the text shown while no limit is set. A limit above 0
        // replaces it further down.
        box->setEditText(QString::fromStdString(tools::formatElapsedTime(259200, false)));
    }
    if (list_) {
        for (const tools::ScheduledRunTime& time : runTimes) {
            // Held by unique_ptr so that a run time keeps its address when the vector grows; the
            // list items store that address as a number.
            entries_.push_back(std::make_unique<tools::ScheduledRunTime>(time));
            auto* item = new QListWidgetItem(QString::fromStdString(tools::scheduledRunTimeText(time)), list_);
            item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(entries_.back().get())));
        }
        // Connected after the list is filled. Selecting row 0 below then brings the first run time
        // into the controls through this signal.
        connect(list_, &QListWidget::currentRowChanged, this, [this] { showSelectedRunTime(); });
    }
    loading_ = false;
    if (!list_ || list_->count() == 0)
        setTime(0);
    else
        list_->setCurrentRow(0);
    // A limit of 0 or less means none, and the check box stays clear.
    if (overdueThreshold > 0) {
        if (QAbstractButton* box = scheduledRunTimesButton(this, kIdOverdue)) box->setChecked(true);
        if (QComboBox* box = scheduledRunTimesCombo(this, kIdThreshold))
            box->setEditText(QString::fromStdString(tools::formatElapsedTime(overdueThreshold, false)));
    }
    // activated comes only from the user's choice, not from setCurrentIndex, so this handler needs
    // no test of loading_.
    for (int32_t id : {kIdMonthDay, kIdWeek, kIdWeekDay})
        if (QComboBox* box = scheduledRunTimesCombo(this, id))
            connect(box, qOverload<int>(&QComboBox::activated), this, [this, id] {
                // The days on offer depend on the week, so the list is rebuilt before the choice
                // is read.
                if (id == kIdWeek) fillDayOfWeekCombo();
                applyControlsToSelectedRunTime();
            });
    updateControls();
    return true;
}

// The pointer is borrowed from entries_ and ends with its entry: applyControlsToSelectedRunTime
// and deleteSelected both destroy the object. Null when no row is current.
const tools::ScheduledRunTime* CScheduledRunTimesMiniDlg::selectedRunTime() const {
    QListWidgetItem* item = list_ ? list_->currentItem() : nullptr;
    if (!item) return nullptr;
    return reinterpret_cast<const tools::ScheduledRunTime*>(item->data(Qt::UserRole).value<qulonglong>());
}

// Takes minutes since midnight: 540 becomes 09:00. The former loading_ is put back, not cleared,
// because showSelectedRunTime calls this while it has the flag set itself.
void CScheduledRunTimesMiniDlg::setTime(int minutes) {
    if (!time_) return;
    const bool was = loading_;
    loading_ = true;
    time_->setTime(QTime(minutes / 60, minutes % 60));
    loading_ = was;
}

bool CScheduledRunTimesMiniDlg::OnCommand(int32_t id) {
    switch (id) {
        case kIdNew:
            createNewRunTime();
            return true;
        case kIdDelete:
            deleteSelected();
            return true;
        case kIdUp:
        case kIdDown:
            moveSelected(id == kIdUp ? -1 : 1);
            return true;
        case kIdByMonthDay:
            setRadio(this, kIdByMonthDay, kIdByWeekDay);
            // The day box is blank after a weekly run time was shown. Without a choice here,
            // applyControlsToSelectedRunTime would return early and the run time would stay
            // weekly.
            if (QComboBox* days = scheduledRunTimesCombo(this, kIdMonthDay); days && days->currentIndex() < 0)
                days->setCurrentIndex(0);
            applyControlsToSelectedRunTime();
            if (QWidget* w = GetDlgItem(kIdMonthDay)) w->setFocus();
            return true;
        case kIdByWeekDay:
            setRadio(this, kIdByWeekDay, kIdByMonthDay);
            // The order matters: fillDayOfWeekCombo leaves the day list empty without a week, and
            // a day can be selected only once the list is filled. Day 1 is taken when none was
            // selected.
            if (QComboBox* week = scheduledRunTimesCombo(this, kIdWeek); week && week->currentIndex() < 0)
                week->setCurrentIndex(0);
            fillDayOfWeekCombo();
            if (QComboBox* day = scheduledRunTimesCombo(this, kIdWeekDay); day && day->currentIndex() < 0)
                selectComboBoxItemByData(1, day);
            applyControlsToSelectedRunTime();
            if (QWidget* w = GetDlgItem(kIdWeek)) w->setFocus();
            return true;
        case kIdOverdue:
            updateControls();
            if (scheduledRunTimesChecked(this, kIdOverdue))
                if (QWidget* w = GetDlgItem(kIdThreshold)) w->setFocus();
            return true;
        default:
            return CMiniDialog::OnCommand(id);
    }
}

void CScheduledRunTimesMiniDlg::createNewRunTime() {
    if (!list_) return;
    // Starts as day 1 of the month at 540 minutes, which is 09:00.
    entries_.push_back(std::make_unique<tools::ScheduledRunTime>(1, 540));
    // Goes below the current row, or to the end when no row is current.
    const int row = list_->currentRow() >= 0 ? list_->currentRow() + 1 : list_->count();
    auto* item = new QListWidgetItem(QString());
    item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(entries_.back().get())));
    list_->insertItem(row, item);
    // Entries made in a row keep their label until the user moves the
    // selection.
    keepLabels_ = true;
    // Fires currentRowChanged, so showSelectedRunTime fills the controls from the new entry.
    list_->setCurrentRow(row);
    keepLabels_ = false;
    updateControls();
    // This label marks a new entry. It gives way to the run time's own text when a control is
    // changed or, later, when showSelectedRunTime finds it.
    item->setText(QString::fromStdString(istring(21069)));
    if (QWidget* w = GetDlgItem(kIdMonthDay)) w->setFocus();
}

void CScheduledRunTimesMiniDlg::deleteSelected() {
    if (!list_ || list_->currentRow() < 0) return;
    // Read before the item goes, since the address is stored in the item. The item is removed
    // first and the entry after it: takeItem can move the selection and run showSelectedRunTime,
    // which must not find an item whose run time is already destroyed.
    const tools::ScheduledRunTime* time = selectedRunTime();
    delete list_->takeItem(list_->currentRow());
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->get() == time) {
            entries_.erase(it);
            break;
        }
    // Shows the state after the removal, whatever the signal did while takeItem ran. With an empty
    // list the controls go blank.
    showSelectedRunTime();
}

// Only the list changes its order; entries_ keeps its own, which is harmless because OnOK reads
// the run times from the list. A move past either end is ignored: with three rows, row 2 moved
// down would be row 3.
void CScheduledRunTimesMiniDlg::moveSelected(int delta) {
    if (!list_) return;
    const int row = list_->currentRow();
    if (row < 0 || row + delta < 0 || row + delta >= list_->count()) return;
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(row + delta, item);
    // Taking the item out moved the selection elsewhere, so the moved row is selected again for
    // the next move.
    list_->setCurrentRow(row + delta);
}

void CScheduledRunTimesMiniDlg::showSelectedRunTime() {
    if (!list_) return;
    const QString label = QString::fromStdString(istring(21069));
    // Items that still carry the label for new entries get their real text now, except while
    // createNewRunTime holds keepLabels_. The comparison goes by the text, ignoring case.
    for (int i = 0; !keepLabels_ && i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        auto* time = reinterpret_cast<const tools::ScheduledRunTime*>(item->data(Qt::UserRole).value<qulonglong>());
        if (time && item->text().compare(label, Qt::CaseInsensitive) == 0)
            item->setText(QString::fromStdString(tools::scheduledRunTimeText(*time)));
    }
    const bool was = loading_;
    loading_ = true;
    if (const tools::ScheduledRunTime* time = selectedRunTime()) {
        if (time->getKind() == tools::ScheduledRunTime::weekly) {
            setRadio(this, kIdByWeekDay, kIdByMonthDay);
            if (QComboBox* days = scheduledRunTimesCombo(this, kIdMonthDay)) days->setCurrentIndex(-1);
            // The week is selected first, because fillDayOfWeekCombo builds the list in which the
            // day is then looked up.
            selectComboBoxItemByData(time->getOccurrence(), scheduledRunTimesCombo(this, kIdWeek));
            fillDayOfWeekCombo();
            selectComboBoxItemByData(time->getDay(), scheduledRunTimesCombo(this, kIdWeekDay));
        } else {
            setRadio(this, kIdByMonthDay, kIdByWeekDay);
            selectComboBoxItemByData(time->getDay(), scheduledRunTimesCombo(this, kIdMonthDay));
            if (QComboBox* week = scheduledRunTimesCombo(this, kIdWeek)) week->setCurrentIndex(-1);
            if (QComboBox* day = scheduledRunTimesCombo(this, kIdWeekDay)) day->setCurrentIndex(-1);
        }
        setTime(time->getTimeOfDay());
    } else {
        // Without a selected run time the boxes go blank and the time returns to 00:00;
        // updateControls then disables them.
        for (int32_t id : {kIdMonthDay, kIdWeek, kIdWeekDay})
            if (QComboBox* box = scheduledRunTimesCombo(this, id)) box->setCurrentIndex(-1);
        setTime(0);
    }
    loading_ = was;
    updateControls();
}

// Run times are replaced, not modified. Nothing changes when no row is current, neither radio
// button is checked, or a box that is needed has no selection.
void CScheduledRunTimesMiniDlg::applyControlsToSelectedRunTime() {
    QListWidgetItem* item = list_ ? list_->currentItem() : nullptr;
    if (!item || !selectedRunTime() || !time_) return;
    // Back to minutes since midnight: 09:30 is 9 * 60 + 30 = 570.
    const int minutes = time_->time().hour() * 60 + time_->time().minute();
    std::unique_ptr<tools::ScheduledRunTime> replacement;
    if (scheduledRunTimesChecked(this, kIdByMonthDay)) {
        const intptr_t day = selectedData(scheduledRunTimesCombo(this, kIdMonthDay));
        if (day < 0) return;
        replacement = std::make_unique<tools::ScheduledRunTime>(static_cast<int32_t>(day), minutes);
    } else if (scheduledRunTimesChecked(this, kIdByWeekDay)) {
        const intptr_t week = selectedData(scheduledRunTimesCombo(this, kIdWeek));
        const intptr_t day = selectedData(scheduledRunTimesCombo(this, kIdWeekDay));
        if (week < 0 || day < 0) return;
        replacement = std::make_unique<tools::ScheduledRunTime>(static_cast<int32_t>(day), minutes,
                                                                static_cast<int32_t>(week));
    } else {
        return;
    }
    // The item gets the new address before the object moves into entries_; moving the unique_ptr
    // does not change that address. The assignment destroys the former run time, so from then on
    // old serves only for comparing addresses.
    const tools::ScheduledRunTime* old = selectedRunTime();
    item->setText(QString::fromStdString(tools::scheduledRunTimeText(*replacement)));
    item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(replacement.get())));
    for (auto& entry : entries_)
        if (entry.get() == old) entry = std::move(replacement);
    // A new kind or week can change which boxes are enabled and whether the "of each month" text
    // shows.
    updateControls();
}

void CScheduledRunTimesMiniDlg::fillDayOfWeekCombo() {
    QComboBox* days = scheduledRunTimesCombo(this, kIdWeekDay);
    if (!days) return;
    // Read before clear, which loses the selection.
    const intptr_t had = selectedData(days);
    days->clear();
    const intptr_t week = selectedData(scheduledRunTimesCombo(this, kIdWeek));
    if (week < 0) return;
    // Days 7, 8 and 9 are offered only with week 1; days 0 to 6 with every week, in the order 1 to
    // 6 and then 0.
    if (week == 1) addComboBoxItem(istring(21070), days, 7);
    for (int day = 1; day <= 6; ++day) addComboBoxItem(istring(14109 + day), days, day);
    addComboBoxItem(istring(14109), days, 0);
    if (week == 1) {
        addComboBoxItem(istring(21071), days, 8);
        addComboBoxItem(istring(21072), days, 9);
    }
    days->setCurrentIndex(-1);
    // Keeps the former day if the new list still has it. Otherwise, going from week 1 with day 8
    // to week 3 selects day 5, and going to week 2 selects day 1. If no day was selected before,
    // none is selected now.
    if (had >= 0 && selectComboBoxItemByData(had, days) < 0) selectComboBoxItemByData(week == 3 ? 5 : 1, days);
}

// Works out every state afresh from the selection, the radio buttons and the check box, so it can
// be called after any change to them.
void CScheduledRunTimesMiniDlg::updateControls() {
    const tools::ScheduledRunTime* time = selectedRunTime();
    const bool selected = time != nullptr;
    for (int32_t id : {kIdByMonthDay, kIdByWeekDay, kIdTimeLabel, kIdTime})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(selected);
    if (QWidget* w = GetDlgItem(kIdMonthDay)) w->setEnabled(selected && scheduledRunTimesChecked(this, kIdByMonthDay));
    for (int32_t id : {kIdWeek, kIdWeekDay})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(selected && scheduledRunTimesChecked(this, kIdByWeekDay));
    // Goes by the stored run time, not by the week box, so a changed week shows only after
    // applyControlsToSelectedRunTime has replaced the entry. Testing selected first keeps a null
    // time from being read.
    if (QWidget* w = GetDlgItem(kIdOfEachMonth))
        w->setVisible(selected && scheduledRunTimesChecked(this, kIdByWeekDay) &&
                      time->getKind() == tools::ScheduledRunTime::weekly &&
                      (time->getOccurrence() == 2 || time->getOccurrence() == 3));
    // The limit applies to the whole list, so its box does not depend on a selected row.
    if (QWidget* w = GetDlgItem(kIdThreshold)) w->setEnabled(scheduledRunTimesChecked(this, kIdOverdue));
    if (QWidget* w = GetDlgItem(kIdDelete)) w->setEnabled(selected);
}

void CScheduledRunTimesMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    // Copies in the order of the list, which is the order the user arranged with the move buttons.
    std::vector<tools::ScheduledRunTime> times;
    for (int i = 0; list_ && i < list_->count(); ++i)
        if (auto* time = reinterpret_cast<const tools::ScheduledRunTime*>(
                list_->item(i)->data(Qt::UserRole).value<qulonglong>()))
            times.push_back(*time);
    // Stays 0, meaning no limit, when the check box is clear; the text in the box is then not
    // parsed at all.
    int32_t threshold = 0;
    if (scheduledRunTimesChecked(this, kIdOverdue)) {
        const std::string text = getWindowText(GetDlgItem(kIdThreshold), true);
        QComboBox* box = scheduledRunTimesCombo(this, kIdThreshold);
        const std::string edited = box ? box->currentText().trimmed().toStdString() : text;
        // Text that is no interval keeps the dialog open with the focus in the box, and runTimes
        // and overdueThreshold still hold their former values.
        if (!tools::parseTimeInterval(edited, &threshold)) {
            uiLib::appMessageBox(istring(20593), uiLib::MB_OK);
            if (box) box->setFocus();
            return;
        }
    }
    runTimes = times;
    overdueThreshold = threshold;
    done(uiLib::IDOK);
}
