#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace quorlai {

// A cgroup v2 of its own for one launched command and everything it starts, made inside this
// process's own cgroup where that folder is writable (as root, or under a delegated user service).
// Killing it ends every member at once, whichever left the command's group or session and
// whoever became its parent.
class CommandGroup {
    struct Private {};

public:
    // The folder of this process's own cgroup v2 when groups can be made in it; empty otherwise.
    static QString ownFolder();

    // Makes `<root>/quorlai-<this pid>-<n>`, with memory and task limits where the group offers
    // them, and opens its cgroup.procs for the launcher. Null when any of that fails.
    static std::shared_ptr<CommandGroup> create(const QString& root);

    // Removes the empty groups that ended instances of the app left under `root`.
    static void removeLeftovers(const QString& root);

    CommandGroup(Private, QByteArray path, int procs);
    ~CommandGroup();
    CommandGroup(const CommandGroup&) = delete;
    CommandGroup& operator=(const CommandGroup&) = delete;

    // Writing "0" to it moves the writer into the group. Close-on-exec; -1 once closed.
    int procsDescriptor() const { return m_procs; }
    // Once the launcher holds its own copy.
    void closeProcsDescriptor();

    QString path() const { return QString::fromLocal8Bit(m_path); }
    // SIGKILL to every member (cgroup.kill). Safe on any thread; never waits.
    void killMembers() const;
    // Removes the folder; false while members are still on their way out.
    bool remove() const;

private:
    const QByteArray m_path;
    int m_procs = -1;
};

} // namespace quorlai
