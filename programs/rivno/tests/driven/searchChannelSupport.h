#pragma once
// What the search channel scenarios share: the Search dialog, the query
// editor and the new search channel's wizard of the running program, and
// the road from Search > Find... to the wizard's first page.

#include "pellard/common/searchChannelParamsSubDialog.h"
#include "pellard/common/searchQuerySubDialog.h"
#include "pellard/dialogs/htmlEditCtrlMiniDlg.h"
#include "pellard/panes/searchQueryDlg.h"
#include "pellard/wizards/newChannelPropPage.h"
#include "pellard/wizards/newChannelWizard.h"
#include "programs/rivno/tests/driven/drivenProgram.h"
#include "programs/rivno/tests/driven/person.h"
#include "testing/loopbackHttpServer.h"

#include <QComboBox>
#include <QPlainTextEdit>

namespace search_channel_settings {

constexpr int kCmdFind = 32976;

inline QWidget* searchDialog() { return driven::dialog(CSearchQueryDlg::kTemplateId); }
inline QWidget* queryEditor() { return driven::dialog(CHtmlEditCtrlMiniDlg::kTemplateId); }
inline QWidget* queryEditorText() {
    QWidget* editor = queryEditor();
    return editor ? editor->findChild<QPlainTextEdit*>() : nullptr;
}
inline bool editorHoldsTides() {
    auto* text = qobject_cast<QPlainTextEdit*>(queryEditorText());
    return text && driven::modalWindow() == queryEditor() && text->toPlainText() == QStringLiteral("tides");
}

// The search channel wizard shown, on its first page.
inline CNewChannelWizard* wizard() {
    CNewChannelWizard* w = CNewChannelWizard::getCurrent();
    return w && w->isVisible() ? w : nullptr;
}
inline QWidget* wizardWindow() { return wizard(); }
// The page's button that opens the query editor.
inline QWidget* wizardQueryEditorButton() {
    CNewChannelWizard* w = wizard();
    return w ? w->newChannelPage().searchSubDialog().getDlgItem(CSearchChannelParamsSubDialog::kIdEditQuery)
             : nullptr;
}

// A profile with the channels Tides and Ships, whose feeds of so many
// items each come from a server on 127.0.0.1.
struct TidesAndShips {
    using Server = testing_support::LoopbackHttpServer;
    static constexpr const char* kTree =
        "My Channels\n"
        "  Ships\n"
        "  Tides\n";
    explicit TidesAndShips(int items)
        : server([items](const Server::Request& request) {
              const bool ships = request.target.find("ships") != std::string::npos;
              return Server::reply(200, "OK", driven::feedTitled(ships ? "Ships" : "Tides", items),
                                   {{"Content-Type", "application/rss+xml"}});
          }) {
        program.prepareProfile();
        program.addChannel("Tides.channel", server.url("/tides.xml"));
        program.addChannel("Ships.channel", server.url("/ships.xml"));
    }
    Server server;
    driven::DrivenProgram program;
};

// Search > Find... opens the Search dialog, and tides is typed as its
// search text.
inline driven::Person& opensTheSearchDialogForTides(driven::Person& person) {
    return person.choosesCommand(kCmdFind)
        .waitsFor("the Search dialog in front",
                  [] { return searchDialog() && driven::modalWindow() == searchDialog(); })
        .types(
            "tides as the search text", [] { return driven::control(searchDialog(), CSearchQuerySubDialog::kIdSearchText); },
            QStringLiteral("tides"));
}

// A new search channel as a person starts one: the Search dialog with
// the text typed and its "Create a new search channel" button open the
// new channel wizard on the search channel's page; waits for the page
// holding the text.
inline void opensTheSearchChannelWizard(driven::Person& person) {
    opensTheSearchDialogForTides(person)
        .clicks("Create a new search channel", searchDialog, CSearchQueryDlg::kIdCreateChannel)
        .waitsFor("the new channel wizard, its page holding the search text", [] {
            CNewChannelWizard* w = wizard();
            QComboBox* box = w ? w->newChannelPage().searchSubDialog().searchTextBox() : nullptr;
            if (searchDialog() || !w || w->GetActiveIndex() != 0) return false;
            return box && box->isVisible() && box->currentText() == QStringLiteral("tides");
        });
}

}  // namespace search_channel_settings
