#pragma once

#include "api/APIClient.h"
#include "base/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

namespace quorlai {

class CloudNavigation;

// Whether cloud runs are offered to the signed-in account. Asks the service once; the verdict stands
// until sign-out or a forced refresh. Main thread only.
class CloudAvailability : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorlai::CloudAvailability::State state READ state NOTIFY stateChanged)
public:
    enum class State { unknown, available, unavailable };
    Q_ENUM(State)

    // The probe: status code and body as received; throws on a transport failure.
    using Fetch = std::function<QCoro::Task<std::pair<int, QByteArray>>(CancellationToken)>;

    // Without a probe of its own it asks `api` for one run. A reset leaves the cloud area of `navigation`.
    CloudAvailability(APIClient& api, CloudNavigation& navigation, Fetch fetch = {},
                      QObject* parent = nullptr);

    State state() const { return m_state; }

    // Never fails; returns once the verdict for this call is settled.
    QCoro::Task<> refresh(bool force);
    // Forgets the verdict, drops a running probe's result and leaves the cloud area.
    void reset();

    // `unknown` means no verdict.
    static State classify(int statusCode, const QByteArray& body);

Q_SIGNALS:
    void stateChanged();
    void probeFinished();

private:
    QCoro::Task<> probe();

    Fetch m_fetch;
    APIClient& m_api;
    CloudNavigation& m_navigation;
    State m_state = State::unknown;
    bool m_probing = false;
    quint64 m_generation = 0;
    std::unique_ptr<CancellationSource> m_cancel;
};

} // namespace quorlai
