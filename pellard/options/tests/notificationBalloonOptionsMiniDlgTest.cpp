/*
 * Drives the notification balloon options panel through its real controls and checks what it
 * shows, what it gives back and which display times it refuses. Each test passes starting values
 * and a callback to a shared run helper, which opens the panel modally, lets the callback act as
 * the user, presses OK and returns an outcome. The panel is gone by the time the helper returns,
 * so whatever a test wants to know about live controls must be copied out inside the callback.
 */
#include "pellard/options/notificationBalloonOptionsMiniDlg.h"
#include "optionsSheetTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

using NotificationBalloonOptionsMiniDlgDlg = CNotificationBalloonOptionsMiniDlg;

// Holds copies that outlive the panel, which is a local of the run helper. The result is the
// panel's end code, IDOK or IDCANCEL in these tests.
struct NotificationBalloonOptionsMiniDlgOutcome {
    std::vector<std::string> messages;
    int result = 0;
    NotificationBalloonOptionsMiniDlgDlg::Values values;
};

// Runs the panel: act does what the user does, then OK; a panel that
// stays open is cancelled.
NotificationBalloonOptionsMiniDlgOutcome notificationBalloonOptionsMiniDlgRun(
    const NotificationBalloonOptionsMiniDlgDlg::Values& in,
    const std::function<void(NotificationBalloonOptionsMiniDlgDlg&)>& act) {
    // A new sink for each run, in place before the panel exists, so the messages belong to this
    // run alone.
    gui_test::RecordingSink sink;
    NotificationBalloonOptionsMiniDlgDlg dialog(in, nullptr);
    NotificationBalloonOptionsMiniDlgOutcome out;
    // Must be set up before popupAt, which does not return until the panel has ended; the body
    // runs while the panel is modal.
    gui_test::whenModal([&] {
        // The controls come alive once the panel stands in its place.
        for (int i = 0; i < 2000 && dialog.isSliding(); ++i) dialog.slideTick();
        // Handles events still queued from the slide before act touches the controls.
        QCoreApplication::processEvents();
        act(dialog);
        dialog.OnOK();
        // Without this a refused OK would leave the panel open and popupAt would never return. It
        // also turns the result into IDCANCEL.
        if (dialog.isVisible()) dialog.OnCancel();
    });
    out.result = dialog.popupAt(QPoint(10, 10));
    out.messages = sink.texts;
    out.values = dialog.values();
    return out;
}

// The cast gives null when the control is not a W, and the callers use the pointer unchecked, so
// the id and the widget class must match.
template <class W>
W* notificationBalloonOptionsMiniDlgControl(NotificationBalloonOptionsMiniDlgDlg& d, int id) {
    return qobject_cast<W*>(d.GetDlgItem(id));
}

}  // namespace

TEST(NotificationBalloonOptionsMiniDlgTest, ShowsTheValuesAndReadsThemBack) {
    // Set on the class and not on one panel, so it has to come before the run builds its dialog,
    // and it stays in force for later panels until set again.
    NotificationBalloonOptionsMiniDlgDlg::setDesktopCapabilities(1, true, 32);
    NotificationBalloonOptionsMiniDlgDlg::Values in;
    in.position = 6;
    in.displayTime = 12;
    in.transparency = 200;
    in.animationType = 1;
    in.animationSpeed = 150;
    // Each flag starts as the opposite of what is expected below, so a callback that never ran
    // fails the test.
    bool primaryEnabled = true, speedEnabled = false, speedAfterNone = true;
    std::string animationText, positionText;
    int transparencySlider = 0, speedSlider = 0;
    const NotificationBalloonOptionsMiniDlgOutcome out =
        notificationBalloonOptionsMiniDlgRun(in, [&](NotificationBalloonOptionsMiniDlgDlg& d) {
            positionText = notificationBalloonOptionsMiniDlgControl<QComboBox>(
                               d, NotificationBalloonOptionsMiniDlgDlg::kIdPosition)
                               ->currentText()
                               .toStdString();
            animationText = notificationBalloonOptionsMiniDlgControl<QComboBox>(
                                d, NotificationBalloonOptionsMiniDlgDlg::kIdAnimation)
                                ->currentText()
                                .toStdString();
            transparencySlider = notificationBalloonOptionsMiniDlgControl<QSlider>(
                                     d, NotificationBalloonOptionsMiniDlgDlg::kIdTransparency)
                                     ->value();
            speedSlider =
                notificationBalloonOptionsMiniDlgControl<QSlider>(d, NotificationBalloonOptionsMiniDlgDlg::kIdSpeed)
                    ->value();
            primaryEnabled = d.GetDlgItem(NotificationBalloonOptionsMiniDlgDlg::kIdPrimaryMonitor)->isEnabled();
            speedEnabled = d.GetDlgItem(NotificationBalloonOptionsMiniDlgDlg::kIdSpeed)->isEnabled();
            options_sheet_test::screenshot(&d, "notificationBalloonOptions");
            // "None" switches the speed off; then the user picks "Fade".
            auto* animation = notificationBalloonOptionsMiniDlgControl<QComboBox>(
                d, NotificationBalloonOptionsMiniDlgDlg::kIdAnimation);
            // Entries are picked by the value they carry, not by their row, so the order of the
            // list does not matter here.
            animation->setCurrentIndex(animation->findData(0));
            speedAfterNone = d.GetDlgItem(NotificationBalloonOptionsMiniDlgDlg::kIdSpeed)->isEnabled();
            animation->setCurrentIndex(animation->findData(3));
            notificationBalloonOptionsMiniDlgControl<QComboBox>(d, NotificationBalloonOptionsMiniDlgDlg::kIdPosition)
                ->setCurrentIndex(1);
            notificationBalloonOptionsMiniDlgControl<QCheckBox>(d, NotificationBalloonOptionsMiniDlgDlg::kIdCaptionBar)
                ->setChecked(true);
            // 300 is the highest time accepted; the next test has 301 refused.
            notificationBalloonOptionsMiniDlgControl<QLineEdit>(d, NotificationBalloonOptionsMiniDlgDlg::kIdDisplayTime)
                ->setText("300");
            notificationBalloonOptionsMiniDlgControl<QSlider>(d, NotificationBalloonOptionsMiniDlgDlg::kIdTransparency)
                ->setValue(255);  // right end: most transparent
            notificationBalloonOptionsMiniDlgControl<QSlider>(d, NotificationBalloonOptionsMiniDlgDlg::kIdSpeed)
                ->setValue(200);  // right end: fastest
        });
    EXPECT_EQ(positionText, "Bottom center");
    EXPECT_EQ(animationText, "Unfold");
    // Both sliders run opposite to the stored value. Transparency and slider add up to 383: 200
    // shows as 183, and 255 reads back as 128. Speed and slider add up to 201: 150 shows as 51,
    // and 200 reads back as 1.
    EXPECT_EQ(transparencySlider, 183);
    EXPECT_EQ(speedSlider, 51);
    EXPECT_FALSE(primaryEnabled);  // one monitor
    EXPECT_TRUE(speedEnabled);
    EXPECT_FALSE(speedAfterNone);
    ASSERT_EQ(out.result, uiLib::IDOK);
    EXPECT_TRUE(out.messages.empty());
    EXPECT_EQ(out.values.position, 1);
    EXPECT_TRUE(out.values.captionBar);
    EXPECT_EQ(out.values.displayTime, 300);
    EXPECT_EQ(out.values.transparency, 128);
    EXPECT_EQ(out.values.animationType, 3);
    EXPECT_EQ(out.values.animationSpeed, 1);
    NotificationBalloonOptionsMiniDlgDlg::setDesktopCapabilities(-1, true, 32);
}

// A number outside the range gets the message that names the limits; text that is no number, the
// empty field included, gets the shorter one.
TEST(NotificationBalloonOptionsMiniDlgTest, TheDisplayTimeMustBeOneTo300Seconds) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"0", "Please enter a valid notification balloon display time (1-300 seconds)."},
        {"301", "Please enter a valid notification balloon display time (1-300 seconds)."},
        {"abc", "Please enter a valid notification balloon display time."},
        {"", "Please enter a valid notification balloon display time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool stayedOpen = false;
        const NotificationBalloonOptionsMiniDlgOutcome out =
            notificationBalloonOptionsMiniDlgRun({}, [&](NotificationBalloonOptionsMiniDlgDlg& d) {
                notificationBalloonOptionsMiniDlgControl<QLineEdit>(
                    d, NotificationBalloonOptionsMiniDlgDlg::kIdDisplayTime)
                    ->setText(c.text);
                // OK is pressed here, ahead of the helper's own, to see the panel refuse it while
                // it is still open. The helper then presses OK again on the same bad text, so more
                // than one message may be recorded and just the first is compared.
                d.OnOK();
                stayedOpen = d.isVisible();
            });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(out.result, uiLib::IDCANCEL);
        ASSERT_FALSE(out.messages.empty());
        EXPECT_EQ(out.messages.front(), c.message);
    }
}
