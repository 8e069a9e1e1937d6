#pragma once
// CHintDlg (dialog 217): a hint chosen by name from the program's table of
// hints, with up to three buttons and a "Don't show me this again" check
// box. A hint the user has turned off is not shown: DoModal gives its
// fixed answer at once. Which hints are off is kept in section "Disabled
// Hints" of the user's configuration, one boolean key per hint name.
//
// The dialog itself shows only under the program's own message sink; under
// any other sink (a test's) the hint goes to that sink as a request of kind
// Hint, and without a sink it is logged and answered with its Enter
// result, as message boxes are.

#include "pellard/dialogs/appDialog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HintButton {
    int result;         // IDOK, IDCANCEL, IDYES, IDNO
    int32_t captionId;  // -1: the button is hidden
};

enum class HintIcon { Warning, Information, Question };

struct HintInfo {
    const char* name;  // empty ends the table
    HintIcon icon;
    int32_t messageId;
    int32_t secondParagraphId;  // -1: none
    char buttonSet;             // 'A'..'D'
    int enterResult;
    int disabledAnswer;
};

class CHintDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 217;
    static constexpr int32_t kIconId = 218, kTextId = 219, kCheckId = 220;
    static constexpr int32_t kButtonIds[3] = {221, 222, 223};
    static constexpr const char* kSection = "Disabled Hints";

    // parent null: over the main window; argument: the text for %1.
    explicit CHintDlg(const std::string& hintName, QWidget* parent = nullptr,
                      const std::optional<std::string>& argument = std::nullopt);

    // The chosen button's result, or the hint's answer while it is off.
    int DoModal() override;
    bool OnInitDialog() override;
    // Enter: the default result, the check box read.
    void OnOK() override;
    // Escape and the close box: Cancel, the check box not read.
    void OnCancel() override;
    bool OnCommand(int32_t id) override;
    virtual void setupButtons();

    static bool isHintEnabled(const std::string& hintName);
    static void disableHint(const std::string& hintName);

    // The table, in the order the Hints page lists it (ended by an empty
    // name), and a row by name (ignoring case; null when unknown).
    static const HintInfo* hintTable();
    static const HintInfo* findHint(const std::string& hintName);
    // The buttons 221, 222, 223 of a set.
    static const HintButton* buttonSet(char set);
    // The text shown: the message with the argument, the second paragraph,
    // one line down when short.
    static std::string hintText(const HintInfo& hint, const std::optional<std::string>& argument);

    const HintInfo* hint() const { return hint_; }
    bool checked() const { return checked_; }
    bool buttonsReady() const { return buttonsReady_; }

private:
    void readCheckBox();
    int askSink();
    std::string name_;
    const HintInfo* hint_ = nullptr;
    std::optional<std::string> argument_;
    bool checked_ = false;
    bool buttonsReady_ = false;
};
