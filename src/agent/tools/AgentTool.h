#pragma once

#include "agent/config/CommandSandboxSettings.h"
#include "agent/tools/AgentTask.h"
#include "agent/tools/CheckpointStore.h"
#include "agent/tools/PendingEdit.h"
#include "agent/workspace/WorkspaceScope.h"
#include "api/JSONValue.h"
#include "base/CancellationToken.h"
#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quorlai {

// The typed failure of a tool; its message is the sentence the model reads.
class ToolError : public Error {
public:
    enum class Kind { missingArgument, invalidArgument, denied, failed };

    // "Required argument '<name>' was not provided."
    static ToolError missingArgument(const QString& name);
    // "Argument '<name>' is invalid: <reason>" (the reason brings its own final punctuation).
    static ToolError invalidArgument(const QString& name, const QString& reason);
    // "The user declined: <what>"
    static ToolError denied(const QString& what);
    // The message itself.
    static ToolError failed(const QString& message);

    Kind kind() const { return m_kind; }
    const QString& errorDescription() const { return message(); }

private:
    ToolError(Kind kind, const QString& sentence) : Error(sentence), m_kind(kind) {}
    Kind m_kind;
};

// A tool's successful result.
struct ToolOutput {
    QString content; // what the model reads
    QString summary; // the one line on the call's card
    std::optional<PendingEdit> pendingEdit;
    std::optional<QString> approvalNote;
};

// One approval the user is asked for. `detail` is plain text that may quote file contents and
// commands: screens show it as plain text, never as markup.
struct ApprovalRequest {
    enum class Kind { writeFile, runCommand, mcp, unsandboxedCommand };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::writeFile;
    QString path;             // writeFile
    QString command;          // runCommand, unsandboxedCommand
    QString workingDirectory; // runCommand, unsandboxedCommand
    QString server;           // mcp
    QString tool;             // mcp
    QString detail;
    // False where a remembered answer must not approve the request (a git command run in a
    // repository other than the project's own).
    bool rememberable = true;

    static ApprovalRequest writeFile(const QString& path, const QString& detail);
    static ApprovalRequest runCommand(const QString& command, const QString& workingDirectory,
                                      const QString& detail);
    static ApprovalRequest unsandboxedCommand(const QString& command, const QString& workingDirectory,
                                              const QString& detail);
    static ApprovalRequest mcp(const QString& server, const QString& tool, const QString& detail);

    // The key an "allow always" answer is remembered under; none for unsandboxed commands, for
    // commands a risk note flags (they are asked every time, with the note), and for requests
    // that are not rememberable.
    std::optional<QString> alwaysAllowKey() const;

    friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

enum class ApprovalDecision { allowOnce, allowAlways, deny, allowReadOnly };

// Asks the user (or the session's own rules) about a request. Never throws; a stopped run answers deny.
class ApprovalRequesting {
public:
    virtual ~ApprovalRequesting() = default;
    virtual QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) = 0;
};

// Records the complete plan the update_plan tool was given.
class PlanRecording {
public:
    virtual ~PlanRecording() = default;
    virtual QCoro::Task<void> recordPlan(std::vector<AgentTask> tasks) = 0;
};

// The plan recorder of a subagent: its plan is not shown.
class DiscardedPlan : public PlanRecording {
public:
    QCoro::Task<void> recordPlan(std::vector<AgentTask> tasks) override;
};

// What the task tool asks a subagent to do.
struct SubagentRequest {
    QString callId;
    QString description;
    QString prompt;
    std::optional<QString> agent;
    std::optional<QString> model;

    friend bool operator==(const SubagentRequest&, const SubagentRequest&) = default;
};

// Runs a subagent and returns its final report; throws when it cannot run. May be entered several
// times at once.
class SubagentRunning {
public:
    virtual ~SubagentRunning() = default;
    virtual QCoro::Task<ToolOutput> runSubagent(SubagentRequest request) = 0;
};

// What a tool receives besides its arguments; fixed for the call. Copy it freely: the bridges are shared.
struct ToolContext {
    WorkspaceScope scope;
    std::shared_ptr<ApprovalRequesting> approvals;
    std::shared_ptr<CheckpointStore> checkpoints;
    std::shared_ptr<PlanRecording> plan;
    QStringList readableRoots; // absolute folder paths outside the scope that read_file may read
    std::shared_ptr<SubagentRunning> subagents; // absent inside a subagent
    CommandSandboxSettings sandbox;             // the command sandbox switches for run_command
    QStringList extraWritableRoots;             // absolute folder paths sandboxed commands may also write
    // The run's stop signal: long-running tools (commands) end their work when it fires.
    CancellationToken cancellation;

    // The absolute path a reading tool was given: inside the scope, or by absolute path (or "~")
    // inside one of the readable roots. Throws the scope's error otherwise.
    QString resolveReadablePath(const QString& path) const;
};

// One tool the model can call.
class AgentTool {
public:
    virtual ~AgentTool() = default;

    virtual QString name() const = 0;
    virtual QString description() const = 0;
    // A JSON-Schema object; built afresh on each read.
    virtual JSONValue parameters() const = 0;
    // True for tools that change the project.
    virtual bool isMutating() const { return false; }
    // Runs one call. Throws ToolError, WorkspaceScopeError or another quorlai::Error; the session
    // turns the sentence into the call's failed result. Arguments and context are taken by value so
    // that they outlive every suspension.
    virtual QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) = 0;
};

// A tool whose name and description are fixed when it is made: the built-in tools.
class NamedAgentTool : public AgentTool {
public:
    NamedAgentTool(QString name, QString description, bool isMutating = false)
        : m_name(std::move(name)), m_description(std::move(description)), m_isMutating(isMutating) {}

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    bool isMutating() const override { return m_isMutating; }

private:
    QString m_name;
    QString m_description;
    bool m_isMutating;
};

// One call from the model.
struct ToolCall {
    QString id;
    QString name;
    QString arguments; // JSON text

    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// The answer to one call, sent back to the model.
struct ToolResult {
    QString toolCallId;
    QString name;
    QString content;
    bool isError = false;

    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// One tool offered to the model in a turn request.
struct ToolSchema {
    QString name;
    QString description;
    JSONValue parameters;

    friend bool operator==(const ToolSchema&, const ToolSchema&) = default;
};

// Every key is written and every key is required when read (a missing one throws DecodingError).
void to_json(nlohmann::json& json, const ToolCall& call);
void from_json(const nlohmann::json& json, ToolCall& call);
void to_json(nlohmann::json& json, const ToolResult& result);
void from_json(const nlohmann::json& json, ToolResult& result);
void to_json(nlohmann::json& json, const ToolSchema& schema);
void from_json(const nlohmann::json& json, ToolSchema& schema);

// `text` wherever a command, path or tool is shown for a decision (the approval sheet, its
// notification, the transcript): every hidden character (`text::isHiddenCharacter`) other than line
// feed and tab written as "<U+XXXX>", so that "notes-<U+202E>txt.sh" cannot pass for "notes-hs.txt".
QString escapedForApproval(const QString& text);

// Argument views: absent when the arguments are not an object, the member is missing, or the value
// has no such view.
std::optional<QString> argumentText(const JSONValue& arguments, const QString& name);
std::optional<qint64> argumentInt(const JSONValue& arguments, const QString& name);
std::optional<bool> argumentBool(const JSONValue& arguments, const QString& name);

} // namespace quorlai
