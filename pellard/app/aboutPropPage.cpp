/*
 * Registers the dialog template of the About page and finishes its controls when the page is
 * initialized. The template supplies positions and fixed texts; OnInitDialog then swaps two
 * placeholders for links, sets fonts and fills in the name, the version and the notice's year. The
 * two static text helpers depend on their arguments alone, so they can be checked without a
 * window.
 */
#include "pellard/app/aboutPropPage.h"

#include "pellard/app/aboutPropSheet.h"
#include "uiLib/istring.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QTimer>

#include <ctime>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;

// The version, home page and forum entries are empty because OnInitDialog fills or replaces them.
// The "-" at the end of the notice must stay: noticeText adds the year only after it.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    CAboutPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    170,
    "About",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", CAboutPropPage::kIdAppName, "Rivno", 7, 7, 236, 24, kChild},
        {"STATIC", CAboutPropPage::kIdNameLine1, "A reader of the news that comes to you,", 7, 36, 236, 12, kChild},
        {"STATIC", CAboutPropPage::kIdNameLine2, "kept as long as you want it.", 7, 50, 236, 12, kChild},
        {"STATIC", CAboutPropPage::kIdVersion, "", 7, 70, 236, 10, kChild},
        {"STATIC", CAboutPropPage::kIdHomePage, "", 7, 92, 236, 10, kChild},
        {"STATIC", CAboutPropPage::kIdForum, "", 7, 106, 236, 10, kChild},
        {"STATIC", CAboutPropPage::kIdNotice, "Copyright (c) the Rivno developers, 2004-", 7, 150, 236, 10, kChild},
    }}};

}  // namespace

CAboutPropPage::CAboutPropPage(std::string homeUrl, std::string forumUrl, std::string version)
    : CAppPropertyPage(kTemplateId),
      homeUrl_(std::move(homeUrl)),
      forumUrl_(std::move(forumUrl)),
      version_(std::move(version)) {}

std::string CAboutPropPage::forumLinkText(const std::string& url) {
    static constexpr std::string_view kEnding = "/index.php";
    // The size test comes first because the subtraction would wrap around for a shorter address.
    // An address that is just "/index.php" is kept whole, so the link's text does not become
    // empty. For example, "host/forum/index.php" gives "host/forum".
    if (url.size() > kEnding.size() && url.compare(url.size() - kEnding.size(), kEnding.size(), kEnding) == 0)
        return url.substr(0, url.size() - kEnding.size());
    return url;
}

std::string CAboutPropPage::noticeText(const std::string& templateText, int year) {
    // The empty test must come first, as back() is undefined on an empty string.
    if (templateText.empty() || templateText.back() != '-') return templateText;
    // Keeps the remainder within 0 to 99 even for a negative year. For 2009 it is 9, which gets a
    // leading zero, so "2004-" becomes "2004-09".
    const int digits = ((year % 100) + 100) % 100;
    return templateText + (digits < 10 ? "0" : "") + std::to_string(digits);
}

bool CAboutPropPage::OnInitDialog() {
    if (!CAppPropertyPage::OnInitDialog()) return false;
    replaceControlWithLink(this, this, kIdHomePage, homeUrl_, homeUrl_);
    // Only the visible text is shortened; the link keeps the full address.
    replaceControlWithLink(this, this, kIdForum, forumLinkText(forumUrl_), forumUrl_);
    if (auto* name = qobject_cast<QLabel*>(GetDlgItem(kIdAppName))) {
        QFont big(QStringLiteral("MS Shell Dlg"));
        big.setPointSize(20);
        name->setFont(big);
        // This replaces the template's "Rivno", so editing the template alone does not change the
        // name on show.
        name->setText(QString::fromStdString(std::string(uiLib::internal::istring(20003))) + QChar(0x2122));
    }
    QFont lineFont(QStringLiteral("Times New Roman"));
    // Five quarters of the page's own size: 8 points give 10.
    lineFont.setPointSizeF(font().pointSizeF() * 5 / 4);
    lineFont.setItalic(true);
    if (auto* line = qobject_cast<QLabel*>(GetDlgItem(kIdNameLine1))) {
        // A copy, so that the second line, which uses lineFont below, does not turn bold.
        QFont bold = lineFont;
        bold.setBold(true);
        line->setFont(bold);
    }
    if (auto* line = qobject_cast<QLabel*>(GetDlgItem(kIdNameLine2))) line->setFont(lineFont);
    if (auto* notice = qobject_cast<QLabel*>(GetDlgItem(kIdNotice))) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The label's own text is the input. Once the year is added it no longer ends with "-", so
        // a second run would add nothing. tm_year counts from 1900.
        notice->setText(QString::fromStdString(noticeText(notice->text().toStdString(), local.tm_year + 1900)));
        QFont light(QStringLiteral("MS Shell Dlg"));
        light.setPixelSize(10);
        light.setWeight(QFont::Light);
        light.setItalic(true);
        notice->setFont(light);
    }
    if (auto* version = qobject_cast<QLabel*>(GetDlgItem(kIdVersion)))
        version->setText(QStringLiteral("Version ") + QString::fromStdString(version_));
    // After the first display: the focus goes to the sheet's button.
    QTimer::singleShot(0, this, [this] { CAboutPropSheet::focusCloseButton(sheet()); });
    // The timer's callback has not run yet; it waits for the event loop, and Qt drops it if the
    // page is destroyed before then.
    return true;
}
