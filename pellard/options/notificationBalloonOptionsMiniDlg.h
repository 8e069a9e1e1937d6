#pragma once
// CNotificationBalloonOptionsMiniDlg (622): the small panel of the general
// options page in which the user edits the seven balloon options: where
// balloons appear, on the primary monitor or not, how long they stay,
// with or without a caption bar, how transparent, and how they animate in.
// The owner constructs it with the values, pops it up below its menu
// button and on IDOK reads the values back.

#include "pellard/dialogs/miniDialog.h"

class CNotificationBalloonOptionsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kDialogId = 622;
    static constexpr int32_t kIdPosition = 1052, kIdPrimaryMonitor = 1670, kIdDisplayTime = 236,
                             kIdCaptionBar = 1671, kIdTransparency = 1666, kIdTransparencyLabel = 1669,
                             kIdAnimation = 1053, kIdSpeed = 1667, kIdSpeedLabel = 1668;

    struct Values {
        int position = 3;
        bool primaryMonitor = false;
        int displayTime = 30;
        bool captionBar = false;
        int transparency = 250;
        int animationType = 2;
        int animationSpeed = 50;
    };

    CNotificationBalloonOptionsMiniDlg(const Values& values, QWidget* parent);

    bool OnInitDialog() override;
    // The slide in is over: the enabling rules hold again.
    void OnPostInitDialog() override { applyEnabling(); }
    void OnOK() override;
    const Values& values() const { return values_; }

    // What the enabling rules look at; tests set their own.
    static void setDesktopCapabilities(int monitors, bool layeredWindows, int bitsPerPixel);

private:
    void applyEnabling();
    Values values_;
};
