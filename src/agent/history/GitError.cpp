/*
 * Builds the messages of the errors thrown when a git run fails or a program cannot start; each
 * constructor passes its finished text to Error.
 */
#include "agent/history/GitError.h"

#include "base/Text.h"

#include <cstring>

namespace quorlai {

QString GitError::describe(const QStringList& args, const GitResult& result) {
    QString detail = text::trimmed(result.stderrText());
    // Some git commands explain a failure on standard output, such as a commit with nothing to
    // commit.
    if (detail.isEmpty())
        detail = text::trimmed(result.stdoutText());
    return QStringLiteral("git ") + args.join(QLatin1Char(' ')) + QStringLiteral(" failed (") +
           QString::number(result.code) + QStringLiteral("): ") + detail;
}

// The base is initialised first, so describe reads both parameters before they are moved.
GitError::GitError(QStringList args, GitResult result)
    : Error(describe(args, result)), m_args(std::move(args)), m_result(std::move(result)) {}

ProgramStartError::ProgramStartError(const QString& program, int errorNumber)
    : Error(QStringLiteral("Could not start ") + program + QStringLiteral(": ") +
            QString::fromLocal8Bit(std::strerror(errorNumber))) {}

ProgramStartError::ProgramStartError(const QString& program, const QString& reason)
    : Error(QStringLiteral("Could not start ") + program + QStringLiteral(": ") + reason) {}

} // namespace quorlai
