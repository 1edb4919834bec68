#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorlai {

// The outcome of one git run. Output is kept as the bytes git wrote (patches and file contents must
// not be re-encoded); the text accessors decode it as UTF-8 with invalid sequences replaced.
struct GitResult {
    int code = 0;
    QByteArray stdoutBytes;
    QByteArray stderrBytes;

    QString stdoutText() const { return QString::fromUtf8(stdoutBytes); }
    QString stderrText() const { return QString::fromUtf8(stderrBytes); }
    bool operator==(const GitResult&) const = default;
};

// A git run that ended with a non-zero status.
class GitError : public Error {
public:
    GitError(QStringList args, GitResult result);
    const QStringList& args() const { return m_args; }
    const GitResult& result() const { return m_result; }

    static QString describe(const QStringList& args, const GitResult& result);

private:
    QStringList m_args;
    GitResult m_result;
};

// Git (or another helper program) could not be started at all.
class ProgramStartError : public Error {
public:
    ProgramStartError(const QString& program, int errorNumber);
    ProgramStartError(const QString& program, const QString& reason);
};

} // namespace quorlai
