#pragma once
// CXmlErrorDlg: shows an XML document that failed to parse (a feed or
// other downloaded XML): its URL, the parser's error with its line and
// column, and the document's text; it can show the document in the
// browser, open the feed validator for the URL, and, when offered, let the
// caller continue.

#include "pellard/dialogs/appDialog.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "tools/tempFile.h"

#include <QPlainTextEdit>

#include <functional>
#include <memory>
#include <string>

class CXmlErrorDlg : public CAppDialog {
public:
    static constexpr int32_t kIdIcon = 218, kIdUrlLabel = 1627, kIdUrl = 1153, kIdErrorLabel = 1628, kIdError = 1151,
                             kIdCaption = 1290, kIdSource = 1152, kIdShowAsHtml = 1154, kIdValidate = 1155,
                             kIdMoreInfo = 1199, kIdContinue = 1316;

    // How the dialog reaches the browser: a file: or web URL in the default
    // browser, and the feed validator for a feed's URL.
    struct Actions {
        std::function<void(const std::string& url)> openUrl;
        std::function<void(const std::string& feedUrl)> openFeedValidator;
    };
    static void setActions(Actions actions);

    CXmlErrorDlg(const std::string& documentKind, const std::string& url, const std::string& errorText,
                 const std::string& documentPath, bool offerValidate, bool offerContinue,
                 const std::string& moreInfoUrl, uint32_t helpId, QWidget* parent = nullptr);
    ~CXmlErrorDlg() override;

    bool OnInitDialog() override;
    bool OnCommand(int32_t id) override;

    QPlainTextEdit* sourceView() const;
    // The file "Show as HTML" writes; empty when it could not be made.
    std::string htmlFilePath() const;
    // The shared placement of the dialog for the run.
    static WindowPlacementRecord& placement();

    // What "Show as HTML" writes: the document, behind a policy that lets
    // no script or outside resource but images run, since the page opens
    // from the local disk.
    static std::string htmlPageOf(const std::string& document);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showAsHtml();
    void layoutControls();

    std::string documentKind_, url_, errorText_, documentPath_, moreInfoUrl_;
    bool offerValidate_, offerContinue_;
    uint32_t helpId_;
    QWidget* parent_;
    std::unique_ptr<tools::TempFile> htmlFile_;
    std::string document_;
    QSize minimumSize_;
};
