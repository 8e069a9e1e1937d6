#pragma once
// CTextProgressCtrl: a progress bar that paints itself, a filled and an
// empty part in chosen colours with a centred text (its own text, or the
// percentage) in the opposite colour over each part. It keeps range,
// position and step itself and answers the progress-bar messages, so code
// written for the common progress control drives it unchanged.

#include <QWidget>

#include <cstdint>
#include <string>

using COLORREF = uint32_t;  // 0x00BBGGRR
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

inline constexpr uint32_t PBM_SETRANGE = 0x0401;
inline constexpr uint32_t PBM_SETPOS = 0x0402;
inline constexpr uint32_t PBM_DELTAPOS = 0x0403;
inline constexpr uint32_t PBM_SETSTEP = 0x0404;
inline constexpr uint32_t PBM_STEPIT = 0x0405;
inline constexpr uint32_t PBM_SETRANGE32 = 0x0406;
inline constexpr uint32_t PBM_GETRANGE = 0x0407;
inline constexpr uint32_t PBM_GETPOS = 0x0408;
inline constexpr uint32_t PBM_SETBARCOLOR = 0x0409;
inline constexpr uint32_t PBM_SETBKCOLOR = 0x2001;
inline constexpr uint32_t TPC_SETTEXTCOLOR = 0x0400 + 100;
inline constexpr uint32_t TPC_SHOWTEXT = 0x0400 + 101;
inline constexpr uint32_t WM_SETTEXT = 0x000C;
inline constexpr uint32_t WM_GETTEXT = 0x000D;

struct PBRANGE {
    int32_t iLow;
    int32_t iHigh;
};

class CTextProgressCtrl : public QWidget {
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr, uint32_t style = 0);
    ~CTextProgressCtrl() override;

    // The progress-bar messages; text messages take a wide buffer in lParam.
    intptr_t sendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    int32_t setPos(int32_t position);
    int32_t getPos() const { return position_; }
    int32_t deltaPos(int32_t increment) { return setPos(position_ + increment); }
    int32_t setStep(int32_t step);
    int32_t stepIt() { return setPos(position_ + step_); }
    void setRange(int32_t low, int32_t high);
    void getRange(int32_t& low, int32_t& high) const { low = minimum_, high = maximum_; }
    COLORREF setBarColor(COLORREF colour);
    COLORREF setBkColor(COLORREF colour);
    COLORREF setTextColor(COLORREF colour);
    COLORREF getBarColor() const { return barColour_; }
    COLORREF getBkColor() const { return backgroundColour_; }
    COLORREF getTextColor() const { return textColour_; }
    void setShowText(bool show);
    bool getShowText() const { return showText_; }
    void setText(const std::wstring& text);
    const std::wstring& text() const { return text_; }
    // The text drawn now: the control's text, else the percentage.
    std::wstring shownText() const;
    bool isVertical() const { return vertical_; }
    int32_t drawnBarWidth() const { return drawnBarWidth_; }
    int redrawCount() const { return redraws_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double fraction() const;
    void invalidate();
    int32_t position_ = 0;
    int32_t step_ = 1;
    int32_t minimum_ = 0;
    int32_t maximum_ = 100;
    std::wstring text_;
    bool showText_ = true;
    COLORREF barColour_ = CLR_DEFAULT;
    COLORREF backgroundColour_ = CLR_DEFAULT;
    COLORREF textColour_ = CLR_DEFAULT;
    int32_t drawnBarWidth_ = -1;
    bool vertical_;
    int redraws_ = 0;
};

QColor toQColor(COLORREF colour);
