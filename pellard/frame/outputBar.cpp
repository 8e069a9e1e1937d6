/*
 * Shows activity and error lines in two tabs of a docking bar and writes them to one log file per
 * kind. Callers pass a time with a text, or a finished line; both ways lead to one append routine,
 * which adds to the pane, removes the oldest lines over the limit, scrolls to the end and then
 * writes the file. Fonts, colours and limits come from the global display options. A pointer
 * shared by the process gives access to the current bar.
 */
#include "pellard/frame/outputBar.h"

#include "options/globalOptions.h"
#include "pellard/widgets/appRichEditCtrl.h"
#include "pellard/widgets/programPictures.h"
#include "tools/dateTime.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>

namespace {

COutputBar* gInstance = nullptr;

// The arrow that stands for a line break in one-line texts; a font
// without it shows boxes, so it is shown as a blank in the shipped font.
constexpr const char* kReturnArrow = "\xE2\x86\xB5";
// Both flags are settled by the first line that reaches a pane and then hold for both panes until
// the process ends.
bool gArrowCheckDone = false;
bool gReplaceArrows = false;

// Red is in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. The top byte is
// ignored.
QColor fromColorRef(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

void applyFont(CAppRichEditCtrl* pane, const std::string& name, int32_t size, int32_t background) {
    QFont font(QString::fromStdString(name));
    // QFont needs a point size above zero, so 0 or a negative option value becomes 8.
    font.setPointSize(size > 0 ? size : 8);
    // If the named font is missing, the hint steers Qt towards a typewriter-like substitute.
    font.setStyleHint(QFont::TypeWriter);
    pane->setFont(font);
    pane->document()->setDefaultFont(font);
    QPalette palette = pane->palette();
    palette.setColor(QPalette::Base, fromColorRef(background));
    pane->setPalette(palette);
}

}  // namespace

COutputBar::COutputBar(const std::string& activityLogPath, const std::string& errorLogPath, QWidget* parent)
    : CAppDockingControlBar(QStringLiteral("Logs"), parent) {
    gInstance = this;
    setObjectName(QString::number(kBarId));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("1"));
    tabs_->setTabPosition(QTabWidget::South);
    tabs_->setDocumentMode(true);
    activity_ = new CAppRichEditCtrl(tabs_);
    activity_->setObjectName(QString::number(kActivityPaneId));
    errors_ = new CAppRichEditCtrl(tabs_);
    errors_->setObjectName(QString::number(kErrorsPaneId));
    for (CAppRichEditCtrl* pane : {activity_, errors_}) {
        pane->setReadOnly(true);
        // Every line added and every line trimmed would stay in the
        // document's undo history for the program's life (1,000 channels
        // add some 1,000 lines a round); a log has nothing to undo.
        pane->setUndoRedoEnabled(false);
        pane->setLineWrapMode(QTextEdit::NoWrap);
        pane->setAcceptRichText(false);
        // The panes have no context menu.
        pane->setContextMenuPolicy(Qt::NoContextMenu);
        // Mouse events of a text edit arrive at its viewport, not at the pane itself, so the
        // filter must sit there to catch right clicks.
        pane->viewport()->installEventFilter(this);
    }
    tabs_->addTab(activity_, ProgramPictures::icon("view-list-text|text-x-generic"), QStringLiteral("Activity"));
    tabs_->addTab(errors_, ProgramPictures::icon("dialog-error|emblem-important"), QStringLiteral("Errors"));
    setWidget(tabs_);
    applyFonts();
    // The start-up has emptied this run's logs, and may still add a line
    // of its own to them: the bar appends.
    if (!activityLogPath.empty()) activityFile_.open(activityLogPath, std::ios::out | std::ios::app);
    if (!errorLogPath.empty()) errorFile_.open(errorLogPath, std::ios::out | std::ios::app);
}

COutputBar::~COutputBar() {
    // Clears the pointer only if it is still this bar's, so that destroying an older bar doesn't
    // unregister a newer one.
    if (gInstance == this) gInstance = nullptr;
}

COutputBar* COutputBar::instance() { return gInstance; }

void COutputBar::applyFonts() {
    options::GlobalOptions::DisplayOptions& display = options::GlobalOptions::instance().display();
    applyFont(activity_, display.getActivityLogFontName(), display.getActivityLogFontSize(),
              display.getActivityLogBgdCol());
    applyFont(errors_, display.getErrorLogFontName(), display.getErrorLogFontSize(), display.getErrorLogBgdCol());
}

// Any key other than "MaxActivityLogMsgs" gives the error log's limit. The options are read on
// each call, so a changed limit takes effect with the next line.
int32_t COutputBar::maxLines(const char* key) {
    options::GlobalOptions::DisplayOptions& display = options::GlobalOptions::instance().display();
    return std::string(key) == "MaxActivityLogMsgs" ? display.getMaxActivityLogMsgs() : display.getMaxErrorLogMsgs();
}

// A stamp in the form "ddMMMyy HH:mm:ss" has 7 + 1 + 8 = 16 characters. The same number of blanks
// for a zero time or an empty result keeps the texts of all lines in one column.
std::string COutputBar::timeStamp(int64_t time) {
    if (time == 0) return std::string(16, ' ');
    std::string stamp = tools::formatShortDate(time);
    return stamp.empty() ? std::string(16, ' ') : stamp;
}

void COutputBar::addActivityLogMsg(int64_t time, const std::string& text) {
    addActivityLine(timeStamp(time) + ' ' + text);
}

void COutputBar::addErrorLogMsg(int64_t time, const std::string& text) { addErrorLine(timeStamp(time) + ' ' + text); }

void COutputBar::addActivityLine(const std::string& line) {
    // The setting silences the pane only: a null pane makes appendLine() go straight to the file.
    const bool toPane = !uiLib::getDebugBool("DisableActivityLogGuiUpdates", false);
    appendLine(toPane ? activity_ : nullptr, activityFile_, line, maxLines("MaxActivityLogMsgs"));
}

void COutputBar::addErrorLine(const std::string& line) {
    const bool toPane = !uiLib::getDebugBool("DisableErrorLogGuiUpdates", false);
    appendLine(toPane ? errors_ : nullptr, errorFile_, line, maxLines("MaxErrorLogMsgs"));
}

void COutputBar::appendLine(CAppRichEditCtrl* pane, std::ofstream& file, const std::string& line, int32_t maximum) {
    if (pane) {
        if (!gArrowCheckDone) {
            gArrowCheckDone = true;
            const std::string font = options::GlobalOptions::instance().display().getActivityLogFontName();
            gReplaceArrows = QString::fromStdString(font).compare(QStringLiteral("Courier New"), Qt::CaseInsensitive) == 0 &&
                             tools::newlineMarker() == kReturnArrow;
        }
        QString text = QString::fromStdString(line);
        // Only the pane's copy is altered; the file receives the line with its arrows.
        if (gReplaceArrows) text.replace(QChar(0x21B5), QChar(' '));
        QTextCursor cursor(pane->document());
        cursor.movePosition(QTextCursor::End);
        // The document's first block is there from the start: the first
        // line takes it, later ones open a block of their own.
        if (!pane->document()->isEmpty()) cursor.insertBlock();
        // Line breaks inside the text open further blocks, and each of these counts as a line when
        // trimming.
        cursor.insertText(text);
        // Trimming comes before scrolling, because removing lines changes the scroll bar's
        // maximum. The pane jumps to the end on every line, even if the user has scrolled up.
        trimLines(pane, maximum);
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    }
    if (file.is_open()) {
        file << line << '\n';
        file.flush();
    }
}

// Removes lines from the top until the maximum is left; a negative maximum means no limit. With
// 1003 lines and a maximum of 1000, block 3 (counted from 0) is the first to stay, and the
// selection from the start to its position takes out blocks 0 to 2.
void COutputBar::trimLines(CAppRichEditCtrl* pane, int32_t maximum) {
    if (maximum < 0) return;
    QTextDocument* document = pane->document();
    // Qt gives even an empty document one block, which must not count as a line.
    const int lines = document->isEmpty() ? 0 : document->blockCount();
    if (lines <= maximum) return;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    // Zero needs its own branch: the block number would equal the line count, no such block
    // exists, and nothing would be selected.
    if (maximum == 0) {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    } else {
        const QTextBlock keep = document->findBlockByNumber(lines - maximum);
        cursor.setPosition(keep.position(), QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

// Applies the current limit at once, without waiting for another line to arrive.
void COutputBar::trimActivityLog() { trimLines(activity_, maxLines("MaxActivityLogMsgs")); }
void COutputBar::trimErrorLog() { trimLines(errors_, maxLines("MaxErrorLogMsgs")); }
void COutputBar::showActivityTab() { tabs_->setCurrentWidget(activity_); }
void COutputBar::showErrorsTab() { tabs_->setCurrentWidget(errors_); }

// An empty pane gives an empty list, not a list with one empty string for the block that Qt keeps.
std::vector<std::string> COutputBar::paneLines(const CAppRichEditCtrl* pane) {
    std::vector<std::string> out;
    if (!pane || pane->document()->isEmpty()) return out;
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
        out.push_back(block.text().toStdString());
    return out;
}

bool COutputBar::onCommand(uint32_t id) {
    // The cast is unchecked and relies on both tabs holding a CAppRichEditCtrl; a tab with another
    // kind of widget would break it.
    auto* pane = static_cast<CAppRichEditCtrl*>(tabs_->currentWidget());
    if (id == kCmdCopy) {
        pane->copy();
        return true;
    }
    // Empties the pane only; the lines already written to the log file stay there.
    if (id == kCmdClear) {
        pane->clear();
        return true;
    }
    return false;
}

// Returning true swallows the click before the pane sees it. The type tests come before the casts,
// since the event is a QMouseEvent only for mouse types and the watched object need not be a
// widget.
bool COutputBar::eventFilter(QObject* watched, QEvent* event) {
    // A right click does nothing in the panes. The filter sees the whole
    // program's events: only the bar's own widgets are meant.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && watched->isWidgetType() &&
        (watched == this || isAncestorOf(static_cast<QWidget*>(watched))))
        return true;
    return CAppDockingControlBar::eventFilter(watched, event);
}

void COutputBar::keyPressEvent(QKeyEvent* event) {
    // Gets the key first; when it reports the key as handled, the base class must not act on it
    // again.
    if (handleShiftEscape(event, this)) return;
    CAppDockingControlBar::keyPressEvent(event);
}
