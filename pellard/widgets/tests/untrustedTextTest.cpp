// Titles, names and messages from feeds, servers and files reach these
// widgets; whatever markup they carry is shown as it is written, and no
// picture it names is ever read.

#include "pellard/widgets/appCaptionBar.h"
#include "pellard/widgets/appListModel.h"
#include "pellard/widgets/appStatusBar.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/dialogs/dialogBuilder.h"
#include "pellard/dialogs/genericSelectionMiniDlg.h"
#include "pellard/widgets/guiMessagePump.h"
#include "testing/tempDir.h"
#include "uiLib/dialogTemplate.h"

#include "pellard/tests/guiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocument>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace uiLib;

// A single red pixel is enough. The limits leave room for small colour shifts from scaling or
// drawing. An image without pixels gives false, so a caller must be sure that something was drawn.
bool untrustedTextHasRed(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
        }
    return false;
}

// A red picture on disk and a title that names it.
struct MarkedTitle {
    // The picture really exists on disk. A widget that read the title as rich text could load it
    // and paint red, which is what gives a result of no red its meaning.
    MarkedTitle() {
        QImage marker(12, 12, QImage::Format_RGB32);
        marker.fill(Qt::red);
        marker.save(QString::fromStdString(folder.file("marker.png")));
        text =
            QStringLiteral("Tech <img src=\"%1\"> <b>news</b>").arg(QString::fromStdString(folder.file("marker.png")));
    }
    testing_support::TempDir folder;
    QString text;
};

// Qt reads the tip as rich text and shows exactly the original.
void expectLiteralTip(const QString& tip, const QString& text) {
    // A tag left as it is would be obeyed, so it must be escaped. The escaped text must in turn
    // look like rich text to Qt, or the user would see the escapes themselves. Rendering the tip
    // and reading it back as plain text has to return the original, tags included.
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(text.toStdString(), shown.toPlainText().toStdString());
}

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

TEST(UntrustedTextTest, LabelsShowMarkupAsWritten) {
    MarkedTitle title;
    const std::string text = title.text.toStdString();
    struct Case {
        const char* name;
        std::function<QLabel*(QWidget* host)> show;
    };
    // Each entry builds its widget inside the host, puts the title in and returns the label that
    // shows it. A null label ends the test at the assertion in the loop.
    const std::vector<Case> cases{
        {"caption bar",
         [&](QWidget* host) {
             auto* bar = new CAppCaptionBar(nullptr, host);
             bar->setText(text);
             EXPECT_EQ(text, bar->text());
             return bar->findChild<QLabel*>();
         }},
        {"status bar pane",
         [&](QWidget* host) {
             auto* bar = new CAppStatusBar(host);
             bar->setPaneTextAndIcon(0, text, false);
             bar->setPaneTextAndIcon(1, text, true);
             // The pane's label is found by its text, so a bar in which no label kept the title
             // unchanged yields null and fails.
             for (QLabel* label : bar->findChildren<QLabel*>())
                 if (label->text() == title.text) return label;
             // The cast gives both returns the type QLabel*, which the lambda needs for its
             // deduced return type.
             return static_cast<QLabel*>(nullptr);
         }},
        {"template label with a mnemonic",
         [&](QWidget* host) {
             DialogTemplate form{48990,
                                 DS_SETFONT,
                                 200,
                                 30,
                                 "",
                                 8,
                                 "MS Shell Dlg",
                                 {{"STATIC", 100, "&Title:", 7, 9, 40, 8, kChild},
                                  {"EDIT", 101, "", 50, 7, 140, 14, kChild | WS_TABSTOP}}};
             instantiateDialogTemplate(nullptr, nullptr, host, 0, 0, 0, &form, TemplateCreate, nullptr, nullptr);
             auto* label = qobject_cast<QLabel*>(getDlgItem(host, 100));
             // The static text comes right before the edit field in the template and must become
             // its buddy, so that the mnemonic leads to the field.
             EXPECT_EQ(getDlgItem(host, 101), label ? label->buddy() : nullptr);
             setWindowText(label, text);
             return label;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        host.resize(700, 60);
        QLabel* label = c.show(&host);
        ASSERT_NE(nullptr, label);
        // The size gives the whole title room, so a picture would not be missed because it was
        // clipped.
        label->setMinimumSize(600, 30);
        host.show();
        // Pending layout and paint events have to run before the label is grabbed below.
        QApplication::processEvents();
        EXPECT_EQ(Qt::PlainText, label->textFormat());
        EXPECT_EQ(title.text, label->text());
        // The text format covers the setting; this check covers what is painted.
        EXPECT_FALSE(untrustedTextHasRed(host.grab().toImage()));
    }
}

TEST(UntrustedTextTest, ToolTipsAndMessageBoxesShowMarkupAsWritten) {
    MarkedTitle title;
    // The list model's tips, and a plain one for an empty cell.
    AppListModel model;
    model.setColumns({QStringLiteral("Title"), QStringLiteral("Note")});
    // Inserting at -1 into the empty model gives row 0, which the checks below read.
    model.insertRow(-1, {title.text, QString()});
    expectLiteralTip(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), title.text);
    EXPECT_TRUE(model.data(model.index(0, 1), Qt::ToolTipRole).toString().isEmpty());
    EXPECT_EQ(title.text, model.data(model.index(0, 0), Qt::DisplayRole).toString());
    // Line breaks and the ampersand survive.
    expectLiteralTip(plainToolTip(QStringLiteral("AT&T\nline two")), QStringLiteral("AT&T\nline two"));

    // The selection mini dialog's tips.
    CGenericSelectionMiniDlg dialog("Show:", {{1, title.text.toStdString()}}, {}, nullptr);
    QString tip;
    // popupAt blocks while the dialog is open, so the callback has to be set up first. It must
    // also close the dialog, or popupAt would not return. If the list were empty, tip would stay
    // empty and fail the rich text check.
    gui_test::whenModal([&] {
        if (dialog.list() && dialog.list()->topLevelItemCount() > 0) tip = dialog.list()->topLevelItem(0)->toolTip(0);
        dialog.OnCancel();
    });
    dialog.popupAt(QPoint(0, 0));
    expectLiteralTip(tip, title.text);

    // The message sink's box.
    QtMessageSink sink;
    // Both start with values that fail the checks at the end, so a callback that finds no message
    // box cannot pass unnoticed.
    Qt::TextFormat format = Qt::AutoText;
    bool red = true;
    gui_test::whenModal([&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            red = untrustedTextHasRed(box->grab().toImage());
            // The click ends the box's modal loop and lets show return IDOK.
            box->button(QMessageBox::Ok)->click();
        }
    });
    MessageRequest request;
    request.text = title.text.toStdString();
    request.type = MB_OK | MB_ICONINFORMATION;
    EXPECT_EQ(IDOK, sink.show(request));
    EXPECT_EQ(Qt::PlainText, format);
    EXPECT_FALSE(red);
}

}  // namespace
