#pragma once

#include "agent/tools/PendingEdit.h"

#include <QCoro/QCoroTask>

namespace quorlai {

// The agent session's holder of pending edits, as the write tools see it. Appends are serialized by
// the store and awaited by the caller; the session supplies the implementation.
class CheckpointStore {
public:
    virtual ~CheckpointStore() = default;

    // Appends at the end of the edits list (newest last, no merging).
    virtual QCoro::Task<void> appendEdit(PendingEdit edit) = 0;
};

} // namespace quorlai
