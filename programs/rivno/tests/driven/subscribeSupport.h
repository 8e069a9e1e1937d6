#pragma once
// What the subscribing and searching scenarios share: the built program
// started as a second process on the test's home, My Channels of the main
// window, and counts read from the profile's archive once the program has
// ended.

#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/workspaceBar.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "programs/rivno/tests/driven/myChannelsSupport.h"
#include "programs/rivno/tests/driven/person.h"

#include <QDirIterator>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace driven {

// The markup of the page that the first visible page view inside the
// window shows, as of its last answer (asked again on each call, as
// pageText does for the text).
// The search results window, once it is shown.
inline QWidget* searchResultsWindow() {
    CSearchResultsDoc* results = CSearchResultsDoc::sharedResultsDoc();
    QWidget* frame = results ? static_cast<QWidget*>(results->frame()) : nullptr;
    return frame && frame->isVisible() ? frame : nullptr;
}

inline std::string pageHtml(QWidget* within) {
    static std::map<QWebEngineView*, std::string> answers;
    const std::vector<QWebEngineView*> views = pageViews(within);
    if (views.empty()) return std::string();
    QWebEngineView* view = views.front();
    // A QObject guard: the answer may come while the view is being
    // destroyed (its page goes with it), when it is no longer a view.
    QPointer<QObject> guard(view);
    view->page()->toHtml([guard, view](const QString& html) {
        if (guard) answers[view] = html.toStdString();
    });
    auto found = answers.find(view);
    return found == answers.end() ? std::string() : found->second;
}

// Whether a file under the folder of the home holds the text.
inline bool anyFileHolds(const std::string& folder, const std::string& text) {
    QDirIterator files(QString::fromStdString(folder), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray::fromStdString(text))) return true;
    }
    return false;
}

// The built program, started as a person starts it from a shell or a link
// (with the test's environment: its home, its display), its output in the
// file; 0 when it could not be started.
inline pid_t startProgram(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<std::string> argv0 = {RIVNO_PROGRAM_PATH};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclose(&actions, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv0[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// The child's exit code once it has ended, -1 while it runs, -2 when it
// did not exit normally (killed by a signal).
inline int exitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// The child, if it still runs, is ended and reaped.
inline void endProgram(pid_t pid) {
    if (pid <= 0) return;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// The first value of a query on the archive, read with the sqlite3 shell
// (the program has ended; the file is read only); empty on failure.
inline std::string archiveValue(const std::string& archive, const std::string& sql) {
    const std::string command = "sqlite3 -readonly '" + archive + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace driven
