/*
 * Cuts a command line into arguments, and writes a single argument in a form the splitter reads
 * back. The splitter makes one forward pass with a shared index: first the program path under its
 * simpler rules, then each further argument. The quoter is the inverse of that second stage alone,
 * so its output does not suit the program position, where backslashes before a quote are not
 * halved.
 */
#include "tools/commandLine.h"

namespace tools {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    if (i == n) return args;

    // The program path: a path may hold backslashes, so they escape nothing.
    std::string program;
    bool inQuote = false;
    for (; i < n; ++i) {
        char c = text[i];
        if (c == '"') {
            inQuote = !inQuote;
            continue;
        }
        if (!inQuote && isBlank(c)) break;
        program += c;
    }
    // Pushed even when empty, so a leading "" still fills the program position.
    args.push_back(std::move(program));

    inQuote = false;
    for (;;) {
        while (i < n && isBlank(text[i])) ++i;
        if (i == n) break;
        std::string arg;
        for (;;) {
            size_t slashes = 0;
            while (i < n && text[i] == '\\') {
                ++i;
                ++slashes;
            }
            // Three backslashes and a quote: the count is odd, so copy stays true, one backslash
            // is appended and the quote follows as text. With two, one backslash is appended and
            // the quote only flips inQuote.
            bool copy = true;
            if (i < n && text[i] == '"') {
                if (slashes % 2 == 0) {
                    if (inQuote && i + 1 < n && text[i + 1] == '"') {
                        ++i;  // "" inside quotes: one literal quote, still quoted
                    } else {
                        copy = false;
                        inQuote = !inQuote;
                    }
                }
                slashes /= 2;
            }
            arg.append(slashes, '\\');
            if (i == n || (!inQuote && isBlank(text[i]))) break;
            if (copy) arg += text[i];
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string quoteCommandLineArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++i;
            ++slashes;
        }
        if (i == argument.size()) {
            // Doubled, so that the closing quote stays a quote.
            out.append(slashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            // One backslash before a quote becomes three; the splitter halves them to one and
            // takes the quote literally.
            out.append(slashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(slashes, '\\');
            out += argument[i];
        }
    }
    out += '"';
    return out;
}

}  // namespace tools
