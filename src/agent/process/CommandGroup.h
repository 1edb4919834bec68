#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace quorlai {

// A cgroup v2 of its own for one launched command and everything it starts, made beside this
// process in its own cgroup where that folder is writable (as root, or under a delegated user
// service). Killing it ends every member at once, whichever left the command's group or session and
// whoever became its parent.
class CommandGroup {
    struct Private {};

public:
    // The folder of this process's own cgroup v2 when groups can be made in it; empty otherwise.
    static QString ownFolder();

    // ownFolder, after handing the memory and task controllers down from it where that is safe,
    // so that the groups made there can be limited. Blocking (it may move this process): call it
    // once, off the GUI thread.
    static QString prepareRoot();

    // The controllers worth handing down from `folder` ("+memory +pids", or one of them): those it
    // has and does not hand down yet, when `self` is the only process in it and it is an ordinary
    // (domain) group. Empty when there is nothing to do or it would not be safe.
    static QByteArray controllersToHandDown(const QString& folder, pid_t self);
    // Moves `self` into a leaf of `folder` and hands those controllers down: a group with processes
    // of its own cannot. False, with everything as it was, when there is nothing to do or a step fails.
    static bool handDownControllers(const QString& folder, pid_t self);

    // A file of a new group under `root` and what is written to it.
    struct Limit {
        QByteArray file;
        QByteArray value;
    };
    // The limits a group made under `root` gets: those of the controllers `root` hands down.
    static std::vector<Limit> limitsUnder(const QString& root);

    // Makes `<root>/quorlai-<this pid>-<n>`, with memory and task limits where the group offers
    // them, and opens its cgroup.procs for the launcher. Null when any of that fails.
    static std::shared_ptr<CommandGroup> create(const QString& root);

    // Removes the empty groups (and this process's leaf) that ended instances of the app left
    // under `root`.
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
