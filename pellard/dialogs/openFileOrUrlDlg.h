#pragma once
// COpenFileOrUrlDlg (635): asks for a local file or the URL of some kind
// of program resource (a user tool, for example), then reads the file, or
// downloads the URL with a progress dialog, so that the caller receives the
// bytes. All its texts come from the caller.

#include "pellard/dialogs/appDialog.h"
#include "tools/path.h"

#include <memory>
#include <string>
#include <vector>

class CAppFileOrUrlExtEditCtrl;

// The bytes at a location: a URL (a scheme and "://" in its first twelve
// characters) is downloaded with a progress dialog (null when it was
// cancelled or failed; file: URLs are read as files), anything else is
// read as a local file, which throws with the item noun on failure.
std::unique_ptr<std::vector<char>> downloadUrlWithProgress(const std::string& progressText, QWidget* parent,
                                                           const std::string& progressTitle,
                                                           const std::string& location, const std::string& itemNoun,
                                                           int32_t progressDialogId = -1);

class COpenFileOrUrlDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 635, kIdPrompt = 1622, kIdLocation = 1697;

    struct Texts {
        std::string title, prompt, itemNoun, browseTitle, filterDescription, filterPattern, defaultExtension,
            progressTitle, progressText;
    };

    COpenFileOrUrlDlg(Texts texts, QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;

    // After IDOK: the bytes; the caller takes them.
    std::unique_ptr<std::vector<char>> takeResult() { return std::move(result_); }
    CAppFileOrUrlExtEditCtrl* locationBox() const;
    // The browse dialog's start folder, fixed at start-up.
    static tools::DirPath& initialFolder();

private:
    Texts texts_;
    std::unique_ptr<std::vector<char>> result_;
};
