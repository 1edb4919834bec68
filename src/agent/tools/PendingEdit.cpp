/*
 * Sums an edit's added and removed lines over its hunks, and turns an edit into JSON and back. The
 * JSON holds no hunks, so both counts are zero on an edit just read back until its caller fills
 * them in. Reading checks the id, the date and the Base64 bytes itself and leaves the other fields
 * to the decode helpers.
 */
#include "agent/tools/PendingEdit.h"

#include "api/LenientDecoding.h"

namespace quorlai {

int PendingEdit::addedLineCount() const {
    int count = 0;
    for (const DiffHunk& hunk : hunks)
        count += hunk.addedLineCount();
    return count;
}

int PendingEdit::removedLineCount() const {
    int count = 0;
    for (const DiffHunk& hunk : hunks)
        count += hunk.removedLineCount();
    return count;
}

nlohmann::json toJson(const PendingEdit& edit) {
    nlohmann::json json{{"id", edit.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                        {"path", edit.path.toStdString()},
                        {"absolutePath", edit.absolutePath.toStdString()},
                        {"after", edit.after.toStdString()},
                        {"toolCallId", edit.toolCallId.toStdString()},
                        {"createdAt", edit.createdAt.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                        {"originalNotKept", edit.originalNotKept}};
    // Written only when set: a missing key reads back as absent, while an empty old text stays an
    // empty string. isCreation depends on that difference.
    if (edit.before)
        json["before"] = edit.before->toStdString();
    if (edit.replacedBytes)
        json["replacedBytes"] = edit.replacedBytes->toBase64().toStdString();
    return json;
}

PendingEdit pendingEditFromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    PendingEdit edit;
    edit.id = QUuid::fromString(decode::requiredText(json, "id"));
    // QUuid::fromString reports malformed text only by returning a null UUID.
    if (edit.id.isNull())
        throw DecodingError("Expected a UUID for key \"id\".");
    edit.path = decode::requiredText(json, "path");
    edit.absolutePath = decode::requiredText(json, "absolutePath");
    edit.before = decode::optionalText(json, "before");
    edit.after = decode::requiredText(json, "after");
    edit.toolCallId = decode::requiredText(json, "toolCallId");
    edit.createdAt = QDateTime::fromString(decode::requiredText(json, "createdAt"), Qt::ISODateWithMs);
    if (!edit.createdAt.isValid())
        throw DecodingError("Expected a date for key \"createdAt\".");
    if (const auto bytes = decode::optionalText(json, "replacedBytes")) {
        // Strict decoding: by default Qt skips characters outside the alphabet, and a revert would
        // then write back altered bytes.
        const auto decoded =
            QByteArray::fromBase64Encoding(bytes->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw DecodingError("Expected Base64 for key \"replacedBytes\".");
        edit.replacedBytes = *decoded;
    }
    // A missing key counts as false.
    edit.originalNotKept = decode::optionalBool(json, "originalNotKept").value_or(false);
    return edit;
}

} // namespace quorlai
