/*
 * Shows one notification request as a desktop balloon: measures its texts, sizes and places the
 * window, animates it in, and turns the timer, buttons, menu and mouse into acting on the request
 * or closing. The geometry comes from two pure functions; show() settles animation and display
 * time, builds the content, and only then starts the animation and the auto-close timer. The
 * constructor registers the window with the notification queue. Timer, close button and clicks all
 * close through destroyWindow(), which deregisters at once but leaves the deletion to the event
 * loop, so the handler that called it can still finish.
 */
#include "pellard/frame/notificationWindow.h"

#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// The lowest byte is red, as in 0x00BBGGRR: 0x000080FF gives red 255, green 128, blue 0.
QColor colourOf(int32_t value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

// Dialog units of the content dialogs in pixels of the dialog font.
struct Dlu {
    // Pixels per four horizontal and per eight vertical units: the font's average character width
    // and its height. Both are at least 1, so no rectangle collapses on a font without metrics.
    int x, y;
    explicit Dlu(const QFont& font) {
        const QFontMetrics m(font);
        x = std::max(1, m.averageCharWidth());
        y = std::max(1, m.height());
    }
    // Multiplies before dividing to lose less to integer rounding. With x = 6 and y = 16, rect(34,
    // 5, 113, 12) becomes left 51, top 10, width 169, height 24.
    QRect rect(int left, int top, int width, int height) const {
        return QRect(left * x / 4, top * y / 8, width * x / 4, height * y / 8);
    }
};

// Height in pixels of the strip above the content. Layout, painting and the mouse handlers all
// split the window at this value, and the strip's buttons are 2 pixels smaller.
constexpr int kStripHeight = 16;

std::string appName() { return uiLib::internal::istring(20003); }

}  // namespace

// Sizes the content alone, without the caption strip, which the caller adds afterwards. Example:
// titleLeft 5, title 100x16, message 200x32, a short caption and a 1920x1040 work area at (0, 0)
// give 210x63, and position 3 puts it at (1710, 977).
BalloonLayout computeBalloonLayout(const BalloonLayoutInput& in) {
    BalloonLayout out;
    int width = in.titleLeft + std::max(in.title.width(), in.message.width()) + 5;
    width = std::max(width, in.captionWidth);
    // The 15 is three gaps of 5: above the title, between title and message, and below the
    // message. It must agree with the rectangles below, where the message starts at title height +
    // 10.
    int height = in.message.height() + in.title.height() + 15;
    const QRect work = in.workArea;
    if (width < 150)
        width = 150;
    else
        width = std::min(width, work.width() / 2);
    if (height < 50)
        height = 50;
    else
        height = std::min(height, work.height());
    out.size = QSize(width, height);
    out.titleRect = QRect(in.titleLeft, 5, width - in.titleLeft - 5, in.title.height());
    out.messageRect = QRect(in.titleLeft, in.title.height() + 10, width - in.titleLeft - 5, in.message.height());
    // Edges as the work area's: right and bottom one past the last pixel.
    const int L = work.left(), T = work.top(), R = work.left() + work.width(), B = work.top() + work.height();
    const int W = width, H = height;
    // 0 to 3 are the corners (top left, top right, bottom left, bottom right); 4 to 7 are the
    // middles of the top, right, bottom and left edges. Any other value falls to the bottom right,
    // like 3.
    switch (in.position) {
        case 0: out.position = QPoint(L, T); break;
        case 1: out.position = QPoint(R - W, T); break;
        case 2: out.position = QPoint(L, B - H); break;
        case 4: out.position = QPoint(L + (R - L) / 2 - W / 2, T); break;
        case 5: out.position = QPoint(R - W, T + (B - T) / 2 - H / 2); break;
        case 6: out.position = QPoint(L + (R - L) / 2 - W / 2, B - H); break;
        case 7: out.position = QPoint(L, T + (B - T) / 2 - H / 2); break;
        default: out.position = QPoint(R - W, B - H); break;
    }
    return out;
}

// Only balloons at the right or bottom edge have to move; those at the left or top keep their
// edge, and centred axes are left as computed. Example: 63 computed and 79 real at position 3
// moves y from 977 to 961, so the bottom stays at 1040. Out-of-range positions count as bottom
// right, which must match computeBalloonLayout().
QPoint adjustBalloonPosition(QPoint p, int position, QSize computed, QSize real) {
    if (position == 1 || position == 3 || position == 5 || position < 0 || position > 7)
        p.rx() += computed.width() - real.width();
    if (position == 2 || position == 3 || position == 6 || position < 0 || position > 7)
        p.ry() += computed.height() - real.height();
    return p;
}

// A snapshot: the window keeps its own copy, so options changed later affect the next balloon and
// not the open one. Values are taken unchecked here; show(), animateIn() and the layout functions
// handle those out of range.
BalloonOptions BalloonOptions::fromOptions() {
    auto& basic = options::GlobalOptions::instance().basic();
    BalloonOptions o;
    o.position = basic.getNotificationBalloonPosition();
    o.primaryMonitor = basic.getShowNotificationBalloonsOnPrimaryMonitor();
    o.displayTime = basic.getNotificationBalloonDisplayTime();
    o.captionBar = basic.getShowNotificationBalloonCaptionBar();
    o.transparency = basic.getNotificationBalloonTransparency();
    o.animationType = basic.getNotificationBalloonAnimationType();
    o.animationSpeed = basic.getNotificationBalloonAnimationSpeed();
    o.disableAllAnimation = basic.getDisableAllAnimation();
    o.titleFontPercent = uiLib::getDebugInt("NotificationWindowTitleFontSize", 110);
    return o;
}

// Registers before anything is shown, so the queue already counts this balloon as current while it
// is being built. The host is not owned and may be null; the handlers check for that.
NotificationWindow::NotificationWindow(std::unique_ptr<NotificationRequest> request, INotificationHost* host,
                                       const BalloonOptions& options)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      request_(std::move(request)),
      host_(host),
      options_(options) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("notificationWindow"));
    NotificationQueue::instance().setCurrentWindow(this);
}

// Covers a window deleted without destroyWindow(). The comparison matters because deletion is
// deferred: a newer balloon may have registered by now and must not be cleared.
NotificationWindow::~NotificationWindow() {
    NotificationQueue& queue = NotificationQueue::instance();
    if (queue.currentWindow() == this) queue.setCurrentWindow(nullptr);
}

// May be called repeatedly; only the first call acts. Deregistering here rather than in the
// destructor frees the queue without waiting for the deletion. The timer is null when show() never
// ran.
void NotificationWindow::destroyWindow() {
    if (destroyed_) return;
    destroyed_ = true;
    NotificationQueue& queue = NotificationQueue::instance();
    if (queue.currentWindow() == this) queue.setCurrentWindow(nullptr);
    if (timer_) timer_->stop();
    hide();
    // Maybe called from one of the window's own handlers.
    deleteLater();
}

QIcon NotificationWindow::requestIcon(const NotificationRequest& request) {
    const std::string file = options::AppBrandingConfig::instance().notificationBalloonIconFile.str();
    if (!file.empty() && !request.useBuiltInIcon()) {
        QIcon icon(QString::fromStdString(file));
        // Either test is enough, since an icon that lists no sizes may still yield a pixmap. If
        // both fail, the built-in icon is used.
        if (!icon.availableSizes().isEmpty() || !icon.pixmap(16, 16).isNull()) return icon;
    }
    return ProgramPictures::resourceIcon(128);
}

// Falls back to the primary screen when no visible main window is found, and to a fixed rectangle
// when there is no screen at all.
QRect NotificationWindow::workArea() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!options_.primaryMonitor) {
        // The monitor of the main window, when there is one.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("dlg_128") && top->isVisible() && top->screen()) {
                screen = top->screen();
                break;
            }
    }
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

// Returns null both for a request without a menu (id below 1) and for an id that fills in no
// actions, so callers need only one check. The default is set after filling because it has to find
// its action in the menu.
std::unique_ptr<QMenu> NotificationWindow::buildMenu() const {
    if (request_->getMenuId() < 1) return nullptr;
    auto menu = std::make_unique<QMenu>();
    fillNotificationMenu(*menu, request_->getMenuId());
    if (menu->actions().isEmpty()) return nullptr;
    request_->setDefaultMenuItem(*menu);
    return menu;
}

void NotificationWindow::build() {
    // Step 7: which content; with the caption bar the icon sits in the
    // caption, without it beside the text.
    dialogId_ = request_->forceIconLayout() ? kDialogWithIcon
                                            : (options_.captionBar ? kDialogWithoutIcon : kDialogWithIcon);
    const QFont dialogFont = QApplication::font();
    const Dlu dlu(dialogFont);

    caption_ = new QWidget(this);
    caption_->setObjectName(QStringLiteral("caption"));
    auto* strip = new QHBoxLayout(caption_);
    strip->setContentsMargins(4, 1, 2, 1);
    strip->setSpacing(2);
    // The option adds only the icon and name. The strip itself is always there, because it carries
    // the buttons and is the drag handle.
    if (options_.captionBar) {
        auto* small = new QLabel(caption_);
        const int s = style()->pixelMetric(QStyle::PM_SmallIconSize);
        if (dialogId_ == kDialogWithoutIcon) small->setPixmap(requestIcon(*request_).pixmap(s, s));
        auto* name = new QLabel(QString::fromStdString(appName()), caption_);
        name->setObjectName(QStringLiteral("captionText"));
        strip->addWidget(small);
        strip->addWidget(name);
    }
    strip->addStretch(1);
    if (request_->getMenuId() >= 1) {
        menuButton_ = new QToolButton(caption_);
        menuButton_->setObjectName(QStringLiteral("menuButton"));
        menuButton_->setText(QStringLiteral("\u25BE"));
        menuButton_->setAutoRaise(true);
        menuButton_->setFixedSize(kStripHeight - 2, kStripHeight - 2);
        connect(menuButton_, &QToolButton::clicked, this,
                [this] { showContextMenu(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
        strip->addWidget(menuButton_);
    }
    if (request_->hasCloseButton()) {
        close_ = new QToolButton(caption_);
        close_->setObjectName(QStringLiteral("closeButton"));
        close_->setText(QStringLiteral("\u00D7"));
        close_->setAutoRaise(true);
        close_->setFixedSize(kStripHeight - 2, kStripHeight - 2);
        connect(close_, &QToolButton::clicked, this, [this] { onCloseButton(); });
        strip->addWidget(close_);
    }

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("dlg_%1").arg(dialogId_));
    const bool withIcon = dialogId_ == kDialogWithIcon;
    // Starting geometry from the dialog layout. Only the title's left edge and the message's width
    // survive into the measuring below; the computed layout replaces the rest.
    const QRect titleRect = withIcon ? dlu.rect(34, 5, 113, 12) : dlu.rect(5, 5, 104, 12);
    const QRect messageRect = withIcon ? dlu.rect(34, 20, 113, 23) : dlu.rect(5, 19, 104, 23);
    title_ = new QLabel(content_);
    title_->setObjectName(QString::number(kTitleLabel));
    message_ = new QLabel(content_);
    message_->setObjectName(QString::number(kMessageLabel));
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title_->setGeometry(titleRect);
    message_->setGeometry(messageRect);
    if (withIcon) {
        icon_ = new QLabel(content_);
        icon_->setObjectName(QString::number(kIconPlaceholder));
        const QRect iconRect = dlu.rect(5, 5, 20, 20);
        icon_->setGeometry(iconRect);
        icon_->setPixmap(requestIcon(*request_).pixmap(iconRect.size()));
    }
    // A channel's name and an item's title are the user's and the feed's:
    // shown as they are, never read as markup (an <img> would be loaded).
    title_->setTextFormat(Qt::PlainText);
    message_->setTextFormat(Qt::PlainText);
    title_->setText(QString::fromStdString(request_->title()));
    message_->setText(QString::fromStdString(request_->text()));
    setWindowTitle(QString::fromStdString(appName()));

    QFont titleFont = dialogFont;
    // 110 percent of a 9 point font gives 9.9 points, bold. Zero or less leaves the title in the
    // plain dialog font.
    if (options_.titleFontPercent > 0) {
        titleFont.setBold(true);
        titleFont.setItalic(false);
        titleFont.setPointSizeF(dialogFont.pointSizeF() * options_.titleFontPercent / 100.0);
    }
    title_->setFont(titleFont);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, colourOf(request_->effectiveTitleColour()));
    title_->setPalette(palette);

    // Measures: the title on one line, the message at its best width. The
    // heights are the labels' own at the widths they get, so that no line
    // of a wrapped text falls below the balloon; a title wider than the
    // widest balloon wraps as well instead of running past its edge.
    const QRect work = workArea();
    BalloonLayoutInput in;
    in.titleLeft = titleRect.left();
    // The label measures with its own font, so this has to come before heightForWidth().
    message_->setFont(dialogFont);
    const QFontMetrics mm(dialogFont);
    const int natural = mm.size(0, message_->text()).width();
    // The widest text that still fits a balloon half the work area wide, so the layout's cap does
    // not cut it. For a 1920 wide area and titleLeft 51 that is 960 - 51 - 5 = 904; with a dialog
    // width of 169, a natural width of 40 wraps at 169, 300 at 300 and 2000 at 904.
    const int widest = std::max(messageRect.width(), work.width() / 2 - in.titleLeft - 5);
    const int wrapAt = std::max(messageRect.width(), std::min(natural, widest));
    in.message = QSize(wrapAt, message_->heightForWidth(wrapAt));
    in.title = QFontMetrics(titleFont).size(Qt::TextSingleLine, title_->text());
    if (in.title.width() > widest) {
        title_->setWordWrap(true);
        in.title = QSize(widest, title_->heightForWidth(widest));
    }
    // Measures the window title, which holds the same text as the caption, so setWindowTitle()
    // must already have run.
    in.captionWidth = QFontMetrics(font()).horizontalAdvance(windowTitle());
    in.workArea = work;
    in.position = options_.position;
    layout_ = computeBalloonLayout(in);
    title_->setGeometry(layout_.titleRect);
    message_->setGeometry(layout_.messageRect);
    content_->setGeometry(0, kStripHeight, layout_.size.width(), layout_.size.height());
    caption_->setGeometry(0, 0, layout_.size.width(), kStripHeight);
    // The layout covers the content only; the strip comes on top, hence the correction of the
    // position that follows.
    const QSize real(layout_.size.width(), layout_.size.height() + kStripHeight);
    resize(real);
    // Whole inside the work area, whatever the corner.
    QPoint at = adjustBalloonPosition(layout_.position, options_.position, layout_.size, real);
    // The lower bound is applied last, so a balloon larger than the work area keeps its left and
    // top edges, and with them the start of the strip, in view.
    at.setX(std::max(work.left(), std::min(at.x(), work.left() + work.width() - real.width())));
    at.setY(std::max(work.top(), std::min(at.y(), work.top() + work.height() - real.height())));
    move(at);

    if (request_->isClickable()) {
        // Child widgets inherit the hand cursor, so the strip, which drags instead of clicking,
        // gets its arrow back.
        setCursor(Qt::PointingHandCursor);
        caption_->setCursor(Qt::ArrowCursor);
    }
    // Clicks on the labels are the body's.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    message_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (icon_) icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Hides QWidget::show(), which is not virtual: a call through a QWidget pointer would skip the
// building, the animation and the timer.
void NotificationWindow::show() {
    // Step 1: with animation off, the quickest fade.
    if (options_.disableAllAnimation || options_.animationType == 0) {
        animationType_ = 3;
        animationSpeed_ = 1;
    } else {
        animationType_ = options_.animationType;
        // A speed outside 1 to 200 is replaced by 30, not clamped to the nearer end.
        animationSpeed_ = options_.animationSpeed >= 1 && options_.animationSpeed <= 200 ? options_.animationSpeed : 30;
    }
    // A request's own time wins when it is at least 1 second: 5 gives 5000 ms. Error requests pass
    // -1 and so get the time from the options.
    autoCloseMs_ = (request_->displayTime() >= 1 ? request_->displayTime() : options_.displayTime) * 1000;
    build();
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(autoCloseMs_);
    connect(timer_, &QTimer::timeout, this, [this] { onAutoCloseTimer(); });
    QWidget::show();
    animateIn();
    // The animation runs from the event loop, so the display time includes it.
    timer_->start();
}

void NotificationWindow::animateIn() {
    // Despite its name the option is an opacity: 255 is opaque, and 250 gives about 0.98.
    const double opacity = std::clamp(options_.transparency, 0, 255) / 255.0;
    // The speed is the time of one of the animation's steps, in ms; a
    // balloon comes in over ten steps.
    const int duration = std::max(1, animationSpeed_) * 10;
    if (animationType_ == 3) {
        setWindowOpacity(0.0);
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(duration);
        fade->setStartValue(0.0);
        fade->setEndValue(opacity);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    setWindowOpacity(opacity);
    // Both movements end at the place build() chose, so the window must be positioned before this
    // runs. Any type other than 2 or 3 unfolds.
    const QRect end = geometry();
    QRect start = end;
    if (animationType_ == 2)
        start.moveTop(end.top() + end.height() / 2);  // slide in from below
    else
        start.setHeight(1);  // unfold
    auto* move = new QPropertyAnimation(this, "geometry", this);
    move->setDuration(duration);
    move->setStartValue(start);
    move->setEndValue(end);
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

// The timer can fire under an open menu because the menu's exec() runs an event loop of its own.
void NotificationWindow::onAutoCloseTimer() {
    if (menuOpen_) {
        // Try again once the menu has closed.
        if (timer_) timer_->start(1000);
        return;
    }
    destroyWindow();
}

void NotificationWindow::onCloseButton() {
    // Set while this balloon is still current, so the queue is held by one or the other without a
    // gap.
    NotificationQueue::instance().holdBackAfterClose();
    destroyWindow();
}

// True only with a non-null host, which is why callers may use host_ unchecked in that branch.
// Requests without a channel never count as gone.
bool NotificationWindow::channelGone() const {
    channels::Channel* channel = request_->getChannel();
    return channel && host_ && !host_->isValidChannel(channel);
}

void NotificationWindow::onBodyClicked() {
    // The channel may have been deleted while its balloon was shown.
    if (channelGone()) {
        host_->beep();
    } else if (request_->isClickable() && host_) {
        request_->onClick(*host_);
    }
    // Closes in every case, also when the request is not clickable or there is no host.
    destroyWindow();
}

// Unlike a body click, an unhandled command leaves the balloon open, and without a host no command
// is handled. A deleted channel closes it without running the command.
void NotificationWindow::runMenuCommand(int32_t command) {
    if (channelGone()) {
        host_->beep();
        destroyWindow();
        return;
    }
    bool handled = false;
    if (host_) request_->onMenuCommand(*host_, command, handled);
    if (handled) destroyWindow();
}

void NotificationWindow::showContextMenu(QPoint globalPos) {
    std::unique_ptr<QMenu> menu = buildMenu();
    if (!menu) return;
    menuOpen_ = true;
    // Blocks until the menu closes and returns null when it was dismissed. The action belongs to
    // the menu, so its command is read before the menu goes out of scope.
    QAction* chosen = menu->exec(globalPos);
    menuOpen_ = false;
    if (chosen) runMenuCommand(chosen->property("commandId").toInt());
}

void NotificationWindow::mousePressEvent(QMouseEvent* event) {
    // Only the caption strip drags the balloon.
    if (event->button() == Qt::LeftButton && event->position().y() < kStripHeight) {
        dragging_ = true;
        // Keeps the pointer's offset within the window, so that the balloon does not jump to the
        // pointer. A press at (1720, 965) on a balloon at (1710, 961) stores (10, 4), and moving
        // to (1700, 900) puts it at (1690, 896).
        dragStart_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    event->accept();
}

void NotificationWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) move(event->globalPosition().toPoint() - dragStart_);
    event->accept();
}

void NotificationWindow::mouseReleaseEvent(QMouseEvent* event) {
    const bool onBody = event->position().y() >= kStripHeight;
    if (event->button() == Qt::LeftButton) {
        // Remembered before the reset, so that a release ending a drag is never taken for a click,
        // wherever it lands.
        const bool dragged = dragging_;
        dragging_ = false;
        if (onBody && !dragged) return onBodyClicked();
    } else if (event->button() == Qt::RightButton && onBody) {
        showContextMenu(event->globalPosition().toPoint());
    }
    event->accept();
}

void NotificationWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& p = palette();
    painter.fillRect(rect(), p.color(QPalette::ToolTipBase));
    // Painted over the body colour, and the frame goes on last so that neither fill covers it.
    painter.fillRect(QRect(0, 0, width(), kStripHeight), p.color(QPalette::Mid));
    painter.setPen(p.color(QPalette::Dark));
    // drawRect() draws its right and bottom lines one pixel beyond the given size, so the
    // rectangle is shrunk by 1 to keep them inside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
