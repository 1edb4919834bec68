#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace quorlai {

// Base of every error the program throws: it carries the sentence a user is shown.
class Error : public std::exception {
public:
    explicit Error(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// Thrown by awaited work whose owner cancelled it.
class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("Cancelled")) {}
};

} // namespace quorlai
