/*
 * Keeps the windows that the program installs for the channel source dialogs, each in a
 * function-local static behind a setter and a getter. Only the authentication editor has a
 * fallback here; the other two getters can hand out an empty function, which callers must test
 * before calling. A helper also forwards a sub-dialog's button clicks to its OnCmdMsg.
 */
#include "pellard/common/channelSourceSeams.h"

#include "net/httpAuth.h"
#include "pellard/dialogs/subDialog.h"

#include <QAbstractButton>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

namespace {

// A function-local static is built at its first use, so a setter may run even during another
// file's static initialisation.
FeedProcessingEditor& processingEditor() {
    static FeedProcessingEditor editor;
    return editor;
}
HttpAuthEditor& authEditor() {
    static HttpAuthEditor editor;
    return editor;
}
FeedAutoDiscovery& discovery() {
    static FeedAutoDiscovery d;
    return d;
}

// Basic authentication: a user name and a password; both empty removes
// the details.
bool editBasicAuth(QWidget* button, std::unique_ptr<net::HttpAuth>& details) {
    QDialog dialog(button ? button->window() : nullptr);
    dialog.setObjectName(QStringLiteral("httpAuthEditor"));
    dialog.setWindowTitle(QObject::tr("Authentication"));
    auto* form = new QFormLayout(&dialog);
    auto* user = new QLineEdit(&dialog);
    user->setObjectName(QStringLiteral("userName"));
    auto* password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    // Details of another scheme leave both fields empty; OK then replaces or removes them, while
    // Cancel leaves them untouched.
    if (const auto* basic = dynamic_cast<const net::HttpBasicAuth*>(details.get())) {
        user->setText(QString::fromStdString(basic->userName()));
        password->setText(QString::fromStdString(basic->password()));
    }
    form->addRow(QObject::tr("&User name:"), user);
    form->addRow(QObject::tr("&Password:"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    // The name is trimmed, the password is not: " ann " becomes "ann", while a blank in the
    // password counts. One filled field is enough to create details.
    const std::string name = user->text().trimmed().toStdString();
    const std::string secret = password->text().toStdString();
    if (name.empty() && secret.empty())
        details.reset();
    else
        details = std::make_unique<net::HttpBasicAuth>(name, secret);
    return true;
}

}  // namespace

void connectSubDialogButtons(uiLib::SubDialog& subDialog, std::initializer_list<int32_t> ids) {
    for (int32_t id : ids) {
        auto* button = qobject_cast<QAbstractButton*>(subDialog.getDlgItem(id));
        if (!button) continue;
        uiLib::SubDialog* target = &subDialog;
        // The button is the connection's context, so the connection ends with it; target is a bare
        // pointer and must live as long as clicks can come. A second call for the same ids would
        // send each click twice.
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [target, id] { target->OnCmdMsg(static_cast<uint32_t>(id)); });
    }
}

void setFeedProcessingEditor(FeedProcessingEditor editor) { processingEditor() = std::move(editor); }
const FeedProcessingEditor& feedProcessingEditor() { return processingEditor(); }
void setHttpAuthEditor(HttpAuthEditor editor) { authEditor() = std::move(editor); }
// Returned by value because the fallback is a temporary; a copy already taken does not see a later
// setHttpAuthEditor.
HttpAuthEditor httpAuthEditor() { return authEditor() ? authEditor() : HttpAuthEditor(editBasicAuth); }
void setFeedAutoDiscovery(FeedAutoDiscovery d) { discovery() = std::move(d); }
const FeedAutoDiscovery& feedAutoDiscovery() { return discovery(); }
