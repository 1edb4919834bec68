#include "agent/tools/AgentTask.h"

#include <QStringList>

namespace quorlai {

AgentTask::State AgentTask::stateFromStatus(const std::optional<QString>& status) {
    QString word = status.value_or(QString()).toLower();
    word.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('-'), QLatin1Char('_'));
    static const QStringList completed{QStringLiteral("completed"), QStringLiteral("complete"),
                                       QStringLiteral("done"), QStringLiteral("finished")};
    static const QStringList inProgress{QStringLiteral("in_progress"), QStringLiteral("inprogress"),
                                        QStringLiteral("active"),      QStringLiteral("current"),
                                        QStringLiteral("running"),     QStringLiteral("started"),
                                        QStringLiteral("doing")};
    if (completed.contains(word))
        return State::completed;
    if (inProgress.contains(word))
        return State::inProgress;
    return State::pending;
}

QString AgentTask::wireWord(State state) {
    switch (state) {
    case State::inProgress:
        return QStringLiteral("in_progress");
    case State::completed:
        return QStringLiteral("completed");
    case State::pending:
        break;
    }
    return QStringLiteral("pending");
}

} // namespace quorlai
