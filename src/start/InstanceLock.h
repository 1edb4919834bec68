#pragma once

#include "start/StartExport.h"

#include <QString>

namespace quorlai {

// Who is the one running app of this user: a lock file in a folder only this user can enter, held for the
// life of the process (the kernel lets go of it when its holder ends, even by a crash). The app's socket
// lies beside it (SingleInstance).
class QUORLAI_START_EXPORT InstanceLock {
public:
    // Derived from the application identifier, so that differently built apps do not meet.
    static QString defaultName();

    // `name` is a plain file name (no "/").
    explicit InstanceLock(QString name = defaultName());
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    // True when this process holds the lock now, or when no private folder or lock could be had and it runs
    // on its own. False when another instance holds it.
    bool claim();
    bool isHeld() const { return m_descriptor >= 0; }
    // Finds (and makes, when missing) the private folder; false when there is none to be had.
    bool resolvePaths();
    // The socket's path beside the lock, once the folder is found.
    const QString& socketPath() const { return m_socketPath; }

private:
    QString m_name;
    QString m_socketPath;
    QString m_lockPath;
    int m_descriptor = -1;
};

} // namespace quorlai
