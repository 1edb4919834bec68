#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace quorlai {

// One secret item per (service, account) in the desktop's secret service. Never falls back to
// clear-text storage: without a reachable secret service every operation fails with a status.
class SecretStore {
public:
    // 0 is success; other values are the backend's error codes (never secret material).
    using Status = int;
    static constexpr Status success = 0;
    // A keyring answered but did not keep the item (its own storage failed: a full disk, say).
    static constexpr Status notStored = 1000;

    struct ReadResult {
        Status status = success;
        std::optional<QByteArray> data; // present only on success
    };

    virtual ~SecretStore() = default;
    virtual QCoro::Task<ReadResult> read(QString service, QString account) = 0;
    virtual QCoro::Task<Status> write(QString service, QString account, QByteArray data) = 0;
    // Removing a missing item is not an error.
    virtual QCoro::Task<Status> remove(QString service, QString account) = 0;

    // Why a write with this status kept nothing, in sentences a user can act on.
    static QString failureReason(Status status);

    // The process-wide store: the Secret Service unless a test installed another.
    static SecretStore& shared();
    static void setShared(SecretStore* store);
};

} // namespace quorlai
