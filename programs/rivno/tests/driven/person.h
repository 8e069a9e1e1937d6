#pragma once
// A person at the running program: what they do and what they wait to see,
// written down as steps and carried out one after the other from the GUI
// thread's event loop, whichever loop runs. A step that opens a modal
// dialog starts from a timer of its own, so the steps after it work in the
// dialog while it is open, as the person would. A step that waits too long
// ends the session: the dialogs still open are closed (the boxes their
// closing opens too, for a bounded number of rounds and time), the program
// is told to quit, and the test reads what went wrong.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractItemView;
class QMainWindow;
class QMenu;
class QWidget;
class QWebEngineView;

namespace driven {

// The visible top-level window made from the dialog template id
// ("dlg_<id>"), or null.
QWidget* dialog(int id);
// The visible top-level window whose title is the text, or null.
QWidget* windowTitled(const QString& title);
// The control of the template id inside the window, or null.
QWidget* control(QWidget* window, int id);
// The active modal window, or null.
QWidget* modalWindow();
// The text of the page that the first visible page view inside the window
// shows, as of its last answer (a page's text comes back asynchronously:
// each call asks again).
std::string pageText(QWidget* within);
// The visible page views inside the window.
std::vector<QWebEngineView*> pageViews(QWidget* within);
// The row of the item view whose text (in any column) contains the text:
// its centre in the viewport's coordinates, or (-1, -1).
QPoint rowCentre(QAbstractItemView* view, const QString& text);

class Person : public QObject {
public:
    using Check = std::function<bool()>;
    using Action = std::function<void()>;

    Person();
    ~Person() override;

    // Does something that may open a modal dialog: the next step starts
    // once it has begun.
    Person& does(std::string what, Action action);
    // Waits until the check holds.
    Person& waitsFor(std::string what, Check ready, std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits a while, as a person reading the window does; nothing checked.
    Person& pauses(std::chrono::milliseconds time);
    // Opens the menu of the main window's menu bar that holds the command
    // (a sub-menu on the way, too) by clicking its title, then clicks the
    // command's item. Fails when the item is missing or disabled.
    Person& choosesCommand(int command);
    // Clicks the control of the template id inside the window that the
    // function finds when the step runs.
    Person& clicks(std::string what, std::function<QWidget*()> window, int controlId);
    // Clicks the widget that the function finds when the step runs.
    Person& clicksWidget(std::string what, std::function<QWidget*()> widget, Qt::MouseButton button = Qt::LeftButton);
    // Types the text into the control, replacing what it held.
    Person& types(std::string what, std::function<QWidget*()> field, QString text);
    // Saves a picture of the widget to <screenshot folder>/<area>/<name>.png
    // once it looks drawn.
    Person& takesScreenshot(std::function<QWidget*()> widget, std::string area, std::string name);
    // Ends the session through the File menu's Exit, as a person leaves,
    // answering the program's question whether to exit with Enter (false:
    // the question is not expected, as when its hint was turned off).
    Person& leaves(bool confirms = true);

    // Starts the steps; the program's message loop carries them out.
    void begin(QMainWindow* mainWindow);

    QMainWindow* mainWindow() const { return mainWindow_; }
    bool failed() const { return !failure_.empty(); }
    // What went wrong, with the steps done before it.
    std::string failure() const;
    // All steps were done.
    bool finished() const { return finished_; }
    // The screenshots taken: "<area>/<name>.png".
    const std::vector<std::string>& screenshots() const { return screenshots_; }

private:
    enum class Progress { Done, Pending };
    struct Step {
        std::string what;
        // Called on each tick until it says Done; a throw fails the session.
        std::function<Progress()> run;
        std::chrono::milliseconds limit;
    };

    Person& add(std::string what, std::function<Progress()> run, std::chrono::milliseconds limit);
    void tick();
    void fail(const std::string& why);
    void endSession();

    std::vector<Step> steps_;
    size_t next_ = 0;
    std::chrono::steady_clock::time_point stepStarted_;
    bool stepBegun_ = false;
    bool ticking_ = false;
    bool finished_ = false;
    bool ending_ = false;
    // The closing of the windows still open once the session ends.
    static constexpr int kClosingRounds = 12;
    static constexpr std::chrono::seconds kClosingTime{10};
    static constexpr std::chrono::milliseconds kCloseAgainAfter{500};
    int closingRounds_ = 0;
    bool quitPosted_ = false;
    std::chrono::steady_clock::time_point closingStarted_;
    QPointer<QWidget> lastClosed_;
    std::chrono::steady_clock::time_point lastCloseAt_;
    std::string failure_;
    std::vector<std::string> trail_;
    std::vector<std::string> screenshots_;
    QPointer<QMainWindow> mainWindow_;
    QTimer timer_;
};

}  // namespace driven
