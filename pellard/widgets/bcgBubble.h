#pragma once
// CBcgBubble: a small pop-up in the tooltip colours with a dithered shadow
// that a control shows beside the pointer or beside itself. It never takes
// the focus. Text lines are separated by line feeds; a line that begins
// with a carriage return gets a separator line above it, and one that
// begins with the character 7 and two digits shows that image of the
// bubble's image list at its left.

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class CBcgBubble : public QWidget {
    Q_OBJECT
public:
    explicit CBcgBubble(QWidget* owner = nullptr);

    bool create(QWidget* owner);
    // Nothing happens when text and position equal the last showing.
    void showAt(const QString& text, int x, int y);
    void hide();
    void setImageList(const QPixmap& strip, int imageWidth, int imageHeight);

    void setBubbleText(const QString& text);
    const QStringList& lines() const { return lines_; }
    bool singleLine() const { return singleLine_; }
    // How many showings changed the bubble (tests count needless updates).
    int updateCount() const { return updates_; }
    // The screen area a bubble stays inside; the primary screen by default.
    void setScreenArea(const QRect& area) { screenArea_ = area; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList lines_;
    QString currentText_;
    QPoint currentPos_{-1, -1};
    bool shown_ = false;
    std::vector<QPixmap> images_;
    int imageWidth_ = 0, imageHeight_ = 0;
    int lineHeight_ = 0;
    int textOffset_ = 0;
    bool shadow_ = true;
    bool singleLine_ = true;
    int updates_ = 0;
    QRect screenArea_;
};
