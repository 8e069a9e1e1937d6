#include "pellard/app/systemPropPage.h"

#include "rivno/version.h"
#include "uiLib/resourceTable.h"

#include <QPlainTextEdit>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CSystemPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    170,
    "System",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "Build information:", 7, 7, 236, 10, kChild},
        {"EDIT", CSystemPropPage::kIdBuildInfo, "", 7, 20, 236, 143,
         kChild | uiLib::ES_MULTILINE | uiLib::ES_READONLY | uiLib::WS_BORDER | uiLib::WS_TABSTOP},
    }}};

}  // namespace

CSystemPropPage::CSystemPropPage(BuildInfo buildInfo)
    : CAppPropertyPage(kTemplateId), buildInfo_(std::move(buildInfo)) {}

CSystemPropPage::BuildInfo CSystemPropPage::collectBuildInfo(
    const std::string& version, const std::vector<std::pair<std::string, std::string>>& engineOptions) {
    BuildInfo info;
    info.emplace_back("Program", rivno::kProductName);
    info.emplace_back("Version", version);
#ifdef NDEBUG
    info.emplace_back("Build", "release");
#else
    info.emplace_back("Build", "debug");
#endif
#if defined(__SANITIZE_ADDRESS__)
    info.emplace_back("Sanitizers", "address, undefined");
#endif
    info.emplace_back("Compiler", "g++ " __VERSION__);
    info.emplace_back("Qt", qVersion());
    info.emplace_back("Built on", __DATE__);
    for (const auto& option : engineOptions) info.push_back(option);
    return info;
}

bool CSystemPropPage::OnInitDialog() {
    if (!CAppPropertyPage::OnInitDialog()) return false;
    if (auto* text = qobject_cast<QPlainTextEdit*>(GetDlgItem(kIdBuildInfo))) {
        QString lines;
        for (const auto& [name, value] : buildInfo_)
            lines += QString::fromStdString(name) + QStringLiteral(": ") + QString::fromStdString(value) + '\n';
        text->setPlainText(lines);
    }
    return true;
}
