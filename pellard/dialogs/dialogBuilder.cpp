/*
 * Turns a dialog template into live Qt widgets. instantiateDialogTemplate settles the origin and
 * the font, has planTemplate lay the controls out in pixels, then walks them once, creating,
 * deleting or listing them according to the mode. For creation, createControl picks the widget
 * class through makeWidget and applies geometry, focus policy and state. The walk keeps the plan's
 * order, which matters because a label names, and lends its mnemonic to, a control that comes
 * after it.
 */
#include "pellard/dialogs/dialogBuilder.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/subDialogTabCtrl.h"
#include "pellard/widgets/textProgressCtrl.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTreeWidget>

namespace uiLib {

// The 52 letters are measured as one string and averageCharWidth gets the total, so a different
// string here would rescale the dialogs built from these units.
DialogBaseUnits dialogBaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {averageCharWidth(width), metrics.height()};
}

// Starts from the application font, so a template with no face or no point size keeps the
// system's. A template asking for "MS Shell Dlg" at 8 points gets the application's family at 8
// points.
QFont templateFont(const DialogTemplate& tmpl) {
    QFont font = QApplication::font();
    if (!tmpl.fontFace.empty() && !classIs(tmpl.fontFace, "MS Shell Dlg") && !classIs(tmpl.fontFace, "MS Shell Dlg 2"))
        font.setFamily(QString::fromStdString(tmpl.fontFace));
    if (tmpl.pointSize > 0) font.setPointSize(tmpl.pointSize);
    return font;
}

namespace {

QWidget* makeButton(const PlannedControl& c, QWidget* host, const QString& text) {
    // The button type is a number in the low bits, not a set of flags, so it is masked out and
    // compared as a whole.
    switch (c.style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
            auto* box = new QCheckBox(text, host);
            uint32_t kind = c.style & BS_TYPEMASK;
            box->setTristate(kind == BS_3STATE || kind == BS_AUTO3STATE);
            return box;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return new QRadioButton(text, host);
        case BS_GROUPBOX:
            return new QGroupBox(text, host);
        default: {
            auto* button = new QPushButton(text, host);
            // Push buttons in a Qt dialog are auto-default unless told otherwise, and a focused
            // one would then take over Enter from the BS_DEFPUSHBUTTON button.
            button->setAutoDefault(false);
            if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) button->setDefault(true);
            return button;
        }
    }
}

QWidget* makeWidget(const PlannedControl& c, QWidget* host) {
    const QString text = QString::fromStdString(c.source ? c.source->text : std::string());
    const std::string& cls = c.className;
    if (classIs(cls, "BUTTON")) return makeButton(c, host, text);
    if (classIs(cls, "EDIT")) {
        if (c.style & ES_MULTILINE) {
            auto* edit = new QPlainTextEdit(text, host);
            edit->setReadOnly(c.style & ES_READONLY);
            return edit;
        }
        auto* edit = new QLineEdit(text, host);
        edit->setReadOnly(c.style & ES_READONLY);
        if (c.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    if (classIs(cls, "STATIC")) {
        if ((c.style & SS_TYPEMASK) == SS_ETCHEDHORZ) {
            auto* line = new QFrame(host);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            return line;
        }
        // A mnemonic goes to the control that follows (set by the builder).
        auto* label = new QLabel(text, host);
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    if (classIs(cls, "COMBOBOX")) {
        auto* combo = new QComboBox(host);
        // The low two bits hold the combo type; a drop-down list only lets the user pick, the
        // other types also accept typing.
        combo->setEditable((c.style & 0x3) != CBS_DROPDOWNLIST);
        return combo;
    }
    if (classIs(cls, "LISTBOX")) return new QListWidget(host);
    if (classIs(cls, "SCROLLBAR")) return new QScrollBar(c.style & 1 ? Qt::Vertical : Qt::Horizontal, host);
    if (classIs(cls, "SysListView32") || classIs(cls, "SysTreeView32")) return new QTreeWidget(host);
    if (classIs(cls, "SysTabControl32")) return new SubDialogTabCtrl(host);
    if (classIs(cls, "msctls_progress32")) return new CTextProgressCtrl(host, c.style);
    if (classIs(cls, "msctls_trackbar32")) return new QSlider(Qt::Horizontal, host);
    XLOG_ALWAYS() << "Dialog template: control " << c.id << " of unknown class " << cls << " built as a plain window"
                  << std::endl;
    return new QWidget(host);
}

}  // namespace

QWidget* createControl(const PlannedControl& c, QWidget* host) {
    QWidget* w = makeWidget(c, host);
    setControlId(w, c.id);
    // A combo box planned 120 pixels high with a size hint of 24 becomes 24 high; one whose hint
    // exceeds the planned height keeps the planned height.
    int height = c.rect.height();
    // A drop-down combo box's template height includes its open list.
    if (qobject_cast<QComboBox*>(w) && (c.style & 0x3) != CBS_SIMPLE) height = std::min(height, w->sizeHint().height());
    w->setGeometry(c.rect.left, c.rect.top, c.rect.width(), height);
    if (c.exStyle & WS_EX_CLIENTEDGE) {
        if (auto* frame = qobject_cast<QFrame*>(w)) frame->setFrameShape(QFrame::StyledPanel);
    }
    // Widgets that take no focus, such as labels, are left so. The others are reached by Tab only
    // with WS_TABSTOP, and otherwise by a click.
    if (w->focusPolicy() != Qt::NoFocus) w->setFocusPolicy(c.style & WS_TABSTOP ? Qt::StrongFocus : Qt::ClickFocus);
    w->setEnabled(!(c.style & WS_DISABLED));
    // The explicit call is needed when the host is already on screen, since Qt keeps children
    // added to a visible parent hidden until they are shown.
    w->setVisible(c.style & WS_VISIBLE);
    return w;
}

bool instantiateDialogTemplate(std::optional<QFont>* font, int32_t* firstTabStopId, QWidget* host, int32_t x, int32_t y,
                               int32_t placeholderId, int32_t templateId, int mode, int32_t* lastId,
                               std::set<int32_t>* ids) {
    // A null result of the lookup is left to the other overload, which logs it and returns false.
    return instantiateDialogTemplate(font, firstTabStopId, host, x, y, placeholderId,
                                     ResourceTable::instance().findDialog(templateId), mode, lastId, ids);
}

bool instantiateDialogTemplate(std::optional<QFont>* font, int32_t* firstTabStopId, QWidget* host, int32_t x, int32_t y,
                               int32_t placeholderId, const DialogTemplate* tmpl, int mode, int32_t* lastId,
                               std::set<int32_t>* ids) {
    if (!tmpl || !host) {
        XLOG_ALWAYS() << "Dialog template " << (tmpl ? "without a host" : "not found") << std::endl;
        return false;
    }
    // The placeholder's corner replaces the x and y passed in; if the id finds nothing, they
    // stand. This runs before the mode is looked at, so listing or destroying with a placeholder
    // id hides the placeholder too.
    if (placeholderId > 0) {
        if (QWidget* placeholder = getDlgItem(host, placeholderId)) {
            QPoint at = placeholder->mapTo(host, QPoint(0, 0));
            x = at.x();
            y = at.y();
            placeholder->hide();
            placeholder->setEnabled(false);
        }
    }
    std::optional<QFont> inUse;
    const bool setsFont = (tmpl->style & DS_SETFONT) != 0;
    // The host takes the font as well, so a later pass in another mode, which sets no font, still
    // measures its units with host->font().
    if (setsFont && mode == TemplateCreate) {
        inUse = font && *font ? **font : templateFont(*tmpl);
        if (host->font() != *inUse) host->setFont(*inUse);
    }
    const QFont& unitsFont = inUse ? *inUse : host->font();
    TemplatePlan plan = planTemplate(*tmpl, dialogBaseUnits(unitsFont), {x, y});
    // Two labels are tracked because they end differently: pendingBuddy waits for a control that
    // can take the focus, lastLabel for the next control that is not a captioned label. With
    // "&Command:" followed by an edit, the edit gets both the mnemonic and the accessible name.
    QLabel* pendingBuddy = nullptr;
    QLabel* lastLabel = nullptr;  // names the control that follows it
    const QFont systemFont = QApplication::font();
    for (const PlannedControl& c : plan.controls) {
        switch (mode) {
            case TemplateCreate: {
                QWidget* w = createControl(c, host);
                // Without a font of its own the template's controls show the
                // system font, not the host's. A font equal to the host's is
                // inherited rather than set on each control (much cheaper).
                const QFont& wanted = inUse ? *inUse : systemFont;
                if (wanted != host->font()) w->setFont(wanted);
                if (pendingBuddy && w->focusPolicy() != Qt::NoFocus) {
                    pendingBuddy->setBuddy(w);
                    pendingBuddy = nullptr;
                }
                // A control that shows no caption of its own is named by
                // the label before it; so is an empty placeholder, for the
                // control that later takes its place.
                auto* label = qobject_cast<QLabel*>(w);
                // A button with its own caption is not renamed, yet it still uses up lastLabel, so
                // the label cannot name some later, unrelated control. A second captioned label
                // simply replaces the first.
                if (lastLabel && !(label && !label->text().trimmed().isEmpty())) {
                    auto* button = qobject_cast<QAbstractButton*>(w);
                    if (!button || button->text().isEmpty()) w->setAccessibleName(accessibleTextOf(lastLabel->text()));
                    lastLabel = nullptr;
                }
                // A plain-text label shows its mnemonic too, and stays plain
                // for whatever text the dialog puts in it later.
                if (label && label->text().contains(QLatin1Char('&'))) pendingBuddy = label;
                if (label && !label->text().trimmed().isEmpty()) lastLabel = label;
                break;
            }
            case TemplateDestroy:
                // Deleting a null pointer does nothing, so a control that is already gone is
                // passed over.
                delete getDlgItem(host, c.id);
                break;
            case TemplateList:
                if (ids) ids->insert(c.id);
                break;
            default:
                break;
        }
    }
    // This waits until the whole walk is done, because the control has to exist before it can be
    // looked up.
    if (mode == TemplateCreate && plan.firstTabStopId > 0)
        if (QWidget* first = getDlgItem(host, plan.firstTabStopId)) first->setFocus(Qt::OtherFocusReason);
    // These two come from the plan, not from the widgets, so they are filled in every mode.
    if (firstTabStopId) *firstTabStopId = plan.firstTabStopId;
    if (lastId) *lastId = plan.lastId;
    // Only an empty optional is filled. A caller that passes the same one to its next template
    // therefore gets both built in one font.
    if (font && !*font && inUse) *font = inUse;
    return true;
}

}  // namespace uiLib
