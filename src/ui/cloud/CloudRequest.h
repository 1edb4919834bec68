#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <optional>

namespace quorlai {

class CloudService;

// The user-facing sentence of a failed request.
QString describeCloudError(const std::exception& error);

// A request's reply or the sentence of its failure; the screens show either, never both.
template <typename T> struct CloudAttempt {
    std::optional<T> value;
    std::optional<QString> failure;
};

template <typename T> QCoro::Task<CloudAttempt<T>> attempt(QCoro::Task<T> task) {
    CloudAttempt<T> result;
    try {
        T value = co_await std::move(task);
        result.value = std::move(value);
    } catch (const std::exception& error) {
        result.failure = describeCloudError(error);
    }
    co_return result;
}

// Asks the service for the GitHub App's install page and opens it in the browser when it is a secure
// address; when no browser takes it, says so over `screen`. Returns the failure to show, if any.
QCoro::Task<std::optional<QString>> openGitHubInstallPage(CloudService& service, QPointer<QWidget> screen);

} // namespace quorlai
