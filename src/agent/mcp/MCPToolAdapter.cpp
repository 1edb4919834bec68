/*
 * Offers one MCP server tool to the agent: its name, description and schema are made fit for the
 * model, and a call goes through approval, the manager and result rendering in that order. Cleaned
 * names are used for display, while the raw server and tool names are what the manager gets. The
 * JSON helpers and the two name functions keep no state, so the members set in the constructor are
 * all that a call relies on.
 */
#include "agent/mcp/MCPToolAdapter.h"

#include "agent/mcp/MCPManager.h"
#include "agent/process/TextTruncation.h"
#include "base/Text.h"

namespace quorlai {
namespace {

constexpr qsizetype maxNameLength = 64;
constexpr qsizetype maxDescriptionLength = 4096;
constexpr qsizetype maxOutputBytes = 102400;

QString prettyJSON(const JSONValue& value) {
    // Invalid UTF-8 is replaced instead of making dump throw; should anything else throw, the
    // value's own JSON text is used.
    try {
        // nlohmann objects keep their keys sorted.
        return QString::fromStdString(
            value.toJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
        return value.jsonString();
    }
}

} // namespace

// The agent name is built from m_server and m_info because the parameters are already moved from
// by then. This relies on both members being declared before m_agentName.
MCPToolAdapter::MCPToolAdapter(QString server, MCPToolInfo info, std::shared_ptr<MCPManager> manager,
                               QString agentName)
    : m_server(std::move(server)), m_info(std::move(info)), m_manager(std::move(manager)),
      m_agentName(agentName.isEmpty() ? agentToolName(m_server, m_info.name) : std::move(agentName)) {}

QString MCPToolAdapter::displayText(const QString& text, bool keepLineBreaks) {
    QString shown;
    shown.reserve(text.size());
    // Walks whole code points, so a character stored as a surrogate pair is judged once and not as
    // two halves.
    for (char32_t scalar : text.toUcs4()) {
        const bool lineBreak = scalar == U'\n' || scalar == U'\t';
        // The exception covers line feed and tab only; a carriage return still has to pass the
        // hidden character test.
        if (text::isHiddenCharacter(scalar) && !(keepLineBreaks && lineBreak))
            continue;
        shown.append(QString::fromUcs4(&scalar, 1));
    }
    return shown;
}

// Different names can give the same result: tools "a.b" and "a_b" on server "s" both become
// "mcp__s__a_b". Uniqueness therefore has to come from the agentName given to the constructor.
QString MCPToolAdapter::agentToolName(const QString& server, const QString& tool) {
    const QString text = QStringLiteral("mcp__") + server + QStringLiteral("__") + tool;
    QString name;
    for (char32_t scalar : text.toUcs4()) {
        const bool kept = (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z') ||
                          (scalar >= U'0' && scalar <= U'9') || scalar == U'_' || scalar == U'-';
        name.append(kept ? QChar(char16_t(scalar)) : QChar(u'_'));
        // Exactly one ASCII character is added per round, so testing for equality cannot step over
        // the limit.
        if (name.size() == maxNameLength)
            break;
    }
    return name;
}

QString MCPToolAdapter::name() const {
    return m_agentName;
}

QString MCPToolAdapter::description() const {
    const QString text = QStringLiteral("[MCP ") + m_server + QStringLiteral("] ") +
                         (m_info.description.isEmpty() ? displayText(m_info.name, false)
                                                       : displayText(m_info.description, true));
    // The limit counts the "[MCP ...] " prefix too.
    return text::graphemePrefix(text, maxDescriptionLength);
}

namespace {

// The schema with every "description" and "title" text cleaned as descriptions are: the model reads
// them as it reads the tool's description.
JSONValue cleanedSchema(const JSONValue& value) {
    if (const JSONValue::Array* items = value.array()) {
        JSONValue::Array cleaned;
        cleaned.reserve(items->size());
        for (const JSONValue& item : *items)
            cleaned.push_back(cleanedSchema(item));
        return JSONValue(std::move(cleaned));
    }
    const JSONValue::Object* members = value.object();
    if (!members)
        return value;
    JSONValue::Object cleaned;
    for (const auto& [key, member] : *members) {
        // The key alone is not enough: under "properties", a parameter may itself be called
        // "title", and its value is then a schema object that must be walked like the others.
        // Other string values, such as enum entries, come back unchanged because they have to
        // match what the server expects.
        const bool prose = key == QLatin1String("description") || key == QLatin1String("title");
        if (prose && member.isString())
            cleaned.emplace(key, JSONValue(MCPToolAdapter::displayText(*member.stringValue(), true)));
        else
            cleaned.emplace(MCPToolAdapter::displayText(key, false), cleanedSchema(member));
    }
    return JSONValue(std::move(cleaned));
}

} // namespace

// Always returns an object schema. A schema that is not an object or is over the cap ends up as
// {"type":"object","properties":{}}. The cap is measured in UTF-8 bytes on the schema as received,
// before cleaning.
JSONValue MCPToolAdapter::parameters() const {
    JSONValue::Object schema;
    // A schema larger than the cap is not sent: every turn would carry it.
    if (const JSONValue::Object* given = m_info.inputSchema.object();
        given && m_info.inputSchema.jsonString().toUtf8().size() <= maxSchemaBytes)
        schema = *cleanedSchema(m_info.inputSchema).object();
    schema.erase(QStringLiteral("$schema"));
    schema[QStringLiteral("type")] = JSONValue(QStringLiteral("object"));
    // A "properties" of the wrong type, such as null, is replaced as well as a missing one.
    auto properties = schema.find(QStringLiteral("properties"));
    if (properties == schema.end() || !properties->second.isObject())
        schema[QStringLiteral("properties")] = JSONValue(JSONValue::Object{});
    return JSONValue(std::move(schema));
}

// A result that is not an object gives empty text and no error; execute then fills in its own
// wording.
std::pair<QString, bool> MCPToolAdapter::renderResult(const JSONValue& result) {
    bool isError = false;
    const JSONValue::Array* items = nullptr;
    if (result.isObject()) {
        if (const JSONValue* flag = result.find(QStringLiteral("isError")))
            isError = flag->boolValue().value_or(false);
        items = result[QStringLiteral("content")].array();
    }

    QStringList parts;
    if (items) {
        for (const JSONValue& item : *items) {
            // Stays "unknown" when the type is missing or not a string. An image item becomes
            // "[image content omitted]", so the model learns that something was left out.
            QString type = QStringLiteral("unknown");
            if (const JSONValue* given = item.find(QStringLiteral("type")))
                type = given->stringValue().value_or(type);
            if (type == u"text")
                parts.append(item[QStringLiteral("text")].stringValue().value_or(QString()));
            else
                parts.append(QStringLiteral("[%1 content omitted]").arg(type));
        }
    }
    QString text = parts.join(u'\n');
    // Structured content is a fallback for when there are no items at all; a single empty text
    // item already counts as a part and keeps it out.
    if (parts.isEmpty() && result.isObject())
        if (const JSONValue* structured = result.find(QStringLiteral("structuredContent")))
            text = structured->jsonString();
    // The limit is in UTF-8 bytes, not QString units. The notice is added after the cut, so the
    // final text runs slightly over it.
    if (text.toUtf8().size() > maxOutputBytes)
        text = truncatedToUTF8Bytes(text, maxOutputBytes) +
               QStringLiteral("\n\u2026 output truncated at 100 KB.");
    return {text, isError};
}

QCoro::Task<ToolOutput> MCPToolAdapter::execute(JSONValue arguments, ToolContext context) {
    // Arguments that are not an object are sent as an empty object.
    JSONValue::Object object;
    if (const JSONValue::Object* given = arguments.object())
        object = *given;
    // The session's own bookkeeping, not the server's business.
    object.erase(QStringLiteral("__tool_call_id"));
    // The same value is shown for approval and sent to the server, so the user decides on exactly
    // what will run.
    const JSONValue callArguments(std::move(object));

    // A name that had to be cleaned is shown by its agent name, which is unique, so that "allow
    // always" for one tool never covers another that looks the same.
    QString shownName = displayText(m_info.name, false);
    if (shownName != m_info.name)
        shownName = m_agentName;
    const QString server = displayText(m_server, false);
    const QString detail =
        server + QStringLiteral(" \u2192 ") + shownName + QStringLiteral("\n\n") + prettyJSON(callArguments);
    const ApprovalRequest request = ApprovalRequest::mcp(server, shownName, detail);
    // With no one to ask, the call counts as denied. The adapter must stay alive through this
    // wait, as its members are read again afterwards.
    const ApprovalDecision decision =
        context.approvals ? co_await context.approvals->requestApproval(request) : ApprovalDecision::deny;
    if (decision == ApprovalDecision::deny)
        throw ToolError::denied(QStringLiteral("calling %1 on MCP server %2").arg(shownName, server));

    // The server knows the tool by its raw name, so neither the cleaned nor the agent name would
    // do here.
    const JSONValue result =
        co_await m_manager->callTool(m_server, m_info.name, callArguments, context.cancellation);
    auto [text, isError] = renderResult(result);
    // A flagged error leaves as an exception, so the output below is only built for successful
    // calls.
    if (isError)
        throw ToolError::failed(text.isEmpty() ? QStringLiteral("The MCP tool reported an error.") : text);
    ToolOutput output;
    output.content = text.isEmpty() ? QStringLiteral("(no output)") : text;
    output.summary = server + QStringLiteral(" \u00b7 ") + shownName;
    co_return output;
}

} // namespace quorlai
