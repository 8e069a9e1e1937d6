/*
 * Lets the user pick a feed file and the XSLT files applied to it, inside a host dialog. file_ and
 * xslt_ hold the values whenever no controls exist: setValues fills them, onInitSubDialog shows
 * file_ in the edit, and destroy reads the edit back. While the edit exists its text is the
 * current file, so getValues reads that rather than file_. The XSLT list has no control here and
 * changes only through setValues or an accepted processing panel.
 */
#include "pellard/common/fileChannelParamsSubDialog.h"

#include "pellard/common/feedProcessingMiniDlg.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/systemFolders.h"

#include <QAbstractButton>

namespace {

using S = CFileChannelParamsSubDialog;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The kFeed edit is a placeholder: onInitSubDialog swaps it for a file edit with a browse button
// and filters.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{S::kTemplateId,
                          uiLib::DS_SETFONT,
                          242,
                          40,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", S::kFeedLabel, "Feed:", 0, 4, 30, 8, kChild},
                              {"EDIT", S::kFeed, "", 32, 2, 210, 12, kTab | uiLib::WS_BORDER},
                              {"BUTTON", S::kProcessing, "P&rocessing", 32, 20, 60, 14, kTab},
                          }}};

// One folder shared by all instances for the life of the process. The edit is given its address,
// so it must stay static; while it is empty, a call resets it to the home folder.
tools::DirPath& rememberedFeedFolder() {
    static tools::DirPath folder;
    if (folder.isEmpty()) folder = tools::DirPath(users::getHomeFolder().str());
    return folder;
}

}  // namespace

CFileChannelParamsSubDialog::CFileChannelParamsSubDialog() = default;

CFileChannelParamsSubDialog::~CFileChannelParamsSubDialog() = default;

bool CFileChannelParamsSubDialog::onInitSubDialog() {
    if (QWidget* label = getDlgItem(kFeedLabel)) label->setFont(*getBoldFont());
    if (QWidget* plain = getDlgItem(kFeed)) {
        feed_ = replaceControl(plain, new CAppFileExtEditCtrl(host()));
        feed_->init(host(), sheets::text(25470), 1, ".xml", false, &rememberedFeedFolder());
        feed_->addFilter(sheets::text(25472), "*.xml;*.rss;*.rdf;*.atom");
        feed_->addFilter(sheets::text(25473), "*.xml");
        feed_->addFilter(sheets::text(25474), "*.rss");
        feed_->addFilter(sheets::text(25475), "*.rdf");
        feed_->addFilter(sheets::text(25476), "*.atom");
        setWindowTextFromPath(feed_, file_);
    }
    sheets::onClicked(host(), kProcessing, [this] { onProcessing(); });
    return true;
}

void CFileChannelParamsSubDialog::destroy() {
    // The text has to be saved before the base class tears the controls down. Clearing feed_
    // afterwards makes setValues and getValues fall back to file_.
    if (feed_) file_ = tools::FilePath(getWindowText(feed_, true));
    feed_ = nullptr;
    AppSubDialog::destroy();
}

void CFileChannelParamsSubDialog::setValues(const tools::FilePath& feedFile,
                                            const std::vector<tools::FilePath>& xsltFiles) {
    file_ = feedFile;
    xslt_ = xsltFiles;
    // Without controls, storing file_ is enough, as onInitSubDialog shows it later.
    if (feed_) setWindowTextFromPath(feed_, feedFile);
}

bool CFileChannelParamsSubDialog::getValues(tools::FilePath* feedFile, std::vector<tools::FilePath>* xsltFiles) {
    if (!validate()) return false;
    tools::FilePath path;
    // A refused path returns before either output is written, so the caller's values stay as they
    // were.
    if (feed_ && !validatePathCtrl(feed_, sheets::text(25471), false, true, path)) return false;
    if (!feed_) path = file_;
    if (feedFile) *feedFile = path;
    if (xsltFiles) *xsltFiles = xslt_;
    return true;
}

void CFileChannelParamsSubDialog::onProcessing() {
    // The panel works on a copy of the list with an empty SOAP request and SOAP not allowed. Any
    // result other than IDOK leaves xslt_ unchanged.
    CFeedProcessingMiniDlg panel(tools::FilePath(), xslt_, false, host());
    if (panel.popupBelow(getDlgItem(kProcessing), 4) == uiLib::IDOK) xslt_ = panel.xsltFiles;
}
