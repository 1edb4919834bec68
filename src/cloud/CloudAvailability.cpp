#include "cloud/CloudAvailability.h"

#include "api/APIClient.h"
#include "base/NextEmission.h"
#include "cloud/CloudNavigation.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <nlohmann/json.hpp>

namespace quorlai {

CloudAvailability::CloudAvailability(APIClient& api, CloudNavigation& navigation, Fetch fetch,
                                     QObject* parent)
    : QObject(parent), m_fetch(std::move(fetch)), m_api(api), m_navigation(navigation) {}

CloudAvailability::State CloudAvailability::classify(int statusCode, const QByteArray& body) {
    if (statusCode == 404 || statusCode == 405 || statusCode == 501)
        return State::unavailable;
    if (statusCode != 200 && statusCode != 401 && statusCode != 403)
        return State::unknown;
    const auto json = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    // A body that is not JSON at all (a captive portal's page) says nothing about the service.
    if (json.is_discarded())
        return State::unknown;
    return json.is_object() ? State::available : State::unavailable;
}

QCoro::Task<> CloudAvailability::refresh(bool force) {
    if (!force && m_state != State::unknown)
        co_return;
    QPointer<CloudAvailability> self(this);
    if (m_probing) {
        co_await nextEmission(this, &CloudAvailability::probeFinished);
        if (!self || !force)
            co_return;
        // Another forced caller may have queued its probe first.
        while (self && self->m_probing)
            co_await nextEmission(this, &CloudAvailability::probeFinished);
        if (!self)
            co_return;
    }
    co_await probe();
}

QCoro::Task<> CloudAvailability::probe() {
    QPointer<CloudAvailability> self(this);
    m_probing = true;
    const quint64 generation = ++m_generation;
    m_cancel = std::make_unique<CancellationSource>();
    const CancellationToken token = m_cancel->token();
    State outcome = State::unknown;
    try {
        // Without a probe of its own: one run, asked of the service.
        const QString path = QStringLiteral("/api/agent/cloud/runs?limit=1");
        auto fetching = m_fetch ? m_fetch(token) : m_api.getResponse(path, token);
        const auto [status, body] = co_await std::move(fetching);
        outcome = classify(status, body);
    } catch (...) {
        // no verdict
    }
    if (!self || generation != m_generation || token.isCancelled())
        co_return; // reset meanwhile: this result belongs to a forgotten probe
    m_probing = false;
    m_cancel.reset();
    if (outcome != State::unknown && outcome != m_state) {
        m_state = outcome;
        Q_EMIT stateChanged();
    }
    Q_EMIT probeFinished();
}

void CloudAvailability::reset() {
    ++m_generation;
    if (m_cancel)
        m_cancel->cancel();
    m_cancel.reset();
    const bool wasProbing = std::exchange(m_probing, false);
    if (m_state != State::unknown) {
        m_state = State::unknown;
        Q_EMIT stateChanged();
    }
    // Nothing of the old account stays open: no run, no diff, no draft of a new task.
    m_navigation.reset();
    if (wasProbing)
        Q_EMIT probeFinished();
}

} // namespace quorlai
