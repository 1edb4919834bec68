/*
 * Converts one coding session to and from JSON and shortens its long tool outputs for saving.
 * Reading goes key by key through small helpers that look a value up, check its type and throw
 * std::runtime_error naming the key, so a snapshot is returned complete or not at all. Nested
 * records are checked only for being lists; their elements pass through unchanged, which is why
 * the shortening step tests the shape of each timeline item itself. The two date functions fix the
 * one text form that both directions share.
 */
#include "agent/history/CodingSessionSnapshot.h"

#include "base/Text.h"

#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

namespace quorlai {
namespace {

const QString kTruncationNotice = QStringLiteral("\n\n\u2026 truncated when this session was saved.");

// Marked noreturn so that helpers such as oneOf() may end with it without returning a value.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("coding session: " + what);
}

// Returns a reference into `json`, valid only as long as that object lives. A key that is present
// but null passes here and is then refused by the type check.
const nlohmann::json& required(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end())
        fail(std::string("missing \"") + key + "\"");
    return *it;
}

// Treats an absent key and an explicit null alike, as nullptr. A value of the wrong type is not
// forgiven: the caller's type check still throws.
const nlohmann::json* optional(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString stringValue(const nlohmann::json& value, const char* key) {
    if (!value.is_string())
        fail(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(value.get<std::string>());
}

// Accepts whole numbers as well as fractions, so a cost written as 3 reads as 3.0.
double numberValue(const nlohmann::json& value, const char* key) {
    if (!value.is_number())
        fail(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

bool boolValue(const nlohmann::json& value, const char* key) {
    if (!value.is_boolean())
        fail(std::string("\"") + key + "\" is not a flag");
    return value.get<bool>();
}

std::vector<nlohmann::json> listValue(const nlohmann::json& value, const char* key) {
    if (!value.is_array())
        fail(std::string("\"") + key + "\" is not a list");
    return value.get<std::vector<nlohmann::json>>();
}

QString oneOf(const nlohmann::json& value, const char* key, std::initializer_list<const char*> allowed) {
    const QString text = stringValue(value, key);
    for (const char* option : allowed) {
        if (text == QLatin1String(option))
            return text;
    }
    fail(std::string("\"") + key + "\" has an unknown value");
}

// JSON has no NaN or infinity, and the library would write them as null. A null "runCost" would
// make the file unreadable at the next load, so the save fails instead.
void requireFinite(double value) {
    if (!std::isfinite(value))
        fail("a number cannot be written as JSON");
}

} // namespace

// Drops the fraction of a second: 10:00:00.750 is written as 10:00:00Z. A snapshot read back can
// therefore differ from the one saved in updatedAt.
QString archiveDateText(const QDateTime& date) {
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
    return whole.toString(Qt::ISODate);
}

std::optional<QDateTime> parseArchiveDate(const QString& text) {
    // Checks the shape first, because Qt's ISO parser accepts more forms than this, fractions
    // among them. Month 13 fits the pattern and is caught by isValid() below.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    // Offsets are converted, so "2026-01-02T12:00:00+02:00" becomes 10:00 UTC.
    return date.toUTC();
}

CodingSessionSnapshot CodingSessionSnapshot::truncatedForArchive() const {
    CodingSessionSnapshot copy = *this;
    for (nlohmann::json& item : copy.timeline) {
        // Items without an object "tool" holding a string "output" are left as they are; the
        // timeline's elements are not validated on reading, so any shape can turn up.
        if (!item.is_object())
            continue;
        const auto tool = item.find("tool");
        if (tool == item.end() || !tool->is_object())
            continue;
        const auto output = tool->find("output");
        if (output == tool->end() || !output->is_string())
            continue;
        // The size in UTF-16 units is never below the number of visible characters, so the cheap
        // size test spares most texts the count. An output cut in an earlier save is over the
        // limit by its notice; cutting it again removes that notice before adding a new one, so
        // notices do not pile up.
        const QString text = QString::fromStdString(output->get<std::string>());
        // Characters as the user sees them: a cut never splits an emoji or an accented letter.
        if (text.size() <= maxToolOutput || text::graphemeCount(text) <= maxToolOutput)
            continue;
        *output = (text::graphemePrefix(text, maxToolOutput) + kTruncationNotice).toStdString();
    }
    return copy;
}

nlohmann::json CodingSessionSnapshot::toJson() const {
    // Both numbers are checked before anything is built, so a bad value throws with no partial
    // result.
    requireFinite(runCost);
    if (budgetCredits)
        requireFinite(*budgetCredits);
    nlohmann::json json = {{"id", id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                           {"projectPath", projectPath.toStdString()},
                           {"title", title.toStdString()},
                           {"placeholderTitle", placeholderTitle.toStdString()},
                           {"draft", draft.toStdString()},
                           {"timeline", timeline},
                           {"transcript", transcript},
                           {"tasks", tasks},
                           {"queuedPrompts", queuedPrompts},
                           {"runCost", runCost},
                           {"status", status.toStdString()},
                           {"permissionMode", permissionMode.toStdString()},
                           {"updatedAt", archiveDateText(updatedAt).toStdString()}};
    // Optional values are left out when unset, not written as null; fromJson() reads a missing key
    // back as unset.
    if (conversationId)
        json["conversationId"] = *conversationId;
    if (budgetCredits)
        json["budgetCredits"] = *budgetCredits;
    if (lastModel)
        json["lastModel"] = lastModel->toStdString();
    if (selectedAgent)
        json["selectedAgent"] = selectedAgent->toStdString();
    if (sandbox)
        json["sandbox"] = *sandbox;
    if (assistedApprovals)
        json["assistedApprovals"] = *assistedApprovals;
    if (useWorktree)
        json["useWorktree"] = *useWorktree;
    if (worktree)
        json["worktree"] = worktree->toJson();
    if (!pendingEdits.empty())
        json["pendingEdits"] = pendingEdits;
    return json;
}

CodingSessionSnapshot CodingSessionSnapshot::fromJson(const nlohmann::json& json) {
    if (!json.is_object())
        fail("not an object");
    CodingSessionSnapshot snapshot;
    // Reads the form toJson() writes, upper case and without braces. Text that is no UUID gives a
    // null id, which is refused because sessions are selected by id.
    snapshot.id = QUuid::fromString(stringValue(required(json, "id"), "id"));
    if (snapshot.id.isNull())
        fail("\"id\" is not a UUID");
    snapshot.projectPath = stringValue(required(json, "projectPath"), "projectPath");
    snapshot.title = stringValue(required(json, "title"), "title");
    snapshot.placeholderTitle = stringValue(required(json, "placeholderTitle"), "placeholderTitle");
    if (const auto* value = optional(json, "conversationId")) {
        // A number with a fraction part, even 5.0, is refused here; no rounding takes place.
        if (!value->is_number_integer())
            fail("\"conversationId\" is not an integer");
        snapshot.conversationId = value->get<qint64>();
    }
    snapshot.draft = stringValue(required(json, "draft"), "draft");
    snapshot.timeline = listValue(required(json, "timeline"), "timeline");
    snapshot.transcript = listValue(required(json, "transcript"), "transcript");
    snapshot.tasks = listValue(required(json, "tasks"), "tasks");
    // Always written by toJson() but optional on reading: a file without the key gives an empty
    // queue.
    if (const auto* value = optional(json, "queuedPrompts"))
        snapshot.queuedPrompts = listValue(*value, "queuedPrompts");
    snapshot.runCost = numberValue(required(json, "runCost"), "runCost");
    // The accepted words must match those the rest of the program stores; a new status or mode
    // missing from these lists would be saved and then make the whole archive fail to load.
    snapshot.status =
        oneOf(required(json, "status"), "status", {"idle", "running", "succeeded", "failed", "stopped"});
    snapshot.permissionMode =
        oneOf(required(json, "permissionMode"), "permissionMode", {"ask", "acceptEdits", "fullAuto"});
    if (const auto* value = optional(json, "budgetCredits"))
        snapshot.budgetCredits = numberValue(*value, "budgetCredits");
    if (const auto* value = optional(json, "lastModel"))
        snapshot.lastModel = stringValue(*value, "lastModel");
    const auto date = parseArchiveDate(stringValue(required(json, "updatedAt"), "updatedAt"));
    if (!date)
        fail("\"updatedAt\" is not an ISO 8601 date");
    snapshot.updatedAt = *date;
    if (const auto* value = optional(json, "selectedAgent"))
        snapshot.selectedAgent = stringValue(*value, "selectedAgent");
    // The settings type's own JSON conversion does the checking here, not the helpers above.
    if (const auto* value = optional(json, "sandbox"))
        snapshot.sandbox = value->get<CommandSandboxSettings>();
    if (const auto* value = optional(json, "assistedApprovals"))
        snapshot.assistedApprovals = boolValue(*value, "assistedApprovals");
    if (const auto* value = optional(json, "useWorktree"))
        snapshot.useWorktree = boolValue(*value, "useWorktree");
    if (const auto* value = optional(json, "worktree"))
        snapshot.worktree = WorktreeSessionState::fromJson(*value);
    if (const auto* value = optional(json, "pendingEdits"))
        snapshot.pendingEdits = listValue(*value, "pendingEdits");
    return snapshot;
}

} // namespace quorlai
