/*
 * Registers the layout of a small window with one message label, then builds and shows that window
 * on request. The constructor leaves it unbuilt; create() sets the frame, creates it from the
 * template and centres it, and OnInitDialog() fills the label.
 */
#include "pellard/app/shuttingDownDlg.h"

#include "uiLib/istring.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace {

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CShuttingDownDlg::kTemplateId,
    uiLib::DS_SETFONT | uiLib::WS_BORDER,
    237,
    32,
    "",
    10,
    "MS Shell Dlg",
    {
        {"STATIC", CShuttingDownDlg::kIdMessage, "*** MESSAGE ***", 7, 7, 223, 18, uiLib::WS_CHILD | uiLib::WS_VISIBLE},
    }}};

}  // namespace

CShuttingDownDlg::CShuttingDownDlg() : CAppDialog() {}

bool CShuttingDownDlg::create() {
    // Set before the window is built, because changing the flags of a visible Qt widget hides it.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    if (!Create(kTemplateId, nullptr)) return false;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    // Gives the window a chance to paint now, before the caller goes on to work that may hold up
    // the event loop.
    QApplication::processEvents();
    return true;
}

bool CShuttingDownDlg::OnInitDialog() {
    if (!CAppDialog::OnInitDialog()) return false;
    if (auto* label = qobject_cast<QLabel*>(GetDlgItem(kIdMessage))) {
        label->setText(QString::fromStdString(uiLib::internal::istring(20377)));
        label->setAlignment(Qt::AlignCenter);
    }
    return true;
}
