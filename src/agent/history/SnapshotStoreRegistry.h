#pragma once

#include "agent/history/SnapshotStore.h"

#include <QHash>
#include <QMutex>
#include <memory>

namespace quorlai {

// Hands out one SnapshotStore per project folder and data folder, for the life of the process.
class SnapshotStoreRegistry {
public:
    static SnapshotStoreRegistry& shared();
    std::shared_ptr<SnapshotStore> store(const QString& projectFolder, const QString& dataDirectory);

private:
    QMutex m_lock;
    QHash<QString, std::shared_ptr<SnapshotStore>> m_stores;
};

} // namespace quorlai
