/*
 * Runs the desktop program inside a test process on a home directory of its own, and starts it a
 * second time on that same home to see what was kept. A test first sets resource addresses, then
 * prepares the profile or leaves it empty, then calls run, which writes a minimal config.ini if
 * neither was done and hands over to the shared desktop run. Afterwards startAgain spawns this
 * same test binary as a child process, and the two exchange data through text files in one folder
 * of the home. The remaining helpers turn results into assertion messages, print trees, build
 * feeds and read values back from the profile.
 */
#include "programs/rivno/tests/driven/drivenProgram.h"

#include "pellard/tests/realApplication.h"
#include "programs/rivno/tests/driven/desktopRun.h"
#include "testing/loopbackGet.h"

#include <QApplication>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace driven {

// The caller's lines come first and get a closing newline if they lack one, so that the first
// appended key cannot run into the last of them.
std::string closedResourceAddresses(const std::string& own) {
    std::string lines = own;
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    // The newline put before both the text and the key makes a key count only at the start of a
    // line. With own "UserToolsUrl=x", that key is skipped and the other three are appended.
    for (const char* key : {"ChannelPackIndexUrl", "SmartSubscribesUrl", "UserToolsUrl", "ReleaseInfoUrl"})
        if (("\n" + own).find("\n" + std::string(key) + "=") == std::string::npos)
            lines += std::string(key) + "=http://127.0.0.1:9/" + key + "\n";
    return lines;
}

DrivenProgram::DrivenProgram() { gui_test::provideProgramResources(); }

void DrivenProgram::prepareProfile(const std::string& moreConfig, const std::string& debugIni) {
    // moreConfig goes before the section header, so it can carry sections of its own. If not empty
    // it must end in a newline, or "[Config]" would join its last line.
    home_.prepareProfile(moreConfig + "[Config]\n" + closedResourceAddresses(resourceAddresses_), debugIni);
    prepared_ = true;
}

void DrivenProgram::addChannel(const std::string& fileName, const std::string& feedUrl) {
    home_.write("cfg/rivno/Channels/" + fileName, "[Config]\nRssChannelUrl=" + feedUrl + "\n");
}

int DrivenProgram::run(Person& person, const std::vector<std::string>& arguments) {
    return run(person, arguments, nullptr);
}

int DrivenProgram::run(Person& person, const std::vector<std::string>& arguments, std::function<void()> starting) {
    // A prepared profile keeps its config.ini, and one left empty on purpose gets none.
    if (!prepared_ && !empty_) {
        // A first start still must not reach the maker's server, nor take
        // the port another test's program listens on.
        home_.write("cfg/rivno/config.ini",
                    "[Global Options]\nAppServerPortNo=" + std::to_string(home_.listenerPort()) + "\n[Config]\n" +
                        closedResourceAddresses(resourceAddresses_));
    }
    return runOnGivenHome(person, arguments, std::move(starting));
}

int DrivenProgram::runOnGivenHome(Person& person, const std::vector<std::string>& arguments,
                                  std::function<void()> starting) {
    return runDesktopWithPerson(person, arguments, std::move(starting));
}

::testing::AssertionResult ranToTheEnd(const Person& person, int exitCode) {
    // A failure is reported before the exit code, because the person's message says more about the
    // step that went wrong.
    if (person.failed() || !person.finished())
        return ::testing::AssertionFailure() << (person.failed() ? "" : "not finished: ") << person.failure();
    if (exitCode != 0) return ::testing::AssertionFailure() << "exit code " << exitCode;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult showsTheTreeAgain(const StartedAgain& again, const std::string& tree) {
    if (again.exitCode != 0)
        return ::testing::AssertionFailure() << "the second start ended with " << again.exitCode << "\n" << again.output;
    if (again.tree != tree)
        return ::testing::AssertionFailure() << "the second start showed\n"
                                             << again.tree << "instead of\n"
                                             << tree << again.output;
    return ::testing::AssertionSuccess();
}

std::string treeText(const QTreeWidget* tree) {
    std::string text;
    if (!tree) return text;
    std::vector<std::pair<const QTreeWidgetItem*, int>> stack;
    // Rows are pushed last to first, so the stack gives them back in display order, parents before
    // children. A root A with children B and C gives "A", then "  B" and "  C".
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) stack.emplace_back(tree->topLevelItem(i), 0);
    while (!stack.empty()) {
        // The pair is copied, not referenced, since pop_back destroys the element.
        const auto [item, depth] = stack.back();
        stack.pop_back();
        text += std::string(static_cast<size_t>(depth) * 2, ' ') + item->text(0).toStdString() + "\n";
        for (int i = item->childCount() - 1; i >= 0; --i) stack.emplace_back(item->child(i), depth + 1);
    }
    return text;
}

StartedAgain startAgain(const DrivenProgram& program, const std::string& expectedTree) {
    StartedAgain result;
    const app_test::ScopedHome& home = program.home();
    // Written before the spawn, so that the child finds it from its start.
    home.write(std::string(kAgainFolder) + "/expected-tree.txt", expectedTree);
    // This process's environment: the home, the display, the sanitizers'
    // and the page engine's settings.
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    env.push_back(std::string(kAgainVariable) + "=" + home.path());
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string output = home.path() + "/" + kAgainFolder + "/output.txt";
    // The child's test carries the DISABLED_ prefix, so an ordinary run skips it; the first flag
    // enables it and the filter selects it alone.
    const pid_t pid = app_test::spawnProgram(
        self, {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_StartedAgain.*"}, env, output);
    // Without a child the exit code stays at its default of -3, which showsTheTreeAgain reports as
    // a failure.
    if (pid <= 0) return result;
    // The result files are read only after this wait, once the child has had its time to write
    // them.
    result.exitCode = app_test::waitForExit(pid, 300);
    const std::string folder = std::string(kAgainFolder) + "/";
    result.tree = home.read(folder + "tree.txt");
    result.filters = home.read(folder + "filters.txt");
    result.reports = home.read(folder + "reports.txt");
    result.windows = home.read(folder + "windows.txt");
    result.sendToTools = home.read(folder + "send-to-tools.txt");
    result.languages = home.read(folder + "languages.txt");
    result.channelWindows = home.read(folder + "channel-windows.txt");
    result.pages = home.read(folder + "pages.txt");
    result.agents = home.read(folder + "agents.txt");
    result.output = home.read(folder + "output.txt");
    return result;
}

std::string DrivenProgram::log() const { return home_.read("data/rivno/Logs/Rivno.log"); }

int DrivenProgram::interfacePort() const {
    const std::string config = home_.read("cfg/rivno/config.ini");
    const std::string key = "AppServerPortNo=";
    // The first match in the file counts, whatever its section; atoi stops at the line's end. The
    // result is 0 when the key is absent.
    const size_t at = config.find(key);
    return at == std::string::npos ? 0 : std::atoi(config.c_str() + at + key.size());
}

std::string DrivenProgram::archivePath() const { return home_.path() + "/data/rivno/archive.db"; }

// The title goes into the XML, links and guids unescaped, so it must hold no markup characters
// such as & or <. Titles also keep guids apart between feeds: "News" with two items gives News-1
// and News-2. Zero items gives a valid channel with none.
std::string feedTitled(const std::string& title, int items) {
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                       "</title><link>http://127.0.0.1/</link><description>d</description>";
    for (int i = 1; i <= items; ++i)
        body += "<item><title>" + title + " item " + std::to_string(i) + "</title><link>http://127.0.0.1/" + title +
                "/" + std::to_string(i) + "</link><guid>" + title + "-" + std::to_string(i) +
                "</guid><description>Text " + std::to_string(i) + " of " + title + "</description></item>";
    return body + "</channel></rss>";
}

std::string localGet(int port, const std::string& target) { return testing_support::loopbackGet(port, target); }

}  // namespace driven
