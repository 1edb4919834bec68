#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

namespace quorlai {

// The ids of the window's commands: each names its action (object name, lookups, tests).
namespace CommandId {
inline constexpr char about[] = "app.about";
inline constexpr char checkForUpdates[] = "app.update";
inline constexpr char settings[] = "app.settings";
inline constexpr char newChat[] = "chat.new";
inline constexpr char stopReply[] = "chat.stop";
inline constexpr char quit[] = "app.quit";
} // namespace CommandId

// The menus and their sections the commands are listed in.
namespace AppMenu {
// The application menu: About, the update command and Settings..., then New Chat, then Quit.
inline constexpr char application[] = "application";
inline constexpr char firstGroup[] = "app";
inline constexpr char newGroup[] = "new";
inline constexpr char quitGroup[] = "quit";
} // namespace AppMenu

// A command of a window, declared once: listed in `menu` (empty: the shortcut alone) in the section
// `group`, in the order the commands were added.
struct WindowAction {
    QString id;
    QString text;
    QKeySequence shortcut;
    QString menu;
    QString group;
    std::function<void()> trigger;
    // Qt::ApplicationShortcut for a shortcut that also acts in the window's sheets.
    Qt::ShortcutContext context = Qt::WindowShortcut;
    QAction::MenuRole role = QAction::NoRole;
};

// The commands of one window, each made into one QAction on `host` (its shortcut acts in the host's
// window) and found by its id.
class ActionRegistry : public QObject {
public:
    // A child of `host`.
    explicit ActionRegistry(QWidget& host);

    // Whether `action` may join: its id and its shortcut are not taken.
    bool admits(const WindowAction& action) const;
    // The command's action, named by its id; none when it is not admitted.
    QAction* registerAction(WindowAction action);

    QAction* action(const QString& id) const;
    // Runs the command as its menu entry or shortcut would; false when there is none or it is off.
    bool trigger(const QString& id) const;
    // Every id, in the order the commands were added.
    QStringList ids() const;
    QList<QAction*> actions() const;
    // The commands listed in that menu's section, in the order they were added.
    QList<QAction*> menuActions(const QString& menu, const QString& group) const;

private:
    struct Entry {
        WindowAction declared;
        QAction* action;
    };

    QWidget& m_host;
    std::vector<Entry> m_entries;
};

} // namespace quorlai
