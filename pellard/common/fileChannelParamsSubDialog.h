#pragma once
// CFileChannelParamsSubDialog (469): the part of the channel Details page
// (and of the new channel wizard's first page) for a channel that reads
// its feed from a local file: the file, and through "P&rocessing" the
// XSLT files applied to it. It holds copies until its host reads them.

#include "pellard/dialogs/appSubDialog.h"
#include "pellard/widgets/appMenuButton.h"
#include "tools/path.h"

#include <vector>

class CAppFileExtEditCtrl;

class CFileChannelParamsSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 469;
    static constexpr int32_t kFeedLabel = 1544, kFeed = 1525, kProcessing = 1519;

    CFileChannelParamsSubDialog();
    ~CFileChannelParamsSubDialog() override;

    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    void destroy() override;
    void setValues(const tools::FilePath& feedFile, const std::vector<tools::FilePath>& xsltFiles);
    // Checks the file box (an empty one is refused with its message);
    // either output may be null.
    bool getValues(tools::FilePath* feedFile, std::vector<tools::FilePath>* xsltFiles);
    void onProcessing();

    const std::vector<tools::FilePath>& xsltFiles() const { return xslt_; }
    CAppFileExtEditCtrl* feedEdit() const { return feed_; }

private:
    CAppFileExtEditCtrl* feed_ = nullptr;
    tools::FilePath file_;
    std::vector<tools::FilePath> xslt_;
};
