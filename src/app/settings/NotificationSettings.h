/*
 * Declares the page's state and the two service calls it runs on; callers start with load(), send
 * changes through setMarketingEmails() and reread state() on changed().
 */
#pragma once

#include "chat/UserService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorlai {

// The Notifications page: the account's product and marketing e-mail preference.
class NotificationSettings : public QObject {
    Q_OBJECT

public:
    // The service calls the page makes.
    struct Calls {
        std::function<QCoro::Task<bool>()> fetch;
        // Its result becomes the shown preference, even where it differs from `wanted`.
        std::function<QCoro::Task<bool>(bool wanted)> set;
        static Calls of(UserService& service);
    };

    struct State {
        bool marketingEmails = true;
        // True from the start, so the page counts as loading before load() is called.
        bool isLoadingMarketing = true;
        bool isSavingMarketing = false;
        std::optional<QString> marketingErrorMessage;
    };

    explicit NotificationSettings(Calls calls, QObject* parent = nullptr);

    const State& state() const { return m_s; }
    void load();
    void setMarketingEmails(bool wanted);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> save(bool wanted, bool previous);

    Calls m_calls;
    State m_s;
};

} // namespace quorlai
