#pragma once
#include <QFrame>

#include <string>

// CAppCaptionBar: the main frame's caption (message) bar; clicks and
// double clicks are told to the owner first.
class CAppCaptionBarParent {
public:
    virtual ~CAppCaptionBarParent() = default;
    // keyFlags: 1 Shift, 2 Ctrl, 4 Alt.
    virtual void onCaptionBarClick(int keyFlags, const QPoint& point) { (void)keyFlags, (void)point; }
    virtual void onCaptionBarDblClk(int keyFlags, const QPoint& point) { (void)keyFlags, (void)point; }
};

class QLabel;

class CAppCaptionBar : public QFrame {
    Q_OBJECT
public:
    explicit CAppCaptionBar(CAppCaptionBarParent* owner, QWidget* parent = nullptr);
    void setText(const std::string& text);
    std::string text() const;
    // A picture at the right end (the feed-found image); null removes it.
    void setBitmap(const QPixmap* pixmap);
    bool hasBitmap() const;
    // Where the picture is, in the bar's coordinates (empty: none).
    QRect bitmapRect() const;
    void setColours(const QColor& text, const QColor& background);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CAppCaptionBarParent* owner_;
    QLabel* label_;
    QLabel* picture_;
};
