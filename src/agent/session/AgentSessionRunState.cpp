/*
 * Holds the text for calls that a Stop kept from running, and helpers that judge a hook's outcome,
 * quote a name and turn an exception into a message.
 */
#include "agent/session/AgentSessionRunState.h"

#include "base/Error.h"

namespace quorlai::runtext {

const QString notRunStopped = QStringLiteral("Not run: the run was stopped before this call.");

bool blocks(const HookOutcome& outcome) {
    return outcome.exitCode == 2 && !outcome.timedOut;
}

QString quoted(const QString& name) {
    return QStringLiteral("\"") + name + QStringLiteral("\"");
}

QString describe(const std::exception_ptr& error) {
    try {
        // The pointer must not be null.
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("The run failed.");
}

} // namespace quorlai::runtext
