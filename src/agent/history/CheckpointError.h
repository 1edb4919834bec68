/*
 * Gives checkpoint failures one error type, with a Kind for code to branch on and an English
 * message that names the file where a path is given. Callers build one through the static
 * functions, which hand the finished text to Error.
 */
#pragma once

#include "base/Error.h"

namespace quorlai {

class CheckpointError : public Error {
public:
    enum class Kind { restoreFailed, keepFailed, unknownEdit, changedSinceReview };

    static CheckpointError restoreFailed(const QString& path, const QString& reason) {
        return {Kind::restoreFailed,
                QStringLiteral("Could not restore ") + path + QStringLiteral(": ") + reason};
    }
    static CheckpointError keepFailed(const QString& path, const QString& reason) {
        return {Kind::keepFailed, QStringLiteral("Could not keep the chosen changes to ") + path +
                                      QStringLiteral(": ") + reason};
    }
    static CheckpointError unknownEdit() {
        return {Kind::unknownEdit, QStringLiteral("That change is no longer tracked.")};
    }
    static CheckpointError changedSinceReview(const QString& path) {
        return {Kind::changedSinceReview,
                path + QStringLiteral(
                           " changed since you reviewed it. Review it again before keeping or reverting.")};
    }
    Kind kind() const { return m_kind; }

private:
    // Private, so a kind and its message are paired only in the functions above and cannot be
    // mixed up by a caller.
    CheckpointError(Kind kind, QString message) : Error(std::move(message)), m_kind(kind) {}
    Kind m_kind;
};

} // namespace quorlai
