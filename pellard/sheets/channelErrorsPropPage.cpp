/*
 * Fills the Errors page when its dialog is initialised and wires its two buttons. setChannel must
 * come before that, because the log text is copied once and not refreshed here afterwards. One
 * button shows the source of the last feed; the other does no checking of its own but finds the
 * Details page in the same sheet and runs the validation there.
 */
#include "pellard/sheets/channelErrorsPropPage.h"

#include "channels/channel.h"
#include "options/globalOptions.h"
#include "pellard/common/channelDetailsPropPage.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace {

using ChannelErrorsPropPage = CChannelErrorsPropPage;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// Positions are in dialog units. The log ends at 7 + 296 = 303 of 310, leaving the same margin of
// 7 on the right, and at 17 + 190 = 207, above the buttons at 212.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{ChannelErrorsPropPage::kTemplateId,
                          uiLib::DS_SETFONT,
                          310,
                          232,
                          "Errors",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", ChannelErrorsPropPage::kLogLabel, "&Error log:", 7, 7, 80, 8, kChild},
                              {"EDIT", ChannelErrorsPropPage::kLog, "", 7, 17, 296, 190,
                               kTab | uiLib::WS_BORDER | uiLib::ES_MULTILINE | uiLib::ES_READONLY},
                              {"BUTTON", ChannelErrorsPropPage::kShowFeed, "Show last &feed", 7, 212, 70, 14, kTab},
                              {"BUTTON", ChannelErrorsPropPage::kValidate, "&Validate", 81, 212, 60, 14, kTab},
                          }}};

}  // namespace

CChannelErrorsPropPage::CChannelErrorsPropPage() : CAppPropertyPage(kTemplateId) {}

bool CChannelErrorsPropPage::OnInitDialog() {
    CAppPropertyPage::OnInitDialog();
    sheets::setBold(this, kLogLabel, getBoldFont());
    auto* log = qobject_cast<QPlainTextEdit*>(GetDlgItem(kLog));
    if (log) {
        options::GlobalOptions::DisplayOptions& display = options::GlobalOptions::instance().display();
        QFont font(QString::fromStdString(display.getErrorLogFontName()));
        // QFont rejects a point size of zero or less, so a stored 0 becomes 1.
        font.setPointSize(std::max(1, static_cast<int>(display.getErrorLogFontSize())));
        log->setFont(font);
        log->setLineWrapMode(QPlainTextEdit::NoWrap);
        if (channel_) log->setPlainText(QString::fromStdString(channel_->getState().getErrorLog()));
        // Runs on the next pass of the event loop. With the log as context object, Qt drops the
        // call if the control is destroyed first.
        QTimer::singleShot(0, log, [log] { log->moveCursor(QTextCursor::Start); });
    }
    if (!sheets::canShowFeedSource()) sheets::enable(this, kShowFeed, false);
    sheets::onClicked(this, kShowFeed, [this] {
        // The setting is inverted: its default of true gives asText = false.
        const bool asText = !uiLib::getDebugBool("PreferredShowLastFeedFormat_ChannelErrors", true);
        sheets::showFeedSource(channel_, nullptr, asText);
    });
    sheets::onClicked(this, kValidate, [this] { onValidate(); });
    return true;
}

void CChannelErrorsPropPage::onValidate() {
    CAppPropertySheet* owner = sheet();
    if (!owner) return;
    CChannelDetailsPropPage* details = nullptr;
    // Searched by type, since the page's position is the sheet's affair; the loop ends at the
    // first match.
    for (int i = 0; i < owner->GetPageCount() && !details; ++i)
        details = dynamic_cast<CChannelDetailsPropPage*>(owner->GetPage(i));
    if (!details) return;
    // A page that was never shown has no controls to validate yet, and activating it once builds
    // them.
    if (!details->isInitialised()) {
        // Built once, out of sight: the updates stay off around the switch.
        owner->setUpdatesEnabled(false);
        owner->SetActivePage(details);
        owner->SetActivePage(this);
        owner->setUpdatesEnabled(true);
    }
    details->onValidate();
}
