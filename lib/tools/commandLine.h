#pragma once
// Stored command lines are single strings written the way Windows programs
// take them. They are cut into an argument vector by the rules of the
// Microsoft C run-time (the same as CommandLineToArgvW) and the program is
// run from that vector, never through a shell, so no text in a command line
// can turn into shell syntax.

#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Arguments are separated by blanks and tabs. The first one is the program
// path: quotes group and are removed, backslashes are ordinary characters.
// In the others, quotes group; inside a quoted part "" is one literal
// quote; 2n backslashes before a quote give n backslashes and the quote
// groups, 2n+1 give n backslashes and a literal quote; other backslashes
// are literal. An unclosed quote runs to the end of the text. Blanks before
// the program path are skipped. An empty or blank text gives no arguments.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The argument written so that splitCommandLine reads it back unchanged
// (as an argument after the program path): quoted when it is empty or holds
// a blank, a tab or a quote.
std::string quoteCommandLineArgument(std::string_view argument);

}  // namespace tools
