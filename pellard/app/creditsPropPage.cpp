/*
 * Builds the page's dialog template from a table of credits, registers it during static
 * initialization, and swaps its plain text controls for links when the page opens. The same table
 * drives both steps, so each id placed in the template is one the page later replaces. The
 * translator line depends on two language strings and ends up hidden, as text or as a link.
 */
#include "pellard/app/creditsPropPage.h"

#include "pellard/app/aboutPropSheet.h"
#include "uiLib/istring.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QTimer>

#include <array>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;

struct Credit {
    int32_t id;
    const char* text;
    const char* url;
};

// The projects the program is built with, in the page's order.
constexpr std::array<Credit, 7> kCredits{{
    {198, "The Qt toolkit", "https://www.qt.io/"},
    {199, "CMake and Ninja", "https://cmake.org/"},
    {200, "SQLite", "https://www.sqlite.org/"},
    {201, "SQLite FTS5 full-text search", "https://www.sqlite.org/fts5.html"},
    {202, "libcurl", "https://curl.se/"},
    {203, "expat, libxml2, PCRE2 and zlib", "https://libexpat.github.io/"},
    {204, "CivetWeb", "https://github.com/civetweb/civetweb"},
}};

uiLib::DialogTemplate creditsTemplate() {
    uiLib::DialogTemplate t{
        CCreditsPropPage::kTemplateId, uiLib::DS_SETFONT, 250, 170, "Credits", 8, "MS Shell Dlg", {}};
    t.controls.push_back({"STATIC", -1, "Rivno is built with:", 7, 7, 236, 10, kChild});
    int16_t y = 20;
    // Rows are 12 units apart: the seven credits sit at y = 20 to 92 and y ends at 104, so the
    // thanks line lands at 108. The translator line is fixed at 150, so added credits move the
    // thanks line towards it.
    for (const Credit& c : kCredits) {
        t.controls.push_back({"STATIC", c.id, c.text, 14, y, 229, 10, kChild});
        y += 12;
    }
    t.controls.push_back({"STATIC", -1, "Thanks to everyone who tested it and to everyone who contributed.", 7,
                          static_cast<int16_t>(y + 4), 236, 10, kChild});
    t.controls.push_back(
        {"STATIC", CCreditsPropPage::kIdTranslationLabel, "Translation provided by", 7, 150, 90, 10, kChild});
    t.controls.push_back({"STATIC", CCreditsPropPage::kIdTranslator, "", 100, 150, 143, 10, kChild});
    return t;
}

const uiLib::RegisterDialog kTemplate{creditsTemplate()};

}  // namespace

CCreditsPropPage::CCreditsPropPage() : CAppPropertyPage(kTemplateId) {}

CCreditsPropPage::Translator CCreditsPropPage::translatorForm(const std::string& name, const std::string& url) {
    // "..." counts as not filled in, just like an empty string. A name of "..." hides the line
    // whatever the URL is; a real name with the URL "..." gives Text.
    if (name.empty() || name == "...") return Translator::Hidden;
    return url.empty() || url == "..." ? Translator::Text : Translator::Link;
}

bool CCreditsPropPage::OnInitDialog() {
    if (!CAppPropertyPage::OnInitDialog()) return false;
    for (const Credit& c : kCredits) replaceControlWithLink(this, this, c.id, c.text, c.url);
    const std::string name = uiLib::internal::istring(20001);
    const std::string url = uiLib::internal::istring(20002);
    switch (translatorForm(name, url)) {
        case Translator::Hidden:
            if (QWidget* w = GetDlgItem(kIdTranslationLabel)) w->hide();
            if (QWidget* w = GetDlgItem(kIdTranslator)) w->hide();
            break;
        case Translator::Text:
            if (auto* label = qobject_cast<QLabel*>(GetDlgItem(kIdTranslator)))
                label->setText(QString::fromStdString(name));
            break;
        case Translator::Link:
            replaceControlWithLink(this, this, kIdTranslator, name, url);
            break;
    }
    // The zero timer runs from the event loop, after this method has returned. Passing this as the
    // context drops the call if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { CAboutPropSheet::focusCloseButton(sheet()); });
    return true;
}
