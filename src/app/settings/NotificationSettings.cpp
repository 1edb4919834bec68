/*
 * Loads and saves one e-mail preference. load() and setMarketingEmails() each start a coroutine
 * that calls the service, stores the outcome in State and emits changed(). A new choice shows at
 * once and goes back to the earlier value if the save fails.
 */
#include "app/settings/NotificationSettings.h"

#include "app/settings/SettingsQuestion.h"
#include "base/Launch.h"

#include <QPointer>

namespace quorlai {

// The lambdas keep a reference, so the service must outlive the page.
NotificationSettings::Calls NotificationSettings::Calls::of(UserService& service) {
    return {.fetch = [&service] { return service.fetchMarketingPreference(); },
            .set = [&service](bool wanted) { return service.setMarketingEmails(wanted); }};
}

NotificationSettings::NotificationSettings(Calls calls, QObject* parent)
    : QObject(parent), m_calls(std::move(calls)) {}

void NotificationSettings::load() {
    launch(runLoad());
}

QCoro::Task<> NotificationSettings::runLoad() {
    QPointer<NotificationSettings> self(this);
    m_s.isLoadingMarketing = true;
    m_s.marketingErrorMessage.reset();
    Q_EMIT changed();
    const std::optional<bool> answer = co_await settingsreply::orNone(m_calls.fetch());
    if (!self)
        co_return;
    // A failed load keeps the value already there, which is true if nothing has replaced it.
    if (answer)
        m_s.marketingEmails = *answer;
    else
        m_s.marketingErrorMessage = QStringLiteral("Couldn't load your email preferences.");
    m_s.isLoadingMarketing = false;
    Q_EMIT changed();
}

void NotificationSettings::setMarketingEmails(bool wanted) {
    // A second change during a save is ignored, which keeps `previous` the right value to go back
    // to.
    if (m_s.isSavingMarketing || wanted == m_s.marketingEmails)
        return;
    const bool previous = m_s.marketingEmails;
    m_s.marketingEmails = wanted;
    m_s.isSavingMarketing = true;
    m_s.marketingErrorMessage.reset();
    Q_EMIT changed();
    launch(save(wanted, previous));
}

QCoro::Task<> NotificationSettings::save(bool wanted, bool previous) {
    QPointer<NotificationSettings> self(this);
    const std::optional<bool> answer = co_await settingsreply::orNone(m_calls.set(wanted));
    if (!self)
        co_return;
    m_s.isSavingMarketing = false;
    // The service's answer is taken over `wanted`, so the page shows what the service reports.
    if (answer) {
        m_s.marketingEmails = *answer;
    } else {
        m_s.marketingEmails = previous;
        m_s.marketingErrorMessage = QStringLiteral("Couldn't save that change. Please try again.");
    }
    Q_EMIT changed();
}

} // namespace quorlai
