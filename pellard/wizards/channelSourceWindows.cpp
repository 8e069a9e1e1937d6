/*
 * Connects the new channel wizard to real windows by registering a factory and two callbacks. The
 * factory wraps the file sub-dialog as a file channel source; the callbacks open a panel below a
 * button and hand back its values. The callbacks change their reference arguments only after OK,
 * so a cancelled panel leaves the caller's data alone.
 */
#include "pellard/wizards/channelSourceWindows.h"

#include "pellard/common/channelFoldersMiniDlg.h"
#include "pellard/common/channelSourceSeams.h"
#include "pellard/common/feedProcessingMiniDlg.h"
#include "pellard/common/fileChannelParamsSubDialog.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/wizards/newChannelConfirmPropPage.h"
#include "pellard/wizards/newChannelPropPage.h"
#include "uiLib/messageSink.h"

#include <QLineEdit>

namespace {

// Page 1's file kind through the channel sheets' file sub-dialog.
class FileChannelSource : public IFileChannelSource {
public:
    // The sub-dialog is a member, so the reference is good only as long as this source exists.
    uiLib::SubDialog& subDialog() override { return subDialog_; }
    void setPath(const std::string& path) override {
        // Setting a path also empties the list of XSLT files. The path is then selected whole, so
        // typing replaces it.
        subDialog_.setValues(tools::FilePath(path), {});
        if (CAppFileExtEditCtrl* edit = subDialog_.feedEdit()) {
            edit->setFocus();
            edit->selectAll();
        }
    }
    bool unload(tools::FilePath* path, std::vector<tools::FilePath>* xsltFiles) override {
        return subDialog_.getValues(path, xsltFiles);
    }
    std::string path() const override {
        CAppFileExtEditCtrl* edit = subDialog_.feedEdit();
        return edit ? getWindowText(edit, true) : std::string();
    }

private:
    CFileChannelParamsSubDialog subDialog_;
};

// Where the defaults panel's folder chooser was last left.
MiniDialogSize& foldersSize() {
    // Static, so the size outlives each panel and serves the next one.
    static MiniDialogSize size;
    return size;
}

}  // namespace

void installChannelSourceWindows() {
    setFileChannelSourceFactory([] { return std::make_unique<FileChannelSource>(); });
    setFeedProcessingEditor([](QWidget* button, int placement, int dx, bool offerSoap, tools::FilePath& soapRequestFile,
                               std::vector<tools::FilePath>& xsltFiles) {
        // The button's window becomes the parent; without a button the panel has none.
        CFeedProcessingMiniDlg panel(soapRequestFile, xsltFiles, offerSoap, button ? button->window() : nullptr);
        if (panel.popupBelow(button, placement, dx) != uiLib::IDOK) return false;
        soapRequestFile = panel.soapRequest;
        xsltFiles = panel.xsltFiles;
        return true;
    });
    CNewChannelDefaultsMiniDlg::setFolderChooser([](QWidget* button, std::set<std::string>& folders) {
        CChannelFoldersMiniDlg panel(folders, button ? button->window() : nullptr, &foldersSize());
        if (panel.popupBelow(button, 0) != uiLib::IDOK) return false;
        folders = panel.folderIds();
        return true;
    });
}

void uninstallChannelSourceWindows() {
    // Empty functions replace the installed ones, so none of these windows can be opened through
    // them afterwards.
    setFileChannelSourceFactory({});
    setFeedProcessingEditor({});
    CNewChannelDefaultsMiniDlg::setFolderChooser({});
}
