#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace quorlai {

// A question a settings page puts to the user before it acts (a deletion, replacing edits). The window
// shows it as an alert with Cancel as the default button.
struct SettingsQuestion {
    QString name; // the alert's object name
    QString title;
    QString message;
    QString confirmTitle;
    QString cancelTitle = QStringLiteral("Cancel");
    bool isQuestion = false; // a question rather than a warning
    std::function<void()> onConfirm;
    std::function<void()> onCancel;
};

using AskUser = std::function<void(SettingsQuestion)>;

// An answer that runs `action` on `owner` unless the owner is gone by then.
template <typename Owner> std::function<void()> whileAlive(Owner* owner, void (Owner::*action)()) {
    return [self = QPointer<Owner>(owner), action] {
        if (self)
            (self.data()->*action)();
    };
}

namespace settingsreply {

// The reply of a request, or none when it failed: each caller says the failure in its own words.
template <typename T> QCoro::Task<std::optional<T>> orNone(QCoro::Task<T> request) {
    std::optional<T> reply;
    try {
        T value = co_await std::move(request);
        reply.emplace(std::move(value));
    } catch (const std::exception&) {
    }
    co_return reply;
}

// Whether a request with no reply succeeded.
inline QCoro::Task<bool> succeeded(QCoro::Task<> request) {
    bool done = false;
    try {
        co_await std::move(request);
        done = true;
    } catch (const std::exception&) {
    }
    co_return done;
}

} // namespace settingsreply

} // namespace quorlai
