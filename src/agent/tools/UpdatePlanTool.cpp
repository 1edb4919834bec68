/*
 * Turns the model's "tasks" argument into a list of numbered tasks, hands that list to the
 * context's plan bridge and reports it back as text. parameters() describes the strict shape asked
 * for, while parseTasks() accepts more than that: bare strings as tasks, and numbers or booleans
 * where text is expected. execute() parses first, so an unusable list throws before anything is
 * recorded.
 */
#include "agent/tools/UpdatePlanTool.h"

#include "base/Text.h"

#include <QLocale>
#include <cmath>

namespace quorlai {

namespace {

const QString kTasks = QStringLiteral("tasks");

// Gives the text of a string, boolean or number, and nothing for other kinds of value, which
// callers then treat like a missing one.
std::optional<QString> scalarText(const JSONValue& value) {
    if (const QString* text = value.string())
        return *text;
    if (const std::optional<bool> flag = value.boolean())
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    if (const std::optional<double> number = value.number()) {
        // Whole numbers are printed as integers, so 3.0 becomes "3" and 2.5 stays "2.5". The bound
        // keeps the cast within qint64, whose largest value is about 9.22e18; beyond it the
        // conversion would be undefined. Infinities and NaN fail the first test and take the line
        // below.
        if (std::isfinite(*number) && std::trunc(*number) == *number && std::fabs(*number) < 9.0e18)
            return QString::number(static_cast<qint64>(*number));
        return QString::number(*number, 'g', QLocale::FloatingPointShortest);
    }
    return std::nullopt;
}

} // namespace

JSONValue UpdatePlanTool::parameters() const {
    const JSONValue item = JSONValue::objectSchema(
        {{QStringLiteral("title"),
          JSONValue::stringSchema(QStringLiteral("What the step is, in a few words and in the imperative."))},
         {QStringLiteral("status"),
          JSONValue::stringSchema(QStringLiteral("Where this step currently stands."),
                                  QStringList{QStringLiteral("pending"), QStringLiteral("in_progress"),
                                              QStringLiteral("completed")})}},
        {QStringLiteral("title"), QStringLiteral("status")});
    return JSONValue::objectSchema(
        {{kTasks, JSONValue::arraySchema(
                      QStringLiteral("The full task list, in the order you intend to do them."), item)}},
        {kTasks});
}

// Stops at the first bad element with an error that gives its position, so a caller gets either
// the complete list or an exception.
std::vector<AgentTask> UpdatePlanTool::parseTasks(const JSONValue& arguments) {
    const JSONValue* tasks = arguments.find(kTasks);
    if (!tasks || !tasks->isArray())
        throw ToolError::missingArgument(kTasks);
    const JSONValue::Array& elements = *tasks->array();
    if (elements.empty()) {
        throw ToolError::invalidArgument(
            kTasks, QStringLiteral(
                        "a plan needs at least one task. Omit the call rather than sending an empty plan."));
    }
    std::vector<AgentTask> result;
    int position = 0;
    for (const JSONValue& element : elements) {
        // Counted up before any check, so task ids and the numbers in error messages both start at
        // 1.
        ++position;
        const QString number = QString::number(position);
        if (element.isObject()) {
            const JSONValue* title = element.find(QStringLiteral("title"));
            // A title of 3 is accepted as "3". An absent, null or nested title ends up as an empty
            // string and is refused below, as is one made only of whitespace.
            const std::optional<QString> titleText = title ? scalarText(*title) : std::nullopt;
            const QString trimmedTitle = titleText ? text::trimmed(*titleText) : QString();
            if (trimmedTitle.isEmpty())
                throw ToolError::invalidArgument(kTasks, QStringLiteral("task %1 has no title.").arg(number));
            const JSONValue* status = element.find(QStringLiteral("status"));
            const std::optional<QString> statusText = status ? scalarText(*status) : std::nullopt;
            result.push_back({position, trimmedTitle, AgentTask::stateFromStatus(statusText)});
            continue;
        }
        // An element that is not an object is taken as the title itself: "Write tests" becomes a
        // pending task with that title.
        const std::optional<QString> bare = scalarText(element);
        const QString title = bare ? text::trimmed(*bare) : QString();
        if (title.isEmpty()) {
            throw ToolError::invalidArgument(
                kTasks, QStringLiteral("task %1 is neither an object with a title nor a non-empty string.")
                            .arg(number));
        }
        result.push_back({position, title, AgentTask::State::pending});
    }
    return result;
}

QCoro::Task<ToolOutput> UpdatePlanTool::execute(JSONValue arguments, ToolContext context) {
    std::vector<AgentTask> tasks = parseTasks(arguments);
    QString content = QStringLiteral("Plan recorded and shown to the user.");
    int done = 0;
    for (const AgentTask& task : tasks) {
        // All three values go into one arg() call, which substitutes them in a single pass, so a
        // title containing "%1" is left as written.
        content += QStringLiteral("\n%1. [%2] %3")
                       .arg(QString::number(task.id), AgentTask::wireWord(task.state), task.title);
        done += task.state == AgentTask::State::completed ? 1 : 0;
    }
    // Built before the tasks are moved into recordPlan below, because it needs their count. With
    // three tasks, one of them completed, it reads "Plan: 1 of 3 done".
    const QString summary =
        QStringLiteral("Plan: %1 of %2 done").arg(QString::number(done), QString::number(tasks.size()));
    if (context.plan)
        co_await context.plan->recordPlan(std::move(tasks));
    co_return ToolOutput{content, summary, std::nullopt, std::nullopt};
}

} // namespace quorlai
