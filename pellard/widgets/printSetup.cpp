#include "pellard/widgets/printSetup.h"

#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrinter>

#include <optional>

namespace {

std::optional<QPageLayout>& keptLayout() {
    static std::optional<QPageLayout> layout;
    return layout;
}

}  // namespace

namespace printSetup {

bool run(QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    applyTo(printer);
    // On the heap under the parent: a parent closed while the dialog shows
    // takes it along.
    QPointer<QPageSetupDialog> dialog = new QPageSetupDialog(&printer, parent);
    dialog->setWindowTitle(QStringLiteral("Print Setup"));
    const bool confirmed = dialog->exec() == QDialog::Accepted;
    delete dialog.data();
    if (confirmed) keptLayout() = printer.pageLayout();
    return confirmed;
}

void applyTo(QPrinter& printer) {
    if (keptLayout()) printer.setPageLayout(*keptLayout());
}

}  // namespace printSetup
