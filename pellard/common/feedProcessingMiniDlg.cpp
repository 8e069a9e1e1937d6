#include "pellard/common/feedProcessingMiniDlg.h"

#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/fileBrowserDlg.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/fileTests.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/systemFolders.h"

#include <QLabel>

namespace {

using FeedProcessingMiniDlg = CFeedProcessingMiniDlg;
using XsltFilenamesAppEditListBox = CXsltFilenamesAppEditListBox;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr const char* kMoreToolsUrl = "https://rivno.example.org/help/feed-extensions.html";

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{FeedProcessingMiniDlg::kTemplateId,
                          uiLib::DS_SETFONT,
                          240,
                          140,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", FeedProcessingMiniDlg::kSoapLabel, "&SOAP request:", 7, 9, 56, 8, kChild},
                              {"EDIT", FeedProcessingMiniDlg::kSoap, "", 66, 7, 167, 12, kTab | uiLib::WS_BORDER},
                              {"STATIC", -1, "&XSLT", 7, 26, 60, 8, kChild},
                              {"LISTBOX", FeedProcessingMiniDlg::kXslt, "", 7, 36, 180, 78, kTab | uiLib::WS_BORDER},
                              {"BUTTON", XsltFilenamesAppEditListBox::kNew, "New", 191, 36, 42, 13, kTab},
                              {"BUTTON", XsltFilenamesAppEditListBox::kDelete, "Delete", 191, 51, 42, 13, kTab},
                              {"BUTTON", XsltFilenamesAppEditListBox::kUp, "Up", 191, 66, 42, 13, kTab},
                              {"BUTTON", XsltFilenamesAppEditListBox::kDown, "Down", 191, 81, 42, 13, kTab},
                              {"BUTTON", XsltFilenamesAppEditListBox::kBrowse, "...", 191, 96, 42, 13, kTab},
                              {"BUTTON", uiLib::kIdHelpCommand, "", 7, 120, 14, 14, kTab},
                              {"BUTTON", FeedProcessingMiniDlg::kMoreTools, "Get more tools", 25, 122, 70, 10, kTab},
                              {"BUTTON", uiLib::kIdOk, "OK", 129, 120, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 183, 120, 50, 14, kTab},
                          }}};

tools::DirPath& feedProcessingRememberedFolder(const char* sub) {
    static tools::DirPath soap, xslt;
    tools::DirPath& folder = std::string(sub) == "soap" ? soap : xslt;
    if (folder.isEmpty()) folder = tools::DirPath(users::getInstallFolder().str() + sub + "/");
    return folder;
}

std::function<std::string(QWidget*, const std::string&)>& fileChooser() {
    static std::function<std::string(QWidget*, const std::string&)> f;
    return f;
}

}  // namespace

void CXsltFilenamesAppEditListBox::setFileChooser(std::function<std::string(QWidget*, const std::string&)> f) {
    fileChooser() = std::move(f);
}

CXsltFilenamesAppEditListBox::CXsltFilenamesAppEditListBox(QWidget* host) : CAppEditListBox(host), host_(host) {
    // An edited item is trimmed at both ends before the list takes it.
    connect(this, &QListWidget::itemChanged, this, [](QListWidgetItem* changed) {
        const QString trimmed = changed->text().trimmed();
        if (trimmed != changed->text()) changed->setText(trimmed);
    });
    sheets::onClicked(host_, kNew, [this] {
        const int row = addEntry(std::string());
        setCurrentRow(row);
        editItem(item(row));
    });
    sheets::onClicked(host_, kDelete, [this] {
        if (currentRow() < 0) return frameSettings::beep();
        delete takeItem(currentRow());
    });
    for (auto [id, delta] : {std::pair{kUp, -1}, {kDown, 1}})
        sheets::onClicked(host_, id, [this, delta = delta] {
            const int row = currentRow(), to = row + delta;
            if (row < 0 || to < 0 || to >= count()) return frameSettings::beep();
            QListWidgetItem* moved = takeItem(row);
            insertItem(to, moved);
            setCurrentRow(to);
        });
    sheets::onClicked(host_, kBrowse, [this] { OnBrowse(); });
}

void CXsltFilenamesAppEditListBox::OnBrowse() {
    int row = currentRow();
    if (row < 0) {
        frameSettings::beep();
        row = count();
    }
    const std::string current = row < count() ? entry(row) : std::string();
    std::string chosen;
    if (fileChooser()) {
        chosen = fileChooser()(this, current);
    } else {
        OpenFileBrowserDlg browser(sheets::text(25468), this,
                                   sheets::text(25469) + " (*.xml *.xsl *.xslt);;" + sheets::text(25409) + " (*)",
                                   ".xml", &feedProcessingRememberedFolder("xslt"));
        tools::FilePath path(current);
        if (browser.browse(path)) chosen = path.str();
    }
    if (chosen.empty()) return;
    if (row < count())
        item(row)->setText(QString::fromStdString(chosen));
    else
        setCurrentRow(addEntry(chosen));
}

CFeedProcessingMiniDlg::CFeedProcessingMiniDlg(const tools::FilePath& soap, const std::vector<tools::FilePath>& xslt,
                                               bool allowed, QWidget* parent)
    : CMiniDialog(kTemplateId, parent), soapRequest(soap), xsltFiles(xslt), soapAllowed(allowed) {}

bool CFeedProcessingMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    sheets::setBold(this, kSoapLabel, getBoldFont());
    if (QWidget* plain = GetDlgItem(kSoap); plain && !soap_) {
        soap_ = replaceControl(plain, new CAppFileExtEditCtrl(this));
        soap_->init(this, sheets::text(25466), 1, ".xml", false, &feedProcessingRememberedFolder("soap"));
        soap_->addFilter(sheets::text(25467), "*.soap;*.xml");
    }
    if (QWidget* plain = GetDlgItem(kXslt); plain && !list_) {
        list_ = replaceControl(plain, new CXsltFilenamesAppEditListBox(this));
        for (const tools::FilePath& file : xsltFiles) list_->addEntry(file.str());
    }
    if (soapAllowed) {
        if (soap_) setEditTextAndSelectAll(soap_, soapRequest.str());
    } else {
        sheets::enable(this, kSoapLabel, false);
        if (soap_) soap_->setEnabled(false);
    }
    sheets::onClicked(this, kMoreTools, [] { sheets::openUrl(kMoreToolsUrl); });
    return true;
}

void CFeedProcessingMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    tools::FilePath soap;
    if (soapAllowed && soap_ && !validatePathCtrl(soap_, sheets::text(25466), true, false, soap)) return;
    std::vector<tools::FilePath> files;
    for (int row = 0; list_ && row < list_->count(); ++row) {
        const std::string name = QString::fromStdString(list_->entry(row)).trimmed().toStdString();
        if (name.empty() || !tools::fileExists(tools::FilePath(name))) {
            sheets::message(25465);
            list_->setCurrentRow(row);
            list_->setFocus();
            return;
        }
        files.emplace_back(name);
    }
    if (soapAllowed) soapRequest = soap;
    xsltFiles = files;
    EndDialog(uiLib::IDOK);
}
