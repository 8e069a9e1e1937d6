// Running user tools: what each kind does on the GUI thread, and the two
// background runs (a URL requested without a window, a program whose
// output is checked).
#include "uiLib/userTool.h"

#include "archive/item.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "misc/runtimeError.h"
#include "net/httpAuth.h"
#include "net/httpRequest.h"
#include "net/internetConn.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "tools/commandLine.h"
#include "tools/externalCommand.h"
#include "tools/istring.h"
#include "tools/textUtils.h"
#include "uiLib/backgroundTask.h"
#include "uiLib/groups.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <iomanip>
#include <sstream>

namespace uiLib {

using internal::istring;

namespace {

// Handed to killGroup when a program whose output is checked has not exited by itself.
constexpr int kTerminateGraceMs = 2000;

// Cuts blanks, tabs and line ends from both ends and keeps those inside. In "  ab " the first kept
// character is at 2 and the last at 3, so two characters are returned.
std::string trimmedText(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text made of blanks alone has to leave here, because substr throws when its start is npos.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The API token never reaches the log.
std::string maskToken(std::string text) {
    IUserToolHost* host = userToolHost();
    const std::string token = host ? host->apiToken() : std::string();
    // An empty token must not reach the loop: find would match it at once, and a step of zero
    // would keep the search in the same place for ever.
    if (token.empty()) return text;
    // One star replaces each character, so the text keeps its length and the search can go on
    // right behind the replacement.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size()))
        text.replace(at, token.size(), std::string(token.size(), '*'));
    return text;
}

// Writes rows of 16 bytes, hex digits first and then the same bytes as text, with a dot for
// whatever is not printable ASCII. 20 bytes give two rows, the second with 4 values and 12 blank
// cells. Empty data writes nothing.
void hexDump(std::ostream& out, const std::string& data, const char* indent) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t row = 0; row < data.size(); row += 16) {
        out << indent;
        std::string text;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < data.size()) {
                // Without the unsigned type, a byte from 0x80 up could be negative and index
                // outside the digit table.
                const unsigned char c = static_cast<unsigned char>(data[i]);
                out << hex[c >> 4] << hex[c & 0xF] << ' ';
                text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            } else {
                // As wide as two digits and their space, so the text column of a short last row
                // lines up with the rows above.
                out << "   ";
            }
        }
        out << ' ' << text << '\n';
    }
}

// The pointer may be null; a fixed message then stands in for the exception's text.
void showError(const std::exception* error) {
    MessageRequest request;
    request.text = error ? std::string(error->what()) : istring(20603);
    request.type = MB_OK | MB_ICONWARNING;
    showMessage(request);
}

void beep() {
    if (IUserToolHost* host = userToolHost()) host->beep();
}

// Owns a clone of the tool and its own copies of the expanded strings, so the request does not
// depend on the tool or window it was started from.
class RunUrlUserToolBackgroundTask : public BackgroundTask {
public:
    RunUrlUserToolBackgroundTask(std::unique_ptr<UrlUserTool> tool, std::string url, std::string postData,
                                 bool formEncoded)
        : tool_(std::move(tool)), url_(std::move(url)), postData_(std::move(postData)), formEncoded_(formEncoded) {}

protected:
    void run() override {
        std::unique_ptr<net::HttpRequest> request;
        // The post data alone decides the method: empty means GET, anything else POST.
        if (postData_.empty())
            request = std::make_unique<net::HttpGetRequest>(url_);
        else
            request = net::HttpPostRequest::fromString(url_, postData_);
        request->setAuth(tool_->getAuth());
        // The body was already encoded by execute; this adds the header that matches it.
        if (formEncoded_) request->addHeader("Content-Type", "application/x-www-form-urlencoded");
        IUserToolHost* host = userToolHost();
        net::InternetConn* conn = host ? host->internetConn() : nullptr;
        // Used when the host offers no connection. It is declared ahead of the response and so is
        // destroyed after it.
        std::unique_ptr<net::InternetConn> own;
        if (!conn) {
            own = std::make_unique<net::InternetConn>();
            own->open(false);
            conn = own.get();
        }
        std::unique_ptr<net::HttpResponse> response = conn->sendHttpRequest(*request);
        // No response ends the run quietly, with neither a log entry nor a check.
        if (!response) return;
        if (internal::userToolGroup.enabled()) {
            std::ostringstream dump;
            response->dump(dump, true, "  ");
            XLOG(internal::userToolGroup) << "User tool response:\n" << maskToken(dump.str()) << std::endl;
        }
        if (tool_->getCheckResults().empty()) return;
        // The check gets one text: a heading, the status line, the headers, an empty line and the
        // body. A status of 404 appears as "HTTP RESPONSE: 404" and its status text, so status and
        // headers are covered as well as the body.
        std::string text = istring(20628) + "\n";
        text += "HTTP RESPONSE: " + std::to_string(response->statusCode()) + " " + response->statusText() + "\n";
        for (const auto& [name, value] : response->headers()) text += "HTTP HEADER: " + name + " = " + value + "\n";
        text += "\n";
        text.append(response->data().begin(), response->data().end());
        checkUserToolResults(*tool_, text);
    }
    void onError(const std::exception* error) noexcept override {
        // The method is noexcept, so an exception thrown while showing the message would end the
        // whole program; it is swallowed instead.
        try {
            showError(error);
        } catch (...) {
        }
    }

private:
    std::unique_ptr<UrlUserTool> tool_;
    std::string url_;
    std::string postData_;
    bool formEncoded_;
};

// Lets runCommand wait for the program without holding up the GUI thread. The clone and the
// argument list belong to the task, so later edits to the tool do not change a run under way.
class RunExeUserToolBackgroundTask : public BackgroundTask {
public:
    RunExeUserToolBackgroundTask(std::unique_ptr<ExeUserTool> tool, std::vector<std::string> argv, bool showWindow)
        : tool_(std::move(tool)), argv_(std::move(argv)), showWindow_(showWindow) {}

protected:
    void run() override { tool_->runCommand(argv_, showWindow_); }
    void onError(const std::exception* error) noexcept override {
        try {
            showError(error);
        } catch (...) {
        }
    }

private:
    std::unique_ptr<ExeUserTool> tool_;
    std::vector<std::string> argv_;
    bool showWindow_;
};

// The template of a program tool cut into its arguments before anything is
// put in, so that each value stays inside the argument it was written in.
std::vector<std::string> commandArguments(const std::string& commandTemplate) {
    std::vector<std::string> argv = tools::splitCommandLine(commandTemplate);
    // A blank template stops here, so callers can count on at least one argument.
    if (argv.empty()) throw RuntimeError(istring(20429).format(istring(20629)));
    return argv;
}

// Returns the bare script without outer blanks and without a leading "javascript:" in any letter
// case: " JavaScript:alert(1)" becomes "alert(1)". The prefix is 11 characters long, hence the
// size test.
std::string javaScriptBody(const std::string& script) {
    const std::string body = trimmedText(script);
    if (body.size() >= 11) {
        std::string scheme = body.substr(0, 11);
        // Only the copied prefix is lowered; the script keeps its case. The cast matters because
        // tolower is undefined for negative values other than EOF.
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "javascript:") return body.substr(11);
    }
    return body;
}

// The local interface's API token goes only to the local interface: a
// tool whose URL or POST data carries it to another address is refused.
void refuseTokenElsewhere(const std::string& url, const std::string& postData) {
    IUserToolHost* host = userToolHost();
    const std::string token = host ? host->apiToken() : std::string();
    // This also covers a missing host, which leaves the token empty, so host can be used below
    // without another test.
    if (token.empty()) return;
    if (url.find(token) == std::string::npos && postData.find(token) == std::string::npos) return;
    const std::string own = host->appServerUrl();
    // A matching prefix is not enough; the address must end there or go on with '/' or '?'. If the
    // own address ends in port 80, a URL with port 8080 has '8' next and is refused. An empty own
    // address matches nothing.
    if (!own.empty() && url.compare(0, own.size(), own) == 0 &&
        (url.size() == own.size() || url[own.size()] == '/' || url[own.size()] == '?' || own.back() == '/'))
        return;
    // The query is left out of the message, and the token is masked in what remains.
    std::string shown = url.substr(0, url.find('?'));
    throw RuntimeError(istring(20633).format(maskToken(shown)));
}

}  // namespace

// ---- URL tools ------------------------------------------------------------------------

void UrlUserTool::runInWindow(IUserToolWindow* window) {
    // Both templates are expanded before the token test, so a token put in by a placeholder is
    // found too. The URL is trimmed first because the test compares it from its first character.
    const std::string postData = expandUserToolTemplate(getName(), window, postDataTemplate_, false);
    const std::string url = trimmedText(expandUserToolTemplate(getName(), window, urlTemplate_, true));
    refuseTokenElsewhere(url, postData);
    execute(url, postData);
}

void UrlUserTool::runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                                   const archive::TemplateChannel* channel) {
    (void)window;
    const std::string postData = expandItemUserToolTemplate(item, postDataTemplate_, channel);
    const std::string url = trimmedText(expandItemUserToolTemplate(item, urlTemplate_, channel));
    refuseTokenElsewhere(url, postData);
    execute(url, postData);
}

// Encodes the post data, settles the mode, gets missing credentials and then takes one of three
// ways out: background request, default browser or program window. Callers must have passed the
// token test already, as it is not repeated here.
void UrlUserTool::execute(const std::string& url, const std::string& rawPostData) {
    const bool formEncoded = (getFlags() & kFlagFormEncodePostData) != 0;
    const std::string postData = formEncoded ? formEncodeUserToolPostData(rawPostData) : rawPostData;
    if (internal::userToolGroup.enabled()) {
        std::ostringstream log;
        log << "Running URL user tool: <" << url << ">";
        if (!postData.empty()) {
            log << "\nPost data:\n";
            hexDump(log, postData, "    ");
        }
        XLOG(internal::userToolGroup) << maskToken(log.str()) << std::endl;
    }
    IUserToolHost* host = userToolHost();
    int mode = getUiControl(true);
    // Any other value counts as opening in the program, so the code below deals with three modes.
    if (mode != kUiBackground && mode != kUiOpenExternal) mode = kUiOpenInProgram;
    // The modifier key swaps program window and default browser; a background run stays as it is.
    if (host && host->modifierHeld()) {
        if (mode == kUiOpenInProgram)
            mode = kUiOpenExternal;
        else if (mode == kUiOpenExternal)
            mode = kUiOpenInProgram;
    }
    // The default browser is given just a URL, so post data would be lost. The user is warned and
    // the program window is used.
    if (mode == kUiOpenExternal && !postData.empty()) {
        appMessageBox(istring(20601), MB_OK | MB_ICONWARNING);
        mode = kUiOpenInProgram;
    }
    // Basic credentials count as missing while the user name is empty; an empty password is
    // accepted. Other kinds of credentials are taken as they are.
    auto needsCredentials = [this] {
        if (!requiresHttpAuth_) return false;
        if (!auth_) return true;
        const auto* basic = dynamic_cast<const net::HttpBasicAuth*>(auth_.get());
        return basic && basic->userName().empty();
    };
    // Asks again until a user name is there. Cancelling, or having no host to ask, gives up the
    // whole run before anything is requested.
    while (needsCredentials()) {
        std::unique_ptr<net::HttpAuth> entered = auth_ ? auth_->clone() : nullptr;
        if (!host || !host->askCredentials(istring(20595).format(getName()), entered)) return;
        if (!entered) return;
        // Stored in the tool before saving, so the next run need not ask, and before the clone
        // below, so the background task has them.
        auth_ = entered->clone();
        host->saveUserTools();
    }
    if (mode == kUiBackground) {
        auto task = std::make_unique<RunUrlUserToolBackgroundTask>(
            std::unique_ptr<UrlUserTool>(static_cast<UrlUserTool*>(clone().release())), url, postData, formEncoded);
        // release gives up the pointer before start, so the task is not destroyed when this
        // function returns.
        task.release()->start();
        return;
    }
    if (!host) {
        beep();
        return;
    }
    if (mode == kUiOpenExternal) {
        host->openInDefaultBrowser(url);
        return;
    }
    std::string headers;
    // The window receives its headers as one string, with a line end after each.
    if (auth_) headers += "Authorization: " + auth_->authorizationValue() + "\n";
    if (formEncoded) headers += "Content-Type: application/x-www-form-urlencoded\n";
    if (!host->openInBrowserWindow(*this, url, headers, postData)) beep();
}

// ---- Program tools ----------------------------------------------------------------

void ExeUserTool::runInWindow(IUserToolWindow* window) {
    execute(expandUserToolTemplates(getName(), window, commandArguments(commandTemplate_), UserToolEncoding::Url,
                                    UserToolEncoding::Url));
}

void ExeUserTool::runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                                   const archive::TemplateChannel* channel) {
    (void)window;
    std::vector<std::string> argv;
    for (const std::string& argument : commandArguments(commandTemplate_))
        argv.push_back(expandItemUserToolTemplate(item, argument, channel));
    execute(argv);
}

void ExeUserTool::execute(const std::vector<std::string>& argv) {
    // The first argument can be empty even though the template was not, when its placeholder
    // expands to nothing.
    if (argv.empty() || argv.front().empty()) throw RuntimeError(istring(20429).format(istring(20629)));
    if (internal::userToolGroup.enabled()) {
        std::string line;
        // Quoting serves the log line only; the child gets the unquoted vector.
        for (const std::string& argument : argv)
            line += (line.empty() ? "" : " ") + tools::quoteCommandLineArgument(argument);
        XLOG(internal::userToolGroup) << "Running EXE user tool: " << maskToken(line) << std::endl;
    }
    const bool showWindow = getUiControl(true) != kUiHideWindow;
    // Checking needs the exit code and the full output, which means waiting for the program, so it
    // moves to a background task.
    if (!getCheckResults().empty()) {
        auto task = std::make_unique<RunExeUserToolBackgroundTask>(
            std::unique_ptr<ExeUserTool>(static_cast<ExeUserTool*>(clone().release())), argv, showWindow);
        task.release()->start();
        return;
    }
    // Programs here have no console window to show or hide; the child is
    // started from the argument vector and left to run.
    try {
        platform::ChildProcess child;
        platform::SpawnOptions options;
        options.argv = argv;
        child.spawn(options);
        child.detach();
    } catch (const std::exception& e) {
        throw RuntimeError(istring(20429).format(e.what()));
    }
}

// Blocks until the program ends, fails or runs out of time, then passes exit code and output to
// the check. Failures leave as exceptions.
void ExeUserTool::runCommand(const std::vector<std::string>& argv, bool showWindow) {
    (void)showWindow;
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = argv;
    options.captureStdout = true;
    options.captureStderr = true;
    // The time-out ends what the program started as well.
    options.endDescendants = true;
    try {
        child.spawn(options);
    } catch (const std::exception& e) {
        throw RuntimeError(istring(20429).format(e.what()));
    }
    std::string output, errors;
    platform::StringCaptureSink outSink(output), errSink(errors);
    // A timeout_ of 30 gives a deadline 30,000,000,000 ns from now; the cast comes before the
    // multiplication so the product does not overflow an int. Zero or less passes -1 instead.
    const int64_t deadline =
        timeout_ > 0 ? platform::monotonicNanos() + int64_t(timeout_) * 1'000'000'000 : int64_t(-1);
    const platform::ChildProcess::Outcome outcome =
        child.collect(&outSink, &errSink, nullptr, deadline, tools::ExternalCommand::captureLimit());
    // The program may still be running here, so it is ended before the error is reported. Output
    // collected so far is not checked.
    if (outcome != platform::ChildProcess::Outcome::Exited) {
        child.killGroup(kTerminateGraceMs);
        if (outcome == platform::ChildProcess::Outcome::TimedOut)
            throw RuntimeError(tools::internal::istring(14002).format(istring(14123)));
        throw RuntimeError(istring(20429).format(child.errorText().empty() ? istring(20603) : child.errorText()));
    }
    // A program that exits with 0 gives "EXIT CODE: 0", an empty line, its standard output,
    // another gap and then its error output. A nonzero code is not an error in itself; it is left
    // to the check.
    std::string text = "EXIT CODE: " + std::to_string(child.exitCode()) + "\n\n";
    text += output + "\n\n" + errors + "\n";
    checkUserToolResults(*this, text);
}

// ---- Script tools ---------------------------------------------------------------------

void JavaScriptUserTool::runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                                          const archive::TemplateChannel* channel) {
    // The script needs a page to run in. Unlike runInWindow, this does not open a new window.
    if (!window || !window->hasHtmlView()) {
        beep();
        return;
    }
    const std::string script =
        javaScriptBody(expandItemUserToolTemplate(item, javaScriptTemplate_, channel, UserToolEncoding::JavaScript));
    // The script runs in the page's own origin: the token only into pages
    // of the local interface.
    refuseTokenElsewhere(trimmedText(window->location()), script);
    window->runScript(script);
}

void JavaScriptUserTool::runInWindow(IUserToolWindow* window) {
    // A window without a page is no place for a script: it gets one of its
    // own, as when no window is open.
    if (window && window->hasHtmlView()) {
        runScriptInView(*window);
        return;
    }
    IUserToolHost* host = userToolHost();
    // The beep covers both a missing host and a window that could not be opened.
    if (!host || !host->runScriptInNewWindow(*this)) beep();
}

// Expands the template as a list of one, hence front(). The window must already have a page;
// runInWindow tests that before calling.
void JavaScriptUserTool::runScriptInView(IUserToolWindow& window) const {
    const std::string script = expandUserToolTemplates(getName(), &window, {javaScriptTemplate_},
                                                       UserToolEncoding::JavaScript, UserToolEncoding::JavaScript)
                                   .front();
    // Tested after expansion, so a token a placeholder put into the script counts, and before the
    // script reaches the page.
    refuseTokenElsewhere(trimmedText(window.location()), script);
    window.runScript(javaScriptBody(script));
}

// ---- Item-metadata tools -----------------------------------------------------------------

void ItemMetadataUserTool::runInWindow(IUserToolWindow* window) {
    (void)window;
    // This kind works on an item, so without one it just shows a message.
    appMessageBox(istring(20577), MB_OK | MB_ICONINFORMATION);
}

// Fills the template from the item and puts the result on the clipboard. Errors from the template
// itself pass to the caller; clipboard errors are shown here.
void ItemMetadataUserTool::runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                                            const archive::TemplateChannel* channel) {
    (void)window;
    (void)channel;
    XLOG(internal::userToolGroup) << "Running item metadata user tool: " << getName() << std::endl;
    std::string templateText = itemMetadataTemplate_;
    // Works on a copy, leaving the stored template as written. Done before the values go in, so
    // backslashes in a title or description are not touched.
    tools::unescapeBackslashes(templateText);
    archive::ItemMetadataTemplateProcessor processor(&item, nullptr);
    processor.setStringParameter("ITEM-URL", item.getUrl());
    std::string title = item.getTitle(false).asText();
    // An item without a title is listed under its URL, so ITEM-TITLE is empty only if both are.
    if (title.empty()) title = item.getUrl();
    processor.setStringParameter("ITEM-TITLE", title);
    processor.setParameter("ITEM-DESCRIPTION", item.getSummaryText());
    std::ostringstream out;
    processor.run(templateText, tools::OutputFormat::null(), out, std::string());
    const std::string text = out.str();
    try {
        IUserToolHost* host = userToolHost();
        if (!host) throw RuntimeError(istring(20603));
        // The second argument is the HTML form, left empty when the text does not look like HTML.
        host->setClipboard(text, tools::looksLikeHtml(text) ? text : std::string());
    } catch (const std::exception& e) {
        appMessageBox(e.what(), MB_OK | MB_ICONWARNING);
    }
}

}  // namespace uiLib
