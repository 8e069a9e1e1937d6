#pragma once
// COrganizeUserToolsDlg (dialog 376): the user's list of user tools: add,
// rename, delete and reorder them, set each one's menu text, command and
// kind, open its further settings, and load tools from or save them to a
// tool file. The caller hands in the current tools (setTools), runs the
// dialog and, on IDOK, takes the new list (getTools) and saves it.
//
// Each entry keeps its tool's kind. A tool handed in or loaded keeps the
// kind it has; a new entry takes the kind its command suggests until the
// user picks one, so a mistyped URL is never turned into a program run
// without the kind box saying so. Tools loaded from a file are shown with
// their commands and added only once the user agrees.

#include "pellard/dialogs/appDialog.h"
#include "tools/path.h"
#include "uiLib/userTool.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QListWidgetItem;

// One entry's record.
struct UserToolListItem {
    explicit UserToolListItem(const uiLib::UserTool& tool);
    UserToolListItem(const UserToolListItem& other);
    void assign(const uiLib::UserTool& tool);
    // The kind a command suggests: 0 URL, 1 program, 2 script, 3 item text.
    static int kindOfCommand(const std::string& command);
    // The kind the tool is built as: the chosen one, else the suggestion.
    int kind() const { return kind_ >= 0 ? kind_ : kindOfCommand(command); }
    void setKind(int kind) { kind_ = kind; }
    bool hasChosenKind() const { return kind_ >= 0; }
    std::unique_ptr<uiLib::UserTool> createTool() const;

    std::string name;
    std::string menuText;
    int uiControl = 0;
    int flags = 0;
    uiLib::CheckResultsRules checkResults;
    std::string command;
    std::unique_ptr<net::HttpAuth> auth;
    bool requiresHttpAuth = false;
    std::string postData;
    // A program tool keeps its time-out through the dialog.
    int timeout = -1;

private:
    int kind_ = -1;
};

class COrganizeUserToolsDlg : public CAppDialog {
public:
    COrganizeUserToolsDlg(const std::string& caption, const std::string& introText, int iconId, int helpId,
                          QWidget* parent);
    ~COrganizeUserToolsDlg() override;

    // Clones of the tools; the caller keeps its own.
    void setTools(const uiLib::UserToolVector2& tools);
    // After IDOK: the new tools, which the caller takes over.
    uiLib::UserToolVector2& getTools() { return tools_; }

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    void updateControls(bool loadFields);
    void commitCurrentItem();
    void onLoad();
    void onSave();
    void onProperties();
    // The list's hooks.
    void addEntry();
    void onEntryEdited(QListWidgetItem* item);
    void removeSelectedEntry();
    void moveSelectedEntry(int by);

    QListWidget* list() const;
    UserToolListItem* record(int row) const;
    int entryCount() const;

    // Where a tool file comes from: its bytes, or false (cancelled, or an
    // error text in error). The default asks for a file or URL.
    std::function<bool(std::string& bytes, std::string& error)> loadSource;
    // Where tools are saved: false when cancelled. The default asks.
    std::function<bool(tools::FilePath& path)> chooseSavePath;
    // Shift held down (saving several tools); the default asks the keyboard.
    std::function<bool()> isShiftDown;
    // The "More info" page; empty hides the link.
    std::string moreInfoUrl;

    static constexpr int32_t kNew = 1901, kDelete = 1902, kUp = 1903, kDown = 1904;

private:
    void addLoadedTools(uiLib::UserToolVector2& loaded);
    QComboBox* kindCombo() const;
    // The entry whose fields the edits show; their text goes back into it
    // when another entry is selected.
    QListWidgetItem* shownItem_ = nullptr;
    std::string caption_;
    std::string introText_;
    int iconId_;
    uiLib::UserToolVector2 tools_;
    bool loading_ = false;
};
