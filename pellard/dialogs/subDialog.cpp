/*
 * Builds the controls of a dialog template straight into a host window and later removes them by
 * walking the same template. create() keeps the host and the first and last control ids reported
 * by the template builder, and focus and tab moves rely on these. enableControls() and destroy()
 * do nothing until create() has set the host; destroy() clears it, after which create() can run
 * again. Apart from that, a record shared by the whole process lets the input controls below a
 * window be disabled and put back as they were.
 */
#include "pellard/dialogs/subDialog.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/dialogBuilder.h"
#include "pellard/dialogs/subDialogTabCtrl.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <map>
#include <vector>

namespace uiLib {

namespace {

// The new controls follow the placeholder in the tab order, in template
// order. Qt's tab order skips windows that take no focus (the placeholder
// is usually a static), so they go after the nearest focusable window
// before it; with none, before the nearest one after it.
void placeInTabOrder(QWidget* host, QWidget* placeholder, const DialogTemplate& tmpl) {
    std::vector<QWidget*> created;
    for (const ControlTemplate& item : tmpl.controls)
        if (QWidget* control = ::getDlgItem(host, item.id); control && control->focusPolicy() != Qt::NoFocus)
            created.push_back(control);
    if (created.empty()) return;
    auto isNew = [&](QWidget* w) { return std::find(created.begin(), created.end(), w) != created.end(); };
    auto usable = [&](QWidget* w) {
        return w != host && host->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus && !isNew(w);
    };
    QWidget* before = nullptr;
    // The focus chain is a ring, so the walk back ends at the host or, failing that, on coming
    // round to the placeholder.
    for (QWidget* w = placeholder->previousInFocusChain(); w && w != placeholder; w = w->previousInFocusChain()) {
        if (usable(w)) {
            before = w;
            break;
        }
        if (w == host) break;
    }
    QWidget* previous = before;
    // Links each control behind the one before it: after a window B, controls 201 and 202 give B,
    // 201, 202. With no window before, the first control only starts the chain.
    for (QWidget* control : created) {
        if (previous) QWidget::setTabOrder(previous, control);
        previous = control;
    }
    if (before) return;
    for (QWidget* w = placeholder->nextInFocusChain(); w && w != placeholder; w = w->nextInFocusChain())
        if (usable(w)) {
            QWidget::setTabOrder(created.back(), w);
            break;
        }
}

}  // namespace

SubDialog::SubDialog() : CWndHelper(nullptr) {}

SubDialog::~SubDialog() = default;

void SubDialog::create(QWidget* hostWindow, int32_t placeholderId, bool hidePlaceholder) {
    QWidget* placeholder = ::getDlgItem(hostWindow, placeholderId);
    if (!hostWindow || !placeholder) return;
    const int32_t templateId = getTemplateId();
    const DialogTemplate* tmpl = findResourceHandle(templateId);
    std::optional<QFont> font = hostWindow->font();
    // Cleared first, so a template that yields no controls leaves no ids from an earlier create().
    firstTabStopId_ = lastId_ = -1;
    if (auto* tabs = dynamic_cast<SubDialogTabCtrl*>(placeholder)) {
        // Over a tab control the controls go into its display area; the
        // tab control stays. The area is taken in the host's coordinates,
        // where the controls live.
        QRect area = tabs->displayAreaInParent();
        instantiateDialogTemplate(&font, &firstTabStopId_, hostWindow, area.left() + 12, area.top(), 0, tmpl,
                                  TemplateCreate, &lastId_, nullptr);
    } else {
        instantiateDialogTemplate(&font, &firstTabStopId_, hostWindow, 0, 0, placeholderId, tmpl, TemplateCreate,
                                  &lastId_, nullptr);
    }
    // Set before the data exchange and onInitSubDialog(), because getDlgItem() and the helpers
    // built on it look controls up through host_.
    host_ = hostWindow;
    setHelperWindow(hostWindow);
    if (tmpl && firstTabStopId_ >= 0 && lastId_ >= 0) placeInTabOrder(hostWindow, placeholder, *tmpl);
    if (auto* data = dynamic_cast<IDataExchangeHost*>(hostWindow)) data->UpdateData(false);
    onInitSubDialog();
    if (hidePlaceholder) placeholder->hide();
}

void SubDialog::enableControls(bool enable, bool alsoShow) {
    if (!host_) return;
    std::set<int32_t> ids;
    // The ids go into a set, so an id that several controls share is handled once.
    instantiateDialogTemplate(nullptr, nullptr, host_, 0, 0, 0, findResourceHandle(getTemplateId()), TemplateList,
                              nullptr, &ids);
    for (int32_t id : ids) {
        QWidget* control = ::getDlgItem(host_, id);
        if (!control) continue;
        control->setEnabled(enable);
        if (alsoShow) control->setVisible(enable);
    }
}

void SubDialog::destroy() {
    if (!host_) return;
    // Has to come before host_ is cleared, since the walk needs the host to find the controls.
    instantiateDialogTemplate(nullptr, nullptr, host_, 0, 0, 0, findResourceHandle(getTemplateId()), TemplateDestroy,
                              nullptr, nullptr);
    host_ = nullptr;
    setHelperWindow(nullptr);
}

QWidget* SubDialog::getDlgItem(int32_t id) const { return ::getDlgItem(host_, id); }

void SubDialog::checkDlgButton(int32_t id, int state) {
    // A QCheckBox is also a QAbstractButton, so it is tested first; in the other branch state 2
    // would become plain checked instead of partially checked.
    if (auto* box = qobject_cast<QCheckBox*>(getDlgItem(id)))
        box->setCheckState(state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
    else if (auto* button = qobject_cast<QAbstractButton*>(getDlgItem(id)))
        button->setChecked(state != 0);
}

int SubDialog::isDlgButtonChecked(int32_t id) const {
    if (auto* box = qobject_cast<QCheckBox*>(getDlgItem(id)))
        return box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0;
    auto* button = qobject_cast<QAbstractButton*>(getDlgItem(id));
    return button && button->isChecked() ? 1 : 0;
}

bool SubDialog::getDlgItemText(int32_t id, std::string& text) const {
    QWidget* control = getDlgItem(id);
    if (!control) return false;
    text = getWindowText(control, false);
    return true;
}

void SubDialog::setDlgItemText(int32_t id, const std::string& text) { setWindowText(getDlgItem(id), text); }

QWidget* SubDialog::getNextTabItem(QWidget* from, bool backwards) const {
    if (!host_) return nullptr;
    if (!from) {
        // An id below 1, or one whose control is gone, falls through to the search that starts at
        // the host.
        int32_t id = backwards ? lastId_ : firstTabStopId_;
        if (id >= 1)
            if (QWidget* control = getDlgItem(id)) return control;
    }
    QWidget* start = from ? from : host_;
    QWidget* w = start;
    do {
        w = backwards ? w->previousInFocusChain() : w->nextInFocusChain();
        // The test comes before the loop condition, so a lone tab stop in the host is returned as
        // its own neighbour. isHidden() looks at the control's own state, so controls also count
        // while the host is not yet shown.
        if (w != host_ && host_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            !w->isHidden())
            return w;
    } while (w && w != start);
    return nullptr;
}

namespace {

// By window; the guarded pointer tells whether it still exists.
std::map<QWidget*, std::pair<QPointer<QWidget>, bool>>& enabledRecord() {
    static std::map<QWidget*, std::pair<QPointer<QWidget>, bool>> record;
    return record;
}

bool isInputControl(QWidget* w, bool statics) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
           qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QTabBar*>(w) || qobject_cast<QTabWidget*>(w) ||
           qobject_cast<QScrollBar*>(w) || qobject_cast<QDialog*>(w) || (statics && qobject_cast<QLabel*>(w));
}

}  // namespace

void disableChildWindows(QWidget* parent) {
    if (!parent) return;
    auto& record = enabledRecord();
    // Windows at any depth are recorded, but only input controls and labels are disabled.
    // Disabling a container early in the loop does not spoil its children's entries, because Qt
    // sets WA_ForceDisabled only on the window that is disabled directly.
    for (QWidget* w : parent->findChildren<QWidget*>()) {
        // The window's own state, not the one it takes from its parents.
        record[w] = {QPointer<QWidget>(w), !w->testAttribute(Qt::WA_ForceDisabled)};
        if (isInputControl(w, true)) w->setEnabled(false);
    }
}

void restoreEnabledWindows() {
    auto& record = enabledRecord();
    // A window deleted in the meantime has a null guarded pointer and is skipped; its key is then
    // just an old address and must not be used.
    for (auto& [key, entry] : record)
        if (entry.first) entry.first->setEnabled(entry.second);
    record.clear();
}

}  // namespace uiLib
