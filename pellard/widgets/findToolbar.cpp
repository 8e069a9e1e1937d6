/*
 * Builds a tool bar whose search button is swapped for a text box, and turns Enter in that box
 * into a query. Call create() first: until it has made the box, the text reads as empty and
 * setting it does nothing. Enter passes through the event filter to runSearch, which gets the
 * saved settings from one callback, puts the trimmed text in and hands the query to the other.
 * Both callbacks are shared by all instances. The other buttons report their id through the
 * command signal instead.
 */
#include "pellard/widgets/findToolbar.h"

#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/istring.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {
std::function<FindToolbarQuery()> gSaved;
std::function<void(const FindToolbarQuery&)> gRunner;

std::string findToolbarTrimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    // Both ends are inclusive, hence the + 1: for "  ab " the first is 2 and the last 3, so two
    // characters are kept.
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

void CFindToolbar::setSavedQuerySource(std::function<FindToolbarQuery()> source) { gSaved = std::move(source); }
void CFindToolbar::setSearchRunner(std::function<void(const FindToolbarQuery&)> runner) { gRunner = std::move(runner); }

CFindToolbar::CFindToolbar(QWidget* mainFrame) : CAppToolBar(QString(), mainFrame) {}

bool CFindToolbar::create() {
    createAppToolBar(
        {uiLib::internal::istring(20693), parentWidget(), kToolBarResource, kHighColourBitmap, kControlId, false, true},
        *this);
    QAction* place = findChild<QAction*>(QString::number(ID_SEARCH_BOX));
    if (!place) return false;
    // The search box takes the place of its button.
    box_ = new QLineEdit(this);
    box_->setObjectName(QString::number(ID_SEARCH_BOX));
    box_->setMinimumWidth(120);
    box_->installEventFilter(this);
    // The old action marks the position, so the box goes in before the action is removed.
    insertWidget(place, box_);
    removeAction(place);
    delete place;
    for (QAction* a : actions()) {
        // An action without the property yields 0 and is skipped, as happens with the one
        // insertWidget made for the box.
        const int32_t id = a->property("commandId").toInt();
        if (id > 0) connect(a, &QAction::triggered, this, [this, id] { emit command(id); });
    }
    return true;
}

void CFindToolbar::setSearchText(const std::string& text) {
    if (box_) box_->setText(QString::fromStdString(text));
}

std::string CFindToolbar::getSearchText() const { return box_ ? box_->text().toStdString() : std::string(); }

void CFindToolbar::runSearch(bool shiftHeld) {
    std::string text = findToolbarTrimmed(getSearchText());
    if (text.empty()) {
        frameSettings::beep();
        return;
    }
    FindToolbarQuery query = gSaved ? gSaved() : FindToolbarQuery();
    query.text = text;  // the box's text with the saved settings
    query.fromSearchBox = true;
    query.newWindow = shiftHeld;
    if (gRunner) gRunner(query);
    // The runner shows the query it ran; without one the box keeps it.
    setSearchText(query.text);
}

bool CFindToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                runSearch(key->modifiers() & Qt::ShiftModifier);
                // Consumes the key, so the box does not handle Enter as well.
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonPress && !box_->hasFocus()) {
            // The first click selects the whole text, once the click itself
            // has placed the caret.
            QTimer::singleShot(0, box_, [b = box_] { b->selectAll(); });
        }
    }
    return CAppToolBar::eventFilter(watched, event);
}
