#pragma once
// Thin controls of option pages and dialogs: a colour picker, a date and
// time control that exchanges 64-bit time values, editable list boxes
// (one kept in case-insensitive order), and a font box that works with a
// box of point sizes.

#include <QColor>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontComboBox>
#include <QListWidget>
#include <QToolButton>

#include <cstdint>
#include <string>

// A button showing its colour; a click offers the colour dialog ("More...").
class CAppColorPicker : public QToolButton {
    Q_OBJECT
public:
    explicit CAppColorPicker(QWidget* parent = nullptr);
    void setColor(const QColor& colour);
    QColor color() const { return colour_; }

signals:
    void colorChanged(const QColor& colour);

private:
    QColor colour_ = Qt::black;
};

class CAppDateTimeCtrl : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit CAppDateTimeCtrl(QWidget* parent = nullptr);
    bool initialised = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The state bits of setDateTimeCtrlState.
inline constexpr uint32_t DTS_DATE = 0x1, DTS_TIME = 0x2, DTS_TIME24 = 0x4, DTS_CHECKBOX = 0x10, DTS_SPIN = 0x20,
                          DTS_DROPCALENDAR = 0x40;
void setDateTimeCtrlState(CAppDateTimeCtrl* ctrl, uint32_t state);
// t: seconds since 1970 (UTC), shown as local time; an invalid value shows
// an invalid date.
void setDateTimeCtrlDate(CAppDateTimeCtrl* ctrl, int64_t t);
// 0 for a date before 1900.
int64_t getDateTimeCtrlDate(const CAppDateTimeCtrl* ctrl);

// An editable list; entries are edited in place by a double click or F2.
class CAppEditListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CAppEditListBox(QWidget* parent = nullptr);
    virtual int addEntry(const std::string& text, intptr_t data = 0);
    std::string entry(int index) const;
    void setPaintFont(const QFont* font);
};

// The entries stay in case-insensitive order; an edited label is trimmed
// and moved to its place, and the moved entry is selected.
class CSortedEditListBox : public CAppEditListBox {
    Q_OBJECT
public:
    explicit CSortedEditListBox(QWidget* parent = nullptr);
    int addEntry(const std::string& text, intptr_t data = 0) override;

private:
    void placeEntry(QListWidgetItem* item);
    bool placing_ = false;
};

class CAppFontComboBox : public QFontComboBox {
    Q_OBJECT
public:
    explicit CAppFontComboBox(QWidget* parent = nullptr) : QFontComboBox(parent) {}
    QComboBox* sizeBox = nullptr;
};

// Sizes 8 to 50 points may be typed; the named sizes of the table too.
void initFontComboBox(const std::string& face, CAppFontComboBox* fonts, QComboBox* sizes, int size);
bool validateFontSelection(CAppFontComboBox* fonts, std::string* face, int* size);
