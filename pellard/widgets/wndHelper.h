#pragma once
// CWndHelper: the mixin of every dialog, sheet, page and sub-dialog. It
// keeps derived fonts of the window's own font (bold, italic, resized, one
// object per variant for the window's life), a fixed-pitch font, and one
// tooltip control per window that remembers its tools.

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

class QEvent;

class CExtToolTipCtrl {
public:
    bool isCreated() const { return created_; }
    void create(QWidget* parent);
    // The tip of a control (UTF-8, at most its first 1024 bytes). A control
    // gets its tool once; a second call only changes the text.
    void setToolText(const std::string& text, QWidget* tool);
    bool hasTool(QWidget* tool) const { return tools_.count(tool) != 0; }
    size_t toolCount() const { return tools_.size(); }
    bool isActive() const { return active_; }

private:
    bool created_ = false;
    bool active_ = false;
    QWidget* parent_ = nullptr;
    std::set<QWidget*> tools_;
};

class CWndHelper {
public:
    explicit CWndHelper(QWidget* window);
    CWndHelper(const CWndHelper&) = delete;
    CWndHelper& operator=(const CWndHelper&) = delete;

    virtual QFont* getDerivedFont(bool bold, bool italic, int32_t sizePercent);
    virtual QFont* getBoldFont();
    virtual QFont* getItalicFont();
    virtual QFont* getFixedPitchFont(int32_t sizePercent);
    virtual ~CWndHelper();
    // Qt shows tooltips itself; kept so windows hand it their events as
    // the tooltip's owner expects. Creates nothing.
    virtual void relayToolTipEvent(QEvent* event);

    CExtToolTipCtrl& getToolTipCtrl();
    std::string getDlgItemText(bool trim, int32_t id) const;
    QWidget* helperWindow() const { return window_; }

protected:
    // Sub-dialogs work on their host, known only once they are created.
    void setHelperWindow(QWidget* window) { window_ = window; }

private:
    QFont baseFont() const;
    QWidget* window_;
    std::map<std::pair<int32_t, int32_t>, std::unique_ptr<QFont>> derivedFonts_;
    std::map<int32_t, std::unique_ptr<QFont>> fixedPitchFonts_;
    CExtToolTipCtrl toolTip_;
};
