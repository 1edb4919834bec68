#pragma once

#include "agent/history/SnapshotStore.h"

#include <QHash>
#include <QMutex>
#include <memory>

namespace quorlai {

// Hands out one SnapshotStore per project folder and data folder, kept while the registry lives: every
// session of a folder takes the same store, so their checkpoints are taken one at a time. One is made
// with the coding agent's services and handed to each session.
class SnapshotStoreRegistry {
public:
    std::shared_ptr<SnapshotStore> store(const QString& projectFolder, const QString& dataDirectory);

private:
    QMutex m_lock;
    QHash<QString, std::shared_ptr<SnapshotStore>> m_stores;
};

} // namespace quorlai
