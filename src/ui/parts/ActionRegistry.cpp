/*
 * Turns declared commands into QActions and keeps each declaration beside its action in one list,
 * in the order they were added. Registration checks a new command against that list first, so a
 * lookup by id has at most one match. Lookups, triggering and menu listing all scan the same list
 * and hand out the same QAction pointers, which belong to the registry.
 */
#include "ui/parts/ActionRegistry.h"

#include <QDebug>
#include <QWidget>
#include <algorithm>

namespace quorlai {

ActionRegistry::ActionRegistry(QWidget& host) : QObject(&host), m_host(host) {}

bool ActionRegistry::admits(const WindowAction& action) const {
    // Commands without a shortcut do not clash over it, so several may have none.
    return std::none_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.declared.id == action.id ||
               (!action.shortcut.isEmpty() && entry.declared.shortcut == action.shortcut);
    });
}

QAction* ActionRegistry::registerAction(WindowAction declared) {
    if (!admits(declared)) {
        qWarning().noquote() << "ActionRegistry: the command" << declared.id
                             << "repeats the id or shortcut of another";
        return nullptr;
    }
    auto* action = new QAction(declared.text, this);
    action->setObjectName(declared.id);
    action->setShortcut(declared.shortcut);
    action->setShortcutContext(declared.context);
    action->setMenuRole(declared.role);
    // The lambda keeps its own copy of the function, because `declared` is moved into the list
    // below.
    connect(action, &QAction::triggered, this, [trigger = declared.trigger] {
        if (trigger)
            trigger();
    });
    // The action's parent is no widget, so without this its window shortcut would have nothing to
    // act in.
    m_host.addAction(action);
    m_entries.push_back({std::move(declared), action});
    return action;
}

QAction* ActionRegistry::action(const QString& id) const {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.declared.id == id; });
    return it != m_entries.end() ? it->action : nullptr;
}

bool ActionRegistry::trigger(const QString& id) const {
    QAction* found = action(id);
    if (!found || !found->isEnabled())
        return false;
    found->trigger();
    return true;
}

QStringList ActionRegistry::ids() const {
    QStringList list;
    for (const Entry& entry : m_entries)
        list << entry.declared.id;
    return list;
}

QList<QAction*> ActionRegistry::actions() const {
    QList<QAction*> list;
    for (const Entry& entry : m_entries)
        list << entry.action;
    return list;
}

QList<QAction*> ActionRegistry::menuActions(const QString& menu, const QString& group) const {
    QList<QAction*> listed;
    for (const Entry& entry : m_entries) {
        // An empty `menu` argument lists nothing, rather than the commands that have only a
        // shortcut.
        if (!menu.isEmpty() && entry.declared.menu == menu && entry.declared.group == group)
            listed << entry.action;
    }
    return listed;
}

} // namespace quorlai
