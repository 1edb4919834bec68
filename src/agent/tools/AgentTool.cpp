/*
 * Builds the values that pass between the model, the tools and the user: tool errors, approval
 * requests, and the JSON form of calls, results and schemas. Reading goes through two strict
 * helpers that turn a missing or mistyped member into a DecodingError, while the argument views at
 * the end answer such input with an empty optional. An approval request is filled by a factory for
 * its kind, and that kind later decides whether an answer can be remembered and under which key.
 * Path resolution asks the workspace scope first and tries the extra readable folders only when
 * the path lies outside it.
 */
#include "agent/tools/AgentTool.h"

#include "agent/tools/ReadOnlyCommandClassifier.h"
#include "agent/tools/RiskRules.h"
#include "api/Decoding.h"
#include "base/Text.h"

namespace quorlai {

namespace {

// The object check comes first because find() on any other JSON type just reports "not found",
// which would blame a missing key. A member holding null counts as present here and is left to the
// caller's type check. The reference points into `json` and lives no longer than it does.
const nlohmann::json& requiredKey(const nlohmann::json& json, const char* key) {
    if (!json.is_object())
        throw DecodingError("Expected to decode Dictionary but found another type.");
    const auto found = json.find(key);
    if (found == json.end())
        throw DecodingError(std::string("No value associated with key \"") + key + "\".");
    return *found;
}

QString requiredText(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = requiredKey(json, key);
    // Checked before get(), which would otherwise throw the JSON library's own exception type
    // instead of DecodingError.
    if (!value.is_string())
        throw DecodingError(std::string("Expected String value for key \"") + key + "\".");
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

ToolError ToolError::missingArgument(const QString& name) {
    return {Kind::missingArgument, QStringLiteral("Required argument '%1' was not provided.").arg(name)};
}

ToolError ToolError::invalidArgument(const QString& name, const QString& reason) {
    // Joined with + so that a "%1" inside the name or reason stays literal text.
    return {Kind::invalidArgument,
            QStringLiteral("Argument '") + name + QStringLiteral("' is invalid: ") + reason};
}

ToolError ToolError::denied(const QString& what) {
    return {Kind::denied, QStringLiteral("The user declined: ") + what};
}

ToolError ToolError::failed(const QString& message) {
    return {Kind::failed, message};
}

// Fields of other kinds stay empty. The default id is a fresh UUID and takes part in ==, so two
// requests with the same path and detail still differ.
ApprovalRequest ApprovalRequest::writeFile(const QString& path, const QString& detail) {
    ApprovalRequest request;
    request.kind = Kind::writeFile;
    request.path = path;
    request.detail = detail;
    return request;
}

ApprovalRequest ApprovalRequest::runCommand(const QString& command, const QString& workingDirectory,
                                            const QString& detail) {
    ApprovalRequest request;
    request.kind = Kind::runCommand;
    request.command = command;
    request.workingDirectory = workingDirectory;
    request.detail = detail;
    return request;
}

ApprovalRequest ApprovalRequest::unsandboxedCommand(const QString& command, const QString& workingDirectory,
                                                    const QString& detail) {
    ApprovalRequest request = runCommand(command, workingDirectory, detail);
    // The kind is all that separates this from a sandboxed request, and it is what leaves it
    // without an always-allow key.
    request.kind = Kind::unsandboxedCommand;
    return request;
}

ApprovalRequest ApprovalRequest::mcp(const QString& server, const QString& tool, const QString& detail) {
    ApprovalRequest request;
    request.kind = Kind::mcp;
    request.server = server;
    request.tool = tool;
    request.detail = detail;
    return request;
}

// The prefixes keep kinds apart: a program called "write" gives "run:write", never the bare
// "write" of file edits. That bare key holds no path, so one remembered answer stands for writes
// to every path. Server "files" with tool "read" gives "mcp:files:read".
std::optional<QString> ApprovalRequest::alwaysAllowKey() const {
    if (!rememberable)
        return std::nullopt;
    switch (kind) {
    case Kind::writeFile:
        return QStringLiteral("write");
    case Kind::runCommand: {
        // Only plain words whose program runs nothing else: trusting "npm" never lets
        // "npm test && curl … | sh", an expansion that runs code, or "git -c alias.x=!cmd" through.
        const std::optional<QString> program = alwaysAllowProgram(command);
        if (!program || !RiskRules::notes(command).isEmpty())
            return std::nullopt;
        return QStringLiteral("run:") + *program;
    }
    case Kind::mcp:
        return QStringLiteral("mcp:") + server + QLatin1Char(':') + tool;
    case Kind::unsandboxedCommand:
        break;
    }
    return std::nullopt;
}

QString escapedForApproval(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    // Walks whole code points, so a character stored as a surrogate pair is judged once, not as
    // two halves. Four digits is a minimum width: 0x7 would be written as <U+0007>, 0xE0001 as
    // <U+E0001>.
    for (char32_t scalar : text.toUcs4()) {
        if (text::isHiddenCharacter(scalar) && scalar != U'\n' && scalar != U'\t')
            shown += QStringLiteral("<U+%1>").arg(QString::number(uint(scalar), 16).toUpper().rightJustified(4, u'0'));
        else
            shown += QString::fromUcs4(&scalar, 1);
    }
    return shown;
}

QCoro::Task<void> DiscardedPlan::recordPlan(std::vector<AgentTask>) {
    // Makes the function a coroutine, so the caller gets a task that completes without recording
    // anything.
    co_return;
}

QString ToolContext::resolveReadablePath(const QString& path) const {
    try {
        return scope.resolve(path);
    } catch (const WorkspaceScopeError& error) {
        // Only a path outside the workspace may try the readable roots; any other scope error goes
        // on unchanged.
        if (error.kind() != WorkspaceScopeError::Kind::escapesWorkspace)
            throw;
        const QString expanded = expandingTilde(text::trimmed(path));
        // A relative path such as "../x" is refused here, since it has no meaning against the
        // readable roots.
        if (!expanded.startsWith(QLatin1Char('/')))
            throw;
        // Links are followed before the comparison, so a link inside a readable root that leads
        // elsewhere is judged by its target. The resolved path is also the one returned.
        const QString resolved = resolvingSymlinks(expanded);
        for (const QString& root : readableRoots) {
            if (pathIsWithin(resolved, root))
                return resolved;
        }
        // Rethrows the scope's original error, so the caller sees the same failure as without
        // readable roots.
        throw;
    }
}

// The arguments are stored as a string, not as nested JSON, so text that does not parse survives a
// round trip.
void to_json(nlohmann::json& json, const ToolCall& call) {
    json = nlohmann::json{{"id", call.id.toStdString()},
                          {"name", call.name.toStdString()},
                          {"arguments", call.arguments.toStdString()}};
}

// Members are assigned one after another: when a later key throws, `call` keeps the earlier ones.
void from_json(const nlohmann::json& json, ToolCall& call) {
    call.id = requiredText(json, "id");
    call.name = requiredText(json, "name");
    call.arguments = requiredText(json, "arguments");
}

void to_json(nlohmann::json& json, const ToolResult& result) {
    json = nlohmann::json{{"toolCallId", result.toolCallId.toStdString()},
                          {"name", result.name.toStdString()},
                          {"content", result.content.toStdString()},
                          {"isError", result.isError}};
}

void from_json(const nlohmann::json& json, ToolResult& result) {
    result.toolCallId = requiredText(json, "toolCallId");
    result.name = requiredText(json, "name");
    result.content = requiredText(json, "content");
    const nlohmann::json& isError = requiredKey(json, "isError");
    // No conversion and no default: 0, "false" or an absent key throws rather than counting as
    // success.
    if (!isError.is_boolean())
        throw DecodingError("Expected Bool value for key \"isError\".");
    result.isError = isError.get<bool>();
}

void to_json(nlohmann::json& json, const ToolSchema& schema) {
    json = nlohmann::json{{"name", schema.name.toStdString()},
                          {"description", schema.description.toStdString()},
                          {"parameters", schema.parameters.toJson()}};
}

void from_json(const nlohmann::json& json, ToolSchema& schema) {
    schema.name = requiredText(json, "name");
    schema.description = requiredText(json, "description");
    schema.parameters = JSONValue::fromJson(requiredKey(json, "parameters"));
}

// A missing member and one of the wrong type both come back empty, so a caller cannot tell them
// apart from the result.
std::optional<QString> argumentText(const JSONValue& arguments, const QString& name) {
    const JSONValue* value = arguments.find(name);
    return value ? value->stringValue() : std::nullopt;
}

std::optional<qint64> argumentInt(const JSONValue& arguments, const QString& name) {
    const JSONValue* value = arguments.find(name);
    return value ? value->intValue() : std::nullopt;
}

std::optional<bool> argumentBool(const JSONValue& arguments, const QString& name) {
    const JSONValue* value = arguments.find(name);
    return value ? value->boolValue() : std::nullopt;
}

} // namespace quorlai
