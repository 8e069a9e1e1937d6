/*
 * Implements a plain text editor that colours its text by an XML scheme and handles its own
 * editing keys, menu and command states. A scheme is parsed completely into word patterns and
 * delimited blocks, then handed to a highlighter attached to the document; errors are logged and
 * leave any earlier colouring in place. Keys, the context menu and commands routed from outside
 * all end in onCommand(). The routing relies on one global pointer to the focused editor, which
 * the focus events keep up to date. createInPlace() puts the editor where a dialog's placeholder
 * was and loads its scheme.
 */
#include "pellard/widgets/advancedEditCtrl.h"

#include "pellard/widgets/contextMenus.h"
#include "pellard/widgets/controlHelpers.h"
#include "tools/embeddedResource.h"
#include "tools/fileTests.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QXmlStreamReader>

#include <stdexcept>
#include <vector>

// The parsed scheme. The highlighter stores positions in blocks as line states, so the list must
// keep its order and size while a highlighter uses it.
struct SyntaxScheme {
    struct Words {
        QRegularExpression pattern;
        QTextCharFormat format;
    };
    struct Block {
        QString start, end;  // empty end: to the end of the line
        QTextCharFormat format;
    };
    std::vector<Words> words;
    std::vector<Block> blocks;
};

namespace {

// At most one editor has the focus, so one pointer serves all of them. It is null whenever no such
// editor is focused.
QPointer<CAdvancedEditCtrl> gFocused;

// The edit commands' menu.
const bool kMenuRegistered = [] {
    // Runs while the program's static objects are initialised, so the menu is known before any
    // editor opens it.
    registerContextMenu(463, {{CAdvancedEditCtrl::ID_EDIT_UNDO, "&Undo"},
                              {CAdvancedEditCtrl::ID_EDIT_REDO, "&Redo"},
                              {0, ""},
                              {CAdvancedEditCtrl::ID_EDIT_CUT, "Cu&t"},
                              {CAdvancedEditCtrl::ID_EDIT_COPY, "&Copy"},
                              {CAdvancedEditCtrl::ID_EDIT_PASTE, "&Paste"},
                              {0, ""},
                              {CAdvancedEditCtrl::ID_EDIT_SELECT_ALL, "Select &All"}});
    return true;
}();

QTextCharFormat formatOf(const QXmlStreamAttributes& attributes) {
    QTextCharFormat format;
    QColor colour(attributes.value(QStringLiteral("colour")).toString());
    // A missing attribute reads as an empty string, which is no valid colour either, so every
    // words, keywords or block element must name one.
    if (!colour.isValid())
        throw std::runtime_error("bad colour \"" + attributes.value(QStringLiteral("colour")).toString().toStdString() +
                                 "\"");
    format.setForeground(colour);
    // Only the exact text "true" makes it bold; "True" or "1" leaves the normal weight.
    if (attributes.value(QStringLiteral("bold")) == QStringLiteral("true")) format.setFontWeight(QFont::Bold);
    return format;
}

// Throws with the reason when the text is no scheme.
std::unique_ptr<SyntaxScheme> parseScheme(const std::string& xml) {
    auto scheme = std::make_unique<SyntaxScheme>();
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    if (!reader.readNextStartElement() || reader.name() != QStringLiteral("scheme"))
        throw std::runtime_error(reader.hasError() ? reader.errorString().toStdString() : "no <scheme> element");
    while (reader.readNextStartElement()) {
        // Keywords stand as whole words; words are coloured wherever they
        // stand (brackets, operators).
        const bool keywords = reader.name() == QStringLiteral("keywords");
        if (keywords || reader.name() == QStringLiteral("words")) {
            // The attributes must be taken before readElementText(), which moves the reader on to
            // the end tag.
            QXmlStreamAttributes a = reader.attributes();
            bool insensitive = a.value(QStringLiteral("case")) == QStringLiteral("insensitive");
            QTextCharFormat format = formatOf(a);
            // This also consumes the end tag, so unlike the other branches this one needs no
            // skipCurrentElement(). A child element in the word list is an error, reported after
            // the loop.
            QStringList list =
                reader.readElementText().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (list.isEmpty()) continue;
            // Escaped so that brackets and operators are matched as themselves and not read as
            // pattern syntax.
            for (QString& w : list) w = QRegularExpression::escape(w);
            // "if else" as keywords becomes \b(?:if|else)\b, which leaves "elseif" alone. In a
            // words list the order counts, because the first alternative that fits wins: with "<
            // <=" the text "<=" gets only its "<" coloured, with "<= <" both characters.
            QRegularExpression pattern(
                QString(keywords ? QStringLiteral("\\b(?:%1)\\b") : QStringLiteral("(?:%1)"))
                    .arg(list.join(QLatin1Char('|'))),
                insensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
            scheme->words.push_back({pattern, format});
        } else if (reader.name() == QStringLiteral("block")) {
            QXmlStreamAttributes a = reader.attributes();
            SyntaxScheme::Block block{a.value(QStringLiteral("start")).toString(),
                                      a.value(QStringLiteral("end")).toString(), formatOf(a)};
            // An empty start would be found at every position without moving forward, and
            // highlightBlock() would never finish a line.
            if (block.start.isEmpty()) throw std::runtime_error("a block without a start");
            scheme->blocks.push_back(block);
            reader.skipCurrentElement();
        } else {
            // Unknown elements are passed over with all their content, so they do no harm to the
            // rest of the scheme.
            reader.skipCurrentElement();
        }
    }
    // The loop ends in the same way at </scheme> and at broken XML. Without this test a file cut
    // off halfway would count as a shorter scheme.
    if (reader.hasError()) throw std::runtime_error(reader.errorString().toStdString());
    if (scheme->words.empty() && scheme->blocks.empty()) throw std::runtime_error("the scheme colours nothing");
    return scheme;
}

// Colours one line at a time: first the words, then the blocks over them, so that a keyword inside
// a comment takes the comment's format. Among the words, a later entry overrides an earlier one
// where they overlap.
class SchemeHighlighter : public QSyntaxHighlighter {
public:
    SchemeHighlighter(QTextDocument* document, std::unique_ptr<SyntaxScheme> scheme)
        : QSyntaxHighlighter(document), scheme_(std::move(scheme)) {}

protected:
    // Block states: -1 outside any block, else the index of the open block.
    void highlightBlock(const QString& text) override {
        for (const auto& w : scheme_->words) {
            auto it = w.pattern.globalMatch(text);
            while (it.hasNext()) {
                auto m = it.next();
                setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), w.format);
            }
        }
        // The state the line above ended in, or -1 for the first line, tells whether this line
        // begins inside an open block.
        int open = previousBlockState();
        int at = 0;
        // The line's old state outlives a pass, so it is reset first and set again only if a block
        // stays open. When the state changes, Qt highlights the next line too, which is how
        // opening or closing a comment spreads downwards.
        setCurrentBlockState(-1);
        while (at <= text.size()) {
            if (open >= 0) {
                const auto& b = scheme_->blocks[static_cast<size_t>(open)];
                int end = b.end.isEmpty() ? -1 : static_cast<int>(text.indexOf(b.end, at));
                if (end < 0) {
                    setFormat(at, static_cast<int>(text.size()) - at, b.format);
                    // Only a block with an end mark continues on the next line; one without it
                    // stops with its own line.
                    if (!b.end.isEmpty()) setCurrentBlockState(open);
                    return;
                }
                end += static_cast<int>(b.end.size());
                setFormat(at, end - at, b.format);
                at = end;
                open = -1;
            }
            int best = -1, bestAt = -1;
            for (size_t i = 0; i < scheme_->blocks.size(); ++i) {
                int found = static_cast<int>(text.indexOf(scheme_->blocks[i].start, at));
                if (found >= 0 && (bestAt < 0 || found < bestAt)) {
                    best = static_cast<int>(i);
                    bestAt = found;
                }
            }
            if (best < 0) return;
            open = best;
            at = bestAt;
            int afterStart = bestAt + static_cast<int>(scheme_->blocks[static_cast<size_t>(best)].start.size());
            setFormat(at, afterStart - at, scheme_->blocks[static_cast<size_t>(best)].format);
            at = afterStart;
        }
    }

private:
    std::unique_ptr<SyntaxScheme> scheme_;
};

void logSchemeError(const std::string& what) {
    XLOG_ALWAYS() << "ERROR: Can't load CAdvancedEditCtrl XML settings:\n  " << what << std::endl;
}

}  // namespace

CAdvancedEditCtrl::CAdvancedEditCtrl(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

CAdvancedEditCtrl::~CAdvancedEditCtrl() {
    // The QPointer would become null by itself, but only later, in the base classes' destruction.
    // Cleared here, it never leads a command to a half-destroyed editor.
    if (gFocused == this) gFocused = nullptr;
}

CAdvancedEditCtrl* CAdvancedEditCtrl::focusedEditCtrl() { return gFocused; }

bool CAdvancedEditCtrl::loadSchemeText(const std::string& xml) {
    try {
        // Parsed before the old highlighter is deleted, so a bad scheme throws while the present
        // colouring is still untouched.
        auto scheme = parseScheme(xml);
        delete highlighter_;
        // The document becomes the highlighter's parent and deletes it along with itself.
        highlighter_ = new SchemeHighlighter(document(), std::move(scheme));
        return true;
    } catch (const std::exception& e) {
        logSchemeError(e.what());
        return false;
    }
}

// Takes over the placeholder's parent, position, number and accessible name, and deletes it: the
// caller's pointer is invalid afterwards. Without a placeholder, or with one that has no parent,
// nothing happens at all, and no scheme is loaded.
void CAdvancedEditCtrl::createInPlace(int32_t resourceId, const std::string& settingsFile, int setting,
                                      QWidget* placeholder, QWidget* insertAfter) {
    if (!placeholder || !placeholder->parentWidget()) return;
    // The tab width in spaces: with a space 4 pixels wide, a setting of 8 gives 32 pixels. Zero or
    // less keeps the default.
    if (setting > 0) setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * setting);
    QWidget* parent = placeholder->parentWidget();
    // Everything wanted from the placeholder is read before it is deleted below.
    int32_t id = controlId(placeholder);
    QRect where = placeholder->geometry();
    if (!placeholder->accessibleName().isEmpty()) setAccessibleName(placeholder->accessibleName());
    delete placeholder;
    setParent(parent);
    // The geometry is relative to the parent, so it is set once the new parent is in place.
    setGeometry(where);
    if (id >= 0) setControlId(this, id);
    setFocusPolicy(Qt::StrongFocus);
    // setParent() hides a widget, so it has to be shown again explicitly.
    show();
    // Qt orders only widgets of the same window, so this too must wait for setParent().
    if (insertAfter) QWidget::setTabOrder(insertAfter, this);

    // An existing settings file takes precedence over the resource. If it can't be read or parsed,
    // the error is logged and the resource is not tried; only an empty path or a missing file
    // leads on to it.
    if (!settingsFile.empty() && tools::fileExists(tools::Path(settingsFile))) {
        QFile file(QString::fromStdString(settingsFile));
        if (!file.open(QIODevice::ReadOnly)) {
            logSchemeError("can't read " + settingsFile);
            return;
        }
        loadSchemeText(file.readAll().toStdString());
        return;
    }
    if (resourceId > 0) {
        std::string xml;
        try {
            tools::loadXmlResource(xml, resourceId);
        } catch (const std::exception& e) {
            logSchemeError(e.what());
            return;
        }
        loadSchemeText(xml);
    }
}

// Looks at the direct parent only: an editor on a panel inside a dialog does not count, so there
// Tab types a tab and Escape closes nothing.
bool CAdvancedEditCtrl::isInDialog() const { return qobject_cast<QDialog*>(parentWidget()) != nullptr; }

bool CAdvancedEditCtrl::event(QEvent* event) {
    // Tab reaches keyPressEvent instead of the focus chain, so that the
    // rules below decide.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void CAdvancedEditCtrl::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
        case Qt::Key_Tab:
            if (isInDialog() && !ctrl) {
                // Called on QWidget by name, because QPlainTextEdit's own version refuses to move
                // the focus while tabs are typed as text.
                QWidget::focusNextPrevChild(true);
                return event->accept();
            }
            // Reached outside dialogs, and inside them with Ctrl+Tab, which is the way to type a
            // tab there.
            insertPlainText(QStringLiteral("\t"));
            return event->accept();
        case Qt::Key_Backtab:
            if (isInDialog() && !ctrl) {
                QWidget::focusNextPrevChild(false);
                return event->accept();
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (ctrl) {
                // Ctrl+Enter clicks the sibling control numbered 1 if it is a button. The key is
                // used up even when there is none, so no line break is inserted.
                if (auto* ok = qobject_cast<QAbstractButton*>(getDlgItem(parentWidget(), 1))) ok->click();
                return event->accept();
            }
            break;
        case Qt::Key_Escape:
            if (textCursor().hasSelection()) {
                // The first Escape only drops the selection.
                QTextCursor cursor = textCursor();
                cursor.clearSelection();
                setTextCursor(cursor);
                return event->accept();
            }
            // With no selection left, Escape cancels the dialog, so leaving a text with a
            // selection takes two presses.
            if (isInDialog()) {
                if (auto* dialog = qobject_cast<QDialog*>(parentWidget())) dialog->reject();
                return event->accept();
            }
            break;
        case Qt::Key_Insert:
            if (shift) return (void)onCommand(ID_EDIT_PASTE), event->accept();
            break;
        case Qt::Key_Delete:
            if (shift) return (void)onCommand(ID_EDIT_CUT), event->accept();
            break;
        default:
            break;
    }
    // These shortcuts are handled here so that they take the same path as the menu. With Shift
    // held as well, the key goes to the base class.
    if (ctrl && !shift) {
        const std::pair<int, uint32_t> keys[] = {{Qt::Key_A, ID_EDIT_SELECT_ALL}, {Qt::Key_C, ID_EDIT_COPY},
                                                 {Qt::Key_V, ID_EDIT_PASTE},      {Qt::Key_X, ID_EDIT_CUT},
                                                 {Qt::Key_Z, ID_EDIT_UNDO},       {Qt::Key_Y, ID_EDIT_REDO}};
        for (auto [key, command] : keys)
            if (event->key() == key) {
                onCommand(command);
                return event->accept();
            }
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Returns whether the command is one of the editor's own, not whether it changed anything: undo
// with an empty history also returns true.
bool CAdvancedEditCtrl::onCommand(uint32_t id) {
    switch (id) {
        case ID_EDIT_COPY:
            copy();
            return true;
        case ID_EDIT_CUT:
            cut();
            return true;
        case ID_EDIT_PASTE:
            paste();
            return true;
        case ID_EDIT_SELECT_ALL:
            selectAll();
            return true;
        case ID_EDIT_UNDO:
            undo();
            return true;
        case ID_EDIT_REDO:
            redo();
            return true;
        default:
            return false;
    }
}

// Mirrors the ids of onCommand(); a command added to one belongs in the other. For foreign ids the
// state is left untouched and false is returned. Paste is enabled whatever the clipboard holds.
bool CAdvancedEditCtrl::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    switch (id) {
        case ID_EDIT_COPY:
        case ID_EDIT_CUT:
            state.enabled = textCursor().hasSelection();
            return true;
        case ID_EDIT_PASTE:
        case ID_EDIT_SELECT_ALL:
            state.enabled = true;
            return true;
        case ID_EDIT_UNDO:
            state.enabled = document()->isUndoAvailable();
            return true;
        case ID_EDIT_REDO:
            state.enabled = document()->isRedoAvailable();
            return true;
        default:
            return false;
    }
}

// False means that no editor has the focus or that it does not know the command, so the caller can
// handle it elsewhere.
bool CAdvancedEditCtrl::routeCommandToFocusedEditCtrl(uint32_t id) { return gFocused && gFocused->onCommand(id); }

void CAdvancedEditCtrl::focusInEvent(QFocusEvent* event) {
    gFocused = this;
    QPlainTextEdit::focusInEvent(event);
}

void CAdvancedEditCtrl::focusOutEvent(QFocusEvent* event) {
    // Cleared only if it still points here, so a late event can't wipe out another editor that has
    // already registered itself.
    if (gFocused == this) gFocused = nullptr;
    QPlainTextEdit::focusOutEvent(event);
}

void CAdvancedEditCtrl::contextMenuEvent(QContextMenuEvent* event) {
    // A negative number means no menu: the ignored event passes on to the parent widget.
    if (menuId_ < 0) return event->ignore();
    uint32_t chosen = showResourceContextMenu(menuId_, 0, false, event->globalPos(), this);
    if (chosen) onCommand(chosen);
    event->accept();
}
