/*
 * Converts timeline items, subagent runs and queued prompts to JSON and back, and holds the small
 * text and identifier helpers they share. Each toJson has a matching reader, and the pair must
 * agree on key names, since a mismatch makes stored data unreadable. Variants are written as an
 * object with one case key; the readers find that key with caseKey, unwrap it with payload and
 * then decode the fields. Readers throw DecodingError for a missing or unsuitable required value,
 * and a failure in a nested entry ends the decoding of the whole item.
 */
#include "agent/session/AgentTimelineItem.h"

#include "api/LenientDecoding.h"

#include <QRegularExpression>

namespace quorlai {

using nlohmann::json;

// These spellings are the stored form of a status, not only display text, so changing one makes
// existing records fail to decode.
QString textValue(ToolInvocation::Status status) {
    switch (status) {
    case ToolInvocation::Status::running:
        return QStringLiteral("running");
    case ToolInvocation::Status::succeeded:
        return QStringLiteral("succeeded");
    case ToolInvocation::Status::failed:
        return QStringLiteral("failed");
    case ToolInvocation::Status::denied:
        return QStringLiteral("denied");
    }
    return {};
}

// Compares against textValue so that the spellings live in one place. A new status must be added
// to this list as well as to the switch, or it could be written but not read back. The match is
// case-sensitive: "Running" gives nothing.
std::optional<ToolInvocation::Status> toolInvocationStatusFromText(const QString& text) {
    for (auto status : {ToolInvocation::Status::running, ToolInvocation::Status::succeeded,
                        ToolInvocation::Status::failed, ToolInvocation::Status::denied}) {
        if (textValue(status) == text)
            return status;
    }
    return std::nullopt;
}

QString titleOf(AgentPermissionMode mode) {
    switch (mode) {
    case AgentPermissionMode::ask:
        return QStringLiteral("Ask every time");
    case AgentPermissionMode::acceptEdits:
        return QStringLiteral("Auto-accept edits");
    case AgentPermissionMode::fullAuto:
        return QStringLiteral("Full auto");
    }
    return {};
}

QString upperUuid(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString newIdentifier(const char* prefix) {
    return QString::fromLatin1(prefix) + upperUuid(QUuid::createUuid());
}

// QUuid::fromString also takes other forms, such as braces around the digits, and reports bad text
// as a null UUID. The pattern admits only the plain 8-4-4-4-12 form, in either letter case, and
// lets callers tell bad text from a value.
std::optional<QUuid> uuidFromCanonicalText(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

// Works for every alternative because each has an `id` of the same type; an alternative added to
// Entry needs one too.
QString entryId(const SubagentRun::Entry& entry) {
    return std::visit([](const auto& value) { return value.id; }, entry);
}

void SubagentRun::upsertEntry(Entry entry) {
    // Taken before the loop because `entry` is moved from once a place for it is found.
    const QString id = entryId(entry);
    for (Entry& existing : entries) {
        if (entryId(existing) == id) {
            // The entry keeps its position in the list, so an update such as a tool going from
            // running to succeeded does not reorder the card.
            existing = std::move(entry);
            return;
        }
    }
    entries.push_back(std::move(entry));
}

QString AgentTimelineItem::id() const {
    return std::visit([](const auto& value) { return value.id; }, value);
}

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Accepts only true and false; a number such as 1 is refused, not converted.
bool requiredBool(const json& object, std::string_view key) {
    const json* value = decode::field(object, key);
    if (!value || !value->is_boolean())
        throw DecodingError("Expected Bool value for key \"" + std::string(key) + "\".");
    return value->get<bool>();
}

// The reference points into `object`, so it is valid only as long as the caller's JSON is.
const json& requiredField(const json& object, std::string_view key) {
    const json* value = decode::field(object, key);
    if (!value)
        throw DecodingError("missing value for key \"" + std::string(key) + "\"");
    return *value;
}

// The one case key of a variant object among `cases`.
std::string caseKey(const json& object, std::initializer_list<const char*> cases) {
    // A non-object gets the same error as a wrong number of keys, and the check keeps the lookups
    // below to objects.
    if (!object.is_object())
        throw DecodingError("Invalid number of keys found, expected one.");
    std::string found;
    int count = 0;
    for (const char* name : cases) {
        if (object.contains(name)) {
            found = name;
            ++count;
        }
    }
    // Only the known names are counted. With the cases text, tool and hook, an object holding both
    // "text" and "tool" counts 2 and fails, one holding only "other" counts 0 and fails, and
    // "text" beside "other" counts 1 and yields "text".
    if (count != 1)
        throw DecodingError("Invalid number of keys found, expected one.");
    return found;
}

// Expects a key that caseKey has returned, so at() finds it.
const json& payload(const json& object, const std::string& key) {
    const json& inner = object.at(key);
    decode::requireObject(inner);
    return inner;
}

// Cases that carry one whole record, such as a tool call, keep it under "_0"; cases with named
// fields hold them directly.
const json& single(const json& inner) {
    return requiredField(inner, "_0");
}

} // namespace

json toJson(const ToolInvocation& invocation) {
    json result{{"id", utf8(invocation.id)},
                {"name", utf8(invocation.name)},
                {"arguments", utf8(invocation.arguments)},
                {"status", utf8(textValue(invocation.status))}};
    if (invocation.summary)
        result["summary"] = utf8(*invocation.summary);
    if (invocation.output)
        result["output"] = utf8(*invocation.output);
    if (invocation.editID)
        result["editID"] = utf8(upperUuid(*invocation.editID));
    if (invocation.approvalNote)
        result["approvalNote"] = utf8(*invocation.approvalNote);
    return result;
}

ToolInvocation toolInvocationFromJson(const json& object) {
    decode::requireObject(object);
    ToolInvocation invocation;
    invocation.id = decode::requiredText(object, "id");
    invocation.name = decode::requiredText(object, "name");
    invocation.arguments = decode::requiredText(object, "arguments");
    const auto status = toolInvocationStatusFromText(decode::requiredText(object, "status"));
    // An unknown status is an error and does not fall back to the default of running, which would
    // show a finished call as still active.
    if (!status)
        throw DecodingError("Cannot initialize Status from invalid String value for key \"status\".");
    invocation.status = *status;
    invocation.summary = decode::optionalText(object, "summary");
    invocation.output = decode::optionalText(object, "output");
    if (auto edit = decode::optionalText(object, "editID")) {
        const auto uuid = uuidFromCanonicalText(*edit);
        // A missing edit id is fine, but one that is present and malformed fails the whole
        // invocation.
        if (!uuid)
            throw DecodingError("Attempted to decode UUID from invalid UUID string for key \"editID\".");
        invocation.editID = uuid;
    }
    invocation.approvalNote = decode::optionalText(object, "approvalNote");
    return invocation;
}

json toJson(const SubagentRun::Entry& entry) {
    if (const auto* text = std::get_if<SubagentRun::TextEntry>(&entry))
        return json{{"text", json{{"id", utf8(text->id)}, {"text", utf8(text->text)}}}};
    if (const auto* tool = std::get_if<ToolInvocation>(&entry))
        return json{{"tool", json{{"_0", toJson(*tool)}}}};
    // The two other alternatives have returned by now. A further alternative in Entry needs its
    // own branch above, or std::get throws here.
    json hook;
    to_json(hook, std::get<HookRunRecord>(entry));
    return json{{"hook", json{{"_0", hook}}}};
}

// The case names must be the ones the matching toJson writes. After text and tool, only hook is
// left, because caseKey lets no other key through.
SubagentRun::Entry subagentEntryFromJson(const json& object) {
    const std::string key = caseKey(object, {"text", "tool", "hook"});
    const json& inner = payload(object, key);
    if (key == "text")
        return SubagentRun::TextEntry{decode::requiredText(inner, "id"), decode::requiredText(inner, "text")};
    if (key == "tool")
        return toolInvocationFromJson(single(inner));
    HookRunRecord record;
    from_json(single(inner), record);
    return record;
}

json toJson(const SubagentRun& run) {
    // Starts as an explicit array because a default json value is null. A run without entries
    // would otherwise be written as null, which subagentRunFromJson rejects.
    json entries = json::array();
    for (const auto& entry : run.entries)
        entries.push_back(toJson(entry));
    json result{{"id", utf8(run.id)},           {"subagentId", utf8(run.subagentId)},
                {"label", utf8(run.label)},     {"model", utf8(run.model)},
                {"status", utf8(textValue(run.status))},
                {"steps", run.steps},           {"cost", run.cost},
                {"entries", entries}};
    if (run.agentName)
        result["agentName"] = utf8(*run.agentName);
    if (run.result)
        result["result"] = utf8(*run.result);
    return result;
}

SubagentRun subagentRunFromJson(const json& object) {
    decode::requireObject(object);
    SubagentRun run;
    run.id = decode::requiredText(object, "id");
    run.subagentId = decode::requiredText(object, "subagentId");
    run.label = decode::requiredText(object, "label");
    run.agentName = decode::optionalText(object, "agentName");
    run.model = decode::requiredText(object, "model");
    const auto status = toolInvocationStatusFromText(decode::requiredText(object, "status"));
    if (!status)
        throw DecodingError("Cannot initialize Status from invalid String value for key \"status\".");
    run.status = *status;
    const json& steps = requiredField(object, "steps");
    // Steps must be a JSON integer, so 3 passes and 3.0 does not. The cost below may be any
    // number, as a whole amount can be written without a fraction.
    if (!steps.is_number_integer())
        throw DecodingError("Expected Int value for key \"steps\".");
    run.steps = steps.get<int>();
    const json& cost = requiredField(object, "cost");
    if (!cost.is_number())
        throw DecodingError("Expected Double value for key \"cost\".");
    run.cost = cost.get<double>();
    const json& entries = requiredField(object, "entries");
    if (!entries.is_array())
        throw DecodingError("Expected Array value for key \"entries\".");
    // Entries are appended in stored order, which is the order the card shows.
    for (const json& entry : entries)
        run.entries.push_back(subagentEntryFromJson(entry));
    run.result = decode::optionalText(object, "result");
    return run;
}

json toJson(const QueuedPrompt& prompt) {
    return json{{"id", utf8(upperUuid(prompt.id))}, {"text", utf8(prompt.text)}, {"model", utf8(prompt.model)}};
}

QueuedPrompt queuedPromptFromJson(const json& object) {
    decode::requireObject(object);
    QueuedPrompt prompt;
    // Replaces the random id a new QueuedPrompt is created with, so a restored prompt keeps its
    // identity.
    const auto id = uuidFromCanonicalText(decode::requiredText(object, "id"));
    if (!id)
        throw DecodingError("Attempted to decode UUID from invalid UUID string for key \"id\".");
    prompt.id = *id;
    prompt.text = decode::requiredText(object, "text");
    prompt.model = decode::requiredText(object, "model");
    return prompt;
}

// User prompts, assistant text and notices write their fields straight into the case object; tool
// calls, subagent runs and hook records are complete records of their own and go under "_0".
json toJson(const AgentTimelineItem& item) {
    using Item = AgentTimelineItem;
    if (const auto* user = item.as<Item::UserPrompt>())
        return json{{"userPrompt", json{{"id", utf8(user->id)}, {"text", utf8(user->text)}}}};
    if (const auto* text = item.as<Item::AssistantText>())
        return json{{"assistantText",
                     json{{"id", utf8(text->id)}, {"text", utf8(text->text)}, {"isStreaming", text->isStreaming}}}};
    if (const auto* tool = item.as<ToolInvocation>())
        return json{{"tool", json{{"_0", toJson(*tool)}}}};
    if (const auto* notice = item.as<Item::Notice>())
        return json{{"notice",
                     json{{"id", utf8(notice->id)}, {"text", utf8(notice->text)}, {"isError", notice->isError}}}};
    if (const auto* run = item.as<SubagentRun>())
        return json{{"subagent", json{{"_0", toJson(*run)}}}};
    json hook;
    // Only a hook record can be left here. as() returns null for any other kind, so a new
    // alternative must be handled before this line.
    to_json(hook, *item.as<HookRunRecord>());
    return json{{"hook", json{{"_0", hook}}}};
}

AgentTimelineItem timelineItemFromJson(const json& object) {
    using Item = AgentTimelineItem;
    // This list must name every case that toJson writes for a timeline item; a case left out is
    // rejected when a session is read back.
    const std::string key =
        caseKey(object, {"userPrompt", "assistantText", "tool", "notice", "subagent", "hook"});
    const json& inner = payload(object, key);
    if (key == "userPrompt")
        return Item{Item::UserPrompt{decode::requiredText(inner, "id"), decode::requiredText(inner, "text")}};
    if (key == "assistantText")
        return Item{Item::AssistantText{decode::requiredText(inner, "id"), decode::requiredText(inner, "text"),
                                        requiredBool(inner, "isStreaming")}};
    if (key == "tool")
        return Item{toolInvocationFromJson(single(inner))};
    if (key == "notice")
        return Item{Item::Notice{decode::requiredText(inner, "id"), decode::requiredText(inner, "text"),
                                 requiredBool(inner, "isError")}};
    if (key == "subagent")
        return Item{subagentRunFromJson(single(inner))};
    // Reached only for "hook", the last of the listed cases.
    HookRunRecord record;
    from_json(single(inner), record);
    return Item{record};
}

} // namespace quorlai
