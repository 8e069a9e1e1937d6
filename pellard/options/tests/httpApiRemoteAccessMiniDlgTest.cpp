// The remote access panel of the Advanced page: the interfaces that are
// up and have an address, one port per interface key, the port table
// (0, 70000 and text refused, blanks around a number accepted), and no
// panel at all without an eligible interface.

#include "optionsSheetTestSupport.h"

#include "pellard/options/httpApiRemoteAccessMiniDlg.h"
#include "pellard/widgets/appListModel.h"

#include <gtest/gtest.h>

namespace options_sheet_test {
namespace {

using RemoteAccessPanel = CHttpApiRemoteAccessMiniDlg;

net::NetworkInterface face(const std::string& key, const std::string& ip, const std::string& name, bool up = true) {
    net::NetworkInterface i;
    i.physicalAddress = key;
    i.adminEnabled = up;
    i.operStatus = up ? 5 : 2;
    i.ipAddressText = ip;
    i.description = name;
    return i;
}

struct RemoteAccessRun {
    bool shown = false, openAfterOk = false;
    std::vector<std::string> messages;
    std::map<std::string, int32_t> stored;
};

// From the Advanced page: the panel's Port cells are set (by row), then OK;
// a panel still open is cancelled. What the sheet stored comes back.
RemoteAccessRun throughRemoteAccess(const std::vector<net::NetworkInterface>& faces,
                                    const std::map<std::string, int32_t>& rules, const std::vector<std::string>& ports,
                                    const std::function<void(RemoteAccessPanel&)>& look = {}) {
    Fixture f;
    f.options.basic().setHttpApiRemoteAccessSet(A::rulesToSet(rules));
    RemoteAccessPanel::setInterfaceSource([faces] { return faces; });
    RemoteAccessRun run;
    Sheet sheet(nullptr, Sheet::AdvancedPage, f.options);
    SheetRun sheetRun = runSheet(f, sheet, [&] {
        gui_test::whenModal([&] {
            auto* panel = dynamic_cast<RemoteAccessPanel*>(QApplication::activeModalWidget());
            if (!panel) return;
            run.shown = true;
            if (look) look(*panel);
            for (size_t row = 0; row < ports.size(); ++row)
                panel->list()->rows().setText(static_cast<int>(row), 0, QString::fromStdString(ports[row]));
            panel->OnOK();
            run.openAfterOk = panel->isVisible();
            if (run.openAfterOk) panel->OnCancel();
        });
        button(&sheet.advancedPage(), A::kRemoteAccess)->click();
    });
    RemoteAccessPanel::setInterfaceSource(nullptr);
    run.messages = sheetRun.messages;
    run.stored = A::rulesFromSet(f.options.basic().getHttpApiRemoteAccessSet());
    return run;
}

const std::vector<net::NetworkInterface> kFaces = {
    face("00-11-22-33-44-55", "192.168.1.5", "eth0"),
    face("66-77-88-99-AA-BB", "", "eth1"),                  // no address
    face("CC-DD-EE-FF-00-11", "10.0.0.2", "wlan0", false),  // down
    face("", "10.0.0.3", "tun0"),                           // no physical address
    face("22-33-44-55-66-77", "172.16.0.9", "eth2"),
};

TEST(HttpApiRemoteAccessMiniDlgTest, ThePortTable) {
    struct Case {
        const char* port;
        bool refused;
        int32_t stored;  // 0: no rule
    };
    for (const Case& c : {Case{"0", true, 0}, Case{"70000", true, 0}, Case{"abc", true, 0}, Case{"8080x", true, 0},
                          Case{" 8080 ", false, 8080}, Case{"1", false, 1}, Case{"65535", false, 65535},
                          Case{"65536", true, 0}, Case{"", false, 0}}) {
        SCOPED_TRACE(c.port);
        RemoteAccessRun run = throughRemoteAccess(kFaces, {}, {c.port});
        EXPECT_TRUE(run.shown);
        EXPECT_EQ(c.refused, run.openAfterOk);
        if (c.refused) {
            ASSERT_EQ(1u, run.messages.size());
            EXPECT_EQ("Invalid port number.", run.messages[0]);
        }
        if (c.stored)
            EXPECT_EQ((std::map<std::string, int32_t>{{"00-11-22-33-44-55", c.stored}}), run.stored);
        else
            EXPECT_TRUE(run.stored.empty());
    }
}

TEST(HttpApiRemoteAccessMiniDlgTest, RowsRulesAndInterfacesThatAreNotThere) {
    std::vector<std::vector<std::string>> rows;
    bool ipEdits = true;
    // The stored port shows in its row; a rule of an interface that is not
    // up now is dropped; clearing a cell removes its rule.
    RemoteAccessRun run = throughRemoteAccess(
        kFaces, {{"00-11-22-33-44-55", 8080}, {"CC-DD-EE-FF-00-11", 9000}}, {"", "8443"},
        [&](RemoteAccessPanel& panel) {
            const AppListModel& m = panel.list()->rows();
            for (int r = 0; r < m.count(); ++r)
                rows.push_back({m.text(r, 0).toStdString(), m.text(r, 1).toStdString(), m.text(r, 2).toStdString()});
            ipEdits = panel.onListItemActivate(panel.list(), 0, 1);
            screenshot(&panel, "remote-access-mini-dialog");
        });
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"8080", "192.168.1.5", "eth0"}, {"", "172.16.0.9", "eth2"}}),
              rows);
    EXPECT_FALSE(ipEdits) << "only the Port column is edited";
    EXPECT_EQ((std::map<std::string, int32_t>{{"22-33-44-55-66-77", 8443}}), run.stored);

    // Two interfaces with one key share one rule: the last row wins.
    run = throughRemoteAccess({face("AA", "1.1.1.1", "a"), face("AA", "2.2.2.2", "b")}, {}, {"5000", "6000"});
    EXPECT_EQ((std::map<std::string, int32_t>{{"AA", 6000}}), run.stored);
}

TEST(HttpApiRemoteAccessMiniDlgTest, NoEligibleInterfaceShowsTheMessageAndNoPanel) {
    RemoteAccessRun run = throughRemoteAccess({face("66-77", "", "eth1"), face("CC-DD", "10.0.0.2", "wlan0", false)},
                                              {{"66-77", 8080}}, {});
    EXPECT_FALSE(run.shown);
    ASSERT_EQ(1u, run.messages.size());
    EXPECT_EQ("There are no available network interfaces.", run.messages[0]);
    EXPECT_EQ((std::map<std::string, int32_t>{{"66-77", 8080}}), run.stored) << "the page keeps its rules";
}

}  // namespace
}  // namespace options_sheet_test
