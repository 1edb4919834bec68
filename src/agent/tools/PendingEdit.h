#pragma once

#include "base/DiffEngine.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

// One file change of the agent that the user has not accepted yet.
struct PendingEdit {
    QUuid id;
    QString path; // relative to the project root
    QString absolutePath;
    std::optional<QString> before; // absent when there was no readable old text
    QString after;
    QList<DiffHunk> hunks;
    QString toolCallId;
    QDateTime createdAt;
    // The old bytes of a file that existed but could not be read as text (too large or not UTF-8):
    // reverting writes them back instead of deleting the file.
    std::optional<QByteArray> replacedBytes;
    // The file existed but its old content was not kept (too large to hold, or unreadable): it can
    // not be restored, and reverting must not delete the file either.
    bool originalNotKept = false;

    // True when the file did not exist before the edit.
    bool isCreation() const { return !before && !replacedBytes && !originalNotKept; }
    int addedLineCount() const;
    int removedLineCount() const;

    friend bool operator==(const PendingEdit&, const PendingEdit&) = default;
};

// The saved form of an edit, without its hunks: they follow from the two texts, and the reader
// leaves them empty for its caller to work out off the GUI thread. Reading throws DecodingError.
nlohmann::json toJson(const PendingEdit& edit);
PendingEdit pendingEditFromJson(const nlohmann::json& json);

} // namespace quorlai
