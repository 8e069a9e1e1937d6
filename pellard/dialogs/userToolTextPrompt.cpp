/*
 * Asks for text in a modal code editor over the main window and picks its corner from the mouse
 * position. The text comes back only when the prompt ends with OK.
 */
#include "pellard/dialogs/userToolTextPrompt.h"

#include "pellard/dialogs/dialogBuilder.h"
#include "pellard/dialogs/htmlEditCtrlMiniDlg.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"

#include <QCursor>
#include <QWidget>

QPoint userToolTextPromptPosition(const QPoint& mouse, const QSize& box, const QRect& mainClient) {
    // The whole box must fit, not just its corner: in a 1000 by 600 client area, a 700 wide box at
    // x 400 falls back to (50, 20).
    if (mainClient.contains(QRect(mouse, box))) return mouse;
    return mainClient.topLeft() + QPoint(50, 20);
}

bool promptForUserToolText(QWidget* mainWindow, const std::string& caption, std::string& text) {
    static MiniDialogSize savedSize{400, 150};
    const int editorOption = uiLib::getDebugInt("UserToolEnterSelTextMiniDlgScrollWidth", 1000);
    CHtmlEditCtrlMiniDlg prompt(caption, editorOption, std::string(), mainWindow, &savedSize, 0x2F061, 460);
    QPoint at(50, 20);
    if (mainWindow) {
        const uiLib::DialogBaseUnits units = uiLib::dialogBaseUnits(mainWindow->font());
        const QSize box(uiLib::dluToPixelsX(units, 400), uiLib::dluToPixelsY(units, 150));
        at = userToolTextPromptPosition(mainWindow->mapFromGlobal(QCursor::pos()), box, mainWindow->rect());
    }
    if (prompt.popupAt(at) != uiLib::IDOK) return false;
    text = prompt.text;
    return true;
}
