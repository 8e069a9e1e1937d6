/*
 * Runs the open-file-or-URL dialog modally and checks what it hands back for files, URLs and input
 * it has to refuse. The load helper queues a script, starts the dialog and gathers its result
 * code, the messages shown, the bytes read and whether each OK left it open. Local files come from
 * a temporary folder and downloads from a loopback HTTP server, so the test needs no outside
 * network.
 */
#include "pellard/dialogs/openFileOrUrlDlg.h"
#include "pellard/frame/tests/frameTestSupport.h"

#include "pellard/widgets/appExtEditCtrl.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

COpenFileOrUrlDlg::Texts userToolTexts() {
    return {"Load user tool",
            "Enter the filename or URL of the user tool.",
            "user tool",
            "Load user tool",
            "User tools",
            "*.tool",
            ".tool",
            "Downloading user tool",
            "Downloading user tool..."};
}

struct OpenFileOrUrlDlgOutcome {
    int result = 0;
    std::vector<std::string> messages;
    std::string bytes;
    // Holds one entry per location tried, so it is shorter than the list when an earlier location
    // closes the dialog.
    std::vector<bool> stayedOpen;
};

// Enters each location in turn and presses OK; the last one is expected
// to close the dialog, or Cancel closes it.
OpenFileOrUrlDlgOutcome load(const std::vector<std::string>& locations) {
    gui_test::RecordingSink sink;
    COpenFileOrUrlDlg dlg(userToolTexts(), nullptr);
    OpenFileOrUrlDlgOutcome out;
    // The script has to be queued before DoModal, which does not return until the dialog has
    // ended.
    gui_test::whenModal([&] {
        for (const std::string& location : locations) {
            dlg.locationBox()->setText(QString::fromStdString(location));
            dlg.OnOK();
            out.stayedOpen.push_back(dlg.isVisible());
            // Once OK has closed the dialog, the remaining locations and the Cancel below are
            // skipped, so the result of OK stands.
            if (!dlg.isVisible()) return;
        }
        dlg.OnCancel();
    });
    out.result = dlg.DoModal();
    out.messages = sink.texts;
    if (auto bytes = dlg.takeResult()) out.bytes.assign(bytes->begin(), bytes->end());
    return out;
}

}  // namespace

TEST(OpenFileOrUrlDlgTest, LoadsAFileOrAUrlAndRefusesWhatItCannot) {
    testing_support::TempDir dir;
    const std::string tool = dir.write("wc.tool", "[User Tool]\nType=1\n");
    // Only /wc.tool exists here; a request for /none.tool gets the 404 that stands for a failed
    // download.
    testing_support::LoopbackHttpServer server([](const testing_support::LoopbackHttpServer::Request& r) {
        if (r.target == "/wc.tool") return testing_support::LoopbackHttpServer::reply(200, "OK", "downloaded tool");
        return testing_support::LoopbackHttpServer::reply(404, "Not Found", "none");
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    {
        SCOPED_TRACE("a local file is read at once");
        const OpenFileOrUrlDlgOutcome out = load({tool});
        EXPECT_EQ(out.result, uiLib::IDOK);
        EXPECT_EQ(out.bytes, "[User Tool]\nType=1\n");
        EXPECT_TRUE(out.messages.empty());
    }
    {
        SCOPED_TRACE("an empty box, a missing file: asked again");
        const OpenFileOrUrlDlgOutcome out = load({"", dir.path() + "/missing.tool", "file://" + tool});
        EXPECT_EQ(out.stayedOpen, (std::vector<bool>{true, true, false}));
        EXPECT_EQ(out.messages, (std::vector<std::string>{"Please specify a user tool file or URL.",
                                                          "Can't find the user tool file."}));
        EXPECT_EQ(out.bytes, "[User Tool]\nType=1\n");
    }
    {
        SCOPED_TRACE("a URL is downloaded with the progress dialog; a failed download leaves the dialog open");
        const OpenFileOrUrlDlgOutcome out = load({base + "/none.tool", base + "/wc.tool"});
        EXPECT_EQ(out.stayedOpen, (std::vector<bool>{true, false}));
        EXPECT_EQ(out.result, uiLib::IDOK);
        EXPECT_EQ(out.bytes, "downloaded tool");
    }
}
