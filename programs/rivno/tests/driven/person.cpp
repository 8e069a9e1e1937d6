#include "programs/rivno/tests/driven/person.h"

#include "pellard/frame/mainFrame.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace driven {

namespace {

using namespace std::chrono_literals;

// A picture with more than a few colours, and not one colour alone.
bool looksDrawn(const QImage& image) {
    if (image.isNull() || image.width() < 10 || image.height() < 10) return false;
    std::vector<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QRgb c = image.pixel(x, y);
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            if (seen.size() > 3) return true;
        }
    return false;
}

uint32_t commandOf(const QAction* action) {
    bool ok = false;
    const uint32_t id = action->objectName().toUInt(&ok);
    return ok ? id : 0;
}

// The actions from the menu's own action down to the command's item.
bool findPath(QMenu* menu, uint32_t command, std::vector<QAction*>& path) {
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        if (!action->menu() && commandOf(action) == command) {
            path.push_back(action);
            return true;
        }
        if (QMenu* sub = action->menu()) {
            path.push_back(action);
            if (findPath(sub, command, path)) return true;
            path.pop_back();
        }
    }
    return false;
}

// A click from a timer of its own: a click that opens a modal dialog
// returns only when the dialog closes.
void postClick(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, [target, at, button] {
        if (target) QTest::mouseClick(target.data(), button, Qt::NoModifier, at);
    });
}

std::string screenshotFolder() {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    return dir && *dir ? dir : "screenshots";
}

std::map<QWebEngineView*, std::string>& pageTexts() {
    static std::map<QWebEngineView*, std::string> texts;
    return texts;
}

}  // namespace

QWidget* dialog(int id) {
    const QString name = QStringLiteral("dlg_%1").arg(id);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

QWidget* windowTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

QWidget* control(QWidget* window, int id) {
    if (!window) return nullptr;
    return window->findChild<QWidget*>(QString::number(id));
}

QWidget* modalWindow() { return QApplication::activeModalWidget(); }

std::vector<QWebEngineView*> pageViews(QWidget* within) {
    std::vector<QWebEngineView*> views;
    if (!within) return views;
    for (QWebEngineView* view : within->findChildren<QWebEngineView*>())
        if (view->isVisible()) views.push_back(view);
    return views;
}

std::string pageText(QWidget* within) {
    const std::vector<QWebEngineView*> views = pageViews(within);
    if (views.empty()) return std::string();
    QWebEngineView* view = views.front();
    // A QObject guard: the answer may come while the view is being
    // destroyed (its page goes with it), when it is no longer a view.
    QPointer<QObject> guard(view);
    view->page()->toPlainText([guard, view](const QString& text) {
        if (guard) pageTexts()[view] = text.toStdString();
    });
    auto found = pageTexts().find(view);
    return found == pageTexts().end() ? std::string() : found->second;
}

QPoint rowCentre(QAbstractItemView* view, const QString& text) {
    if (!view || !view->model()) return QPoint(-1, -1);
    QAbstractItemModel* model = view->model();
    // Breadth first over the rows shown, children of expanded rows too.
    std::vector<QModelIndex> parents{QModelIndex()};
    for (size_t at = 0; at < parents.size(); ++at) {
        const QModelIndex parent = parents[at];
        for (int row = 0; row < model->rowCount(parent); ++row)
            for (int column = 0; column < model->columnCount(parent); ++column) {
                const QModelIndex index = model->index(row, column, parent);
                if (model->data(index).toString().contains(text)) {
                    view->scrollTo(index);
                    const QRect r = view->visualRect(index);
                    if (r.isValid()) return r.center();
                }
                if (column == 0 && model->hasChildren(index)) parents.push_back(index);
            }
    }
    return QPoint(-1, -1);
}

Person::Person() {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

Person::~Person() = default;

Person& Person::add(std::string what, std::function<Progress()> run, std::chrono::milliseconds limit) {
    steps_.push_back(Step{std::move(what), std::move(run), limit});
    return *this;
}

Person& Person::does(std::string what, Action action) {
    return add(
        std::move(what),
        [action] {
            QTimer::singleShot(0, action);
            return Progress::Done;
        },
        10s);
}

Person& Person::waitsFor(std::string what, Check ready, std::chrono::seconds limit) {
    return add(
        std::move(what), [ready] { return ready() ? Progress::Done : Progress::Pending; }, limit);
}

Person& Person::pauses(std::chrono::milliseconds time) {
    auto until = std::make_shared<std::chrono::steady_clock::time_point>();
    return add(
        "pauses",
        [until, time] {
            const auto now = std::chrono::steady_clock::now();
            if (*until == std::chrono::steady_clock::time_point()) *until = now + time;
            return now >= *until ? Progress::Done : Progress::Pending;
        },
        time + 10s);
}

Person& Person::choosesCommand(int command) {
    struct Walk {
        std::vector<QAction*> path;  // the menu bar's action first, the item last
        size_t level = 0;            // the menu of path[level] is the one open
        int probe = -1;              // the title opened to look for the item
        bool titleClicked = false;
    };
    auto walk = std::make_shared<Walk>();
    return add(
        "chooses the command " + std::to_string(command) + " from the menu bar",
        [this, walk, command] {
            QMenuBar* bar = mainWindow_ ? mainWindow_->menuBar() : nullptr;
            if (!bar) throw std::runtime_error("the main window has no menu bar");
            const uint32_t id = static_cast<uint32_t>(command);
            if (walk->path.empty()) {
                // Items the frame adds as a menu opens are found by opening the
                // menus one after the other, as a person looking for them does.
                const QList<QAction*> titles = bar->actions();
                if (walk->probe < 0) {
                    for (QAction* title : titles) {
                        std::vector<QAction*> path{title};
                        if (title->menu() && findPath(title->menu(), id, path)) {
                            walk->path = path;
                            break;
                        }
                    }
                    if (walk->path.empty()) walk->probe = 0;
                    return Progress::Pending;
                }
                if (walk->probe >= titles.size())
                    throw std::runtime_error("no menu holds the command " + std::to_string(command));
                QAction* title = titles[walk->probe];
                if (!title->menu()) {
                    ++walk->probe;
                    return Progress::Pending;
                }
                if (!title->menu()->isVisible()) {
                    if (walk->titleClicked) return Progress::Pending;
                    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
                    walk->titleClicked = true;
                    return Progress::Pending;
                }
                std::vector<QAction*> path{title};
                if (findPath(title->menu(), id, path)) {
                    walk->path = path;
                    walk->level = 0;
                    return Progress::Pending;
                }
                title->menu()->hide();
                walk->titleClicked = false;
                ++walk->probe;
                return Progress::Pending;
            }
            QMenu* open = walk->path[walk->level]->menu();
            if (!open->isVisible()) {
                if (walk->level == 0 && !walk->titleClicked) {
                    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(walk->path[0]).center());
                    walk->titleClicked = true;
                }
                return Progress::Pending;
            }
            QAction* next = walk->path[walk->level + 1];
            if (!next->isVisible())
                throw std::runtime_error("the menu item " + next->text().toStdString() + " is hidden");
            if (!next->isEnabled())
                throw std::runtime_error("the menu item " + next->text().toStdString() + " is disabled");
            const QPoint at = open->actionGeometry(next).center();
            if (next->menu()) {
                if (!next->menu()->isVisible()) QTest::mouseClick(open, Qt::LeftButton, Qt::NoModifier, at);
                ++walk->level;
                return Progress::Pending;
            }
            postClick(open, at);
            return Progress::Done;
        },
        20s);
}

Person& Person::clicks(std::string what, std::function<QWidget*()> window, int controlId) {
    return add(
        std::move(what),
        [window, controlId] {
            QWidget* w = control(window(), controlId);
            if (!w || !w->isVisible()) return Progress::Pending;
            if (!w->isEnabled()) return Progress::Pending;
            postClick(w, w->rect().center());
            return Progress::Done;
        },
        30s);
}

Person& Person::clicksWidget(std::string what, std::function<QWidget*()> widget, Qt::MouseButton button) {
    return add(
        std::move(what),
        [widget, button] {
            QWidget* w = widget();
            if (!w || !w->isVisible() || !w->isEnabled()) return Progress::Pending;
            postClick(w, w->rect().center(), button);
            return Progress::Done;
        },
        30s);
}

Person& Person::types(std::string what, std::function<QWidget*()> field, QString text) {
    return add(
        std::move(what),
        [field, text] {
            QWidget* w = field();
            if (!w || !w->isVisible() || !w->isEnabled()) return Progress::Pending;
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                if (!combo->lineEdit()) throw std::runtime_error("the list box takes no typing");
                w = combo->lineEdit();
            }
            w->setFocus(Qt::OtherFocusReason);
            if (auto* line = qobject_cast<QLineEdit*>(w)) {
                line->selectAll();
                QTest::keyClick(w, Qt::Key_Delete);
            } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
                edit->selectAll();
                QTest::keyClick(w, Qt::Key_Delete);
            } else if (auto* rich = qobject_cast<QTextEdit*>(w)) {
                rich->selectAll();
                QTest::keyClick(w, Qt::Key_Delete);
            }
            QTest::keyClicks(w, text);
            return Progress::Done;
        },
        30s);
}

Person& Person::takesScreenshot(std::function<QWidget*()> widget, std::string area, std::string name) {
    return add(
        "takes a screenshot " + area + "/" + name,
        [this, widget, area, name] {
            QWidget* w = widget();
            if (!w || !w->isVisible()) return Progress::Pending;
            const QImage image = w->grab().toImage();
            if (!looksDrawn(image)) return Progress::Pending;
            const std::string folder = screenshotFolder() + "/" + area;
            QDir().mkpath(QString::fromStdString(folder));
            image.save(QString::fromStdString(folder + "/" + name + ".png"));
            screenshots_.push_back(area + "/" + name + ".png");
            return Progress::Done;
        },
        30s);
}

Person& Person::leaves(bool confirms) {
    choosesCommand(CMainFrame::kCmdExit);
    if (!confirms) return *this;
    // The hint that asks whether to exit (dialog 217): its OK button (the
    // middle one; Enter would keep the program running).
    return add(
        "confirms the exit",
        [] {
            QWidget* hint = modalWindow();
            if (!hint || hint->objectName() != QStringLiteral("dlg_217")) return Progress::Pending;
            QWidget* ok = control(hint, 222);
            if (!ok || !ok->isVisible()) return Progress::Pending;
            postClick(ok, ok->rect().center());
            return Progress::Done;
        },
        20s);
}

void Person::begin(QMainWindow* mainWindow) {
    mainWindow_ = mainWindow;
    stepStarted_ = std::chrono::steady_clock::now();
    timer_.start();
}

std::string Person::failure() const {
    std::ostringstream out;
    out << failure_ << "\nsteps done:";
    for (const std::string& step : trail_) out << "\n  " << step;
    return out.str();
}

void Person::tick() {
    // A step's own call may run a nested loop (a menu, a dialog) in which
    // this timer fires again; the step then goes on on the next tick.
    if (ticking_) return;
    ticking_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{ticking_};
    if (ending_) {
        endSession();
        return;
    }
    if (next_ >= steps_.size()) {
        if (!finished_) {
            finished_ = true;
            stepStarted_ = std::chrono::steady_clock::now();
        }
        // The last step ends the program; one that does not end soon is a
        // fault of its own.
        if (std::chrono::steady_clock::now() - stepStarted_ > 60s) fail("the program did not end after the last step");
        return;
    }
    Step& step = steps_[next_];
    if (!stepBegun_) {
        stepBegun_ = true;
        stepStarted_ = std::chrono::steady_clock::now();
    }
    Progress progress = Progress::Pending;
    try {
        progress = step.run();
    } catch (const std::exception& e) {
        fail(step.what + ": " + e.what());
        return;
    }
    if (progress == Progress::Done) {
        trail_.push_back(step.what);
        ++next_;
        stepBegun_ = false;
        // The last step may end the program before the timer fires again.
        if (next_ >= steps_.size() && !finished_) {
            finished_ = true;
            stepStarted_ = std::chrono::steady_clock::now();
        }
        return;
    }
    if (std::chrono::steady_clock::now() - stepStarted_ > step.limit) fail("gave up: " + step.what);
}

void Person::fail(const std::string& why) {
    if (failure_.empty()) {
        failure_ = why;
        if (QWidget* modal = modalWindow())
        {
            failure_ += " (a modal window is open: \"" + modal->windowTitle().toStdString() + "\", " +
                        modal->objectName().toStdString();
            // A box's text says why it came, which its title never does.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) failure_ += ": \"" + box->text().toStdString() + "\"";
            failure_ += ")";
        }
        // Said at once: a program that then fails to end leaves no other
        // word of why the session stopped.
        std::fprintf(stderr, "The person gives up: %s\n", failure_.c_str());
    }
    ending_ = true;
}

void Person::endSession() {
    // The windows still open first, the newest first: each one's own loop
    // must end before the program's can. Each is closed from a timer of its
    // own, never from this tick, and so is the program told to quit (which
    // closes the windows left): a Cancel that asks a question runs the
    // question's loop inside the call, and only a later tick can close the
    // question. A window that asks again on every close would go on for
    // ever: after a few rounds, or a few seconds, every loop is ended with
    // the windows still open.
    const auto now = std::chrono::steady_clock::now();
    if (closingRounds_ == 0) closingStarted_ = now;
    if (closingRounds_ >= kClosingRounds || now - closingStarted_ > kClosingTime) {
        timer_.stop();
        CMainFrame::setForcedExit(true);
        // Unlike quit, which closes the windows first, this ends the loops
        // that run, and makes any loop started after it return at once.
        QCoreApplication::exit(0);
        return;
    }
    QWidget* modal = modalWindow();
    if (!modal && quitPosted_) return;
    if (modal == lastClosed_ && now - lastCloseAt_ < kCloseAgainAfter) return;
    lastClosed_ = modal;
    lastCloseAt_ = now;
    ++closingRounds_;
    if (!modal) {
        quitPosted_ = true;
        CMainFrame::setForcedExit(true);
        QTimer::singleShot(0, [] { QApplication::quit(); });
        return;
    }
    QTimer::singleShot(0, [target = QPointer<QWidget>(modal)] {
        if (!target) return;
        if (auto* d = qobject_cast<QDialog*>(target.data()))
            d->reject();
        else
            target->close();
    });
}

}  // namespace driven
