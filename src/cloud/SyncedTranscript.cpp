/*
 * Decodes a synced conversation from JSON and turns its stored rows into transcript entries.
 * SyncedTranscriptDetail::fromJson builds the rows, messageList picks which of the two lists
 * counts, and transcriptEntries walks that list twice: first to index tool results by call id,
 * then to build the entries. The second walk needs the finished index, because a result is stored
 * in a row of its own, apart from the reply that made the call. Unreadable metadata costs a row
 * its calls or its link to a call, not its text.
 */
#include "cloud/SyncedTranscript.h"

#include "api/LenientDecoding.h"
#include "base/Text.h"

#include <QHash>
#include <QSet>
#include <QUuid>

namespace quorlai {

namespace {

std::optional<JSONValue> metaOf(const nlohmann::json& object) {
    const nlohmann::json* value = decode::field(object, "meta");
    if (!value)
        return std::nullopt;
    try {
        // Metadata stored as JSON text is read as the value it holds.
        if (value->is_string())
            return JSONValue::parse(QString::fromStdString(value->get<std::string>()));
        return JSONValue::fromJson(*value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<CodingMessageRow>> rowsOf(const nlohmann::json& object, std::string_view key) {
    return decode::optionalRecord<std::vector<CodingMessageRow>>(object, key);
}

// Takes a pointer so that what find returns can be passed straight in, null included; true means
// the pointer may be dereferenced.
bool isNonEmptyObject(const JSONValue* value) {
    return value && value->isObject() && !value->object()->empty();
}

std::optional<QString> scalarText(const JSONValue* value) {
    return value ? value->stringValue() : std::nullopt;
}

bool flag(const JSONValue* value) {
    return value && value->boolValue().value_or(false);
}

struct ToolResultRecord {
    QString content;
    bool isError = false;
};

} // namespace

CodingMessageRow CodingMessageRow::fromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    CodingMessageRow row;
    // value_or evaluates its argument even when an id was read, so a UUID is made either way. For
    // a row without an id, two decodings of the same JSON give different ids, and so different
    // entry ids.
    row.id = decode::decodeLenientString(json, "id")
                 .value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    row.role = decode::decodeLenientString(json, "role").value_or(QString());
    row.content = decode::decodeLenientString(json, "content").value_or(QString());
    row.meta = metaOf(json);
    return row;
}

SyncedTranscriptDetail SyncedTranscriptDetail::fromJson(const nlohmann::json& json) {
    decode::requireObject(json);
    SyncedTranscriptDetail detail;
    detail.messages = rowsOf(json, "messages");
    if (const nlohmann::json* conversation = decode::field(json, "conversation")) {
        decode::requireObject(*conversation);
        // Set even when "chats" is missing, which tells a conversation without rows from a reply
        // without a conversation.
        detail.hasConversation = true;
        detail.conversationChats = rowsOf(*conversation, "chats");
    }
    return detail;
}

std::vector<CodingMessageRow> SyncedTranscriptDetail::messageList() const {
    if (messages)
        return *messages;
    if (conversationChats)
        return *conversationChats;
    return {};
}

std::vector<TranscriptEntry> transcriptEntries(const std::vector<CodingMessageRow>& messages) {
    const QString toolResultKey = QStringLiteral("toolResult");
    const QString toolCallIdKey = QStringLiteral("toolCallId");
    const QString isErrorKey = QStringLiteral("isError");
    const QString nameKey = QStringLiteral("name");

    // Pass 1: every tool result by the id of the call it answers; a later one replaces an earlier one.
    QHash<QString, ToolResultRecord> results;
    for (const CodingMessageRow& message : messages) {
        if (message.role != u"tool" || !message.meta || !isNonEmptyObject(&*message.meta))
            continue;
        const JSONValue* result = message.meta->find(toolResultKey);
        if (!isNonEmptyObject(result))
            continue;
        // A result without a readable call id stays out of the index; pass 2 then gives it an
        // entry of its own.
        if (const auto key = scalarText(result->find(toolCallIdKey)))
            results.insert(*key, {message.content, flag(result->find(isErrorKey))});
    }

    // Pass 2: one entry at most per message, in message order.
    std::vector<TranscriptEntry> entries;
    // Call ids whose result has been shown inside a reply so far. It fills as the walk goes on, so
    // it hides only result rows that come after their call.
    QSet<QString> attached;
    for (const CodingMessageRow& message : messages) {
        if (message.role == u"user") {
            if (!text::trimmed(message.content).isEmpty())
                entries.push_back(TranscriptEntry::user(u'm' + message.id, message.content));
        } else if (message.role == u"assistant") {
            std::vector<TranscriptToolCall> calls;
            const JSONValue* list = message.meta && isNonEmptyObject(&*message.meta)
                                        ? message.meta->find(QStringLiteral("toolCalls"))
                                        : nullptr;
            if (list && list->isArray()) {
                const auto& elements = *list->array();
                for (std::size_t i = 0; i < elements.size(); ++i) {
                    const JSONValue& element = elements[i];
                    if (!isNonEmptyObject(&element))
                        continue;
                    const auto name = scalarText(element.find(nameKey));
                    if (!name)
                        continue;
                    // The fallback id is the position in the stored list, skipped elements
                    // included: if the second of three elements has no name and the third no id,
                    // the third becomes "idx2", and in message "7" the call's id is "c7-idx2".
                    const QString callId = scalarText(element.find(QStringLiteral("id")))
                                               .value_or(QStringLiteral("idx%1").arg(i));
                    std::optional<QString> arguments;
                    // Text arguments are kept as they are; another kind of value is written out as
                    // JSON text.
                    if (const JSONValue* value = element.find(QStringLiteral("arguments")))
                        arguments = value->isString() ? *value->string() : value->jsonString();
                    TranscriptToolCall call{u'c' + message.id + u'-' + callId, *name, arguments, std::nullopt,
                                            false};
                    // The lookup uses the bare call id, not the prefixed one, since the bare id is
                    // what the result rows name.
                    if (const auto found = results.constFind(callId); found != results.constEnd()) {
                        call.result = found->content;
                        call.isError = found->isError;
                        attached.insert(callId);
                    }
                    calls.push_back(std::move(call));
                }
            }
            // A reply with blank text still gets an entry when it made calls. Trimming serves only
            // the test: the entry keeps the text as stored.
            if (!text::trimmed(message.content).isEmpty() || !calls.empty())
                entries.push_back(
                    TranscriptEntry::assistant(u'm' + message.id, message.content, std::move(calls)));
        } else if (message.role == u"tool") {
            const JSONValue* result = message.meta && isNonEmptyObject(&*message.meta)
                                          ? message.meta->find(toolResultKey)
                                          : nullptr;
            const bool filled = isNonEmptyObject(result);
            if (filled) {
                const auto key = scalarText(result->find(toolCallIdKey));
                // When two later rows answer call "a", the call carries the text of the last one
                // and both rows are skipped here.
                if (key && attached.contains(*key))
                    continue;
            }
            QString name = QStringLiteral("tool");
            if (result && result->isObject())
                name = scalarText(result->find(nameKey)).value_or(name);
            // A result on its own has no known arguments, and unlike a prompt it is kept even when
            // its text is blank.
            entries.push_back(TranscriptEntry::tool({u't' + message.id, name, std::nullopt, message.content,
                                                     filled && flag(result->find(isErrorKey))}));
        }
    }
    return entries;
}

} // namespace quorlai
