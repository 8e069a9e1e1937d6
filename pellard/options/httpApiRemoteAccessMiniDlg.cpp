/*
 * Lets the user give each usable network interface a port number, and turns the answers into a map
 * from physical address to port. popup takes a filtered snapshot of the interfaces and opens the
 * dialog when at least one is left. OnInitDialog fills a list with one row per entry and stores
 * the entry's index in interfaces_ as row data. Ports are edited in place in column 0, and OnOK
 * follows those indices back to the addresses. The public rules map is replaced as a whole once
 * the rows have passed, so a rejected port leaves it as it was.
 */
#include "pellard/options/httpApiRemoteAccessMiniDlg.h"

#include "pellard/widgets/appListModel.h"
#include "pellard/widgets/controlHelpers.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include <cstdlib>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using R = CHttpApiRemoteAccessMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    R::kTemplateId,
    uiLib::DS_SETFONT,
    260,
    130,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", R::kList, "", 7, 7, 246, 80, kTab},
        {"STATIC", R::kPicture, "", 7, 92, 16, 16, kChild | uiLib::SS_BITMAP},
        {"STATIC", R::kText,
         "Enter port numbers for the network interfaces you want to enable remote access to the Rivno API on.", 28, 92,
         225, 16, kChild},
        {"BUTTON", uiLib::kIdOk, "OK", 149, 111, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 203, 111, 50, 14, kTab},
    }}};

// A function-local static is built on first use, so a source can be set during static
// initialisation of another file too.
std::function<std::vector<net::NetworkInterface>()>& interfaceSource() {
    static std::function<std::vector<net::NetworkInterface>()> source;
    return source;
}

// Text of nothing but whitespace gives an empty string, which OnOK takes as no port. For " 80 "
// the first kept index is 1 and the last 2, so 2 - 1 + 1 = 2 characters remain.
std::string httpApiRemoteAccessTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

void CHttpApiRemoteAccessMiniDlg::setInterfaceSource(std::function<std::vector<net::NetworkInterface>()> source) {
    interfaceSource() = std::move(source);
}

std::vector<net::NetworkInterface> CHttpApiRemoteAccessMiniDlg::eligibleInterfaces(
    const std::vector<net::NetworkInterface>& all) {
    std::vector<net::NetworkInterface> eligible;
    // A missing physical address rules an interface out because that address is the key under
    // which its port is stored.
    for (const net::NetworkInterface& i : all)
        if (!i.physicalAddress.empty() && !i.ipAddressText.empty() && i.operStatus == 5 && i.adminEnabled)
            eligible.push_back(i);
    return eligible;
}

CHttpApiRemoteAccessMiniDlg::CHttpApiRemoteAccessMiniDlg(const std::map<std::string, int32_t>& rules_, QWidget* parent)
    : CMiniDialog(kTemplateId, parent), rules(rules_) {}

int CHttpApiRemoteAccessMiniDlg::popup() {
    // The first call fetches the source and the second runs it. interfaces_ must be filled before
    // the base popup, as OnInitDialog builds the rows from it.
    interfaces_ = eligibleInterfaces(interfaceSource() ? interfaceSource()() : net::networkInterfaces);
    if (interfaces_.empty()) {
        uiLib::appMessageBox(uiLib::internal::istring(20616), uiLib::MB_OK);
        return uiLib::IDCANCEL;
    }
    return CMiniDialog::popup();
}

bool CHttpApiRemoteAccessMiniDlg::OnInitDialog() {
    if (QWidget* placeholder = GetDlgItem(kList); placeholder && !list_)
        list_ = replaceControl(placeholder, new CAppListCtrl(this, 2, this));
    if (auto* picture = qobject_cast<QLabel*>(GetDlgItem(kPicture)))
        picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    if (auto* text = qobject_cast<QLabel*>(GetDlgItem(kText))) {
        // Works on a copy, so the shared italic font keeps its size; at a dialog font of 10 points
        // the text gets 8.5.
        QFont small = *getItalicFont();
        small.setPointSizeF(font().pointSizeF() * 0.85);
        text->setFont(small);
        text->setWordWrap(true);
    }
    const bool result = CMiniDialog::OnInitDialog();
    if (list_) {
        AppListModel& rows = list_->rows();
        rows.setColumns({QString::fromStdString(uiLib::internal::istring(21090)),
                         QString::fromStdString(uiLib::internal::istring(21091)),
                         QString::fromStdString(uiLib::internal::istring(21092))});
        for (size_t i = 0; i < interfaces_.size(); ++i) {
            const net::NetworkInterface& face = interfaces_[i];
            // An interface without a rule starts with an empty port cell. A rule whose address
            // matches no listed interface gets no row, and so is absent from the map OnOK builds.
            auto rule = rules.find(face.physicalAddress);
            const QString port = rule == rules.end() ? QString() : QString::number(rule->second);
            rows.insertRow(rows.count(),
                           {port, QString::fromStdString(face.ipAddressText), QString::fromStdString(face.description)},
                           static_cast<intptr_t>(i));
        }
        if (rows.count() > 0) {
            list_->selectItem(0, true);
            list_->setFocus();
        }
        list_->resizeColumnToContents(0);
        list_->resizeColumnToContents(1);
        list_->fitFillColumn();
    }
    return result;
}

bool CHttpApiRemoteAccessMiniDlg::onListItemActivate(CAppListCtrl* list, int item, int subItem) {
    if (list != list_ || subItem != 0 || item < 0 || item >= list_->rows().count()) return false;
    // Five characters are enough for the highest port, 65535.
    if (auto* edit = qobject_cast<QLineEdit*>(list_->editSubItem(item, 0, true))) edit->setMaxLength(5);
    return true;
}

void CHttpApiRemoteAccessMiniDlg::OnOK() {
    if (!UpdateData(true) || !list_) return;
    // A port still being typed counts.
    int editing = -1;
    if (list_->isEditing(&editing)) {
        if (auto* edit = qobject_cast<QLineEdit*>(list_->editor())) {
            const std::string typed = edit->text().toStdString();
            list_->endEdit(editing, 0, &typed);
        }
        list_->cancelEdit();
    }
    std::map<std::string, int32_t> fresh;
    const AppListModel& rows = list_->rows();
    for (int row = 0; row < rows.count(); ++row) {
        const std::string text = httpApiRemoteAccessTrimmed(rows.text(row, 0).toStdString());
        if (text.empty()) continue;
        char* end = nullptr;
        // strtol leaves end at the first character it can't use, so "80a" stops at the "a" and
        // becomes 0, which the range check refuses. A number too large for long comes back as the
        // largest or smallest long and fails the same check.
        long port = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != '\0') port = 0;  // not a number
        if (port < 1 || port > 65535) {
            list_->selectItem(row, true);
            uiLib::appMessageBox(uiLib::internal::istring(20615), uiLib::MB_OK);
            onListItemActivate(list_, row, 0);
            return;
        }
        // The row data leads back to the interface; a negative value would turn into a huge size_t
        // and fail the bounds test.
        const size_t index = static_cast<size_t>(rows.rowData(row));
        if (index < interfaces_.size()) fresh[interfaces_[index].physicalAddress] = static_cast<int32_t>(port);
    }
    rules = std::move(fresh);
    EndDialog(uiLib::IDOK);
}
