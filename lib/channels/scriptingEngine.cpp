/*
 * Runs scripts as child processes, captures what they print and, for HTML pages, turns a failed
 * run into an error page. The text and the byte runner build their command through one shared
 * helper, which joins the argument vector into a single line and settles the time-out. runScript
 * sits on the text runner and picks its page from the exit code and the two captured streams.
 * Separately, writeInvocationFile puts a store's INI text into an existing file.
 */
#include "channels/scriptingEngine.h"

#include "channels/exception.h"
#include "channels/istring.h"
#include "config/iniFileStore.h"
#include "tools/commandLine.h"
#include "tools/externalCommand.h"
#include "tools/istring.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace channels {

using internal::istring;

namespace {

tools::ExternalCommand makeScriptCommand(const tools::DirPath& workingDir, const std::vector<std::string>& commandLine,
                                         const ScriptingEngine& engine, int32_t timeoutSeconds) {
    tools::ExternalCommand command;
    command.setDisplayName("script");
    command.setCommand(joinScriptCommandLine(commandLine));
    command.setWorkingDir(workingDir);
    command.setShowWindow(false);
    // The exit code comes back as a plain value, since runScript judges it together with the
    // streams and prints it on one of its pages.
    command.setReturnCodeCheckType(tools::ExternalCommand::noCheck);
    // Just 0 takes the engine's default: with a default of 30, 0 gives 30 and 10 stays 10, while
    // -1 is passed on as it is.
    command.setTimeout(timeoutSeconds != 0 ? timeoutSeconds : engine.getDefaultScriptTimeout());
    // A script's run ends with the script: nothing it started outlives it.
    command.setKillGroupAtEnd(true);
    return command;
}

// Leaves body and html open; each branch of runScript that starts with it appends the closing
// tags.
const char kPageHead[] =
    "<head>\n"
    "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\n"
    "</head>\n"
    "<html><body>\n";

}  // namespace

std::string joinScriptCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw RuntimeError(tools::internal::istring(14001).format("script", ""));
    const std::string& program = arguments.front();
    // The program is wrapped in bare quotes below, with no escaping, so a quote inside it would
    // end the quoted part early.
    if (program.find('"') != std::string::npos || program.empty())
        throw RuntimeError(tools::internal::istring(14001).format("script", "\"" + program + "\""));
    std::string line;
    // A blank would split the path in two: /opt/my tools/run becomes "/opt/my tools/run", quotes
    // included.
    if (program.find_first_of(" \t") != std::string::npos)
        line = "\"" + program + "\"";
    else
        line = program;
    for (size_t i = 1; i < arguments.size(); ++i) {
        line += ' ';
        line += tools::quoteCommandLineArgument(arguments[i]);
    }
    return line;
}

void writeInvocationFile(config::IniFileStore& store, const tools::FilePath& path) {
    std::ostringstream text;
    store.writeSection(*store.getRootSection(), text);
    const std::string bytes = std::move(text).str();
    // Without O_CREAT a missing file is an error, O_NOFOLLOW refuses a symbolic link as the last
    // path component, and O_CLOEXEC keeps the descriptor out of programs executed meanwhile.
    const int fd = ::open(path.str().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    int error = fd < 0 ? errno : 0;
    // A write may take part of the bytes, so done advances by what was taken; an interrupted write
    // leaves it unchanged and is tried again.
    for (size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += size_t(n);
    }
    // Close can report a late write error, but it must not replace an earlier one, which names the
    // real cause.
    if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) throw Exception(path.str() + ": " + std::strerror(error));
    // Reached after a complete write, so a failure leaves the store's path as it was.
    store.setFilePath(path);
}

int32_t runScriptCommandText(const tools::DirPath& workingDir, const std::vector<std::string>& commandLine,
                             const ScriptingEngine& engine, std::string& outputText, std::string& errorText,
                             int32_t timeoutSeconds) {
    const tools::ExternalCommand command = makeScriptCommand(workingDir, commandLine, engine, timeoutSeconds);
    // The error stream goes first here, the reverse of this function's own parameter order.
    return tools::ExternalCommand::runCapture(&errorText, &outputText, command, tools::NORMAL_PRIORITY_CLASS);
}

int32_t runScriptCommand(const tools::DirPath& workingDir, const std::vector<std::string>& commandLine,
                         const ScriptingEngine& engine, std::vector<uint8_t>& outputBytes,
                         std::vector<uint8_t>& errorBytes, int32_t timeoutSeconds) {
    const tools::ExternalCommand command = makeScriptCommand(workingDir, commandLine, engine, timeoutSeconds);
    return tools::ExternalCommand::runCaptureBytes(&errorBytes, command, &outputBytes);
}

int32_t ScriptingEngine::runScript(const std::vector<std::string>& commandLine, const tools::DirPath& workingDir,
                                   std::string& output, int32_t timeoutSeconds) {
    std::string out, err;
    const int32_t rc = runScriptCommandText(workingDir, commandLine, *this, out, err, timeoutSeconds);
    // Any text on standard error makes the run a failure, even with exit code 0.
    if (rc == 0 && !out.empty() && err.empty()) {
        output = std::move(out);
        return 0;
    }
    // With output present the code must be non-zero here, so the page shows it; without output the
    // other message is used, whatever the code. The script's partial output is dropped.
    if (err.empty()) {
        output = kPageHead;
        if (!out.empty())
            output += "<p>" + istring(11680).format(std::to_string(rc)) + "</p>\n</body></html>\n";
        else
            output += "<p>" + std::string(istring(11681)) + "</p>\n</body></html>";
        return -1;
    }
    output = kPageHead;
    output += "<p>" + std::string(istring(11679)) + ":\n";
    output += "<pre style='margin-left:30px'>\n";
    output += err + "\n";
    output += "</pre></p>\n";
    output += "</body></html>";
    return -1;
}

}  // namespace channels
