#pragma once
// COutputBar: the docking pane "Logs" at the bottom of the main window,
// with the tabs "Activity" and "Errors". Every line it shows also goes to
// the run's log file of that tab (RivnoActivity.log, RivnoError.log), one
// line each, flushed at once. The process has one bar at a time.

#include "pellard/widgets/appDockingControlBar.h"

#include <cstdint>
#include <fstream>
#include <string>

class CAppRichEditCtrl;
class QTabWidget;

class COutputBar : public CAppDockingControlBar {
    Q_OBJECT
public:
    static constexpr int32_t kBarId = 32804;
    static constexpr int32_t kActivityPaneId = 2, kErrorsPaneId = 3;
    static constexpr int32_t kCmdCopy = 32882, kCmdClear = 32883;

    // Lines are appended to the log files (the start-up empties them); an
    // empty path or a file that does not open: the pane still shows them.
    COutputBar(const std::string& activityLogPath, const std::string& errorLogPath, QWidget* parent = nullptr);
    ~COutputBar() override;
    static COutputBar* instance();

    // time: seconds since 1970, 0 for none (16 blanks stand in for it).
    void addActivityLogMsg(int64_t time, const std::string& text);
    void addErrorLogMsg(int64_t time, const std::string& text);
    // A line that already carries its time stamp (or none), as the
    // engine's event log makes it.
    void addActivityLine(const std::string& line);
    void addErrorLine(const std::string& line);

    void trimActivityLog();
    void trimErrorLog();
    void showActivityTab();
    void showErrorsTab();
    // Re-reads the fonts and colours of the log options.
    void applyFonts();

    // "ddMMMyy HH:mm:ss" in the local time, or 16 blanks for 0.
    static std::string timeStamp(int64_t time);

    CAppRichEditCtrl* activityPane() const { return activity_; }
    CAppRichEditCtrl* errorsPane() const { return errors_; }
    QTabWidget* tabs() const { return tabs_; }
    // The lines a pane shows now.
    static std::vector<std::string> paneLines(const CAppRichEditCtrl* pane);

    // The bar's two commands: copy the selection of the pane shown, clear it.
    bool onCommand(uint32_t id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void appendLine(CAppRichEditCtrl* pane, std::ofstream& file, const std::string& line, int32_t maximum);
    static void trimLines(CAppRichEditCtrl* pane, int32_t maximum);
    static int32_t maxLines(const char* key);

    QTabWidget* tabs_ = nullptr;
    CAppRichEditCtrl* activity_ = nullptr;
    CAppRichEditCtrl* errors_ = nullptr;
    std::ofstream activityFile_;
    std::ofstream errorFile_;
};
