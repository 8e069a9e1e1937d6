/*
 * Provides a toolbar with a search box and a few buttons. Enter in the box is caught by an event
 * filter and leads to runSearch, which merges the typed text into the saved query settings and
 * hands the result to a runner. The buttons only emit command with their id and leave the action
 * to whoever is connected. The settings source and the runner are shared by all toolbars, and
 * either may be unset.
 */
#include "pellard/findToolbar.h"

#include "pellard/frameSettings.h"
#include "uiLib/istring.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {
// Both may be empty: without a source a search starts from default settings, and without a runner
// nothing is searched.
std::function<FindToolbarQuery()> gSaved;
std::function<void(const FindToolbarQuery&)> gRunner;

// For "  news \n" the first kept index is 2 and the last 5, so 4 characters remain. Blank text
// returns early, because substr would throw on a start of npos.
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

void CFindToolbar::setSavedQuerySource(std::function<FindToolbarQuery()> source) { gSaved = std::move(source); }
void CFindToolbar::setSearchRunner(std::function<void(const FindToolbarQuery&)> runner) { gRunner = std::move(runner); }

CFindToolbar::CFindToolbar(QWidget* mainFrame) : CAppToolBar(QString(), mainFrame) {}

bool CFindToolbar::create() {
    setWindowTitle(QString::fromStdString(uiLib::internal::istring(20693)));
    setObjectName(QString::number(kControlId));
    clear();
    box_ = new QLineEdit(this);
    box_->setObjectName(QString::number(ID_SEARCH_BOX));
    box_->setMinimumWidth(120);
    // Needed for Enter to start a search, as eventFilter only acts on events of this box.
    box_->installEventFilter(this);
    addWidget(box_);
    struct Button {
        int32_t id;
        const char* text;
        const char* tip;
    } buttons[] = {
        {ID_FIND, "Find", "Search your archived channel content"},
        {0, nullptr, nullptr},
        {ID_NEW_SEARCH_AGENT, "New search agent", "Create a new search agent"},
        {ID_FIND_CHANNEL, "Find channel", "Quickly find a channel"},
    };
    for (const Button& b : buttons) {
        // An id of 0 marks a separator, which has no text to convert.
        if (!b.id) {
            addSeparator();
            continue;
        }
        QAction* a = addAction(QString::fromUtf8(b.text));
        a->setObjectName(QString::number(b.id));
        a->setToolTip(QString::fromUtf8(b.tip));
        // Copied so that the lambda holds its own value; b refers to a local array that is gone
        // when the button is pressed.
        const int32_t id = b.id;
        connect(a, &QAction::triggered, this, [this, id] { emit command(id); });
    }
    return true;
}

void CFindToolbar::setSearchText(const std::string& text) {
    if (box_) box_->setText(QString::fromStdString(text));
}

std::string CFindToolbar::getSearchText() const { return box_ ? box_->text().toStdString() : std::string(); }

void CFindToolbar::runSearch(bool shiftHeld) {
    std::string text = trimmed(getSearchText());
    if (text.empty()) {
        frameSettings::beep();
        return;
    }
    // The saved query comes first and the box's values are written over it, so a text stored with
    // the settings never replaces what the user typed.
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
                // Returning true consumes the key, so the line edit does not handle Enter a second
                // time.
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
