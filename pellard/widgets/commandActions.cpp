/*
 * Keeps one QAction per command id, so that the menus and bars asking for an id share its state.
 * Triggering an action sends its id to the router, and the router's answer is written back when an
 * attached menu opens or updateAll() runs.
 */
#include "pellard/widgets/commandActions.h"

#include "pellard/widgets/programPictures.h"

CommandActions::CommandActions(uiLib::CommandRouter& router, QObject* owner) : router_(router), owner_(owner) {}

QAction* CommandActions::action(uint32_t id, const std::string& text) {
    auto it = actions_.find(id);
    // The text counts on the first call alone.
    if (it != actions_.end()) return it->second;
    auto* a = new QAction(QString::fromStdString(text), owner_);
    a->setObjectName(QString::number(id));
    a->setData(id);
    // Menus show a command with the picture its tool bar button has.
    a->setIcon(ProgramPictures::commandIcon(static_cast<int32_t>(id)));
    // The connection lasts as long as the owner and captures this object, which must therefore
    // live as long.
    QObject::connect(a, &QAction::triggered, owner_, [this, id] { router_.route(id); });
    actions_.emplace(id, a);
    return a;
}

void CommandActions::attachMenu(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, owner_, [this, menu] {
        for (QAction* a : menu->actions())
            if (a->data().isValid()) updateAction(a->data().toUInt());
    });
}

void CommandActions::updateAction(uint32_t id) {
    auto it = actions_.find(id);
    if (it == actions_.end()) return;
    uiLib::CommandState state = router_.update(id);
    QAction* a = it->second;
    a->setEnabled(state.enabled);
    // Once checkable, an action stays so; a later state of 0 just unchecks it.
    a->setCheckable(state.checked != 0 || a->isCheckable());
    a->setChecked(state.checked == 1);
    if (state.hasText) a->setText(QString::fromStdString(state.text));
}

void CommandActions::updateAll() {
    for (auto& [id, a] : actions_) updateAction(id);
}
