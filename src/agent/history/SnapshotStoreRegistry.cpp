/*
 * Finds a shared store by a path built from the data folder and the project's key, making the
 * store on first use.
 */
#include "agent/history/SnapshotStoreRegistry.h"

#include "platform/AppDataFolder.h"

namespace quorlai {

std::shared_ptr<SnapshotStore> SnapshotStoreRegistry::store(const QString& projectFolder,
                                                            const QString& dataDirectory) {
    const QString key =
        dataDirectory + QStringLiteral("/checkpoints/") + projectKey(projectFolder) + QStringLiteral(".git");
    // Held across both the lookup and the insert, so two threads cannot make separate stores for
    // one key.
    QMutexLocker locker(&m_lock);
    auto it = m_stores.constFind(key);
    if (it != m_stores.cend())
        return *it;
    auto store = std::make_shared<SnapshotStore>(projectFolder, dataDirectory);
    m_stores.insert(key, store);
    return store;
}

} // namespace quorlai
