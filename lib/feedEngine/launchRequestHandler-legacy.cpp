// The older one-action requests (subscribe?url=..., openChannel/12, ...),
// each of which asks the user interface to do one thing. They are taken
// only when the Debug switch "EnableLegacyHttpApi" is on.

#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/registries.h"
#include "feedEngine/uiCallbacks.h"
#include "misc/stringHelpers.h"
#include "net/url.h"
#include "xlog/messageLog.h"

#include <cctype>
#include <cstdlib>

namespace feedEngine {

namespace internal {

// "%XX" becomes that byte; '+' stays '+'.
std::string decodeLegacyUrl(std::string_view text) {
    // Returns -1 for a character that is no hex digit, so the loop can tell a real escape from a
    // stray percent sign.
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs both digits inside the text. A '%' near the end or before other
        // characters is copied as it stands, so "100%" and "%zz" come through unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            // For "%2F" this gives 2 * 16 + 15 = 47, the slash. The result is not looked at again,
            // so "%2541" becomes "%41" and not "A".
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace internal

namespace {

using internal::istring;

using internal::startsWithNoCase;

using internal::equalsNoCase;
// The value after a leading "url=", decoded; false without one.
bool urlAfterPrefix(const std::string& query, std::string& out) {
    if (!startsWithNoCase(query, "url=")) return false;
    out = internal::decodeLegacyUrl(std::string_view(query).substr(4));
    // An empty value counts as a missing one, so callers report both with the same error.
    return !out.empty();
}

// A decimal number at the start of the text (what follows it is ignored);
// 0 when there is none or it does not fit.
uint32_t leadingNumber(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // Wider than the result, so that the next digit can be added before the range test: 4294967296
    // is seen as too large and gives 0 instead of wrapping.
    uint64_t value = 0;
    bool any = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (value > UINT32_MAX) return 0;
        any = true;
    }
    return any ? static_cast<uint32_t>(value) : 0;
}

// Only web and mail addresses are opened: a page or a feed must not make
// the desktop run a local file or another scheme's handler.
net::Url openableUrl(const std::string& text) {
    if (!startsWithNoCase(text, "http://") && !startsWithNoCase(text, "https://") && !startsWithNoCase(text, "mailto:"))
        throw Exception(istring(12784).format(text));
    return net::Url(text, true);
}

}  // namespace

// Splits the request into command and query, then tries the known names in turn. The first match
// makes one call on the user interface and returns. Bad or missing values leave as exceptions,
// before that call is made.
void LaunchRequestHandler::processLegacyRequest(const std::string& requestPath) {
    XLOG(launchRequestHandlerGroup) << "Processing launch request: " << internal::maskApiTokens(requestPath)
                                    << std::endl;
    std::string path = requestPath;
    size_t skip = 0;
    while (skip < path.size() && path[skip] == '/') ++skip;
    // Drops every leading slash, so "/subscribe" and "//subscribe" name the same command.
    path.erase(0, skip);
    const size_t mark = path.find('?');
    // The command ends at the first '?', while path keeps the whole text, because an address in
    // the path form may have a query of its own.
    const std::string command = mark == std::string::npos ? path : path.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : path.substr(mark + 1);

    IUiCallback* ui = FeedEngine::instance().getUiCallback(false);
    // A request with no command, such as "/" or "?x=1", also just brings the window to the front.
    if (command.empty() || equalsNoCase(command, "BringToFront") || equalsNoCase(command, "BringToFront/")) {
        ui->bringToFront();
        return;
    }

    // Recognises the command; pathValue gets the text after "name/" of the
    // path form (true), or the command stands alone (false with a match).
    const auto is = [&](const char* name, bool& pathForm, std::string& pathValue) {
        const std::string n = name;
        // Must be tested before the path form: "subscribe/?url=X" is a query request, and would
        // otherwise yield "?url=X" as its value.
        if (equalsNoCase(command, n) || equalsNoCase(command, n + "/")) {
            pathForm = false;
            return true;
        }
        if (startsWithNoCase(path, n + "/") && path.size() > n.size() + 1) {
            pathForm = true;
            pathValue = path.substr(n.size() + 1);
            return true;
        }
        return false;
    };
    // Shared by all the tests below. A test that fails leaves both as they were, and a match
    // without a path value leaves value for the query to fill.
    bool pathForm = false;
    std::string value;
    const auto urlValue = [&](int missingError) {
        // A path value is used as written. Only the value from the query is decoded, and only
        // there can it be missing, which throws the number the command passed in.
        if (!pathForm && !urlAfterPrefix(query, value)) throw Exception(istring(missingError));
        return value;
    };

    if (is("subscribe", pathForm, value)) {
        const std::string url = urlValue(12776);
        XLOG(launchRequestHandlerGroup) << "LaunchRequestHandler: Starting the Channel Wizard: "
                                        << internal::maskApiTokens(url) << std::endl;
        ui->startNewChannelWizard(0, 0, net::Url(url, true));
        return;
    }
    if (is("opml", pathForm, value)) {
        const std::string url = urlValue(12772);
        XLOG(launchRequestHandlerGroup) << "LaunchRequestHandler: Starting the OPML dialog: "
                                        << internal::maskApiTokens(url) << std::endl;
        ui->startOpmlDialog(net::Url(url, true));
        return;
    }
    if (is("workpad", pathForm, value)) {
        std::string url, title, id;
        // A '&' in the query means named arguments in any order. Without one the whole query must
        // be "url=...", and title and id stay empty. An address with its own '&' therefore has to
        // carry it as %26 here.
        if (!pathForm && query.find('&') != std::string::npos) {
            ApiArgMap args;
            parseApiQuery(query, args, nullptr, false);
            const auto arg = [&](const char* name) {
                auto it = args.find(std::string_view(name));
                return it == args.end() ? std::string() : internal::decodeLegacyUrl(it->second);
            };
            url = arg("url");
            title = arg("title");
            id = arg("id");
            if (url.empty()) throw Exception(istring(12773));
        } else {
            url = urlValue(12773);
        }
        XLOG(launchRequestHandlerGroup) << "LaunchRequestHandler: Adding URL to the workpad: "
                                        << internal::maskApiTokens(url) << " ; title=\""
                                        << internal::maskApiTokens(title) << "\"" << std::endl;
        // The text is the address alone, or the address and the title on two lines.
        ui->addToWorkpad(id, title.empty() ? url : url + "\n" + title);
        return;
    }
    if (is("oidb", pathForm, value)) {
        const std::string url = urlValue(12774);
        XLOG(launchRequestHandlerGroup) << "LaunchRequestHandler: Opening URL in the default browser: "
                                        << internal::maskApiTokens(url) << std::endl;
        // The scheme is checked while the argument is built, so a refused address throws before
        // the browser is asked for anything.
        ui->openInDefaultBrowser(openableUrl(url), 0);
        return;
    }
    if (is("openUrl", pathForm, value)) {
        const std::string url = urlValue(12775);
        XLOG(launchRequestHandlerGroup) << "LaunchRequestHandler: Opening URL: " << internal::maskApiTokens(url)
                                        << std::endl;
        ui->openInBrowserTab(false, openableUrl(url));
        return;
    }
    // Parses the query again at each call and hands back the value without decoding it. When the
    // name is absent, out keeps its earlier content.
    const auto queryArg = [&](const char* name, std::string& out) {
        ApiArgMap args;
        parseApiQuery(query, args, nullptr, false);
        auto it = args.find(std::string_view(name));
        if (it == args.end()) return false;
        out = it->second;
        return true;
    };
    if (is("openChannel", pathForm, value)) {
        if (!pathForm && !queryArg("lci", value)) throw Exception(istring(12777));
        const uint32_t id = leadingNumber(value);
        // Zero stands for no number and for one too large, so neither reaches the user interface.
        // "openChannel/12" and "openChannel?lci=12" both give 12.
        if (id == 0) throw Exception(istring(12778).format(value));
        XLOG(launchRequestHandlerGroup) << "LaunchRequestHandler: Opening channel: lci=" << id << std::endl;
        std::string status;
        ui->openChannel(status, id);
        return;
    }
    if (is("openItem", pathForm, value)) {
        if (!pathForm && !queryArg("iid", value)) throw Exception(istring(12779));
        const uint32_t itemId = leadingNumber(value);
        if (itemId == 0) throw Exception(istring(12780).format(value));
        std::string text;
        // The extra arguments come from the query in either form. "openItem/345?lci=12&cs=1" has
        // the path value "345?lci=12&cs=1", of which leadingNumber takes 345, and then lci 12 and
        // cs 1 are read here. Unlike the item number, a missing lci is accepted and passed on as
        // 0.
        const uint32_t lci = queryArg("lci", text) ? leadingNumber(text) : 0;
        // The flag is a number, so "cs=true" counts as off. Without cs, text may still hold the
        // lci value; the && keeps that from being read as the flag.
        const bool cs = queryArg("cs", text) && leadingNumber(text) != 0;
        XLOG(launchRequestHandlerGroup) << "LaunchRequestHandler: Opening item: itemId=" << itemId << " ; lci=" << lci
                                        << " ; cs=" << cs << std::endl;
        ui->openItem(std::to_string(itemId), "lci=" + std::to_string(lci) + "&cs=" + (cs ? "1" : "0"));
        return;
    }
    // Reached only when no name matched. The message shows the command without its query.
    throw Exception(istring(12759).format(command));
}

}  // namespace feedEngine
