#pragma once
// CFeedProcessingMiniDlg (466): the drop-down panel of a channel's feed
// processing: the SOAP request sent to get the feed (where the channel
// kind allows one) and the XSLT files applied to the feed in order. It
// works on copies; the owner takes them back after OK.

#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/smallControls.h"
#include "tools/path.h"

#include <vector>

class CAppFileExtEditCtrl;

// The editable list of XSLT file names with New, Delete, Up, Down and a
// browse button for the item being edited; texts are trimmed when typed.
class CXsltFilenamesAppEditListBox : public CAppEditListBox {
public:
    static constexpr int32_t kNew = 1520, kDelete = 1521, kUp = 1522, kDown = 1523, kBrowse = 1524;
    explicit CXsltFilenamesAppEditListBox(QWidget* host);
    void OnBrowse();
    // The chooser of OnBrowse (tests answer it); empty: cancelled.
    static void setFileChooser(std::function<std::string(QWidget*, const std::string& start)> chooser);

private:
    QWidget* host_;
};

class CFeedProcessingMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 466;
    static constexpr int32_t kSoapLabel = 1528, kSoap = 1518, kXslt = 1519, kMoreTools = 1844;

    CFeedProcessingMiniDlg(const tools::FilePath& soapRequest, const std::vector<tools::FilePath>& xsltFiles,
                           bool soapAllowed, QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;
    CXsltFilenamesAppEditListBox* xsltList() const { return list_; }

    tools::FilePath soapRequest;
    std::vector<tools::FilePath> xsltFiles;
    bool soapAllowed;

private:
    CAppFileExtEditCtrl* soap_ = nullptr;
    CXsltFilenamesAppEditListBox* list_ = nullptr;
};
