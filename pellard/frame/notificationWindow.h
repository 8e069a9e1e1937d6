#pragma once
// NotificationWindow: the desktop balloon that shows one notification
// request. A small frameless window that stays on top without taking the
// focus, near an edge of the work area: a bold coloured title, the message,
// the icon (beside the text, or in the caption strip when the caption bar
// is on), a menu button when the request has a menu, and a close button.
// It closes itself after the display time, can be clicked, and is dragged
// by its caption strip. Only one exists at a time; it is the notification
// queue's current window from its construction until it is destroyed.
//
// The content has the two layouts of dialogs 620 (without icon) and 621
// (with icon); the labels carry their control ids as object names. The
// size and place rules are pure functions, tested without a display.

#include "pellard/shell/notificationRequest.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;
class QTimer;
class QToolButton;

// The balloon's size from its measured texts, and where it goes.
struct BalloonLayoutInput {
    int titleLeft = 5;   // the title label's left edge in the content
    QSize title;         // the title text's extent in the bold title font
    QSize message;       // the message text's optimal extent
    int captionWidth = 0;
    QRect workArea;
    int position = 3;    // NotificationBalloonPosition
};
struct BalloonLayout {
    QSize size;
    QPoint position;
    QRect titleRect, messageRect;
};
BalloonLayout computeBalloonLayout(const BalloonLayoutInput& input);
// The computed place moved so that a real frame larger than the computed
// size touches the same edge.
QPoint adjustBalloonPosition(QPoint computed, int position, QSize computedSize, QSize realSize);

// The balloon's settings: the seven options with their defaults, and the
// Debug switches it reads.
struct BalloonOptions {
    int position = 3;
    bool primaryMonitor = false;
    int displayTime = 30;
    bool captionBar = false;
    int transparency = 250;
    int animationType = 2;  // 0 none, 1 unfold, 2 slide, 3 fade
    int animationSpeed = 50;
    bool disableAllAnimation = false;
    int titleFontPercent = 110;  // Debug NotificationWindowTitleFontSize
    // From the global options and section Debug.
    static BalloonOptions fromOptions();
};

class NotificationWindow : public QWidget, public INotificationWindow {
public:
    static constexpr int kDialogWithoutIcon = 620, kDialogWithIcon = 621;
    static constexpr int kTitleLabel = 1482, kMessageLabel = 1113, kIconPlaceholder = 1348;

    // Takes the request and becomes the queue's current window.
    explicit NotificationWindow(std::unique_ptr<NotificationRequest> request, INotificationHost* host,
                                const BalloonOptions& options = BalloonOptions::fromOptions());
    ~NotificationWindow() override;

    // Lays the balloon out, places it and shows it.
    void show();
    // INotificationWindow: hides at once and goes with the event loop.
    void destroyWindow() override;

    NotificationRequest& request() const { return *request_; }
    int dialogId() const { return dialogId_; }
    // The auto-close time in milliseconds.
    int autoCloseMs() const { return autoCloseMs_; }
    // What show() chose: the animation kind (3 for the fade that stands in
    // for none) and its speed, and the opacity reached.
    int animationType() const { return animationType_; }
    int animationSpeed() const { return animationSpeed_; }
    const BalloonLayout& layout() const { return layout_; }
    // The available area of the balloon's screen, which holds it whole.
    QRect workArea() const;
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QToolButton* closeButton() const { return close_; }
    QToolButton* menuButton() const { return menuButton_; }
    bool isMenuOpen() const { return menuOpen_; }

    // The request's menu, fresh, with its default item; null without one.
    std::unique_ptr<QMenu> buildMenu() const;
    // A command of the balloon's menu: closes the balloon when the request
    // handled it.
    void runMenuCommand(int32_t command);
    // What the timer does at the end of the display time (ignored while
    // the menu is open, so the balloon does not close under it).
    void onAutoCloseTimer();
    // The close button: holds the queue back, then closes.
    void onCloseButton();
    // A left click on the body.
    void onBodyClicked();

    // The balloon's icon: the branding's, unless the request wants the
    // built-in one or the file does not load; else icon 128.
    static QIcon requestIcon(const NotificationRequest& request);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void showContextMenu(QPoint globalPos);
    void animateIn();
    bool channelGone() const;

    std::unique_ptr<NotificationRequest> request_;
    INotificationHost* host_;
    BalloonOptions options_;
    int dialogId_ = kDialogWithIcon;
    int autoCloseMs_ = 0;
    int animationType_ = 3;
    int animationSpeed_ = 1;
    BalloonLayout layout_;
    QWidget* caption_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* icon_ = nullptr;
    QToolButton* close_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QTimer* timer_ = nullptr;
    bool menuOpen_ = false;
    bool destroyed_ = false;
    QPoint dragStart_;
    bool dragging_ = false;
};
