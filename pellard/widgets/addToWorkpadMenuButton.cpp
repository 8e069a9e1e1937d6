/*
 * Builds the entry or drop-down that sends something to a workpad, and remembers which workpad was
 * picked. Triggering an entry copies its id into one pending string shared by all entries; whoever
 * runs the command afterwards takes that string and thereby empties it. A drop-down is refilled
 * from its own copy of the list whenever it opens.
 */
#include "pellard/widgets/addToWorkpadMenuButton.h"

#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <cctype>

namespace {
std::string gPending;
}

CAddToWorkpadMenuButton::CAddToWorkpadMenuButton(int commandId, const std::string& caption,
                                                 const std::string& workpadId, QObject* parent)
    : QAction(QString::fromStdString(caption), parent), commandId_(commandId), workpadId_(workpadId) {
    setObjectName(QString::number(commandId));
    connect(this, &QAction::triggered, this, [this] { gPending = workpadId_; });
}

std::string CAddToWorkpadMenuButton::takePendingWorkpadId() {
    std::string id;
    // The swap leaves gPending empty, so a click is used once and a second take gives an empty
    // string.
    id.swap(gPending);
    return id;
}

const std::string& CAddToWorkpadMenuButton::pendingWorkpadId() { return gPending; }

std::string assignMenuAccelerator(const std::string& name, std::string& taken) {
    std::string out;
    bool assigned = false;
    for (char c : name) {
        if (c == '&') {
            out += "&&";
            continue;
        }
        // tolower and isalnum are undefined for negative values, which a plain char of a UTF-8
        // name can hold.
        unsigned char u = static_cast<unsigned char>(c);
        char lower = static_cast<char>(std::tolower(u));
        // Case is ignored: with nothing taken, "Save" gives "&Save", then "Sport" gives "S&port"
        // as s is gone. A name with no free ASCII letter or digit gets no accelerator.
        if (!assigned && u < 0x80 && std::isalnum(u) && taken.find(lower) == std::string::npos) {
            out += '&';
            taken += lower;
            assigned = true;
        }
        out += c;
    }
    return out;
}

void fillAddToWorkpadPopupMenu(QMenu* popup, const std::vector<WorkpadEntry>& workpads) {
    if (!popup) return;
    popup->clear();
    std::string taken;
    for (size_t i = 0; i < workpads.size(); ++i) {
        int id = i == 0 ? CAddToWorkpadMenuButton::kAddToWorkpad : CAddToWorkpadMenuButton::kAddToOtherWorkpad;
        popup->addAction(new CAddToWorkpadMenuButton(id, assignMenuAccelerator(workpads[i].first, taken),
                                                     workpads[i].second, popup));
    }
}

void buildAddToWorkpadMenu(QToolBar* bar, const std::vector<WorkpadEntry>& workpads) {
    if (!bar || workpads.empty()) return;
    QAction* old = nullptr;
    // Both object names are looked for, so a later call can replace what an earlier one put there.
    for (QAction* a : bar->actions())
        if (a->objectName() == QString::number(CAddToWorkpadMenuButton::kAddToWorkpad) ||
            a->objectName() == QString::number(CAddToWorkpadMenuButton::kAddToWorkpadDropDown))
            old = a;
    if (!old) return;
    std::string caption = old->text().toStdString();
    QAction* replacement = nullptr;
    if (workpads.size() == 1) {
        replacement =
            new CAddToWorkpadMenuButton(CAddToWorkpadMenuButton::kAddToWorkpad, caption, workpads.front().second, bar);
    } else {
        replacement = new QAction(QString::fromStdString(caption), bar);
        replacement->setObjectName(QString::number(CAddToWorkpadMenuButton::kAddToWorkpadDropDown));
        auto* popup = new QMenu(bar);
        popup->addAction(QString());  // filled when it opens
        // The popup opens long after this call, so it needs a list of its own.
        std::vector<WorkpadEntry> copy = workpads;
        QObject::connect(popup, &QMenu::aboutToShow, popup, [popup, copy] { fillAddToWorkpadPopupMenu(popup, copy); });
        replacement->setMenu(popup);
    }
    // Inserted before the old action goes, as that action marks the place.
    bar->insertAction(old, replacement);
    bar->removeAction(old);
    old->deleteLater();
    if (workpads.size() > 1)
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(replacement)))
            button->setPopupMode(QToolButton::InstantPopup);
}
