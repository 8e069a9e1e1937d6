#include "pellard/common/pluginDetailsControls.h"

#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"

#include <QPlainTextEdit>

namespace sheets {

namespace {
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr int32_t kLabels[] = {1604, 1605, 1606, 1607};
}  // namespace

std::vector<uiLib::ControlTemplate> pluginDetailsControls(int16_t notesHeight) {
    using Id = PluginDetailsIds;
    const int16_t moreInfoTop = static_cast<int16_t>(63 + notesHeight + 6);
    return {
        {"STATIC", kLabels[0], "Name:", 7, 9, 40, 8, kChild},
        {"STATIC", Id::kName, "", 50, 9, 193, 8, kChild},
        {"STATIC", kLabels[1], "Author:", 7, 23, 40, 8, kChild},
        {"STATIC", Id::kAuthor, "", 50, 23, 193, 8, kChild},
        {"STATIC", kLabels[2], "Email:", 7, 37, 40, 8, kChild},
        {"BUTTON", Id::kEmail, "", 50, 35, 193, 12, kTab},
        {"STATIC", kLabels[3], "Notes:", 7, 53, 40, 8, kChild},
        {"EDIT", Id::kNotes, "", 7, 63, 236, notesHeight,
         kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE | uiLib::ES_READONLY},
        {"BUTTON", Id::kMoreInfo, "More info", 7, moreInfoTop, 60, 14, kTab},
    };
}

void showPluginDetails(QWidget* host, QFont* bold, const PluginDescription& description) {
    using Id = PluginDetailsIds;
    for (int32_t id : kLabels) setBold(host, id, bold);
    setWindowText(getDlgItem(host, Id::kName), description.name);
    setWindowText(getDlgItem(host, Id::kAuthor), description.author);
    if (QWidget* plain = getDlgItem(host, Id::kEmail)) {
        auto* link = replaceControl(plain, new AppUrlLinkButton(nullptr, host));
        setEmailLinkButton(description.email, std::string(), link);
    }
    if (auto* notes = qobject_cast<QPlainTextEdit*>(getDlgItem(host, Id::kNotes)))
        notes->setPlainText(QString::fromStdString(withCrLf(description.notes)));
    if (description.helpFile.empty()) hideAndDisableWindow(getDlgItem(host, Id::kMoreInfo), true);
}

}  // namespace sheets
