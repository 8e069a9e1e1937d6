#pragma once
// User tools: commands the user defines and runs from the menus on the page,
// the selection or the feed item at hand. Four kinds: a URL to open or to
// request, a program to run, a script to run in a page, and a text built
// from a feed item's data for the clipboard. Each carries a template; a
// tool may also carry check-results rules (a pattern and a message to show
// when what the tool returned matches).
//
// Nothing here touches a widget: what needs the interface (the page and
// its selection, browser windows, the clipboard, the credentials prompt)
// goes through IUserToolWindow and IUserToolHost, which the GUI implements.
//
// A program tool's template is cut into an argument vector before anything
// is substituted, and each argument is expanded on its own, so no value
// from a page or a feed can add, split or join arguments; the program is
// started from that vector, never through a shell. A script tool's values
// are escaped for a JavaScript string literal. A value holding a NUL byte
// is refused.
#include "options/globalOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace archive {
class Item;
class TemplateChannel;
}  // namespace archive
namespace config {
class Store;
class StoreSection;
}  // namespace config
namespace net {
class HttpAuth;
class InternetConn;
}  // namespace net

namespace uiLib {

class UserTool;
class UrlUserTool;
class JavaScriptUserTool;

// What a tool sees of the window it runs on: the page of its HTML view.
class IUserToolWindow {
public:
    virtual ~IUserToolWindow() = default;
    virtual bool hasHtmlView() const = 0;
    virtual std::string location() const = 0;
    virtual std::string documentTitle() const = 0;
    virtual std::string selectionText() const = 0;
    // A channel window whose view shows the channel's own summary page:
    // true, with the channel's home URL (preferred, else the feed's home
    // link), feed URL and display name.
    virtual bool getSummaryPageChannel(std::string& homeUrl, std::string& feedUrl, std::string& displayName) const {
        (void)homeUrl;
        (void)feedUrl;
        (void)displayName;
        return false;
    }
    // Runs a script in the view's page, apart from the page's own scripts.
    virtual void runScript(const std::string& script) = 0;
};

// The interface's side of running tools. Installed once by the GUI; tests
// install their own.
class IUserToolHost {
public:
    virtual ~IUserToolHost() = default;
    // The local HTTP interface's base URL and its API token.
    virtual std::string appServerUrl() { return std::string(); }
    virtual std::string apiToken() { return std::string(); }
    // The global option TranslateSmartQuotes.
    virtual bool translateSmartQuotes() { return true; }
    virtual std::string clipboardText() { return std::string(); }
    // Asks for the text a tool needs (caption: string 20602 for the tool);
    // false when the user cancelled.
    virtual bool promptForSelection(const std::string& caption, std::string& text) = 0;
    // Shift or Ctrl held down now.
    virtual bool modifierHeld() { return false; }
    // Opens or reuses the program's browser window for the URL, titled with
    // the tool's name, and loads the URL with the extra headers ("Name:
    // value\n" lines) and the POST data (empty: a GET). Once the page has
    // loaded the host passes its body (plain text when the tool's flag 2 is
    // set, else HTML) to checkUserToolResults with a copy of the tool.
    // False when no window could be opened.
    virtual bool openInBrowserWindow(const UrlUserTool& tool, const std::string& url, const std::string& headers,
                                     const std::string& postData) = 0;
    virtual void openInDefaultBrowser(const std::string& url) = 0;
    // The credentials dialog over the main window with the text; auth is
    // what the tool has (may be null) and gets what was entered. False on
    // Cancel.
    virtual bool askCredentials(const std::string& text, std::unique_ptr<net::HttpAuth>& auth) = 0;
    // The user's tool list changed (new credentials): save it.
    virtual void saveUserTools() {}
    // Opens the program's browser window keyed and titled by the tool's
    // name on a blank page and, once it has loaded, calls
    // tool.runScriptInView with that window. False when none could be made.
    virtual bool runScriptInNewWindow(const JavaScriptUserTool& tool) = 0;
    // Clipboard text, and HTML when html is not empty.
    virtual void setClipboard(const std::string& text, const std::string& html) = 0;
    // The application's Internet connection for background requests; null:
    // the request opens a connection of its own.
    virtual net::InternetConn* internetConn() { return nullptr; }
    virtual void beep() {}
};

void setUserToolHost(IUserToolHost* host);  // not owned
IUserToolHost* userToolHost();

// uiControl values.
inline constexpr int kUiBackground = 10;
inline constexpr int kUiOpenInProgram = 11;
inline constexpr int kUiOpenExternal = 12;
inline constexpr int kUiShowWindow = 20;
inline constexpr int kUiHideWindow = 21;

// flags bits.
inline constexpr int kFlagFormEncodePostData = 1;
inline constexpr int kFlagCheckPlainText = 2;

using CheckResultsRule = std::pair<std::string, std::string>;  // pattern, message
using CheckResultsRules = std::vector<CheckResultsRule>;

class UserTool {
public:
    UserTool() = default;
    UserTool(std::string name, std::string menuText);
    virtual ~UserTool();

    virtual int getType() const = 0;
    virtual bool requiresChannelItem() const { return false; }
    // Runs on a feed item of a channel window (window may be null).
    virtual void runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                                  const archive::TemplateChannel* channel) = 0;
    // Runs on the page of a window, which may be null.
    virtual void runInWindow(IUserToolWindow* window) = 0;
    // Writes the tool into the section (created when missing); keys other
    // than the tool's own are left as they are.
    virtual void save(config::Store& store, const std::string& sectionName) const;
    virtual std::unique_ptr<UserTool> clone() const = 0;
    virtual int getDefaultUiControl() const = 0;
    virtual void loadSpecific(const config::StoreSection& section) = 0;
    virtual void saveSpecific(config::StoreSection& section) const = 0;
    // The kind's template (URL, command line, script or item text).
    virtual const std::string& getTemplate() const = 0;
    virtual void setTemplate(const std::string& text) = 0;

    // uiControl unless it is 0 and useDefault is set.
    int getUiControl(bool useDefault) const;

    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const std::string& getMenuText() const { return menuText_; }
    void setMenuText(const std::string& text) { menuText_ = text; }
    int getRawUiControl() const { return uiControl_; }
    void setUiControl(int value) { uiControl_ = value; }
    int getFlags() const { return flags_; }
    void setFlags(int flags) { flags_ = flags; }
    const CheckResultsRules& getCheckResults() const { return checkResults_; }
    void setCheckResults(const CheckResultsRules& rules) { checkResults_ = rules; }

protected:
    UserTool(const UserTool&) = default;
    UserTool& operator=(const UserTool&) = default;
    void loadCommon(const config::StoreSection& section);

private:
    friend std::unique_ptr<UserTool> readUserToolsSection(config::Store& store, const std::string& sectionName);
    std::string name_;
    std::string menuText_;
    int uiControl_ = 0;
    int flags_ = 0;
    CheckResultsRules checkResults_;
};

class UrlUserTool : public UserTool {
public:
    UrlUserTool() = default;
    UrlUserTool(std::string name, std::string menuText);
    UrlUserTool(const UrlUserTool& other);
    ~UrlUserTool() override;
    int getType() const override { return 0; }
    void runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                          const archive::TemplateChannel* channel) override;
    void runInWindow(IUserToolWindow* window) override;
    std::unique_ptr<UserTool> clone() const override;
    int getDefaultUiControl() const override { return kUiOpenInProgram; }
    void loadSpecific(const config::StoreSection& section) override;
    void saveSpecific(config::StoreSection& section) const override;
    const std::string& getTemplate() const override { return urlTemplate_; }
    void setTemplate(const std::string& text) override { urlTemplate_ = text; }
    // The URL and the POST data, both expanded.
    virtual void execute(const std::string& url, const std::string& postData);

    const net::HttpAuth* getAuth() const { return auth_.get(); }
    void setAuth(std::unique_ptr<net::HttpAuth> auth);
    bool getRequiresHttpAuth() const { return requiresHttpAuth_; }
    void setRequiresHttpAuth(bool on) { requiresHttpAuth_ = on; }
    const std::string& getPostDataTemplate() const { return postDataTemplate_; }
    void setPostDataTemplate(const std::string& text) { postDataTemplate_ = text; }

private:
    std::string urlTemplate_;
    std::unique_ptr<net::HttpAuth> auth_;
    bool requiresHttpAuth_ = false;
    std::string postDataTemplate_;
};

class ExeUserTool : public UserTool {
public:
    ExeUserTool() = default;
    ExeUserTool(std::string name, std::string menuText);
    ExeUserTool(const ExeUserTool& other) = default;
    int getType() const override { return 1; }
    void runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                          const archive::TemplateChannel* channel) override;
    void runInWindow(IUserToolWindow* window) override;
    std::unique_ptr<UserTool> clone() const override;
    int getDefaultUiControl() const override { return kUiShowWindow; }
    void loadSpecific(const config::StoreSection& section) override;
    void saveSpecific(config::StoreSection& section) const override;
    const std::string& getTemplate() const override { return commandTemplate_; }
    void setTemplate(const std::string& text) override { commandTemplate_ = text; }
    // The program and its arguments, expanded. Starts it, or hands it to a
    // background run when the tool checks results.
    virtual void execute(const std::vector<std::string>& argv);
    // Runs the program to its end (or the time-out), capturing its output,
    // and checks the results. Background thread.
    virtual void runCommand(const std::vector<std::string>& argv, bool showWindow);

    int getTimeout() const { return timeout_; }
    void setTimeout(int seconds) { timeout_ = seconds; }

private:
    std::string commandTemplate_;
    int timeout_ = -1;
};

class JavaScriptUserTool : public UserTool {
public:
    JavaScriptUserTool() = default;
    JavaScriptUserTool(std::string name, std::string menuText);
    JavaScriptUserTool(const JavaScriptUserTool& other) = default;
    int getType() const override { return 2; }
    void runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                          const archive::TemplateChannel* channel) override;
    void runInWindow(IUserToolWindow* window) override;
    std::unique_ptr<UserTool> clone() const override;
    int getDefaultUiControl() const override { return kUiOpenInProgram; }
    void loadSpecific(const config::StoreSection& section) override;
    void saveSpecific(config::StoreSection& section) const override;
    const std::string& getTemplate() const override { return javaScriptTemplate_; }
    void setTemplate(const std::string& text) override { javaScriptTemplate_ = text; }
    // Expands the script for the window that shows the view and runs it.
    void runScriptInView(IUserToolWindow& window) const;

private:
    std::string javaScriptTemplate_;
};

class ItemMetadataUserTool : public UserTool {
public:
    ItemMetadataUserTool() = default;
    ItemMetadataUserTool(std::string name, std::string menuText);
    ItemMetadataUserTool(const ItemMetadataUserTool& other) = default;
    int getType() const override { return 3; }
    bool requiresChannelItem() const override { return true; }
    void runOnChannelItem(IUserToolWindow* window, archive::Item& item,
                          const archive::TemplateChannel* channel) override;
    void runInWindow(IUserToolWindow* window) override;
    std::unique_ptr<UserTool> clone() const override;
    int getDefaultUiControl() const override { return kUiBackground; }
    void loadSpecific(const config::StoreSection& section) override;
    void saveSpecific(config::StoreSection& section) const override;
    const std::string& getTemplate() const override { return itemMetadataTemplate_; }
    void setTemplate(const std::string& text) override { itemMetadataTemplate_ = text; }

private:
    std::string itemMetadataTemplate_;
};

// A vector that owns its tools.
class UserToolVector2 : public std::vector<UserTool*> {
public:
    UserToolVector2() = default;
    UserToolVector2(const UserToolVector2&) = delete;
    UserToolVector2& operator=(const UserToolVector2&) = delete;
    UserToolVector2(UserToolVector2&& other) noexcept : std::vector<UserTool*>(std::move(other)) { other.clear(); }
    virtual ~UserToolVector2();
    void deleteAll();
};

// The tool of a section, or none (no section, Type outside 0 to 3). Throws
// RuntimeError for an unknown HttpAuth_Type.
std::unique_ptr<UserTool> readUserToolsSection(config::Store& store, const std::string& sectionName);
// Sections prefix + 1, 2, ... until the first that gives no tool.
void readUserToolsSections(config::Store& store, const std::string& prefix, UserToolVector2& out);

// The global options keep the user's list in its stored form; these turn
// it into tools and back.
std::unique_ptr<UserTool> userToolFromStored(const options::StoredUserTool& stored);
options::StoredUserTool storedFromUserTool(const UserTool& tool);
// The user's tools from the global options (a section of an unknown
// authentication type ends the list there, with a log line), and the list
// put back into them and saved.
void loadUserTools(const options::GlobalOptions::UserTools& section, UserToolVector2& out);
void saveUserTools(options::GlobalOptions::UserTools& section, const UserToolVector2& tools);
// The same on the program's global options.
void loadUserTools(UserToolVector2& out);
void saveUserTools(const UserToolVector2& tools);

// The encoding of a substituted value: smart quotes straightened (when the
// option is on), then with urlEncode controls, bytes above 0x7E, '%', '?',
// '&' and '"' as %XX.
std::string encodeUserToolValue(const std::string& text, bool urlEncode);
// A value escaped for the inside of a JavaScript string literal, in single
// or double quotes: quotes, backslashes, controls, '<', '>', '&' and the
// line separators as \uXXXX or their short escapes.
std::string javaScriptEscapeUserToolValue(const std::string& text);

// The URL and title of what the window shows.
std::string getWindowUrlAndTitle(const IUserToolWindow* window, std::string* title);

// How substituted values are encoded.
enum class UserToolEncoding { None, Url, JavaScript };

// Expands a template for a window (or none). encodeSelection: the
// selection is URL-encoded too (URL templates, command lines, scripts).
// Throws RuntimeError (an empty text when the user cancelled the prompt).
std::string expandUserToolTemplate(const std::string& toolName, const IUserToolWindow* window,
                                   const std::string& templateText, bool encodeSelection);
// The same for several texts at once (the arguments of a command line):
// the selection is asked for once.
std::vector<std::string> expandUserToolTemplates(const std::string& toolName, const IUserToolWindow* window,
                                                 const std::vector<std::string>& templateTexts,
                                                 UserToolEncoding selectionEncoding, UserToolEncoding valueEncoding);
// Expands a template for a feed item; every value URL-encoded (or
// JavaScript-escaped).
std::string expandItemUserToolTemplate(archive::Item& item, const std::string& templateText,
                                       const archive::TemplateChannel* channel,
                                       UserToolEncoding encoding = UserToolEncoding::Url);

// Tries the tool's rules on the text and shows the first match's message.
// Returns the message shown (empty: none).
std::string checkUserToolResults(const UserTool& tool, const std::string& text);

// The form encoding of POST data: controls and '%' as %XX, blanks as '+'.
std::string formEncodeUserToolPostData(const std::string& data);

// Debug setting names.
inline constexpr const char* kCheckClipboardForSelTextSetting = "CheckClipboardForUserToolsSelText";

}  // namespace uiLib
