// The e-sync export in the running program: the frame's Export command
// writes the ticked channels as OPML that Python's xml.etree reads, one
// outline per ticked channel in its folder; unticked and search channels
// stay out; nothing ticked writes nothing.

#include "pellard/syncDialogs/tests/eSyncTestSupport.h"

#include "esync/esyncManager.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/syncDialogs/eSyncExportDlg.h"
#include "pellard/syncDialogs/tests/syncDialogsTestSupport.h"

#include <QComboBox>

#include <cstdio>
#include <filesystem>

namespace {

using esync_test::onModal;
using esync_test::Program;

// What xml.etree makes of the file: "folder/feed URL" per channel outline,
// sorted, one per line; "ERROR" when it does not parse.
std::string readWithPython(const std::string& path) {
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "def walk(node, path):\n"
        "    for o in node.findall('outline'):\n"
        "        if o.get('xmlUrl'): out.append(path + '|' + o.get('xmlUrl'))\n"
        "        else: walk(o, path + '/' + (o.get('text') or ''))\n"
        "out = []\n"
        "walk(E.parse(sys.argv[1]).getroot().find('body'), '')\n"
        "print('\\n'.join(sorted(out)))\n";
    const std::string scriptPath = path + ".py";
    sync_dialogs_test::writeFile(scriptPath, script);
    FILE* pipe = ::popen(("python3 " + scriptPath + " " + path + " 2>/dev/null || echo ERROR").c_str(), "r");
    if (!pipe) return "ERROR";
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(ESyncExport, TheTickedChannelsAreWrittenAsOpmlThatXmlEtreeReads) {
    Program p;
    ASSERT_TRUE(p.start());
    const std::string news = p.makeFolder("News")->getData().first;
    p.subscribe("one", {news});
    p.subscribe("two", {news});
    channels::Channel* three = p.subscribe("three");
    ASSERT_NE(three, nullptr);
    const std::string target = p.real.home.path() + "/export.opml";
    int chooserCalls = 0;
    CESyncExportDlg::setDestinationChooser([&](const std::string& title, tools::FilePath& path) {
        ++chooserCalls;
        EXPECT_EQ(title, "Save OPML");
        path = tools::FilePath(target);
        return true;
    });
    bool exported = false;
    onModal<CESyncExportDlg>([&](CESyncExportDlg* dialog) {
        auto* services = qobject_cast<QComboBox*>(dialog->GetDlgItem(CESyncExportDlg::kServices));
        ASSERT_NE(services, nullptr);
        EXPECT_EQ(services->currentText().toStdString(), esync::getOpmlServiceName());
        // Nothing ticked: refused, nothing written.
        dialog->OnCommand(CESyncExportDlg::kSelectNone);
        dialog->OnCommand(CESyncExportDlg::kExport);
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(chooserCalls, 0);
        // Everything but the channel outside the folder.
        dialog->OnCommand(CESyncExportDlg::kSelectAll);
        for (QTreeWidgetItem* item : dialog->manager().channelItems(three))
            dialog->manager().setChannelItemChecked(item, false);
        gui_test::screenshot(dialog, sync_dialogs_test::screenshotName("export"));
        dialog->OnCommand(CESyncExportDlg::kExport);
        exported = !dialog->isVisible();
        if (dialog->isVisible()) dialog->EndDialog(uiLib::IDCANCEL);
    });
    p.real.frame().router().route(33160);
    CESyncExportDlg::setDestinationChooser(nullptr);
    EXPECT_TRUE(exported);
    EXPECT_TRUE(p.real.sink.texts.size() == 1 && p.real.sink.texts[0] == "No channels have been selected for export.")
        << ::testing::PrintToString(p.real.sink.texts);
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(readWithPython(target), "/News|" + p.url("one") + "\n/News|" + p.url("two") + "\n");
    EXPECT_EQ(p.real.options.esync().getLastExportESyncService(), esync::getOpmlServiceName());
}

}  // namespace
